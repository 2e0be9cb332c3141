// Connecting and disconnecting against quillet-devserver on a free loopback
// port: the connect sequence, shared sockets, the failure path, the keep-alive.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QFile>
#include <QTemporaryDir>

#include "broker/broker_testing.h"
#include "broker/rpc_broker.h"
#include "broker/signon.h"
#include "platform/registry.h"
#include "testsupport/devserver_process.h"
#include "wire/broker_error.h"
#include "wire/params.h"

namespace quillet {
namespace {

using testsupport::BrokerFor;
using testsupport::DevServer;
using testsupport::MinimalConfig;
using testsupport::ScriptedBrokerUi;

// Drives a TRPCBroker through connecting, calling, losing and releasing its connection, and reads
// back the state it is left in. Tests start a server, take a broker aimed at its port and let
// ScriptedBrokerUi answer the sign-on and record what the broker shows. Faults, idle timeouts and
// user options are edited into the JSON configuration before the server starts.
// ConnectionsBySocket() is shared by all brokers, so it is checked beside the broker's own
// properties to show that a connection was really given up.
class BrokerConnection : public ::testing::Test {
 protected:
  bool Start(QJsonObject config = MinimalConfig()) { return server_.Start(config); }
  // Call Start() first: the port is taken from the running server.
  std::unique_ptr<TRPCBroker> Broker() { return BrokerFor(server_.Port()); }

