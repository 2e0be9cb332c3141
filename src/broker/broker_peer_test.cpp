// The call path against a scripted loopback server, for replies and failures
// that a real server does not give on request: a reset connection, a context
// answer other than "1", security-packet errors with data, exact requests.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "broker/broker_test_helpers.h"
#include "broker/rpc_broker.h"
#include "testsupport/scripted_peer.h"
#include "wire/broker_error.h"
#include "wire/params.h"

namespace quillet {
namespace {

using testsupport::PeerSide;
using testsupport::ScriptedPeer;

// What the scripted server answers to one request.
struct Answer {
  QByteArray data;
  QByteArray security;
  bool reset = false;  // send the packets and `data`, then reset the connection
};

// A server that answers the sign-on as "already signed on" and everything
// else through `answer` (unmatched requests get "1"). It records every request
// and takes a new connection after a reset or a goodbye, up to `connections`.
class FakeServer {
 public:
  explicit FakeServer(std::function<std::optional<Answer>(const QByteArray&)> answer,
                      int connections = 1)
      : answer_(std::move(answer)) {
    peer_.Start([this, connections](PeerSide& p) {
      for (int n = 0; n < connections; ++n) Serve(p);
    });
  }

  quint16 port() const { return peer_.port(); }
  QStringList Finish() { return peer_.Finish(); }
  QList<QByteArray> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // Requests that contain `text`.
  int Count(const QByteArray& text) {
    int n = 0;
    for (const QByteArray& r : Requests()) n += r.contains(text) ? 1 : 0;
    return n;
  }

 private:
  void Serve(PeerSide& p) {
    const int c = p.Accept(10000);
    p.ReadMessage(c);
    p.Send(c, ScriptedPeer::Reply("accept"));
    for (;;) {
      const QByteArray m = p.ReadMessage(c, 20000);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.append(m);
      }
      if (m.contains("#BYE#")) {
        p.Send(c, ScriptedPeer::Reply("#BYE#"));
        p.Close(c);
        return;
      }
      const Answer a = Respond(m);
      if (a.reset) {
        // Half a reply first, so the reset meets the client reading data.
        p.Send(c, QByteArray("\0\0", 2) + a.data);
        p.Sleep(50);
        p.Reset(c);
        return;
      }
      p.Send(c, ScriptedPeer::Reply(a.data, a.security));
    }
  }

  Answer Respond(const QByteArray& m) {
    if (auto a = answer_(m)) return *a;
    if (m.contains("QKL SIGNON SETUP")) return {"SRV\r\nVOL\r\nUCI\r\n9200\r\n\r\n1\r\n"};
    if (m.contains("QKL GET USER INFO")) return {"7\r\nPEER,USER\r\n"};
    if (m.contains("QNJ GET BROKER INFO")) return {"180"};
    if (m.contains("QKL DIVISION GET")) return {"0"};
    return {"1"};
  }

