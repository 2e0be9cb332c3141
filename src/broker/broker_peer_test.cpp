// The call path against a scripted loopback server, for replies and failures
// that a real server does not give on request: a reset connection, a context
// answer other than "1", security-packet errors with data, exact requests.

#include <gtest/gtest.h>

#include <atomic>
#include <QMap>

#include <iterator>
#include <mutex>
#include <optional>

#include "broker/broker_testing.h"
#include "broker/internal/code_call.h"
#include "broker/rpc_broker.h"
#include "broker/signon.h"
#include "platform/exception.h"
#include "testsupport/scripted_peer.h"
#include "wire/broker_error.h"
#include "wire/params.h"

namespace quillet {
namespace {

using testsupport::PeerSide;
using testsupport::ScriptedPeer;

// What the scripted server answers to one request.
struct Answer {
  // Not explicit and with defaults, so the tables can write {"180"} for plain data, {"partial",
  // "Not allowed here"} for data with a security text, and {"par", {}, true} for a reply cut short
  // by a reset.
  Answer(QByteArray d = {}, QByteArray s = {}, bool r = false)
      : data(std::move(d)), security(std::move(s)), reset(r) {}
  QByteArray data;
  // A text here makes the client treat the call as failed even when data came along; empty means
  // no error. The reset path in Serve does not send it.
  QByteArray security;
  bool reset;  // send the packets and `data`, then reset the connection
};

// A server that answers the sign-on as "already signed on" and everything
// else through `answer` (unmatched requests get "1"). It records every request
// and takes a new connection after a reset or a goodbye, up to `connections`.
class FakeServer {
 public:
  // `connections` is how many clients Serve takes, one after another. A test that reconnects or
  // loops over a table passes the number it will use: 2 for a reset and a reconnect,
  // std::size(cases) for a table.
  explicit FakeServer(std::function<std::optional<Answer>(const QByteArray&)> answer,
                      int connections = 1)
      : answer_(std::move(answer)) {
    // Started in the body, not in the initializer list: Serve uses mutex_ and requests_, which are
    // declared after peer_ and so are not built until the body runs.
    peer_.Start([this, connections](PeerSide& p) {
      for (int n = 0; n < connections; ++n) Serve(p);
    });
  }

  quint16 port() const { return peer_.port(); }
  // Call it when the client is done with its connection: Serve returns only after a #BYE# or a
  // reset.
  QStringList Finish() { return peer_.Finish(); }
  // Hands out a copy taken under the lock, so a caller can walk the list while Serve goes on
  // appending.
  QList<QByteArray> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // Requests that contain `text`.
  int Count(const QByteArray& text) {
    // Counts messages, not occurrences: a request that holds the text twice adds one.
    int n = 0;
    for (const QByteArray& r : Requests()) n += r.contains(text) ? 1 : 0;
    return n;
  }

 private:
  // One connection from accept to goodbye or reset. The first message is the handshake; it gets
  // "accept" and is not recorded, so Requests() starts with the first message after it.
  void Serve(PeerSide& p) {
    const int c = p.Accept(10000);
    p.ReadMessage(c);
    p.Send(c, ScriptedPeer::Reply("accept"));
    for (;;) {
      const QByteArray m = p.ReadMessage(c, 20000);
      {
        // Recorded before the answer goes out, so a test whose call has returned finds that
        // request in the list already, as constLast() in SetupAndCodeReplies needs. The lock ends
        // with this block and is not held while the answer is worked out and sent.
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
        // Gives the client time to take in the half reply; a TCP reset can throw away data the
        // other side has not read yet. The length 2 above keeps both zero bytes, which as a plain
        // C string would be an empty text.
        p.Sleep(50);
        p.Reset(c);
        return;
      }
      p.Send(c, ScriptedPeer::Reply(a.data, a.security));
    }
  }

