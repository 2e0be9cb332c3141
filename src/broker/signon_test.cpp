// The sign-on dialogue against quillet-devserver: quiet sign-on by codes and
// its refusals, divisions, the interactive flow through BrokerUi, what a
// cancelled sign-on leaves behind, and launching a program by token.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include "broker/broker_testing.h"
#include "broker/rpc_broker.h"
#include "broker/signon.h"
#include "testsupport/devserver_process.h"
#include "wire/broker_error.h"
#include "wire/params.h"

namespace quillet {
namespace {

using testsupport::BrokerFor;
using testsupport::DevServer;
using testsupport::Divisions;
using testsupport::MinimalConfig;
using testsupport::ScriptedBrokerUi;
using testsupport::SignOnNotCompleted;
using testsupport::UserWithCodes;

// What descriptor `fd` of this process refers to ("socket:[inode]").
QString DescriptorTarget(int fd) {
  // The kernel's link text for a socket is no real path, and symLinkTarget() puts the directory in
  // front of it. Keeping what follows the last slash turns "/proc/self/fd/socket:[123]" back into
  // "socket:[123]".
  return QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget().section(u'/', -1);
}
// What the descriptors of this process refer to.
QStringList DescriptorTargets() {
  QStringList targets;
  // The System filter is needed because a socket's link leads to no existing path, so plain file
  // filters would pass over it. Names are collected before the links are read, so a descriptor
  // closed in between can give an empty target.
  for (const QString& fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::NoDotAndDotDot))
    targets << DescriptorTarget(fd.toInt());
  return targets;
}
// This counts sockets of the whole process, including those the test support may hold, so compare
// two counts rather than rely on one.
qsizetype OpenSockets() { return DescriptorTargets().filter(QStringLiteral("socket:")).size(); }

// Users of the sign-on tests, all with verify code "VERIFY1!".
QJsonObject SignOnConfig() {
  // The users of the minimal configuration stay. toArray() gives a copy, so the extended array has
  // to be stored back into config or the additions would be lost.
  QJsonObject config = MinimalConfig();
  QJsonArray users = config["users"].toArray();
  users.append(UserWithCodes("20", "EXPIRED", "VERIFY1!", {{"verifyExpired", true}}));
  users.append(UserWithCodes("21", "REFUSED", "VERIFY1!", {{"refused", "Account locked."}}));
  users.append(UserWithCodes("22", "MULTI", "VERIFY1!",
                             {{"divisions", Divisions({"2", "3", "500"}, "3")}}));
  users.append(UserWithCodes("23", "KZID", "VERIFY1!", {{"kzid", "K-23"}}));
  config["users"] = users;
  return config;
}

// Each test gets a devserver of its own, so connection numbers start afresh. The broker made by
// Quiet keeps a pointer to this fixture in its callback and must therefore not outlive the test.
class SignOn : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start(SignOnConfig())); }
  // The tunnel process and its started flag belong to the process, not to a broker. Ending them
  // here keeps a flag set by one test from changing how the next one sends its codes.
  void TearDown() override { TerminateTunnelProcess(); }

  // A broker set for a quiet sign-on by codes, recording the procedures called.
  std::unique_ptr<TRPCBroker> Quiet(const QString& access, const QString& verify = "VERIFY1!") {
    auto b = BrokerFor(server_.Port());
    b->SetKernelLogIn(false);
    b->LogIn().SetAccessCode(access);
    b->LogIn().SetVerifyCode(verify);
    b->SetOnRPCCall([this](TRPCBroker& s) {
      // Each entry reads as procedure and first parameter, such as "QKL DIVISION SET(2)". A call
      // without parameters is recorded with empty parentheses, because At(0) is read only when
      // Count() is not zero.
      calls_ << s.RemoteProcedure() + "(" +
                    (s.Param().Count() ? s.Param().At(0)->Value() : QString()) + ")";
    });
    return b;
  }
  bool Called(const QString& procedure) const {
    // The opening parenthesis is part of the prefix, so a procedure whose name merely begins with
    // the one asked for does not match.
    for (const QString& c : calls_)
      if (c.startsWith(procedure + "(")) return true;
    return false;
  }

  DevServer server_;
  ScriptedBrokerUi ui_;
  // Entries pile up over all brokers of one test, so a test that signs on several times clears the
  // list in between.
  QStringList calls_;
};

