// The window through a secure tunnel, against a real sshd the test starts
// (throwaway keys, its own config): the SSH prompts for what the command
// line left out, the caption suffix while connected, and none after.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include <QDeadlineTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>

#include "app/internal/main_form.h"
#include "app/internal/quillet_application.h"
#include "app/main_form_testing.h"
#include "broker/broker_command_line.h"
#include "broker/rpc_broker.h"
#include "broker/signon.h"
#include "platform/registry.h"
#include "signon_ui/qt_broker_ui.h"
#include "testsupport/free_port.h"
#include "testsupport/ssh_server.h"
#include "testsupport/ui/modal_script.h"

namespace quillet::apptest {
namespace {

class TunnelWindow : public MainFormTest {
 protected:
  void SetUp() override {
    MainFormTest::SetUp();
    previous_ = SetBrokerUi(&ui_);  // the prompts are the program's own windows
  }
  void TearDown() override {
    SetBrokerUi(previous_);
    DeleteRegistryValue(RegistryRoot::LocalMachine, QString::fromLatin1(kBrokerRegistryKey), "PlinkProgram");
    SetBrokerCommandLine({});
    TerminateTunnelProcess();
    MainFormTest::TearDown();
  }

  QtBrokerUi ui_;
  BrokerUi* previous_ = nullptr;
};

// Answers the prompt with the edit box Edit1 by typing `text`.
ModalScript::Act Type(QString* caption, const QString& text) {
  return [caption, text](QWidget* w) {
    *caption = w->windowTitle();
    w->findChild<QLineEdit*>(QStringLiteral("Edit1"))->setText(text);
    w->findChild<QPushButton*>(QStringLiteral("Button1"))->click();
  };
}

TEST_F(TunnelWindow, PlinkOnTheCommandLineConnectsThroughTheTunnel) {
  const QString missing = testsupport::SshServer::Missing();
  if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
  testsupport::SshServer sshd;
  ASSERT_TRUE(StartServer(Config({Routine("ZZUTDEMO", "Demo tests", {Tag("T1", "Passing test", 2)})})));
  ASSERT_TRUE(sshd.Start());
  WriteRegistryText(RegistryRoot::LocalMachine, QString::fromLatin1(kBrokerRegistryKey), "PlinkProgram",
                    sshd.PlinkClient(true, true));
  // quillet S=... P=... plink sshport=N: no user and no password given.
  SetBrokerCommandLine(ServerArguments() +
                       QStringList{"plink", QStringLiteral("sshport=%1").arg(testsupport::FreeLoopbackPort())});

  QString userCaption, passwordCaption;
  ModalScript script;
  script.OnWindow(QStringLiteral("quillet::TSSHUsername"), Type(&userCaption, sshd.User()))
      .OnWindow(QStringLiteral("quillet::TfPlinkPassword"), Type(&passwordCaption, QString()));
  script.Start();
  auto f = MakeForm();
  const QString caption = f->windowTitle();
  Button(*f, "btnConnect")->click();
  ASSERT_TRUE(Broker(*f)->Connected()) << Broker(*f)->RPCBError().toStdString();
  EXPECT_TRUE(script.Finished()) << script.Pending().join('|').toStdString();
  EXPECT_EQ(userCaption, "Enter SSH username");
  EXPECT_EQ(passwordCaption, "Enter Plink Password");
  EXPECT_EQ(Broker(*f)->UseSecureConnection(), securePlink);
  EXPECT_EQ(f->windowTitle(), caption + " (SSH Secure connection)");
  List(*f, "ZZUTDEMO");
  EXPECT_EQ(f->TagCount(), 1);

  Button(*f, "btnConnect")->click();
  EXPECT_FALSE(Broker(*f)->Connected());
  EXPECT_EQ(f->windowTitle(), caption);
  EXPECT_FALSE(TunnelProcessRunning());
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join('|').toStdString();
}

// A client that never opens its forward (it waits on a server that never
// answers): the window names the tunnel, not the M server, which was
// listening all along.
TEST_F(TunnelWindow, AForwardThatNeverOpensIsReportedAsTheTunnels) {
  ASSERT_TRUE(StartServer(Config({Routine("ZZUTDEMO", "Demo tests", {Tag("T1", "Passing test", 2)})})));
  QTemporaryDir dir;
  const QString client = dir.filePath("ssh");
  QFile script(client);
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write("#!/bin/sh\necho 'debug1: Connecting to 127.0.0.1 port 22.' >&2\nexec sleep 30\n");
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  WriteRegistryText(RegistryRoot::LocalMachine, QString::fromLatin1(kBrokerRegistryKey), "SSHProgram", client);
  const QString port = QString::number(testsupport::FreeLoopbackPort());
  SetBrokerCommandLine(ServerArguments() + QStringList{"SSH", "SSHUSER=me", "sshport=" + port});
  auto f = MakeForm();
  Button(*f, "btnConnect")->click();
  DeleteRegistryValue(RegistryRoot::LocalMachine, QString::fromLatin1(kBrokerRegistryKey), "SSHProgram");
  EXPECT_FALSE(Broker(*f)->Connected());
  ASSERT_EQ(errors_.size(), 1) << errors_.join('|').toStdString();
  EXPECT_EQ(errors_[0], "ssh did not open the SSH tunnel to 127.0.0.1 (local port " + port +
                            ") within 5 seconds: debug1: Connecting to 127.0.0.1 port 22.\r\nCheck that 127.0.0.1's "
                            "host key is known, the key or password of SSH user me, and that sshd runs on 127.0.0.1.");
  EXPECT_FALSE(TunnelProcessRunning());
}

// A password given as SSHPW= reaches the tunnel keys and leaves the
// program's argument memory, which any user reads through ps and /proc.
TEST(WindowCommandLine, ThePasswordIsKeptForTheTunnelAndWipedFromTheArguments) {
  char a0[] = "quillet", a1[] = "PLINK", a2[] = "sshpw=Hidden-9", a3[] = "S=host";
  char* argv[] = {a0, a1, a2, a3, nullptr};
  const QStringList arguments = TakeArguments(4, argv);
  EXPECT_EQ(arguments, (QStringList{"PLINK", "sshpw=Hidden-9", "S=host"}));
  EXPECT_EQ(BrokerCommandLine(), arguments);
  EXPECT_EQ(std::memcmp(a2, "sshpw=\0\0\0\0\0\0\0\0", sizeof a2), 0);
  EXPECT_STREQ(a3, "S=host");
  SetBrokerCommandLine({});

  const QString quillet = QStringLiteral(QUILLET_BIN_DIR "/quillet");
  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  program.setProcessEnvironment(env);
  program.start(quillet, {"SSHPW=Hidden-9", "S=127.0.0.1", "P=9"});
  ASSERT_TRUE(program.waitForStarted(5000));
  const QString proc = QStringLiteral("/proc/%1/cmdline").arg(program.processId());
  QByteArray shown;
  for (QDeadlineTimer d(10000); !d.hasExpired(); QThread::msleep(20)) {
    QFile f(proc);
    if (f.open(QIODevice::ReadOnly)) shown = f.readAll();
    if (shown.contains("SSHPW=") && !shown.contains("Hidden-9")) break;
  }
  program.kill();
  program.waitForFinished(5000);
  EXPECT_TRUE(shown.contains("SSHPW=")) << shown.toStdString();
  EXPECT_FALSE(shown.contains("Hidden-9")) << "the password is still in the process list";
}

}  // namespace
}  // namespace quillet::apptest