  // The test's own answer goes first, so it can override the sign-on replies below. Only nullopt
  // falls through to them: an Answer with empty data is sent as an empty reply.
  Answer Respond(const QByteArray& m) {
    if (auto a = answer_(m)) return *a;
    // The sixth line, "1", is what makes PrepareSignOn report that no form is needed, so a test
    // signs on without codes. A test that wants the codes asked for sets this line to "0".
    if (m.contains("QKL SIGNON SETUP")) return {"SRV\r\nVOL\r\nUCI\r\n9200\r\n\r\n1\r\n"};
    if (m.contains("QKL GET USER INFO")) return {"7\r\nPEER,USER\r\n"};
    // A time-out of 180 gives a keep-alive interval of 81000 ms, so the timer does not come due
    // within a short test.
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
    // 10054 is Winsock's WSAECONNRESET. A refusal by the server carries code 0 instead and leaves
    // the connection open, see FailureReportingRule.
    EXPECT_EQ(e.Code, 10054) << e.message().toStdString();
  }
  EXPECT_FALSE(b->Connected());
  // Must be 0 and not just a dead number: Connect takes a socket other than 0 as one handed over
  // by another broker and would skip both the transport and the sign-on.
  EXPECT_EQ(b->Socket(), 0);
  EXPECT_FALSE(b->PulseActive());

  b->SetRemoteProcedure("ZZ PING");
  // No SetConnected(true) comes before this: Call itself connects a broker that is disconnected,
  // with a full sign-on, which is the second connection the server was given.
  b->Call();
  EXPECT_TRUE(b->Connected());
  EXPECT_EQ(b->Results(), QStringList{"1"});
  EXPECT_EQ(server.Count("QKL SIGNON SETUP"), 2) << "signed on again";
  b->SetConnected(false);
  EXPECT_TRUE(server.Finish().isEmpty());
}

TEST(BrokerCalls, ContextCallThatLosesTheConnectionDisconnectsTheBroker) {
  // Counts context calls only, as && reaches n++ just for those: 0 is the reset of the first
  // connection, 1 is the call that dies, 2 the reset of the new connection and 3 the repeated
  // call, both answered by the default "1".
  std::atomic<int> n{0};
  FakeServer server(
      [&n](const QByteArray& m) -> std::optional<Answer> {
        // The second context call (the first is the connection's reset) dies.
        if (m.contains("QNJ CREATE CONTEXT") && n++ == 1) return Answer{"", {}, true};
        return std::nullopt;
      },
      2);
  auto b = testsupport::BrokerFor(server.port());
  b->SetConnected(true);
  EXPECT_THROW(b->CreateContext("QVQUILLET"), EBrokerError);
  EXPECT_FALSE(b->Connected());
  EXPECT_EQ(b->Socket(), 0);
  // CreateContext works through a temporary broker on the same socket, so a lost connection has to
  // take every entry for that socket off the list.
  EXPECT_TRUE(ConnectionsBySocket().isEmpty());
  EXPECT_TRUE(b->CreateContext("QVQUILLET")) << "reconnected";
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
    // n counts context calls from 0: the connection's reset takes "1", the four calls of the test
    // take "0", "", "1\r\n" and "1". The min keeps the index inside the array should more calls
    // come; they would get the last "1".
    return Answer{answers[std::min(n++, 4)]};
  });
  auto b = testsupport::BrokerFor(server.port());
  // With both off, an ordinary call would not clear these either, so a change seen at the end can
  // only come from CreateContext.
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
    // The reply is compared whole, not by its first line: "1" followed by CR LF counts as a
    // refusal and leaves CurrentContext empty.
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

// One refused call, with data and a security text in the reply, under four settings. A handler
// takes the place of the exception even with semRaise, and Results is then empty; only semQuiet
// without a handler leaves the partial data in Results.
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
    // One broker runs through all cases, so the handler is set or taken off each time; one left
    // from the case before would change the outcome and write to a counter that no longer exists.
    b->SetOnRPCBFailure(c.handler ? TOnRPCBFailure([&](TRPCBroker&) { ++handled; })
                                  : TOnRPCBFailure());
    int events = 0;
    int paramsSeen = -1;
    b->SetOnRPCCall([&](TRPCBroker& sender) {
      ++events;
      paramsSeen = sender.Param().Count();
      EXPECT_FALSE(sender.PulseActive()) << "the keep-alive rests during a call";
      // The text set here still reaches RPCBError, so the event runs before the failure is
      // reported: "Not allowed here", a line feed, then "why".
      if (c.errorText) sender.LogIn().SetErrorText("why");
    });
    // Old results must not outlive a failed call, where a caller could take them for its answer;
    // each case expects them replaced or emptied.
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
    // The raw reply is kept in all four cases, also where Results ends up empty.
    EXPECT_EQ(b->OnCallResultStr(), "partial");
    EXPECT_TRUE(b->Connected()) << "a server error keeps the connection";
    EXPECT_TRUE(b->PulseActive()) << "and the keep-alive runs again";
  }
  // The event holds references to variables of the loop body, which are gone now; it has to come
  // off before another call can fire it.
  b->SetOnRPCCall({});
  b->SetConnected(false);
  EXPECT_TRUE(server.Finish().isEmpty());
}