TEST_F(SignOn, AccessVerifyCodesSignOnQuietlyAndKernelLogInStays) {
  auto b = BrokerFor(server_.Port());
  ASSERT_TRUE(b->KernelLogIn());
  b->SetAccessVerifyCodes("DEMO;DEMO1!");
  b->SetConnected(true);
  ASSERT_TRUE(b->Connected()) << b->RPCBError().toStdString();
  EXPECT_EQ(ui_.signOnCalls, 0) << "no form";
  EXPECT_TRUE(b->KernelLogIn());
  EXPECT_EQ(b->LogIn().DUZ(), "1");
  // Setting the combined codes is enough to get this mode; the test never sets it itself.
  EXPECT_EQ(b->LogIn().Mode(), lmAVCodes);
  ASSERT_EQ(ui_.messages.size(), 1);
  EXPECT_EQ(ui_.messages[0].first, BrokerMessageKind::LoginDuz);
  EXPECT_EQ(ui_.messages[0].second, "Login.DUZ = 1");
  EXPECT_EQ(b->User().Name, "DEMO,USER");
  EXPECT_EQ(b->User().DUZ, "1");
  EXPECT_EQ(b->LogIn().DomainName(), "TEST.QUILLET.LOCAL");
}

TEST_F(SignOn, QuietSignOnRefusals) {
  struct Case {
    const char* name;
    QString access;
    QString verify;
    // Runs after Quiet has filled in the codes, so a case can override them or the mode. An empty
    // function means no further preparation.
    std::function<void(TRPCBroker&)> setUp;
    QString errorText;
  };
  const Case cases[] = {
      {"wrong codes", "DEMO", "WRONG", {}, "Invalid Access/Verify Codes"},
      {"expired verify code", "EXPIRED", "VERIFY1!", {}, "Expired Verify Code"},
      // The server's reason counts only when line 0 is not "0".
      {"refused user", "REFUSED", "VERIFY1!", {}, "Invalid Access/Verify Codes"},
      {"several divisions, none named", "MULTI", "VERIFY1!", {}, "No Division Selected"},
      {"named division refused", "MULTI", "VERIFY1!",
       [](TRPCBroker& b) { b.LogIn().SetDivision("999"); }, "Invalid Division"},
      {"nothing picked from the list", "MULTI", "VERIFY1!",
       [](TRPCBroker& b) { b.LogIn().SetPromptDivision(true); }, "Invalid Division"},
      {"operating-system token never signs on", "DEMO", "DEMO1!",
       [](TRPCBroker& b) { b.LogIn().SetMode(lmNTToken); }, ""},
      {"unknown handle", "", "",
       [](TRPCBroker& b) {
         b.LogIn().SetMode(lmAppHandle);
         b.LogIn().SetLogInHandle("NO-SUCH-TOKEN");
       },
       "Invalid Access/Verify Codes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = Quiet(c.access, c.verify);
    // With quiet reporting the refusal is left in RPCBError, where the checks below read it,
    // instead of being raised out of SetConnected.
    b->SetShowErrorMsgs(semQuiet);
    if (c.setUp) c.setUp(*b);
    // Taken after the broker exists but before it connects, so a difference afterwards comes from
    // this attempt.
    const qsizetype socketsBefore = OpenSockets();
    b->SetConnected(true);
    EXPECT_FALSE(b->Connected());
    EXPECT_EQ(b->Socket(), 0);
    EXPECT_EQ(OpenSockets(), socketsBefore) << "the refused connection is closed";
    EXPECT_EQ(b->LogIn().ErrorText(), c.errorText);
    // The error text follows the general message on a second line. The operating-system token case
    // leaves it empty, and then neither a second line nor a trailing line break is expected.
    EXPECT_EQ(b->RPCBError(),
              c.errorText.isEmpty() ? SignOnNotCompleted() : SignOnNotCompleted() + "\n" + c.errorText);
    EXPECT_EQ(ui_.signOnCalls, 0);
    EXPECT_TRUE(ConnectionsBySocket().isEmpty());
  }
}

// Each block destroys its broker before the next one starts, but the counters in ui_ run on
// through the test, so the order of the blocks matters to the expected window counts.
TEST_F(SignOn, QuietSignOnDivisions) {
  // A single division: no window, no division sent.
  {
    auto b = Quiet("DEMO", "DEMO1!");
    b->SetConnected(true);
    EXPECT_TRUE(b->Connected());
    EXPECT_EQ(ui_.divisionWindows, 0);
    EXPECT_FALSE(Called("QKL DIVISION SET"));
  }
  // A named division is sent without a window.
  calls_.clear();
  {
    auto b = Quiet("MULTI");
    b->LogIn().SetDivision("2");
    b->SetConnected(true);
    EXPECT_TRUE(b->Connected()) << b->RPCBError().toStdString();
    EXPECT_TRUE(calls_.contains("QKL DIVISION SET(2)"));
    EXPECT_EQ(ui_.divisionWindows, 0);
    EXPECT_TRUE(b->LogIn().MultiDivision());
    EXPECT_EQ(b->LogIn().DivList().value(0), "3");
  }
  // PromptDivision: the list is shown and the pick is sent.
  calls_.clear();
  {
    auto b = Quiet("MULTI");
    b->LogIn().SetPromptDivision(true);
    ui_.division = "500";
    b->SetConnected(true);
    EXPECT_TRUE(b->Connected()) << b->RPCBError().toStdString();
    EXPECT_EQ(ui_.divisionWindows, 1);
    EXPECT_EQ(ui_.shownDivisionLines.value(0), "3");
    EXPECT_TRUE(calls_.contains("QKL DIVISION SET(500)"));
    // The display text is remembered whole, while just the number in the parentheses was sent:
    // "(500) DIV500" became 500.
    EXPECT_EQ(SelectedDivision(), "(500) DIV500");
  }
  // A pick the server refuses: the sign-on goes on.
  calls_.clear();
  {
    auto b = Quiet("MULTI");
    b->LogIn().SetPromptDivision(true);
    // 999 is no division of MULTI. As a named division it ends the sign-on with "Invalid
    // Division", but as a pick from the list it does not.
    ui_.selectDivision = [](const QStringList&, int) { return QString("(999) BOGUS"); };
    b->SetConnected(true);
    EXPECT_TRUE(b->Connected());
    EXPECT_TRUE(calls_.contains("QKL DIVISION SET(999)"));
  }
}

TEST_F(SignOn, InteractiveSignOnThroughTheUi) {
  auto b = BrokerFor(server_.Port());
  ui_.access = "MULTI";
  ui_.verify = "VERIFY1!";
  ui_.division = "3";
  ui_.appHasHandler = true;
  b->SetConnected(true);
  ASSERT_TRUE(b->Connected()) << b->RPCBError().toStdString();
  EXPECT_EQ(ui_.signOnCalls, 1);
  EXPECT_EQ(ui_.divisionWindows, 1);
  EXPECT_EQ(b->User().Division, "3");
  EXPECT_EQ(b->User().DUZ, "22");
  EXPECT_EQ(ui_.handlerInstalls, 1);
  // With a handler of the application's own present, the install made for the sign-on is matched
  // by one restore.
  EXPECT_EQ(ui_.handlerRestores, 1);
  EXPECT_TRUE(CCOWToken().isEmpty());

  // No division picked after an interactive sign-on ends it.
  auto c = BrokerFor(server_.Port());
  c->SetShowErrorMsgs(semQuiet);
  // The scripted codes are still those of MULTI, so this second sign-on also has to choose a
  // division, and now gets no pick.
  ui_.division.clear();
  ui_.appHasHandler = false;  // the error window's handler then stays
  c->SetConnected(true);
  EXPECT_FALSE(c->Connected());
  EXPECT_EQ(c->RPCBError(), SignOnNotCompleted() + "\nFailed to select Division");
  // The counters carry on from the first broker: a second install brings 1 to 2, while restores
  // stay at 1.
  EXPECT_EQ(ui_.handlerInstalls, 2);
  EXPECT_EQ(ui_.handlerRestores, 1);
}

TEST_F(SignOn, FormSendsCodesScrambledOrThroughTheTunnelPlain) {
  for (bool tunnel : {false, true}) {
    SCOPED_TRACE(tunnel ? "tunnel" : "direct");
    // Just the flag is set and no client runs, which is enough to choose between the two forms of
    // sending.
    SetTunnelProcessStarted(tunnel);
    QString sent;
    auto b = BrokerFor(server_.Port());
    b->SetOnRPCCall([&](TRPCBroker& s) {
      // The parameter is copied at the moment of the call, since the broker's parameters are
      // reused by later calls of the sign-on.
      if (s.RemoteProcedure() == "QKL AV CODE") sent = s.Param().At(0)->Value();
    });
    b->SetConnected(true);
    EXPECT_TRUE(b->Connected()) << b->RPCBError().toStdString();
    if (tunnel) {
      EXPECT_EQ(sent, "~4^DEMO;DEMO1!");
    } else {
      // Scrambling makes the text two characters longer: the 11 characters of "DEMO;DEMO1!" become
      // 13.
      EXPECT_EQ(sent.size(), QString("DEMO;DEMO1!").size() + 2);
      EXPECT_FALSE(sent.contains("DEMO"));
    }
  }
}

TEST_F(SignOn, CancelledSignOnPutsEverythingBack) {
  auto b = BrokerFor(server_.Port());
  b->SetShowErrorMsgs(semQuiet);
  // These settings, the procedure, its version and both parameters are given recognisable values
  // first. The form's own call below uses another procedure and parameter 0, so they survive only
  // if the sign-on saves and restores them.
  b->SetClearParameters(false);
  b->SetClearResults(false);
  b->SetRemoteProcedure("MY PROC");
  b->SetRpcVersion("7");
  b->Param()[0]->SetValue("first");
  b->Param()[1]->SetPType(TParamType::list);
  (*b->Param()[1]->Mult())["x"] = "y";
  QString socketSeen;
  ui_.signOn = [&](TRPCBroker& broker) {
    // The target is noted while the socket is open. Its inode identifies this connection, whereas
    // the descriptor number may be given to something else once it is closed.
    socketSeen = DescriptorTarget(broker.Socket());
    PrepareSignOn(broker);  // the form makes calls of its own before Cancel
    broker.LogIn().SetErrorText("User Cancelled Login Process");
    return false;
  };

  b->SetConnected(true);

  // The connection is really closed: no descriptor of it is left here, and
  // the server sees it end (repeated cancels cannot use up its connections).
  ASSERT_TRUE(socketSeen.startsWith("socket:")) << socketSeen;
  EXPECT_FALSE(DescriptorTargets().contains(socketSeen)) << socketSeen;
  const QRegularExpression ended(QStringLiteral("conn 1: (goodbye|closed by the client)"));
  // The server is another process and notes the end in its own time, so its output is polled every
  // 20 ms for up to 5 seconds.
  QElapsedTimer waited;
  waited.start();
  while (!server_.Output().contains(ended) && waited.elapsed() < 5000) QThread::msleep(20);
  EXPECT_TRUE(server_.Output().contains(ended)) << server_.Output();

  EXPECT_FALSE(b->Connected());
  EXPECT_EQ(b->Socket(), 0);
  EXPECT_FALSE(b->Connecting());
  EXPECT_EQ(b->RPCBError(), SignOnNotCompleted() + "\nUser Cancelled Login Process");
  EXPECT_FALSE(b->ClearParameters());
  EXPECT_FALSE(b->ClearResults());
  EXPECT_TRUE(b->KernelLogIn());
  EXPECT_EQ(b->RemoteProcedure(), "MY PROC");
  EXPECT_EQ(b->RpcVersion(), "7");
  // Two parameters, as before the attempt: nothing the form's call added or cleared may remain.
  ASSERT_EQ(b->Param().Count(), 2);
  EXPECT_EQ(b->Param()[0]->Value(), "first");
  EXPECT_EQ(QString((*b->Param()[1]->Mult())["x"]), "y");
  EXPECT_TRUE(ConnectionsBySocket().isEmpty());
}

TEST_F(SignOn, UserRecordKzid) {
  const struct {
    const char* access;
    const char* verify;
    const char* kzid;
  } cases[] = {{"KZID", "VERIFY1!", "K-23"}, {"DEMO", "DEMO1!", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.access);
    auto b = Quiet(c.access, c.verify);
    // A leftover value shows that the field is really overwritten. DEMO has no kzid on the server,
    // so it must end up empty rather than "stale".
    b->User().Kzid = "stale";
    b->SetConnected(true);
    ASSERT_TRUE(b->Connected());
    EXPECT_EQ(b->User().Kzid, c.kzid);
  }
}

TEST_F(SignOn, LaunchProgramAppendsTheSignOnArguments) {
  auto b = Quiet("DEMO", "DEMO1!");
  b->SetConnected(true);
  ASSERT_TRUE(b->Connected());
  // Set by hand after the sign-on, so the "d=500" expected below can be traced to the user record.
  b->User().Division = "500";
  QTemporaryDir dir;
  // This path is the first word after the shell's script and so becomes $0, the file written to.
  // The four sign-on arguments appended behind it become $*, printed one to a line.
  const QString out = dir.filePath("args");
  // No shell runs the command line itself; the program here is a shell.
  LaunchProgram("/bin/sh -c \"printf %s\\\\n $* > $0\" " + out, b.get(), TShowState::Normal);
  ASSERT_TRUE(testsupport::RunEventsUntil([&] { return QFile(out).size() > 0; }, 5000));
  // A size above zero shows only that writing has begun; the pause lets the remainder arrive
  // before the file is read.
  QThread::msleep(100);
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QStringList args = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(args.size(), 4);
  EXPECT_EQ(args[0], "s=127.0.0.1");
  EXPECT_EQ(args[1], "p=" + QString::number(server_.Port()));
  // The token is new for each launch, so its value cannot be predicted; more than two characters
  // means something follows "h=".
  EXPECT_TRUE(args[2].startsWith("h=") && args[2].size() > 2);
  EXPECT_EQ(args[3], "d=500");
  EXPECT_FALSE(TunnelProcessRunning()) << "not an SSH client: left to itself";

  try {
    LaunchProgram("/no/such/program", nullptr, TShowState::Normal);
    FAIL() << "a program that cannot start must raise";
  } catch (const EBrokerError& e) {
    EXPECT_EQ(e.message(), "Process Creation Failed");
    EXPECT_EQ(e.Code, 0);
  }
}

TEST_F(SignOn, TunnelProcessEndsWithTheConnection) {
  // A bare QObject with a dynamic property serves as the window, since the caption is changed
  // through "windowTitle" and no widget is needed.
  QObject window;
  window.setProperty("windowTitle", "Quillet");
  // The window is the parent and deletes the broker, so the test must not delete it.
  auto* b = new TRPCBroker(&window);
  b->SetServer("127.0.0.1");
  b->SetListenerPort(server_.Port());
  b->SetAccessVerifyCodes("DEMO;DEMO1!");

  // The trailing word only makes the command line name an SSH client; the shell takes it as $0.
  // Through exec the sleep replaces the shell, so the signal that ends the remembered process
  // reaches the sleep itself and leaves no child behind.
  LaunchProgram("/bin/sh -c \"exec sleep 30\" PLINK", nullptr, TShowState::Hidden);
  EXPECT_TRUE(TunnelProcessStarted());
  EXPECT_TRUE(TunnelProcessRunning());
  // The launch has to come first: the caption checked next depends on a tunnel already being there
  // when the connection is made.
  b->SetConnected(true);
  ASSERT_TRUE(b->Connected());
  EXPECT_EQ(window.property("windowTitle").toString(), "Quillet (SSH Secure connection)");
  b->SetConnected(false);
  EXPECT_FALSE(TunnelProcessRunning());
  EXPECT_FALSE(TunnelProcessStarted());
  EXPECT_EQ(window.property("windowTitle").toString(), "Quillet");

  // A failed attempt ends the tunnel too.
  LaunchProgram("/bin/sh -c \"exec sleep 30\" ssh", nullptr, TShowState::Hidden);
  b->SetShowErrorMsgs(semQuiet);
  // The same broker is used again with a wrong verify code, so the server is reached and the
  // failure comes from the sign-on.
  b->SetAccessVerifyCodes("DEMO;WRONG");
  b->SetConnected(true);
  EXPECT_FALSE(b->Connected());
  EXPECT_FALSE(TunnelProcessRunning());
}

}  // namespace
}  // namespace quillet
