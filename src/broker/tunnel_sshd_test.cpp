// The secure tunnel against a real sshd that each test starts for itself
// (throwaway keys and config on a free loopback port), in front of a
// quillet-devserver: both clients through the broker, their refusals, and
// the client's end.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QObject>
#include <QRegularExpression>

#include "broker/broker_command_line.h"
#include "broker/broker_testing.h"
#include "broker/internal/broker_state.h"
#include "broker/process_state.h"
#include "broker/rpc_broker.h"
#include "broker/signon.h"
#include "platform/registry.h"
#include "testsupport/free_port.h"
#include "testsupport/devserver_process.h"
#include "testsupport/ssh_server.h"
#include "wire/params.h"

namespace quillet {
namespace {

using testsupport::DevServer;
using testsupport::MinimalConfig;
using testsupport::OpenDescriptors;
using testsupport::ScriptedBrokerUi;
using testsupport::SshServer;

const QString kKey = QString::fromLatin1(kBrokerRegistryKey);


int PeerPort(int socket) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getpeername(socket, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// The connections the devserver took so far.
int Connections(const DevServer& server) {
  return int(server.Output().count(QRegularExpression(QStringLiteral("conn \\d+ from "))));
}

bool Gone(pid_t pid) {
  for (int i = 0; i < 300; ++i) {
    if (::kill(pid, 0) != 0) return true;
    ::usleep(10000);
  }
  return false;
}

class TunnelThroughSshd : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString missing = SshServer::Missing();
    if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    SetBrokerCommandLine({});
    // A real login can take longer than the product's 5 s on a busy machine;
    // these tests are about what goes through the forward, not its limit.
    BrokerState().tunnelWaitMs = 30000;
    ASSERT_TRUE(server_.Start(MinimalConfig()));
    ASSERT_TRUE(sshd_.Start());
    window_.setProperty("windowTitle", QStringLiteral("Quillet"));
  }
  void TearDown() override {
    ResetProcessState();
    DeleteRegistryValue(RegistryRoot::LocalMachine, kKey, "SSHProgram");
    DeleteRegistryValue(RegistryRoot::LocalMachine, kKey, "PlinkProgram");
  }
  // A broker of the "window" aimed at the devserver through `kind`, whose
  // client is `program`.
  std::unique_ptr<TRPCBroker> Broker(TSecure kind, const QString& program, const QString& user) {
    WriteRegistryText(RegistryRoot::LocalMachine, kKey, kind == securePlink ? "PlinkProgram" : "SSHProgram",
                      program);
    auto b = std::make_unique<TRPCBroker>(&window_);
    b->setObjectName(QStringLiteral("RPCBroker1"));
    b->SetServer(QStringLiteral("127.0.0.1"));
    b->SetListenerPort(server_.Port());
    b->SetUseSecureConnection(kind);
    b->SetSSHUser(user);
    b->SetSSHport(QString::number(testsupport::FreeLoopbackPort()));
    b->SetShowErrorMsgs(semQuiet);
    return b;
  }
  QString Caption() const { return window_.property("windowTitle").toString(); }