TEST(BrokerKeepAlive, TickLeavesTheCallersStateAlone) {
  FakeServer server([](const QByteArray&) { return std::nullopt; });
  auto b = testsupport::BrokerFor(server.port());
  b->SetConnected(true);

  // With ClearParameters true a call empties Param when it is done, so the second pass shows that
  // the tick's own call does not do that to the caller's parameters.
  for (bool clear : {false, true}) {
    SCOPED_TRACE(clear ? "ClearParameters true" : "ClearParameters false");
    b->SetClearParameters(clear);
    b->SetRemoteProcedure("MY PROC");
    b->SetRpcVersion("3");
    b->Param()[0]->SetValue("lit");
    // Index 1 is never set, yet the count below is 3: it follows the highest index used, and the
    // gap has to survive the tick as well.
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

    // Called directly instead of waiting for the timer.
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
    // The tick left the parameters standing in both passes, so they are cleared by hand before the
    // next pass builds its own.
    b->Param().Clear();
  }
  EXPECT_EQ(server.Count("QNJ IM HERE"), 2);
  // The keep-alive sends no parameters of the caller.
  for (const QByteArray& r : server.Requests())
    if (r.contains("QNJ IM HERE")) {
      EXPECT_FALSE(r.contains("lit"));
    }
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
  // Without an OnPulseError handler the failure leaves the tick as an exception; with one, the
  // same failure only reaches the handler, which gets the server's text.
  EXPECT_THROW(b->PulseTimerTick(), EBrokerError);
  QString reported;
  b->SetOnPulseError([&](TRPCBroker&, const QString& text) { reported = text; });
  EXPECT_NO_THROW(b->PulseTimerTick());
  EXPECT_EQ(reported, "pulse refused");
  b->SetConnected(false);
  EXPECT_TRUE(server.Finish().isEmpty());
}

// Answers that a test changes between connections: procedure name -> reply.
class Replies {
 public:
  // Replaces an earlier reply for the same procedure. The lock is needed because the test changes
  // replies while the server side may be looking one up.
  void Set(const QByteArray& procedure, Answer a) {
    std::lock_guard<std::mutex> lock(mutex_);
    map_[procedure] = std::move(a);
  }
  std::optional<Answer> For(const QByteArray& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    // QMap walks its keys in sorted order, so if a request contains two of them, the one that
    // sorts first answers. A key such as "QKL AV" would take the requests meant for "QKL AV CODE";
    // keep keys from overlapping.
    for (auto it = map_.begin(); it != map_.end(); ++it)
      if (request.contains(it.key())) return it.value();
    return std::nullopt;
  }

 private:
  std::mutex mutex_;
  QMap<QByteArray, Answer> map_;
};

