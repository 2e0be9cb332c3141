// The secure tunnel without an SSH server: the command-line keys, the local
// port, the exact client command lines, the client's last message, and whole
// connection attempts through stand-in clients that record how they were
// started.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "broker/broker_command_line.h"
#include "broker/broker_testing.h"
#include "broker/internal/broker_state.h"
#include "broker/internal/tunnel.h"
#include "broker/rpc_broker.h"
#include "broker/signon.h"
#include "platform/registry.h"
#include "testsupport/free_port.h"
#include "testsupport/test_files.h"
#include "wire/broker_error.h"

namespace quillet {
namespace {

using testsupport::ScriptedBrokerUi;

// Tests point the tunnel at other client programs through the SSHProgram and PlinkProgram values
// under this key. A value left behind would change the command of every later test in the process,
// so whoever writes one deletes it again.
const QString kKey = QString::fromLatin1(kBrokerRegistryKey);

// Runs `f` and hands back the broker error's message. The fixed text for "did not throw" turns a
// missing error into a readable mismatch, and exceptions of other types pass through and fail the
// test.
QString ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EBrokerError& e) {
    return e.message();
  }
  return QStringLiteral("(no error)");
}


// Each row starts from a new broker, sets what was saved before, applies the arguments and
// compares all five properties. Thus a key that touches a property it should leave alone fails as
// well.
TEST(TunnelCommandLine, KeysAsTheTableSays) {
  struct Case {
    const char* what;
    // State in place before the arguments are read; a saved kind or user beats the command line.
    TSecure saved;
    QString savedUser;
    QStringList args;
    TSecure kind;
    // Expected values afterwards. The port is kept as text and not checked at this stage:
    // sshport=abc is stored as ABC, and it is Tunnel::LocalPort that refuses it later.
    QString user, password, port;
    bool hide;
  };
  const Case cases[] = {
      {"lower-case keys, what follows them as typed", secureNone, "",
       {"plink", "sshuser=MeMe", "sshpw=PassWord"}, securePlink, "MeMe", "PassWord", "", false},
      {"a kind saved in the window stays", secureAttachmate, "", {"PLINK"}, secureAttachmate, "", "", "", false},
      {"the first of SSH and PLINK wins", secureNone, "", {"Ssh", "PLINK"}, secureAttachmate, "", "", "", false},
      {"the first user and the last port win", secureNone, "",
       {"SSHUSER=first", "SSHUSER=second", "sshport=9300x", "SSHPORT=9301"}, secureNone, "first", "", "9301", false},
      {"the port is upper-cased", secureNone, "", {"sshport=abc"}, secureNone, "", "", "ABC", false},
      {"a user already set stays", secureNone, "kept", {"SSHUSER=other"}, secureNone, "kept", "", "", false},
      {"SSHHIDE", secureNone, "", {"sshhide"}, secureNone, "", "", "", true},
      {"reading stops at the first empty argument", secureNone, "", {"S=host", "", "PLINK"}, secureNone, "", "", "",
       false},
      {"other arguments are not keys", secureNone, "", {"S=host", "P=9200", "SSHX", "XPLINK", "SSHUSER"}, secureNone,
       "", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TRPCBroker b;
    b.SetUseSecureConnection(c.saved);
    // Must come before the options are applied, because SSHUSER fills the user only while it is
    // empty. That is also why "first" beats "second" in the table, while the port is simply
    // overwritten, 9300x by 9301.
    b.SetSSHUser(c.savedUser);
    Tunnel::ApplyCommandLineOptions(b, c.args);
    EXPECT_EQ(b.UseSecureConnection(), c.kind);
    EXPECT_EQ(b.SSHUser(), c.user);
    EXPECT_EQ(b.SSHpw(), c.password);
    EXPECT_EQ(b.SSHport(), c.port);
    EXPECT_EQ(b.SSHHide(), c.hide);
  }
}

// An empty SSHport falls back to the second argument, the listener port. Both ends of the range, 1
// and 65535, are accepted.
TEST(TunnelLocalPort, SSHportOrTheListenerPort) {
  EXPECT_EQ(Tunnel::LocalPort("", 9200), 9200);
  EXPECT_EQ(Tunnel::LocalPort("9300", 9200), 9300);
  EXPECT_EQ(Tunnel::LocalPort("65535", 9200), 65535);
  EXPECT_EQ(Tunnel::LocalPort("1", 9200), 1);
  // Only plain digits count as a number: a lenient conversion would take " 80", "+80" or the 12 of
  // "12a". 99999999999 does not fit in 32 bits and must not wrap round to some valid port. The
  // message quotes the text exactly as given.
  for (const char* bad : {"0", "65536", "12a", " 80", "-1", "+80", "99999999999", "ABC"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ErrorOf([&] { Tunnel::LocalPort(QString::fromLatin1(bad), 9200); }),
              QStringLiteral("SSHport \"%1\" is not a port number from 1 to 65535.").arg(bad));
  }
}

TEST(TunnelCommand, ExactArgumentListsOfBothClients) {
  const Tunnel::Command ssh = Tunnel::CommandFor(secureAttachmate, 9300, "m.example.org", 9200, "Me");
  EXPECT_EQ(ssh.program, "ssh");
  EXPECT_EQ(ssh.arguments,
            QStringList({"-L", "9300:m.example.org:9200", "-N", "-o", "ExitOnForwardFailure=yes", "-o",
                         "StrictHostKeyChecking=yes", "-o", "ControlMaster=no", "-o", "ControlPath=none", "-o",
                         "MACs=hmac-sha1", "-o", "BatchMode=yes", "Me@m.example.org"}));
  // An IPv6 address in brackets in the forward, as it is in the login.
  EXPECT_EQ(Tunnel::CommandFor(secureAttachmate, 9300, "::1", 9200, "Me").arguments.mid(0, 2),
            QStringList({"-L", "9300:[::1]:9200"}));
  // The login keeps the bare address. Brackets are needed only in the -L value, where colons
  // separate the fields.
  EXPECT_EQ(Tunnel::CommandFor(secureAttachmate, 9300, "::1", 9200, "Me").arguments.constLast(), "Me@::1");
  const Tunnel::Command plink = Tunnel::CommandFor(securePlink, 9200, "m.example.org", 9200, "Me");
  EXPECT_EQ(plink.program, "plink");
  // The password is read from descriptor 3, so the argument list, which other processes can see,
  // holds only a path.
  EXPECT_EQ(plink.arguments, QStringList({"-ssh", "-batch", "-N", "-pwfile", "/dev/fd/3", "-L",
                                          "9200:127.0.0.1:9200", "Me@m.example.org"}));

  // A site points at another build of either client.
  WriteRegistryText(RegistryRoot::LocalMachine, kKey, "SSHProgram", "/opt/ssh/bin/ssh");
  WriteRegistryText(RegistryRoot::LocalMachine, kKey, "PlinkProgram", "/opt/putty/plink");
  EXPECT_EQ(Tunnel::CommandFor(secureAttachmate, 1, "h", 2, "u").program, "/opt/ssh/bin/ssh");
  EXPECT_EQ(Tunnel::CommandFor(securePlink, 1, "h", 2, "u").program, "/opt/putty/plink");
  // This test has no fixture to tidy up after it, so the values go here. The checks above are
  // EXPECTs, which carry on after a failure, so these lines still run.
  DeleteRegistryValue(RegistryRoot::LocalMachine, kKey, "SSHProgram");
  DeleteRegistryValue(RegistryRoot::LocalMachine, kKey, "PlinkProgram");

  // A name the client would read as one of its options.
  for (auto kind : {secureAttachmate, securePlink}) {
    // Here the login would be "-oProxyCommand=x@h", which starts with a dash. The server name is
    // refused by the same rule, although in the login it would follow "u@".
    EXPECT_EQ(ErrorOf([&] { Tunnel::CommandFor(kind, 1, "h", 2, "-oProxyCommand=x"); }),
              "An SSH user or server name must not begin with \"-\".");
    EXPECT_EQ(ErrorOf([&] { Tunnel::CommandFor(kind, 1, "-oProxyCommand=x", 2, "u"); }),
              "An SSH user or server name must not begin with \"-\".");
  }
}

// LastMessage picks one line out of the client's output for use in an error text. A line holding
// only blanks does not count as text, so "\n \n" gives an empty message, and 400 characters are
// cut to 300 plus three dots.
TEST(TunnelMessage, TheLastLineEscapedAndWithoutTheSecret) {
  struct Case {
    const char* what;
    QByteArray output;
    QString expected;
  };
  const Case cases[] = {
      {"the last line with text", "Using username \"me\".\r\nAccess denied\r\nFATAL ERROR: no\r\n\r\n",
       "FATAL ERROR: no"},
      {"control characters shown, not sent to a terminal", "bad\x1b[2J\x07 end\n", "bad\\x1b[2J\\x07 end"},
      {"the secret never shown", "password s3cret refused\n", "password *** refused"},
      {"nothing", "\n \n", ""},
      {"long lines cut", QByteArray(400, 'x'), QString(300, 'x') + "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Tunnel::LastMessage(c.output, "s3cret"), c.expected);
  }
}

// Stand-ins for the SSH clients: each records its arguments, what came on
// descriptor 3, its process id and its terminal, then does what the test
// says.
class TunnelStandIn : public ::testing::Test {
 protected:
  // SSH keys on the process's command line would fill in the user and password by themselves, so
  // each test starts with an empty one.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    SetBrokerCommandLine({});
  }
  // Ends any client still running, then restores what is shared by the whole process: the wait
  // time, the two program values and the command line. Without this a failed test would disturb
  // the next.
  void TearDown() override {
    TerminateTunnelProcess();
    BrokerState().tunnelWaitMs = BrokerProcessState::kTunnelWaitMs;
    DeleteRegistryValue(RegistryRoot::LocalMachine, kKey, "SSHProgram");
    DeleteRegistryValue(RegistryRoot::LocalMachine, kKey, "PlinkProgram");
    SetBrokerCommandLine({});
  }
  // Installs a stand-in for `kind` whose last step is `tail`.
  void Client(TSecure kind, const QByteArray& tail) {
    const QString path = dir_.filePath(kind == securePlink ? "plink-stand-in" : "ssh-stand-in");
    const QByteArray d = QFile::encodeName(dir_.path());
    // The script writes one argument per line, then copies descriptor 3 until its end if there is
    // one, then its terminal. The process id comes last and is renamed into place, so a "pid" file
    // is complete and means the other records were written before it.
    ASSERT_TRUE(testsupport::WriteTestFile(
        path, "#!/bin/sh\nd='" + d + "'\n"
              "printf '%s\\n' \"$@\" > \"$d/args\"\n"
              "if [ -e /dev/fd/3 ]; then cat /dev/fd/3 > \"$d/fd3\"; fi\n"
              "ps -o tty= -p $$ > \"$d/tty\"\n"
              "echo $$ > \"$d/pid.tmp\" && mv \"$d/pid.tmp\" \"$d/pid\"\n" +
              tail + "\n"));
    // The tunnel starts this file as a program, so the owner needs the execute permission.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    WriteRegistryText(RegistryRoot::LocalMachine, kKey, kind == securePlink ? "PlinkProgram" : "SSHProgram", path);
  }
  QByteArray Recorded(const char* name) {
    QFile f(dir_.filePath(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
  }
  // A broker set to use the tunnel but not yet connected. With semQuiet a failure is read from
  // RPCBError() after SetConnected(true). The local port is a free one, so that a service already
  // on 9200 does not matter.
  std::unique_ptr<TRPCBroker> Broker(TSecure kind) {
    auto b = testsupport::BrokerFor(9200);
    b->SetUseSecureConnection(kind);
    b->SetShowErrorMsgs(semQuiet);
    b->SetSSHport(QString::number(testsupport::FreeLoopbackPort()));
    return b;
  }

  QTemporaryDir dir_;
  ScriptedBrokerUi ui_;
};

TEST_F(TunnelStandIn, ThePlinkPasswordArrivesThroughAPipeOnly) {
  // Prints two lines and fails, so the error below must carry the second line alone.
  Client(securePlink, "printf 'Using username \"me\".\\r\\nFATAL ERROR: Configured password was not accepted\\r\\n' >&2\nexit 1");
  auto b = Broker(securePlink);
  b->SetSSHUser("me");
  b->SetSSHpw("s3cret pw");
  b->SetConnected(true);
  EXPECT_FALSE(b->Connected());
  EXPECT_EQ(b->RPCBError(), "plink-stand-in ended before the tunnel opened: FATAL ERROR: Configured password was not accepted");
  // The password is sent with a newline after it, and its inner space survives.
  EXPECT_EQ(Recorded("fd3"), "s3cret pw\n");
  const QByteArray args = Recorded("args");
  EXPECT_EQ(args, "-ssh\n-batch\n-N\n-pwfile\n/dev/fd/3\n-L\n" + b->SSHport().toLatin1() +
                      ":127.0.0.1:9200\nme@127.0.0.1\n");
  EXPECT_FALSE(args.contains("s3cret"));
  EXPECT_EQ(Recorded("tty").trimmed(), "?") << "the client has no terminal";
  // User and password were both set beforehand, so there was nothing to ask for.
  EXPECT_EQ(ui_.sshUserPrompts + ui_.sshPasswordPrompts, 0);
  EXPECT_FALSE(TunnelProcessRunning());
  EXPECT_FALSE(TunnelProcessStarted());
}

// Each attempt closes what it opened for the client: its output file and the
// password pipe.
TEST_F(TunnelStandIn, AttemptsLeaveNoDescriptorOpen) {
  for (TSecure kind : {secureAttachmate, securePlink}) {
    SCOPED_TRACE(kind == securePlink ? "plink" : "ssh");
    Client(kind, "echo refused >&2; exit 1");
    auto b = Broker(kind);
    b->SetSSHUser("me");
    b->SetSSHpw("pw");
    // Taken once the broker exists but before its first attempt, so only what the attempts open
    // can differ. Over ten rounds even one lost descriptor per attempt adds up to ten.
    const QStringList before = testsupport::OpenDescriptors();
    for (int round = 0; round < 10; ++round) {
      b->SetConnected(true);
      // Each round must really have started the client and read its output, or the comparison of
      // descriptors would prove nothing.
      ASSERT_EQ(b->RPCBError(), QStringLiteral("%1 ended before the tunnel opened: refused")
                                    .arg(kind == securePlink ? "plink-stand-in" : "ssh-stand-in"));
    }
    EXPECT_EQ(testsupport::OpenDescriptors().join(u' ').toStdString(), before.join(u' ').toStdString());
  }
}

TEST_F(TunnelStandIn, AForwardThatNeverOpensIsTheTunnelsFailureAndEndsTheClient) {
  struct Case {
    const char* what;
    // Both tails use exec, so that sleep takes over the shell's process id. The recorded id is
    // then the very process that the tunnel has to end.
    QByteArray tail;
    QString said;
  };
  const Case cases[] = {
      {"a client that says nothing", "exec sleep 60", "; it printed nothing."},
      {"a client with last words", "echo 'Connecting to 127.0.0.1 port 22' >&2; exec sleep 60",
       ": Connecting to 127.0.0.1 port 22"},
  };
  // Keeps the test short, and is the "within 1 second" of the expected message. TearDown puts the
  // usual value back.
  BrokerState().tunnelWaitMs = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Client(secureAttachmate, c.tail);
    auto b = Broker(secureAttachmate);
    // The port stays bound without a listener for the whole test, so no server
    // that another test starts on port 0 can be given it and answer instead.
    const int held = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(held, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address was zeroed, so its port is 0 and the system picks a free one; getsockname then
    // tells which.
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(held, reinterpret_cast<sockaddr*>(&a), &len);
    const QString port = QString::number(ntohs(a.sin_port));
    b->SetSSHport(port);
    b->SetSSHUser("me");
    b->SetConnected(true);
    ::close(held);
    EXPECT_FALSE(b->Connected());
    EXPECT_EQ(b->RPCBError(), "ssh-stand-in did not open the SSH tunnel to 127.0.0.1 (local port " + port +
                                  ") within 1 second" + c.said +
                                  "\r\nCheck that 127.0.0.1's host key is known, the key or password of SSH user me, "
                                  "and that sshd runs on 127.0.0.1.");
    EXPECT_FALSE(b->RPCBError().contains("WSAECONNREFUSED")) << "the M server did not refuse";
    EXPECT_EQ(Recorded("fd3"), "(none)") << "only plink is handed a password";
    // A missing record reads "(none)" and converts to 0. That has to stop the test here, because
    // kill with process id 0 addresses the test's own process group and would succeed.
    const pid_t pid = Recorded("pid").trimmed().toInt();
    ASSERT_GT(pid, 0);
    // Signal 0 only asks whether the process exists. One that has ended but was not waited for
    // still exists, so this also checks that the attempt collected its client.
    EXPECT_EQ(::kill(pid, 0), -1) << "the client outlived the attempt";
    EXPECT_FALSE(TunnelProcessRunning());
    // Otherwise the second case could read the first client's id and pass without having started
    // its own.
    QFile::remove(dir_.filePath("pid"));
  }
}

// An answer is kept for as long as the server stays the same. A change of server drops user and
// password, and the next attempt fills the gaps from the command line first and by prompting
// second.
TEST_F(TunnelStandIn, PromptsOnlyForWhatIsEmptyAndAgainForANewServer) {
  Client(securePlink, "echo refused >&2; exit 1");
  ui_.sshUser = "asked";
  ui_.sshPassword = "typed";
  auto b = Broker(securePlink);
  // Another server empties SSHport, so the tunnel listens at ListenerPort:
  // a free one too, whatever this machine has at the usual 9200.
  b->SetListenerPort(b->SSHport().toInt());
  b->SetConnected(true);
  EXPECT_EQ(ui_.sshUserPrompts, 1);
  EXPECT_EQ(ui_.sshPasswordPrompts, 1);
  EXPECT_EQ(b->SSHUser(), "asked");
  EXPECT_EQ(Recorded("fd3"), "typed\n");

  b->SetConnected(true);  // the same server and port: nothing is asked again
  EXPECT_EQ(ui_.sshUserPrompts, 1);
  EXPECT_EQ(ui_.sshPasswordPrompts, 1);

  b->SetServer("localhost");  // another server: its own user and password
  b->SetConnected(true);
  EXPECT_EQ(ui_.sshUserPrompts, 2);
  EXPECT_EQ(ui_.sshPasswordPrompts, 2);

  // The command line's keys count as typed answers.
  SetBrokerCommandLine({"SSHUSER=fromArgs", "SSHPW=alsoArgs"});
  // Going back is a change too and drops the user typed for localhost. If that user stayed,
  // SSHUSER=fromArgs would be ignored, since a user already set wins.
  b->SetServer("127.0.0.1");
  b->SetConnected(true);
  EXPECT_EQ(ui_.sshUserPrompts, 2);
  EXPECT_EQ(ui_.sshPasswordPrompts, 2);
  EXPECT_EQ(b->SSHUser(), "fromArgs");
  EXPECT_EQ(Recorded("fd3"), "alsoArgs\n");
  EXPECT_TRUE(Recorded("args").contains("fromArgs@127.0.0.1"));
}

TEST_F(TunnelStandIn, NothingStartsForABadPortOrAPortInUse) {
  Client(securePlink, "exit 0");
  auto b = Broker(securePlink);
  // The password stays empty on purpose: an attempt that got as far as asking would show up in the
  // prompt count.
  b->SetSSHUser("me");
  b->SetSSHport("70000");
  b->SetConnected(true);
  EXPECT_EQ(b->RPCBError(), "SSHport \"70000\" is not a port number from 1 to 65535.");
  EXPECT_EQ(ui_.sshPasswordPrompts, 0) << "refused before anything is asked";

  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // A real listener holds the port, so the attempt has to notice that before it starts plink.
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len);
  b->SetSSHport(QString::number(ntohs(a.sin_port)));
  b->SetConnected(true);
  ::close(taken);
  EXPECT_EQ(b->RPCBError(),
            QStringLiteral("The SSH tunnel cannot listen on local port %1: it is in use.").arg(ntohs(a.sin_port)));
  EXPECT_EQ(Recorded("pid"), "(none)") << "a client was started";
  EXPECT_FALSE(b->Connected());
}

}  // namespace
}  // namespace quillet