  DevServer server_;
  SshServer sshd_;
  ScriptedBrokerUi ui_;
  QObject window_;
};

TEST_F(TunnelThroughSshd, BothClientsCarryTheSignOnAndARun) {
  for (TSecure kind : {secureAttachmate, securePlink}) {
    SCOPED_TRACE(kind == securePlink ? "plink" : "ssh");
    auto b = Broker(kind, kind == securePlink ? sshd_.PlinkClient() : sshd_.SshClient(), sshd_.User());
    const int before = Connections(server_);
    b->SetConnected(true);
    ASSERT_TRUE(b->Connected()) << b->RPCBError().toStdString();
    // Seeing the forward open costs the server no connection of its own.
    EXPECT_EQ(Connections(server_), before + 1) << server_.Output().toStdString();
    // Through the forward's local end, not straight to the server; the codes
    // went plain inside the tunnel (the devserver takes "~4^" only so).
    EXPECT_EQ(PeerPort(b->Socket()), b->SSHport().toInt());
    EXPECT_TRUE(TunnelProcessStarted());
    EXPECT_EQ(Caption(), "Quillet (SSH Secure connection)");

    ASSERT_TRUE(b->CreateContext(QStringLiteral("QVQUILLET")));
    b->SetRemoteProcedure(QStringLiteral("utQUILLET-TEST LOAD"));
    b->Param()[0]->SetPType(TParamType::literal);
    b->Param()[0]->SetValue(QStringLiteral("ZZUTDEMO"));
    b->Call();
    EXPECT_EQ(b->Results().value(1), "ZZUTDEMO^T1^Passing test");
    b->SetRemoteProcedure(QStringLiteral("utQUILLET-TEST NEXT"));
    b->Param()[0]->SetPType(TParamType::literal);
    b->Param()[0]->SetValue(QStringLiteral("T1^ZZUTDEMO"));
    b->Call();
    EXPECT_EQ(b->Results().value(0), "2^0^0");  // two tests, no failure, no error

    const pid_t client = pid_t(BrokerState().tunnelProcess->Pid());
    b->SetConnected(false);
    EXPECT_EQ(Caption(), "Quillet");
    EXPECT_FALSE(TunnelProcessRunning());
    EXPECT_TRUE(Gone(client)) << "the client outlived the connection";
  }
}

TEST_F(TunnelThroughSshd, RefusalsComeWithTheClientsReason) {
  struct Case {
    const char* what;
    TSecure kind;
    QString program;
    QString reason;
  };
  const Case cases[] = {
      {"ssh, host key not known", secureAttachmate, sshd_.SshClient(false, true),
       "ssh ended before the tunnel opened: Host key verification failed."},
      {"ssh, a key the server does not know", secureAttachmate, sshd_.SshClient(true, false),
       "ssh ended before the tunnel opened: " + sshd_.User() + "@127.0.0.1: Permission denied (publickey,password)."},
      {"plink, host key not known", securePlink, sshd_.PlinkClient(false, true),
       "plink ended before the tunnel opened: FATAL ERROR: Cannot confirm a host key in batch mode"},
      {"plink, no key and a wrong password", securePlink, sshd_.PlinkClient(true, false),
       "plink ended before the tunnel opened: FATAL ERROR: Configured password was not accepted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = Broker(c.kind, c.program, sshd_.User());
    b->SetSSHpw(QStringLiteral("not-the-password"));
    b->SetConnected(true);
    EXPECT_FALSE(b->Connected());
    EXPECT_EQ(b->RPCBError(), c.reason);
    EXPECT_FALSE(b->RPCBError().contains("not-the-password"));
    EXPECT_FALSE(TunnelProcessRunning());
    EXPECT_EQ(Caption(), "Quillet");
  }
}

// A long window session connects and disconnects many times: each tunnel
// leaves no descriptor behind (the client's output file, the password pipe).
TEST_F(TunnelThroughSshd, RoundsOfConnectAndDisconnectLeaveNoDescriptorOpen) {
  for (TSecure kind : {secureAttachmate, securePlink}) {
    SCOPED_TRACE(kind == securePlink ? "plink" : "ssh");
    auto b = Broker(kind, kind == securePlink ? sshd_.PlinkClient() : sshd_.SshClient(), sshd_.User());
    b->SetSSHpw(QStringLiteral("unused, the key logs in"));
    // A first round opens what the program keeps for good (threads' wakers).
    b->SetConnected(true);
    ASSERT_TRUE(b->Connected()) << b->RPCBError().toStdString();
    b->SetConnected(false);
    const QStringList before = OpenDescriptors();
    for (int round = 0; round < 10; ++round) {
      b->SetConnected(true);
      ASSERT_TRUE(b->Connected()) << b->RPCBError().toStdString();
      b->SetConnected(false);
    }
    EXPECT_EQ(OpenDescriptors().join(u' ').toStdString(), before.join(u' ').toStdString());
  }
}

// The Plink password path needs an account that logs in by password: only
// root can make one. Elsewhere TunnelStandIn.ThePlinkPasswordArrivesThroughAPipeOnly
// shows how the password reaches the client.
TEST_F(TunnelThroughSshd, PlinkSignsInWithThePassword) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a throwaway account";
  const QString account = QStringLiteral("qtun%1").arg(::getpid());
  ASSERT_TRUE(sshd_.AddPasswordAccount(account, QStringLiteral("Tunnel pass 1")));
  ui_.sshPassword = QStringLiteral("Tunnel pass 1");
  auto b = Broker(securePlink, sshd_.PlinkClient(true, false), account);
  b->SetConnected(true);
  ASSERT_TRUE(b->Connected()) << b->RPCBError().toStdString();
  EXPECT_EQ(ui_.sshPasswordPrompts, 1);
  EXPECT_EQ(PeerPort(b->Socket()), b->SSHport().toInt());
  b->SetConnected(false);
  EXPECT_FALSE(TunnelProcessRunning());
}

}  // namespace
}  // namespace quillet