TEST(SignOnReplies, AccessCodeAndHandleChecks) {
  struct Case {
    const char* name;
    TLoginMode mode;
    QByteArray reply;
    bool signedOn;
    QString duz;
    QString errorText;
  };
  // A user number in line one signs on. With 0 there, line three decides: 1 is an expired verify
  // code, 0 is wrong codes. The other refusals give line four as the text: "-1" ends in "Locked
  // out", "abc" in "odd".
  const Case cases[] = {
      {"codes accepted", lmAVCodes, "42\r\n0\r\n0\r\n\r\n", true, "42", ""},
      {"codes accepted in three lines", lmAVCodes, "42\r\n0\r\n0", true, "42", ""},
      {"verify code expired", lmAVCodes, "0\r\n0\r\n1\r\nchange it", false, "", "Expired Verify Code"},
      {"codes not accepted", lmAVCodes, "0\r\n0\r\n0\r\nbad", false, "", "Invalid Access/Verify Codes"},
      {"other refusal gives the server's text", lmAVCodes, "-1\r\n1\r\n0\r\nLocked out", false, "",
       "Locked out"},
      {"empty reply", lmAVCodes, "", false, "", ""},
      {"handle accepted", lmAppHandle, "7\r\n0\r\n0\r\n", true, "7", ""},
      {"handle refused", lmAppHandle, "0\r\n0\r\n0\r\nno such token", false, "",
       "Invalid Access/Verify Codes"},
      {"handle reply not a user number", lmAppHandle, "abc\r\n0\r\n0\r\nodd", false, "", "odd"},
  };
  Replies replies;
  // The sixth line is "0" here, not already signed on, so connecting has to send the codes or the
  // handle from LogIn.
  replies.Set("QKL SIGNON SETUP", {"SRV\r\nVOL\r\nUCI\r\n9200\r\n\r\n0\r\n"});
  FakeServer server([&](const QByteArray& m) { return replies.For(m); }, std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScriptedBrokerUi ui;
    replies.Set("QKL AV CODE", {c.reply});
    auto b = testsupport::BrokerFor(server.port());
    // A refused sign-on then ends as state in the broker rather than an exception, and the same
    // checks run for both outcomes.
    b->SetShowErrorMsgs(semQuiet);
    b->SetKernelLogIn(false);
    b->LogIn().SetMode(c.mode);
    b->LogIn().SetAccessCode("A");
    b->LogIn().SetVerifyCode("V");
    b->LogIn().SetLogInHandle("TOKEN");
    b->SetConnected(true);
    EXPECT_EQ(b->Connected(), c.signedOn) << b->RPCBError().toStdString();
    EXPECT_EQ(b->LogIn().DUZ(), c.duz);
    if (!c.signedOn) {
      EXPECT_EQ(b->LogIn().ErrorText(), c.errorText);
    }
    const bool message = c.signedOn && c.mode == lmAVCodes;
    ASSERT_EQ(ui.messages.size(), message ? 1 : 0) << "only a sign-on by codes says Login.DUZ";
    if (message) {
      EXPECT_EQ(ui.messages[0].second, "Login.DUZ = " + c.duz);
    }
    // Frees the server for the next case, as it serves one connection at a time. After a refusal
    // the broker is disconnected already and nothing is sent.
    b->SetConnected(false);
  }
  EXPECT_TRUE(server.Finish().isEmpty());
  // The handle goes out as it is; the codes only scrambled.
  int handles = 0;
  for (const QByteArray& r : server.Requests()) {
    handles += r.contains("TOKEN");
    EXPECT_FALSE(r.contains("A;V"));
  }
  // Every case sets the handle, but only the three in lmAppHandle mode may send it: a sign-on by
  // codes must not give it away.
  EXPECT_EQ(handles, 3);
}

