// Connection styles, handshakes and injected faults, seen from the client's
// transport.

#include "devserver/devserver_client_testing.h"
#include "testsupport/devserver_process.h"

#include <QJsonArray>
#include <QThread>

#include <functional>

#include <gtest/gtest.h>

namespace quillet::devserver::testing {
namespace {

using quillet::testsupport::DevServer;
using quillet::testsupport::MinimalConfig;

// Replaces the whole "listener" object, so any listener settings from MinimalConfig are dropped,
// not merged.
QJsonObject WithListener(const QJsonObject& listener) {
  QJsonObject config = MinimalConfig();
  config["listener"] = listener;
  return config;
}

// A failed ASSERT returns from this helper only; the calling test carries on with its next line.
// An EBrokerError passes through to the caller.
void SignOnAndEnterContext(TestClient& c) {
  ASSERT_EQ(c.SignOn().value(0), "1");
  ASSERT_EQ(c.CreateContext("QVQUILLET"), "1");
}

// Tests compare the whole listing against this, so a missing, doubled or reordered piece of the
// reply shows.
const QStringList kDemoList{"ZZUTDEMO^^Demo tests", "ZZUTDEMO^T1^Passing test",
                            "ZZUTDEMO^T2^Failing test", "ZZUTDEMO^T3^Erroring test"};

TEST(DevServerStyles, CallbackStyleConnectsBackAndServesCalls) {
  DevServer server;
  ASSERT_TRUE(server.Start(MinimalConfig()));
  TestClient c(true, true);
  c.Connect(server.Port());
  ASSERT_TRUE(c.connected());
  // The prefix tells which style the transport ended up with: the fallback client below, also on
  // the callback style, has the same one.
  EXPECT_EQ(c.transport().Prefix, "{QNJ}");
  SignOnAndEnterContext(c);
  EXPECT_EQ(c.Lines("utQUILLET-TEST LOAD", {"ZZUTDEMO"}), kDemoList);
  // A list parameter travels in the entry blocks of the callback format.
  TParams params;
  // The type is set to list and the entry goes into Mult(), in place of the SetValue that a
  // literal uses.
  params[0]->SetPType(TParamType::list);
  (*params[0]->Mult())["1"] = "x";
  EXPECT_EQ(c.CallWith("QNJ IM HERE", params), "1");
  // Disconnect and Stop come before the log is read, so that the "goodbye" line has been written
  // by then.
  c.Disconnect();
  server.Stop();
  EXPECT_TRUE(server.Output().contains("connected (callback style)")) << server.Output().toStdString();
  EXPECT_TRUE(server.Output().contains("goodbye")) << server.Output().toStdString();
}

TEST(DevServerStyles, CallbackOnlyListenerDropsTheSingleConnectionHandshake) {
  DevServer server;
  ASSERT_TRUE(server.Start(WithListener({{"callbackOnly", true}})));
  {
    // The inner block destroys this client before the next one connects to the same server.
    TestClient strict(false, false);
    try {
      strict.Connect(server.Port());
      // Reached only if Connect returns; the test expects it to throw.
      ADD_FAILURE() << "a single-connection client connected to a callback-only listener";
    } catch (const EBrokerError& e) {
      EXPECT_TRUE(e.message().startsWith("Broker requires a UCX or single connection protocol"))
          << e.message().toStdString();
    }
  }
  // Differs from the strict client only in the backwards-compatible flag, which is what lets it
  // connect to the same listener.
  TestClient fallBack(true, false);
  fallBack.Connect(server.Port());
  ASSERT_TRUE(fallBack.connected());
  EXPECT_EQ(fallBack.transport().Prefix, "{QNJ}");
  SignOnAndEnterContext(fallBack);
  EXPECT_EQ(fallBack.Lines("utQUILLET-TEST LOAD", {"ZZUTDEMO"}), kDemoList);
  EXPECT_TRUE(server.Output().contains("single-connection connect on a callback-only listener"));
}

TEST(DevServerStyles, RefusedHandshakes) {
  {
    DevServer server;
    ASSERT_TRUE(server.Start(WithListener({{"handshakeReply", "(connection lost)"}})));
    TestClient c(false, false);
    try {
      // There is no ADD_FAILURE after this call: Connect may throw 10002 or return without a
      // connection, and the connected() check below covers both.
      c.Connect(server.Port());
    } catch (const EBrokerError& e) {
      EXPECT_EQ(e.Code, 10002) << e.message().toStdString();
    }
    EXPECT_FALSE(c.connected());
  }
  DevServer server;
  ASSERT_TRUE(server.Start(WithListener({{"handshakeReply", "busy, try later"}})));
  TestClient c(false, false);
  try {
    c.Connect(server.Port());
    ADD_FAILURE() << "a refused handshake connected";
  } catch (const EBrokerError& e) {
    // Other unexpected handshake text ends differently from "(connection lost)": an error from
    // "NetCall" with code 20002.
    EXPECT_EQ(e.Action, "NetCall");
    EXPECT_EQ(e.Code, 20002);
  }
}

// Each fault as the client meets it. The demo routine's LOAD reply is long
// enough to be cut and chunked.
TEST(DevServerFaults, EachFaultReachesTheClient) {
  // Each fault names a procedure that sign-on and context creation do not call, so the client gets
  // through both before its check meets the fault.
  const struct {
    const char* what;
    QJsonObject fault;
    std::function<void(TestClient&)> check;
  } cases[] = {
      {"reply in one-byte pieces",
       {{"procedure", "utQUILLET-TEST LOAD"}, {"chunkBytes", 1}, {"chunkDelayMs", 1}},
       [](TestClient& c) { EXPECT_EQ(c.Lines("utQUILLET-TEST LOAD", {"ZZUTDEMO"}), kDemoList); }},
      {"U411 three times, then the reply",
       {{"procedure", "utQUILLET-TEST LOAD"}, {"u411", true}, {"times", 3}},
       [](TestClient& c) { EXPECT_EQ(c.Lines("utQUILLET-TEST LOAD", {"ZZUTDEMO"}), kDemoList); }},
      {"U411 four times",
       {{"procedure", "utQUILLET-TEST LOAD"}, {"u411", true}, {"times", 4}},
       [](TestClient& c) {
         try {
           c.Call("utQUILLET-TEST LOAD", {"ZZUTDEMO"});
           ADD_FAILURE() << "no error";
         } catch (const EBrokerError& e) {
           // Marks the limit of the transport's retries: three U411 answers are still followed by
           // the reply, as the row above shows, while the fourth raises this error.
           EXPECT_EQ(e.Code, 20008);
           EXPECT_EQ(e.Action, "Repeated Incomplete Reads on the server");
         }
       }},
      {"closed in the middle of the reply",
       {{"procedure", "utQUILLET-TEST LOAD"}, {"closeMidReply", true}},
       [](TestClient& c) {
         try {
           c.Call("utQUILLET-TEST LOAD", {"ZZUTDEMO"});
           ADD_FAILURE() << "no error";
         } catch (const EBrokerError& e) {
           EXPECT_EQ(e.Action, "connection lost");
         }
       }},
      {"M error",
       {{"procedure", "utQUILLET-TEST NEXT"}, {"mError", "<UNDEFINED>NEXT+3^QVTEST"}},
       [](TestClient& c) {
         try {
           c.Call("utQUILLET-TEST NEXT", {"T1^ZZUTDEMO"});
           ADD_FAILURE() << "no error";
         } catch (const EBrokerError& e) {
           EXPECT_EQ(e.Code, 20002);
           // The configured M error text comes through unchanged as the Action.
           EXPECT_EQ(e.Action, "<UNDEFINED>NEXT+3^QVTEST");
           EXPECT_EQ(e.Mnemonic, "M Error - Use ^QVER");
         }
       }},
      {"security packet error",
       {{"procedure", "utQUILLET-TEST NEXT"}, {"securityError", "Server is shutting down"}},
       [](TestClient& c) {
         // A security error does not raise EBrokerError. The call returns empty text and the
         // reason lands in the client's security member.
         EXPECT_EQ(c.Call("utQUILLET-TEST NEXT", {"T1^ZZUTDEMO"}), "");
         EXPECT_EQ(c.security, "Server is shutting down");
       }},
      {"dropped at the third test call",
       {{"procedure", "utQUILLET-TEST NEXT"}, {"skip", 2}, {"drop", true}},
       [](TestClient& c) {
         // Skip counts only calls of the named procedure. Had sign-on and context creation
         // counted, those two would have used up the skip of 2 and this first call would have been
         // dropped.
         EXPECT_EQ(c.Lines("utQUILLET-TEST NEXT", {"T1^ZZUTDEMO"}).value(0), "2^0^0");
         EXPECT_EQ(c.Lines("utQUILLET-TEST NEXT", {"T2^ZZUTDEMO"}).value(0), "1^1^0");
         try {
           c.Call("utQUILLET-TEST NEXT", {"T3^ZZUTDEMO"});
           ADD_FAILURE() << "no error";
         } catch (const EBrokerError& e) {
           EXPECT_EQ(e.Action, "connection lost");
         }
       }},
      {"a late reply, drained before the next call",
       {{"procedure", "utQUILLET-TEST NEXT"}, {"delayMs", 1500}, {"times", 1}},
       [](TestClient& c) {
         try {
           // The limit of 1 second runs out before the 1500 ms delay does, so the reply arrives
           // after the client has given up on it.
           c.Call("utQUILLET-TEST NEXT", {"T1^ZZUTDEMO"}, 1);
           ADD_FAILURE() << "no time-out";
         } catch (const EBrokerError& e) {
           EXPECT_EQ(e.Code, 10060);
         }
         QThread::msleep(1500);  // the late reply is in by now
         // Asks for T2 because its first line differs from that of T1: a leftover reply would show
         // as "2^0^0" instead of "1^1^0". With times at 1, this call is not delayed.
         EXPECT_EQ(c.Lines("utQUILLET-TEST NEXT", {"T2^ZZUTDEMO"}).value(0), "1^1^0");
       }},
  };
  for (const auto& c : cases) {
    // Adds the row's name to failures, which would otherwise look alike for every row.
    SCOPED_TRACE(c.what);
    QJsonObject config = MinimalConfig();
    config["faults"] = QJsonArray{c.fault};
    // A fresh server for each row, so skip and times start from zero and only one fault is active.
    DevServer server;
    ASSERT_TRUE(server.Start(config));
    TestClient client;
    client.Connect(server.Port());
    SignOnAndEnterContext(client);
    try {
      c.check(client);
    } catch (const EBrokerError& e) {
      // An error that a check did not expect becomes a failure with the server's log, and the
      // remaining rows still run.
      ADD_FAILURE() << e.message().toStdString() << "\n" << server.Output().toStdString();
    }
    // The server lives on for the next client.
    TestClient next;
    // The first client is still in scope here, so the server has to take a second connection
    // beside it, or after having cut it.
    next.Connect(server.Port());
    // This call is answered without a sign-on, so the new client needs no other step.
    EXPECT_EQ(next.Call("QNJ IM HERE"), "1") << server.Output().toStdString();
  }
}

TEST(DevServerFaults, ListenerWideFaultsActOnEveryProcedure) {
  QJsonObject config = MinimalConfig();
  // Without a "procedure" the fault fits whatever is called, and without "times" it keeps acting.
  // Skip 1 lets the first call through, so calls two and three are refused.
  config["faults"] = QJsonArray{QJsonObject{{"skip", 1}, {"securityError", "all refused"}}};
  DevServer server;
  ASSERT_TRUE(server.Start(config));
  TestClient c;
  c.Connect(server.Port());
  EXPECT_EQ(c.Call("QNJ IM HERE"), "1");
  EXPECT_EQ(c.Call("QKL INTRO MSG"), "");
  EXPECT_EQ(c.security, "all refused");
  // The same procedure was answered with "1" two calls earlier, so it is the count of calls that
  // decides here, not the name.
  EXPECT_EQ(c.Call("QNJ IM HERE"), "");
  EXPECT_EQ(c.security, "all refused");
}

}  // namespace
}  // namespace quillet::devserver::testing