  DevServer server_;
  ScriptedBrokerUi ui_;
};

TEST_F(BrokerConnection, ConnectSequence) {
  ASSERT_TRUE(Start());
  auto b = Broker();
  QStringList calls;
  // The hook also sees the calls the broker makes itself while SetConnected() is still running.
  b->SetOnRPCCall([&](TRPCBroker& s) { calls << s.RemoteProcedure(); });

  b->SetConnected(true);
  ASSERT_TRUE(b->Connected()) << b->RPCBError().toStdString();
  const int socket = b->Socket();
  EXPECT_GT(socket, 0);
  EXPECT_FALSE(b->Connecting());
  EXPECT_TRUE(b->IsNewStyleConnection());
  EXPECT_EQ(b->Prefix(), "[QNJ]");
  EXPECT_TRUE(b->PulseActive());
  // Connecting ends with CreateContext on an empty name, so no context is current yet.
  EXPECT_TRUE(b->CurrentContext().isEmpty());
  EXPECT_EQ(ui_.signOnCalls, 1);
  EXPECT_EQ(b->User().Name, "DEMO,USER");
  ASSERT_EQ(ConnectionsBySocket().size(), 1);
  EXPECT_EQ(ConnectionsBySocket().at(0).first, QString::number(socket));
  // Calls made while connecting go straight to the socket; the context reset
  // is the last of them.
  ASSERT_FALSE(calls.isEmpty());
  EXPECT_EQ(calls.first(), "QKL SIGNON SETUP");
  EXPECT_TRUE(calls.contains("QNJ GET BROKER INFO"));

  const int callsBefore = calls.size();
  // SetConnected returns early when the state already matches, hence no second sign-on and no
  // further calls.
  b->SetConnected(true);  // already connected: nothing happens
  EXPECT_EQ(ui_.signOnCalls, 1);
  EXPECT_EQ(b->Socket(), socket);
  EXPECT_EQ(calls.size(), callsBefore);

  // No other broker uses this socket, so it is closed and its number reset to 0, not merely
  // released.
  b->SetConnected(false);
  EXPECT_FALSE(b->Connected());
  EXPECT_EQ(b->Socket(), 0);
  EXPECT_FALSE(b->PulseActive());
  EXPECT_TRUE(ConnectionsBySocket().isEmpty());
}

TEST_F(BrokerConnection, FirstCallConnectsAndKeepsItsParameters) {
  ASSERT_TRUE(Start());
  auto b = Broker();
  // Clearing parameters is on by default, which is why the count is 0 after the call below.
  ASSERT_TRUE(b->ClearParameters());
  b->SetRemoteProcedure("QKL DIVISION SET");
  b->Param()[0]->SetPType(TParamType::literal);
  b->Param()[0]->SetValue("500");
  // Call() has to connect first, and the sign-on makes calls of its own in between. The procedure
  // and parameter set above must survive them.
  b->Call();
  EXPECT_TRUE(b->Connected());
  EXPECT_EQ(b->Results(), QStringList{"1"}) << "the call went out with its parameter";
  EXPECT_EQ(b->Param().Count(), 0);
}

TEST_F(BrokerConnection, ClearResultsDecidesWhetherRepliesAccumulate) {
  ASSERT_TRUE(Start());
  auto b = Broker();
  b->SetClearResults(false);
  b->SetRemoteProcedure("QNJ GET BROKER INFO");
  b->Call();
  b->SetRemoteProcedure("QNJ IM HERE");
  b->Call();
  // Both replies are kept in order: 180 is the server's idle timeout in seconds, 1 the answer to
  // the keep-alive call.
  EXPECT_EQ(b->Results(), (QStringList{"180", "1"}));

  b->SetClearResults(true);
  b->SetResults({"stale"});
  b->SetRemoteProcedure("ZZ NO SUCH PROCEDURE");
  EXPECT_THROW(b->Call(), EBrokerError);
  // The old text is gone although the call failed, so a caller cannot take "stale" for a reply.
  EXPECT_TRUE(b->Results().isEmpty());
  EXPECT_TRUE(b->Connected()) << "a refused procedure keeps the connection";
}

TEST_F(BrokerConnection, LostConnectionDisconnectsAndTheNextCallReconnects) {
  QJsonObject config = MinimalConfig();
  // Makes the server close the connection halfway through its reply to this one procedure.
  config["faults"] = QJsonArray{QJsonObject{{"procedure", "QKL GET TOKEN"}, {"closeMidReply", true}}};
  ASSERT_TRUE(Start(config));
  auto b = Broker();
  b->SetConnected(true);
  ASSERT_TRUE(b->Connected());

  b->SetRemoteProcedure("QKL GET TOKEN");
  try {
    b->Call();
    FAIL() << "a connection closed mid-reply must raise";
  } catch (const EBrokerError& e) {
    EXPECT_EQ(e.Action, "connection lost");
  }
  // The broker has cleaned up after itself: no explicit disconnect is needed before the next call,
  // which connects again and costs a second sign-on.
  EXPECT_FALSE(b->Connected());
  EXPECT_EQ(b->Socket(), 0);
  EXPECT_TRUE(ConnectionsBySocket().isEmpty());

  b->SetRemoteProcedure("QNJ IM HERE");
  b->Call();
  EXPECT_TRUE(b->Connected());
  EXPECT_EQ(b->Results(), QStringList{"1"});
  EXPECT_EQ(ui_.signOnCalls, 2);
}

TEST_F(BrokerConnection, LentSocketSurvivesTheBorrowersDisconnect) {
  ASSERT_TRUE(Start());
  auto owner = Broker();
  owner->SetConnected(true);
  ASSERT_TRUE(owner->Connected());
  const int socket = owner->Socket();

  TRPCBroker borrower;
  // Hands over the open socket. SetConnected then finds a non-zero socket and skips both the
  // transport work and the sign-on.
  borrower.ShareConnectionOf(*owner);
  borrower.SetConnected(true);
  EXPECT_TRUE(borrower.Connected());
  EXPECT_EQ(ui_.signOnCalls, 1) << "no second sign-on";
  // Two entries for one socket; this is how a disconnect can tell that another broker still needs
  // it.
  EXPECT_EQ(ConnectionsBySocket().size(), 2);
  borrower.SetRemoteProcedure("QNJ IM HERE");
  borrower.Call();
  EXPECT_EQ(borrower.Results(), QStringList{"1"});

  borrower.SetConnected(false);
  EXPECT_FALSE(borrower.Connected());
  // Disconnect returns before closing or zeroing the socket when another broker still uses it, so
  // the number stays although Connected() is false.
  EXPECT_EQ(borrower.Socket(), socket) << "the socket stays the owner's";
  owner->SetRemoteProcedure("QNJ IM HERE");
  owner->Call();
  EXPECT_EQ(owner->Results(), QStringList{"1"});
  EXPECT_EQ(ConnectionsBySocket().size(), 1);
}

TEST_F(BrokerConnection, ChangingTheServerDisconnects) {
  ASSERT_TRUE(Start());
  auto b = Broker();
  b->SetConnected(true);
  b->SetServer("127.0.0.1");  // the same text: nothing happens
  EXPECT_TRUE(b->Connected());
  b->SetServer("localhost");
  EXPECT_FALSE(b->Connected());
  EXPECT_EQ(b->Socket(), 0);
  EXPECT_EQ(b->Server(), "localhost");
}

TEST_F(BrokerConnection, DestroyingAConnectedBrokerDisconnects) {
  ASSERT_TRUE(Start());
  {
    auto b = Broker();
    b->SetConnected(true);
    ASSERT_EQ(ConnectionsBySocket().size(), 1);
  }
  // The entry must go with the broker, or the shared list would keep a connection whose broker no
  // longer exists.
  EXPECT_TRUE(ConnectionsBySocket().isEmpty());
}

TEST_F(BrokerConnection, FailedAttemptsLeaveTheBrokerReadyToConnectAgain) {
  ASSERT_TRUE(Start());
  const quint16 livePort = server_.Port();
  DevServer stopped;
  ASSERT_TRUE(stopped.Start(MinimalConfig()));
  // A port that was just in use and has been given up, so connecting to it is refused. It differs
  // from livePort because both servers were running at once.
  const quint16 deadPort = stopped.Port();
  stopped.Stop();

  struct Case {
    const char* name;
    TShowErrorMsgs show;
    bool handler;
  };
  // Three ways to learn of the same failure: an exception, RPCBError() alone, or the handler. The
  // handler wins over semRaise, so only the first case raises.
  for (const Case& c : {Case{"raise", semRaise, false}, Case{"quiet", semQuiet, false},
                        Case{"handler", semRaise, true}}) {
    SCOPED_TRACE(c.name);
    auto b = BrokerFor(deadPort);
    b->SetShowErrorMsgs(c.show);
    int handled = 0;
    if (c.handler) b->SetOnRPCBFailure([&](TRPCBroker&) { ++handled; });
    bool raised = false;
    try {
      b->SetConnected(true);
    } catch (const EBrokerError& e) {
      raised = true;
      // 10061 is the Winsock code WSAECONNREFUSED.
      EXPECT_EQ(e.Code, 10061);
      EXPECT_EQ(e.Action, "connect");
    }
    EXPECT_EQ(raised, c.show == semRaise && !c.handler);
    EXPECT_EQ(handled, c.handler ? 1 : 0);
    EXPECT_TRUE(b->RPCBError().contains("WSAECONNREFUSED")) << b->RPCBError().toStdString();
    EXPECT_FALSE(b->Connected());
    EXPECT_EQ(b->Socket(), 0);
    EXPECT_FALSE(b->Connecting());
    EXPECT_FALSE(b->PulseActive());

    // The same broker object is used again: a leftover socket or connecting flag from the failed
    // attempt would make this connect go wrong.
    b->SetListenerPort(livePort);
    b->SetConnected(true);
    EXPECT_TRUE(b->Connected());
  }
}

TEST_F(BrokerConnection, ExceptionOtherThanBrokerErrorEndsTheAttemptAndPropagates) {
  ASSERT_TRUE(Start());
  auto b = Broker();
  b->SetShowErrorMsgs(semQuiet);  // must not swallow what is not a broker error
  // Thrown during the sign-on, when the socket is already open but not yet in the shared list. The
  // attempt must close that socket itself and pass the exception on unchanged.
  ui_.signOn = [](TRPCBroker&) -> bool { throw EGeneralError("form broke"); };
  EXPECT_THROW(b->SetConnected(true), EGeneralError);
  EXPECT_FALSE(b->Connected());
  EXPECT_EQ(b->Socket(), 0);
  EXPECT_FALSE(b->Connecting());
  EXPECT_FALSE(b->PulseActive());
  EXPECT_TRUE(ConnectionsBySocket().isEmpty());

  // Without a handler the scripted sign-on succeeds again, as in the other tests.
  ui_.signOn = nullptr;
  b->SetConnected(true);
  EXPECT_TRUE(b->Connected());
}

TEST_F(BrokerConnection, DebuggingMessages) {
  ASSERT_TRUE(Start());
  const struct {
    bool oldConnectionOnly;
    bool instructions;  // the "debugging has moved to the server" box
    bool debugWindow;   // the callback start's address and port
  } cases[] = {{false, true, false}, {true, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.oldConnectionOnly ? "callback only" : "single connection");
    // ui_ lasts for the whole test, so the records of the first case would otherwise be counted in
    // the second.
    ui_.messages.clear();
    ui_.debugInfo.clear();
    auto b = Broker();
    b->SetDebugMode(true);
    // The instructions box is shown in debug mode unless this is set; the callback start shows its
    // address and port instead.
    b->SetOldConnectionOnly(c.oldConnectionOnly);
    b->SetConnected(true);
    EXPECT_TRUE(b->Connected()) << b->RPCBError().toStdString();
    EXPECT_EQ(ui_.Shown(BrokerMessageKind::DebugInstructions), c.instructions);
    ASSERT_EQ(ui_.debugInfo.size(), c.debugWindow ? 1 : 0);
    if (c.debugWindow) {
      EXPECT_TRUE(ui_.debugInfo[0].startsWith("Start M job D EN^QNJTCP\r\nAddr = "));
    }
    for (const auto& m : ui_.messages) {
      if (m.first == BrokerMessageKind::DebugInstructions) {
        EXPECT_TRUE(m.second.startsWith("Control of debugging has been moved from the client"));
      }
    }
    EXPECT_EQ(b->Prefix(), c.oldConnectionOnly ? "{QNJ}" : "[QNJ]");
  }
}

TEST_F(BrokerConnection, CallBeforeTheSocketIsOpenNeverReachesTheTransport) {
  ASSERT_TRUE(Start());
  auto b = Broker();
  b->SetDebugMode(true);  // its message box opens before the socket does
  // Stays -1 if the call is never made or raises nothing, so the check for 10057 cannot pass by
  // accident.
  int code = -1;
  ui_.whileMessageOpen = [&](BrokerMessageKind kind) {
    if (kind != BrokerMessageKind::DebugInstructions) return;
    b->SetRemoteProcedure("QNJ IM HERE");
    try {
      // The broker is already connecting, so this call does not begin a second attempt, and with
      // the socket still 0 it fails with 10057, WSAENOTCONN. The catch matters: an exception
      // leaving the message box would end the outer attempt.
      b->Call();
    } catch (const EBrokerError& e) {
      code = e.Code;
    }
  };
  b->SetConnected(true);
  EXPECT_EQ(code, 10057) << "not connected yet";
  EXPECT_TRUE(b->Connected()) << "the connection goes on";
}

TEST_F(BrokerConnection, TunnelSettingsBelongToOneServerAndPort) {
  ASSERT_TRUE(Start());
  auto b = Broker();
  auto setTunnel = [&] {
    b->SetSSHport("2222");
    b->SetSSHUser("me");
    b->SetSSHpw("secret");
  };
  setTunnel();
  // The first connection has no earlier server to compare with, so the settings made beforehand
  // are kept.
  b->SetConnected(true);
  b->SetConnected(false);
  b->SetConnected(true);  // the same server and port again
  EXPECT_EQ(b->SSHUser(), "me");
  EXPECT_EQ(b->SSHport(), "2222");
  b->SetConnected(false);

  b->SetShowErrorMsgs(semQuiet);
  // Gives port 1, or 2 should the server itself be on 1. Whether that port answers does not
  // matter: the settings are cleared at the start of the attempt, before any network work, and
  // semQuiet keeps a failure from raising.
  b->SetListenerPort(server_.Port() == 1 ? 2 : 1);  // another port: forgotten
  b->SetConnected(true);
  EXPECT_TRUE(b->SSHUser().isEmpty());
  EXPECT_TRUE(b->SSHport().isEmpty());
  EXPECT_TRUE(b->SSHpw().isEmpty());
}

TEST_F(BrokerConnection, ClientAgentIsStartedFromItsFolderWhenPresent) {
  ASSERT_TRUE(Start());
  QTemporaryDir folder;
  const QString marker = folder.filePath("started");
  QFile agent(folder.filePath("Drevon.Exe"));
  ASSERT_TRUE(agent.open(QIODevice::WriteOnly));
  agent.write(("#!/bin/sh\necho started > '" + marker + "'\n").toUtf8());
  agent.close();
  agent.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QString key = QString::fromLatin1(kBrokerRegistryKey);
  WriteRegistryText(RegistryRoot::LocalMachine, key, "BrokerDr", folder.path());

  auto b = Broker();
  b->SetConnected(true);
  EXPECT_TRUE(b->Connected());
  // The agent runs detached and connecting does not wait for it, so the marker may appear after
  // SetConnected() has returned.
  EXPECT_TRUE(testsupport::RunEventsUntil([&] { return QFile::exists(marker); }, 5000));

  // An agent that is not there changes nothing.
  WriteRegistryText(RegistryRoot::LocalMachine, key, "BrokerDr", folder.filePath("none"));
  auto c = Broker();
  c->SetConnected(true);
  EXPECT_TRUE(c->Connected());
  DeleteRegistryValue(RegistryRoot::LocalMachine, key, "BrokerDr");
}

TEST_F(BrokerConnection, DeniedContextIsFalseWithoutRaising) {
  QJsonObject config = MinimalConfig();
  QJsonArray users = config["users"].toArray();
  QJsonObject user = users[0].toObject();
  // The user holds this one option, so QVOTHER is granted and QVQUILLET refused.
  user["options"] = QJsonArray{"QVOTHER"};
  users[0] = user;
  // The JSON accessors return copies, so the changed user and the changed array each have to be
  // stored back.
  config["users"] = users;
  ASSERT_TRUE(Start(config));
  auto b = Broker();
  b->SetConnected(true);
  EXPECT_TRUE(b->CreateContext("QVOTHER"));
  EXPECT_EQ(b->CurrentContext(), "QVOTHER");
  EXPECT_TRUE(b->RPCBError().isEmpty());

  // Starts as true so that the false checked below must come from the call.
  bool result = true;
  EXPECT_NO_THROW(result = b->CreateContext("QVQUILLET"));
  EXPECT_FALSE(result);
  // A refusal leaves no context at all; it does not fall back to QVOTHER, granted just before.
  EXPECT_TRUE(b->CurrentContext().isEmpty());
  EXPECT_TRUE(b->RPCBError().contains("does not have access to option"))
      << b->RPCBError().toStdString();
  EXPECT_TRUE(b->Connected());
}

TEST_F(BrokerConnection, KeepAliveIntervalFollowsTheServerIdleTimeout) {
  const struct {
    int idleSeconds;
    int intervalMs;
  } cases[] = {{180, 81000}, {14, 81000}, {20, 9000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.idleSeconds);
    DevServer server;
    QJsonObject config = MinimalConfig();
    QJsonObject s = config["server"].toObject();
    s["idleTimeoutSeconds"] = c.idleSeconds;
    config["server"] = s;
    ASSERT_TRUE(server.Start(config));
    auto b = BrokerFor(server.Port());
    b->SetConnected(true);
    EXPECT_EQ(b->PulseInterval(), c.intervalMs);
  }
}

TEST_F(BrokerConnection, KeepAliveHoldsAnIdleConnectionOpen) {
  QJsonObject config = MinimalConfig();
  QJsonObject s = config["server"].toObject();
  s["idleTimeoutSeconds"] = 15;  // ticks every 6.75 s
  config["server"] = s;
  ASSERT_TRUE(Start(config));
  auto b = Broker();
  int pulses = 0;
  bool slowCall = false;
  b->SetOnRPCCall([&](TRPCBroker& x) {
    // Adds 1 for a keep-alive call and 0 for any other procedure.
    pulses += x.RemoteProcedure() == "QNJ IM HERE";
    // Events run inside the call past a tick: the tick must not pulse.
    if (slowCall) testsupport::RunEventsFor(5000);
  });
  b->SetConnected(true);
  const int socket = b->Socket();
  EXPECT_EQ(b->PulseInterval(), 6750);

  // A call restarts the interval from its end: ticks at 6.75 s (inside the
  // call) and 13.5 s after connecting, but no pulse before 15.75 s.
  testsupport::RunEventsFor(4000);
  // Set around this single call, so that the keep-alive calls counted later are not slowed down as
  // well.
  slowCall = true;
  b->SetRemoteProcedure("QNJ GET BROKER INFO");
  b->Call();
  slowCall = false;
  testsupport::RunEventsFor(6000);
  // The call lasts from about 4 s to 9 s and the wait ends near 15 s, just short of the 15.75 s (9
  // + 6.75) at which the first pulse may come.
  EXPECT_EQ(pulses, 0);

  // Idle for longer than the server allows.
  testsupport::RunEventsFor(16500);
  // The wait of 16.5 s exceeds the 15 s limit and leaves room for two intervals of 6.75 s, 13.5 s
  // together.
  EXPECT_GE(pulses, 2);
  b->SetRemoteProcedure("QNJ GET BROKER INFO");
  b->Call();
  EXPECT_EQ(b->Results(), QStringList{"15"});
  // A correct reply alone proves little, because Call() quietly reconnects after a drop; the
  // socket number is therefore compared too.
  EXPECT_EQ(b->Socket(), socket) << "the same connection, not a new one";
  EXPECT_TRUE(ui_.exceptions.isEmpty());
}

// A tunnel client that cannot be started ends the attempt: the broker never
// falls back to the server in the clear.
TEST_F(BrokerConnection, TunnelIsRefusedRatherThanBypassed) {
  ASSERT_TRUE(Start());
  const QString key = QString::fromLatin1(kBrokerRegistryKey);
  // No program exists at this path, so the tunnel fails to start. That happens before the broker
  // opens its socket, so nothing is sent to the server.
  WriteRegistryText(RegistryRoot::LocalMachine, key, "PlinkProgram", "/nonexistent/plink");
  auto b = Broker();
  b->SetUseSecureConnection(securePlink);
  b->SetSSHport("1");  // not the server's own port, which is taken by the server
  // The failure is then reported through RPCBError() alone, and the test goes on to remove the
  // registry value.
  b->SetShowErrorMsgs(semQuiet);
  b->SetConnected(true);
  DeleteRegistryValue(RegistryRoot::LocalMachine, key, "PlinkProgram");
  EXPECT_FALSE(b->Connected());
  EXPECT_EQ(b->RPCBError(), "Process Creation Failed");
  EXPECT_FALSE(TunnelProcessRunning());
}

}  // namespace
}  // namespace quillet