// The calls that carry the codes leave no copy of them in Param when the
// broker keeps its parameters, nor in the text the call was given: after an
// answer, and also when the connection drops under the call.
TEST(SignOnReplies, CodeCallsLeaveNoCodesBehind) {
  QString given;  // the text handed to the call that carries codes
  const struct {
    const char* name;
    std::function<bool(TRPCBroker&)> call;  // true: signed on
  } calls[] = {
      {"quiet sign-on by codes", [](TRPCBroker& b) { return CheckAVCodes(b); }},
      {"codes from the form",
       [](TRPCBroker& b) {
         return SendAccessVerifyCodes(b, "ACC", "VER").outcome == AccessVerifyReply::Accepted;
       }},
      {"sign-on by handle", [](TRPCBroker& b) {
         b.LogIn().SetLogInHandle("HANDLE");
         return CheckLogInHandle(b);
       }},
      {"the call that carries codes",
       [&given](TRPCBroker& b) {
         given = QStringLiteral("scrambled codes");
         // The call empties the caller's own string, so `given` is passed as a variable and looked
         // at again after the call.
         return CallLinesWiping(b, QStringLiteral("QKL AV CODE"), given).value(0) == "5";
       }},
  };
  const struct {
    const char* name;
    Answer answer;
    bool raises;
  } outcomes[] = {
      {"answered", Answer{"5\r\n0\r\n0\r\n\r\n0\r\n"}, false},
      {"connection dropped", Answer{"par", {}, true}, true},
  };
  Replies replies;
  // Each pass makes its own broker and connection: 4 calls times 2 outcomes is 8.
  FakeServer server([&](const QByteArray& m) { return replies.For(m); }, std::size(calls) * std::size(outcomes));
  for (const auto& o : outcomes) {
    replies.Set("QKL AV CODE", o.answer);
    for (const auto& c : calls) {
      SCOPED_TRACE(std::string(c.name) + ", " + o.name);
      auto b = testsupport::BrokerFor(server.port());
      b->SetConnected(true);  // the server says: already signed on
      ASSERT_TRUE(b->Connected());
      // Set only after connecting. With the parameters kept, a copy of the codes would stay
      // visible, so an empty Param below is the work of the code call itself and not of the usual
      // clearing.
      b->SetClearParameters(false);
      // Only the last of the calls fills this; for the others the check on it below holds by
      // itself.
      given.clear();
      b->LogIn().SetAccessCode("ACC");
      b->LogIn().SetVerifyCode("VER");
      if (o.raises) {
        EXPECT_THROW(c.call(*b), EBrokerError);
      } else {
        EXPECT_TRUE(c.call(*b)) << "signed on";
      }
      EXPECT_EQ(b->Param().Count(), 0) << "no copy of the codes stays behind";
      EXPECT_EQ(given, QString()) << "the codes stay in the text the call was given";
    }
  }
  EXPECT_TRUE(server.Finish().isEmpty());
}