  ScriptedPeer peer_;
  std::function<std::optional<Answer>(const QByteArray&)> answer_;
  std::mutex mutex_;
  QList<QByteArray> requests_;
};

TEST(BrokerCalls, ResetConnectionDisconnectsAndTheNextCallReconnects) {
  FakeServer server(
      [](const QByteArray& m) -> std::optional<Answer> {
        if (m.contains("ZZ RESET")) return Answer{"par", {}, true};
        return std::nullopt;
      },
      2);
  auto b = testsupport::BrokerFor(server.port());
  b->SetConnected(true);
  ASSERT_TRUE(b->Connected());

  b->SetRemoteProcedure("ZZ RESET");
  try {
    b->Call();
    FAIL() << "a reset connection must raise";
  } catch (const EBrokerError& e) {
    EXPECT_EQ(e.Code, 10054) << e.message().toStdString();
  }
  EXPECT_FALSE(b->Connected());
  EXPECT_EQ(b->Socket(), 0);
  EXPECT_FALSE(b->PulseActive());

  b->SetRemoteProcedure("ZZ PING");
  b->Call();
  EXPECT_TRUE(b->Connected());
  EXPECT_EQ(b->Results(), QStringList{"1"});
  EXPECT_EQ(server.Count("QKL SIGNON SETUP"), 2) << "signed on again";
  b->SetConnected(false);
  EXPECT_TRUE(server.Finish().isEmpty());
}

TEST(BrokerCalls, CreateContextIsTrueOnlyForOne) {
  // The first context call is the reset of the new connection; the test's
  // own calls get the answers that follow, in order.
  std::atomic<int> n{0};
  FakeServer server([&n](const QByteArray& m) -> std::optional<Answer> {
    if (!m.contains("QNJ CREATE CONTEXT")) return std::nullopt;
    const char* answers[] = {"1", "0", "", "1\r\n", "1"};
    return Answer{answers[std::min(n++, 4)]};
  });
  auto b = testsupport::BrokerFor(server.port());
  b->SetClearParameters(false);
  b->SetClearResults(false);
  b->SetConnected(true);
  b->SetRemoteProcedure("MINE");
  b->SetRpcVersion("2.5");
  b->Param()[0]->SetValue("keep");
  b->SetResults({"old"});

  const struct {
    const char* reply;
    bool result;
  } expected[] = {{"0", false}, {"", false}, {"1 CR LF", false}, {"1", true}};
  for (const auto& e : expected) {
    EXPECT_EQ(b->CreateContext("QVQUILLET"), e.result) << "reply " << e.reply;
    EXPECT_EQ(b->CurrentContext(), e.result ? "QVQUILLET" : "") << "reply " << e.reply;
  }
  // The caller's call settings were not used or disturbed.
  EXPECT_EQ(b->RemoteProcedure(), "MINE");
  EXPECT_EQ(b->RpcVersion(), "2.5");
  EXPECT_EQ(b->Param().Count(), 1);
  EXPECT_EQ(b->Param()[0]->Value(), "keep");
  EXPECT_EQ(b->Results(), QStringList{"old"});
  EXPECT_EQ(ConnectionsBySocket().size(), 1) << "the temporary broker left the list";
  EXPECT_TRUE(b->Connected());
  b->SetConnected(false);
  EXPECT_TRUE(server.Finish().isEmpty());
}

TEST(BrokerCalls, FailureReportingRule) {
  FakeServer server([](const QByteArray& m) -> std::optional<Answer> {
    if (m.contains("ZZ DENIED")) return Answer{"partial", "Not allowed here"};
    return std::nullopt;
  });

  struct Case {
    const char* name;
    TShowErrorMsgs show;
    bool handler;
    bool errorText;  // the event sets LogIn.ErrorText during the call
    bool raises;
    QString rpcbError;
    QStringList results;
  };
  const Case cases[] = {
      {"raise", semRaise, false, false, true, "Not allowed here", {}},
      {"quiet keeps the reply as received", semQuiet, false, false, false, "Not allowed here",
       {"partial"}},
      {"handled yields an empty reply", semRaise, true, false, false, "Not allowed here", {}},
      {"error text after a line feed", semQuiet, false, true, false, "Not allowed here\nwhy",
       {"partial"}},
  };

  auto b = testsupport::BrokerFor(server.port());
  b->SetConnected(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    b->SetShowErrorMsgs(c.show);
    int handled = 0;
    b->SetOnRPCBFailure(c.handler ? TOnRPCBFailure([&](TRPCBroker&) { ++handled; })
                                  : TOnRPCBFailure());
    int events = 0;
    int paramsSeen = -1;
    b->SetOnRPCCall([&](TRPCBroker& sender) {
      ++events;
      paramsSeen = sender.Param().Count();
      EXPECT_FALSE(sender.PulseActive()) << "the keep-alive rests during a call";
      if (c.errorText) sender.LogIn().SetErrorText("why");
    });
    b->SetResults({"stale"});
    b->SetRemoteProcedure("ZZ DENIED");
    b->Param()[0]->SetValue("p0");
    b->Param()[1]->SetValue("p1");

    bool raised = false;
    try {
      b->Call();
    } catch (const EBrokerError& e) {
      raised = true;
      EXPECT_EQ(e.Action, "Error Returned");
      EXPECT_EQ(e.Code, 0);
      EXPECT_EQ(e.message(), "Not allowed here");
    }
    EXPECT_EQ(raised, c.raises);
    EXPECT_EQ(b->RPCBError(), c.rpcbError);
    EXPECT_EQ(b->Results(), c.results);
    EXPECT_EQ(events, 1) << "OnRPCCall fires for failed calls too";
    EXPECT_EQ(paramsSeen, 2) << "the event sees the call's parameters";
    EXPECT_EQ(b->Param().Count(), 0) << "then they are cleared";
    EXPECT_EQ(handled, c.handler ? 1 : 0);
    EXPECT_EQ(b->OnCallResultStr(), "partial");
    EXPECT_TRUE(b->Connected()) << "a server error keeps the connection";
    EXPECT_TRUE(b->PulseActive()) << "and the keep-alive runs again";
  }
  b->SetOnRPCCall({});
  b->SetConnected(false);
  EXPECT_TRUE(server.Finish().isEmpty());
}

TEST(BrokerKeepAlive, TickLeavesTheCallersStateAlone) {
  FakeServer server([](const QByteArray&) { return std::nullopt; });
  auto b = testsupport::BrokerFor(server.port());
  b->SetConnected(true);

  for (bool clear : {false, true}) {
    SCOPED_TRACE(clear ? "ClearParameters true" : "ClearParameters false");
    b->SetClearParameters(clear);
    b->SetRemoteProcedure("MY PROC");
    b->SetRpcVersion("3");
    b->Param()[0]->SetValue("lit");
    TParamRecord* list = b->Param()[2];
    list->SetPType(TParamType::list);
    (*list->Mult())["a"] = "1";
    (*list->Mult())["b"] = "2";
    b->SetResults({"r1", "r2"});
    QString seenProcedure;
    QString seenVersion;
    b->SetOnRPCCall([&](TRPCBroker& s) {
      seenProcedure = s.RemoteProcedure();
      seenVersion = s.RpcVersion();
    });

    b->PulseTimerTick();

    EXPECT_EQ(seenProcedure, "QNJ IM HERE");
    EXPECT_EQ(seenVersion, "1.106");
    EXPECT_EQ(b->ClearParameters(), clear);
    EXPECT_EQ(b->RemoteProcedure(), "MY PROC");
    EXPECT_EQ(b->RpcVersion(), "3");
    ASSERT_EQ(b->Param().Count(), 3);
    EXPECT_EQ(b->Param()[0]->Value(), "lit");
    EXPECT_EQ(b->Param()[2]->PType(), TParamType::list);
    EXPECT_EQ(b->Param()[2]->Mult()->Count(), 2);
    EXPECT_EQ(QString((*b->Param()[2]->Mult())["b"]), "2");
    EXPECT_EQ(b->Results(), (QStringList{"r1", "r2"}));
    b->SetOnRPCCall({});
    b->Param().Clear();
  }
  EXPECT_EQ(server.Count("QNJ IM HERE"), 2);
  // The keep-alive sends no parameters of the caller.
  for (const QByteArray& r : server.Requests())
    if (r.contains("QNJ IM HERE")) EXPECT_FALSE(r.contains("lit"));
  b->SetConnected(false);
  EXPECT_TRUE(server.Finish().isEmpty());
}

TEST(BrokerKeepAlive, FailureGoesToOnPulseErrorOrIsRaised) {
  FakeServer server([](const QByteArray& m) -> std::optional<Answer> {
    if (m.contains("QNJ IM HERE")) return Answer{{}, "pulse refused"};
    return std::nullopt;
  });
  auto b = testsupport::BrokerFor(server.port());
  b->SetConnected(true);
  EXPECT_THROW(b->PulseTimerTick(), EBrokerError);
  QString reported;
  b->SetOnPulseError([&](TRPCBroker&, const QString& text) { reported = text; });
  EXPECT_NO_THROW(b->PulseTimerTick());
  EXPECT_EQ(reported, "pulse refused");
  b->SetConnected(false);
  EXPECT_TRUE(server.Finish().isEmpty());
}

}  // namespace
}  // namespace quillet