TEST(SignOnReplies, UserRecordAndBrokerInformation) {
  struct Case {
    const char* name;
    QByteArray userInfo;
    Answer brokerInfo;
    // Kzid is the exception: a reply with fewer than nine lines makes it empty instead of leaving
    // "keep".
    TTamselUser expect;  // fields the reply did not carry stay "keep"
    // 0.45 of the time-out, in milliseconds: 180 s gives 81000 and 20 s gives 9000. The replies
    // "14" and "soon" and a refusal all end at 81000, the value for 180, though 14 s by the same
    // sum would be 6300.
    int intervalMs;
    bool problemShown;
  };
  // Takes the fields in the order of the reply's lines, so a row's expectation reads like its
  // reply. It fills exactly nine; a shorter list leaves the rest empty.
  auto user = [](std::initializer_list<QString> f) {
    QStringList l(f);
    TTamselUser u;
    QString* fields[] = {&u.DUZ,   &u.Name,           &u.StandardName, &u.Division, &u.Title,
                         &u.ServiceSection, &u.Language, &u.DTime,     &u.Kzid};
    for (int i = 0; i < 9; ++i) *fields[i] = l.value(i);
    return u;
  };
  const Case cases[] = {
      {"nine lines", "1\r\nN\r\nS\r\nD\r\nT\r\nSS\r\nL\r\n300\r\nK", {"180"},
       user({"1", "N", "S", "D", "T", "SS", "L", "300", "K"}), 81000, false},
      {"eight lines empty Kzid", "1\r\nN\r\nS\r\nD\r\nT\r\nSS\r\nL\r\n300", {"20"},
       user({"1", "N", "S", "D", "T", "SS", "L", "300", ""}), 9000, false},
      {"three lines keep the rest", "1\r\nN\r\nS", {"14"},
       user({"1", "N", "S", "keep", "keep", "keep", "keep", "keep", ""}), 81000, false},
      {"time-out not a number", "1\r\nN", {"soon"},
       user({"1", "N", "keep", "keep", "keep", "keep", "keep", "keep", ""}), 81000, false},
      {"broker information refused", "1", {"", "no info for you"},
       user({"1", "keep", "keep", "keep", "keep", "keep", "keep", "keep", ""}), 81000, true},
  };
  Replies replies;
  FakeServer server([&](const QByteArray& m) { return replies.For(m); }, std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScriptedBrokerUi ui;
    replies.Set("QKL GET USER INFO", {c.userInfo});
    replies.Set("QNJ GET BROKER INFO", c.brokerInfo);
    auto b = testsupport::BrokerFor(server.port());
    // Every field starts as "keep", which tells a field left alone from one that the reply set to
    // empty.
    b->SetUser(user({"keep", "keep", "keep", "keep", "keep", "keep", "keep", "keep", "keep"}));
    b->SetConnected(true);  // the server says: already signed on
    ASSERT_TRUE(b->Connected());
    const TTamselUser& u = b->User();
    EXPECT_EQ(QStringList({u.DUZ, u.Name, u.StandardName, u.Division, u.Title, u.ServiceSection,
                           u.Language, u.DTime, u.Kzid}),
              QStringList({c.expect.DUZ, c.expect.Name, c.expect.StandardName, c.expect.Division,
                           c.expect.Title, c.expect.ServiceSection, c.expect.Language,
                           c.expect.DTime, c.expect.Kzid}));
    EXPECT_EQ(b->PulseInterval(), c.intervalMs);
    // Refused broker information is shown to the user but does not end the sign-on: the broker was
    // found connected above.
    EXPECT_EQ(ui.Shown(BrokerMessageKind::BrokerInfoProblem), c.problemShown);
    if (c.problemShown) {
      EXPECT_EQ(ui.messages.value(0).second,
                "A problem was encountered getting Broker information.  no info for you");
    }
    b->SetConnected(false);
  }
  EXPECT_TRUE(server.Finish().isEmpty());
}

TEST(SignOnFormProtocol, SetupAndCodeReplies) {
  Replies replies;
  FakeServer server([&](const QByteArray& m) { return replies.For(m); });
  auto b = testsupport::BrokerFor(server.port());
  // Signs on once with the default replies; after that the sign-on functions are called directly
  // on this one connection while the test changes what the server says.
  b->SetConnected(true);
  ASSERT_TRUE(b->Connected());

  const struct {
    const char* name;
    QByteArray reply;
    bool needsForm;
    QString domain;
    bool production;
  } setups[] = {
      {"six lines", "S\r\nV\r\nU\r\nP\r\n\r\n0", true, "", false},
      {"already signed on", "S\r\nV\r\nU\r\nP\r\n\r\n1", false, "", false},
      {"eight lines", "S\r\nV\r\nU\r\nP\r\n\r\n0\r\nDOM\r\n1", true, "DOM", true},
  };
  for (const auto& c : setups) {
    SCOPED_TRACE(c.name);
    replies.Set("QKL SIGNON SETUP", {c.reply});
    // Both are preset to something other than expected. The six-line reply carries neither value,
    // so it has to reset them: "old" becomes empty and production false.
    b->LogIn().SetDomainName("old");
    b->LogIn().SetIsProductionAccount(!c.production);
    const SignOnSetup setup = PrepareSignOn(*b);
    EXPECT_EQ(QStringList({setup.server, setup.volume, setup.uci, setup.port}),
              QStringList({"S", "V", "U", "P"}));
    EXPECT_EQ(setup.needsForm, c.needsForm);
    EXPECT_EQ(b->LogIn().DomainName(), c.domain);
    EXPECT_EQ(b->LogIn().IsProductionAccount(), c.production);
  }
  replies.Set("QKL SIGNON SETUP", {"S\r\nV\r\nU"});
  // Three lines lack the port, which is required. Four are enough, as the next call shows: the
  // later lines may be missing.
  EXPECT_THROW(PrepareSignOn(*b), EIndexError);
  // The security phrase replaces the user's identity, marked "-35^".
  b->SetSecurityPhrase("phrase");
  replies.Set("QKL SIGNON SETUP", {"S\r\nV\r\nU\r\nP"});
  PrepareSignOn(*b);
  EXPECT_TRUE(server.Requests().constLast().contains("-35^"));

  using R = AccessVerifyReply;
  // Line two refuses, line three reports an expired code, line four holds the reason. Line six
  // counts the greeting lines that start at line seven: "3" before a, b, c, d takes a to c. "0"
  // shows nothing, "-2" shows an empty greeting, and "x" only marks the count invalid; the sign-on
  // stays accepted in all of these.
  const struct {
    const char* name;
    QByteArray reply;
    R::Outcome outcome;
    QString reason;
    QStringList greeting;
    bool invalidCount;
    bool shown = false;  // the greeting window opens
  } codes[] = {
      {"refusal wins over expiry", "0\r\n1\r\n1\r\nLocked", R::Refused, "Locked", {}, false},
      {"expired", "0\r\n0\r\n1\r\nold", R::MustChangeVerifyCode, "old", {}, false},
      {"wrong codes", "0\r\n0\r\n0\r\nTry again", R::NotAccepted, "Try again", {}, false},
      {"three lines: accepted needs no more", "9\r\n0\r\n0", R::Accepted, "", {}, false},
      {"three lines: expired needs no more", "0\r\n0\r\n1", R::MustChangeVerifyCode, "", {}, false},
      {"five lines, no greeting", "9\r\n0\r\n0\r\n\r\n", R::Accepted, "", {}, false},
      {"count 0", "9\r\n0\r\n0\r\n\r\n\r\n0\r\nnot shown", R::Accepted, "", {}, false},
      {"three greeting lines", "9\r\n0\r\n0\r\n\r\n\r\n3\r\na\r\nb\r\nc\r\nd", R::Accepted, "",
       {"a", "b", "c"}, false, true},
      {"count not positive: shown empty", "9\r\n0\r\n0\r\n\r\n\r\n-2\r\na", R::Accepted, "", {}, false, true},
      {"count not a number", "9\r\n0\r\n0\r\n\r\n\r\nx\r\na", R::Accepted, "", {}, true},
  };
  for (const auto& c : codes) {
    SCOPED_TRACE(c.name);
    replies.Set("QKL AV CODE", {c.reply});
    const R r = SendAccessVerifyCodes(*b, "ACC", "VER");
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(r.greeting, c.greeting);
    EXPECT_EQ(r.greetingCountInvalid, c.invalidCount);
    EXPECT_EQ(r.showGreeting, c.shown);
    EXPECT_EQ(b->Param().Count(), 0) << "no copy of the codes stays behind";
  }
  // Too short to decide, or a refusal or wrong codes without their text.
  for (const QByteArray& reply : {QByteArray("9\r\n0"), QByteArray("0\r\n1\r\n0"), QByteArray("0\r\n0\r\n0")}) {
    SCOPED_TRACE(reply.toStdString());
    replies.Set("QKL AV CODE", {reply});
    // The exception concerns the reply only. The connection stays in use: the calls below go over
    // it, and this server takes no second one.
    EXPECT_THROW(SendAccessVerifyCodes(*b, "ACC", "VER"), EIndexError);
  }
  for (const QByteArray& r : server.Requests()) EXPECT_FALSE(r.contains("ACC;VER"));

  // Here "0" in line one means success and another value a refusal with its reason in line two,
  // unlike the reply to the codes, where 0 in line one means not signed on.
  replies.Set("QKL CVC", {"1\r\nToo short"});
  QString reason;
  EXPECT_FALSE(SendVerifyCodeChange(*b, "old", "new1", "new1", &reason));
  EXPECT_EQ(reason, "Too short");
  replies.Set("QKL CVC", {"0"});
  EXPECT_TRUE(SendVerifyCodeChange(*b, "old", "new1", "new1", &reason));
  b->SetConnected(false);
  EXPECT_TRUE(server.Finish().isEmpty());
}

}  // namespace
}  // namespace quillet
