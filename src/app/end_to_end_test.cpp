// The demo as a user goes through it: quillet-devserver with the demo config,
// the window pointed at it by S= and P=, Connect, the real sign-on form and
// greeting, List, Run. Screenshots of the window go to $QUILLET_SCREENSHOT_DIR
// (or a folder under the temporary folder) for a person to look at.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include "app/internal/main_form.h"
#include "app/main_form_testing.h"
#include "app/internal/progress_image.h"
#include "broker/rpc_broker.h"
#include "testsupport/ui/modal_script.h"
#include "signon_ui/qt_broker_ui.h"
#include "signon_ui/signon_form.h"
#include "signon_ui/signon_msg_form.h"

namespace quillet::apptest {
namespace {

// Runs the main window tests with the real Qt sign-on windows: QtBrokerUi is registered as the
// broker's user interface for the length of each test, and the one registered before is put back
// afterwards.
class EndToEnd : public MainFormTest {
 protected:
  void SetUp() override {
    MainFormTest::SetUp();
    // Done after the base set-up, so that this registration is the one in force when the test body
    // runs.
    previous_ = SetBrokerUi(&ui_);
  }
  void TearDown() override {
    // Must come before the fixture is destroyed: the registration holds the address of ui_, which
    // would otherwise dangle. The undoing runs in the reverse order of SetUp.
    SetBrokerUi(previous_);
    MainFormTest::TearDown();
  }
  QtBrokerUi ui_;
  BrokerUi* previous_ = nullptr;
};

// One session from start to end on the same window, so each step depends on the state the one
// before it left. The ASSERT lines stop the test where going on would only give misleading
// failures, such as listing without a connection.
TEST_F(EndToEnd, TheDemoSignsOnListsAndRuns) {
  ASSERT_TRUE(server_.StartDemo());
  auto f = MakeForm();
  f->show();
  EXPECT_EQ(Edit(*f, "edtServer")->text(), "127.0.0.1");
  EXPECT_EQ(Edit(*f, "edtPort")->text(), QString::number(server_.Port()));

  QString serverLabel;
  bool greeted = false;
  ModalScript script;
  // The handlers are set up before the click on Connect, because that click returns only once the
  // sign-on windows have been dealt with. What the test needs from a window is copied out while
  // the window is up.
  script
      .OnWindow(QStringLiteral("quillet::TfrmSignon"),
                [&](QWidget* w) {
                  auto* form = static_cast<TfrmSignon*>(w);
                  serverLabel = form->lblServer->text();
                  SaveScreenshot(*form, QStringLiteral("signon-form.png"));
                  TypeInto(form->accessCode, QStringLiteral("DEMO"));
                  TypeInto(form->verifyCode, QStringLiteral("DEMO1!"));
                  form->btnOk->click();
                })
      .OnWindow(QStringLiteral("quillet::TfrmSignonMsg"), [&](QWidget* w) {
        greeted = true;
        static_cast<TfrmSignonMsg*>(w)->BitBtn1->click();
      });
  script.Start();
  Button(*f, "btnConnect")->click();
  EXPECT_TRUE(script.Finished()) << script.Pending().join(',').toStdString();
  ASSERT_TRUE(Broker(*f)->Connected()) << errors_.join('|').toStdString();
  EXPECT_FALSE(serverLabel.isEmpty());
  EXPECT_TRUE(greeted);
  EXPECT_EQ(Label(*f, "lblConnected")->text(), "Connected");

  List(*f, QStringLiteral("QDMATH"));
  ASSERT_TRUE(errors_.isEmpty()) << errors_.join('|').toStdString();
  EXPECT_EQ(f->TagCount(), 4);
  EXPECT_EQ(TForm1::ResultDelimiter, "~~^~~");
  SaveScreenshot(*f, QStringLiteral("listed.png"));

  Button(*f, "btnRun")->click();
  ASSERT_TRUE(errors_.isEmpty()) << errors_.join('|').toStdString();
  EXPECT_EQ(Label(*f, "lblTestValue")->text(), "7");
  EXPECT_EQ(Label(*f, "lblFailedValue")->text(), "1");
  EXPECT_EQ(Label(*f, "lblErrorsValue")->text(), "0");
  // One failure among seven tests is enough to turn the whole bar red.
  EXPECT_EQ(Bar(*f)->Color(), QColor(255, 0, 0));
  EXPECT_EQ(Bar(*f)->Width(), 494);
  SaveScreenshot(*f, QStringLiteral("after-failing-run.png"));
  Pages(*f)->setCurrentWidget(Control<QWidget>(*f, "tsFailuresErrors"));
  const QAbstractItemModel* failures = FailureList(*f)->model();
  // An ASSERT, since the lines below read row 0. The single row agrees with the failed count of 1
  // above.
  ASSERT_EQ(failures->rowCount(), 1);
  EXPECT_EQ(failures->index(0, 0).data().toString(), "DIVIDE^QDMATH");
  // Column 0 holds the tag and routine, column 2 the message. The doubled backslash is C++
  // escaping: the text compared contains 7\2.
  EXPECT_EQ(failures->index(0, 2).data().toString(), "7\\2 rounds down - expected 3, got 3.5");
  SaveScreenshot(*f, QStringLiteral("failures-page.png"));

  // A routine whose tags end in errors, then a clean one after it.
  List(*f, QStringLiteral("QDERROR"));
  Button(*f, "btnRun")->click();
  EXPECT_EQ(Label(*f, "lblErrorsValue")->text(), "2");
  SaveScreenshot(*f, QStringLiteral("after-error-run.png"));

  // The same button ends the session: pressed while connected, it disconnects.
  Button(*f, "btnConnect")->click();
  EXPECT_FALSE(Broker(*f)->Connected());
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('|').toStdString();
}

// Cancelling must leave the window disconnected, with one entry in errors_ and no separate error
// window.
TEST_F(EndToEnd, CancellingTheSignOnSaysSoInOneMessageNamingTheServer) {
  ASSERT_TRUE(server_.StartDemo());
  auto f = MakeForm();
  int errorWindows = 0;
  ModalScript script;
  script.OnWindow(QStringLiteral("quillet::TfrmSignon"),
                  [](QWidget* w) { static_cast<TfrmSignon*>(w)->btnCancel->click(); });
  // A script of its own, because its window is expected not to appear: as a step of the first
  // script it would stay pending and make Finished() false.
  ModalScript watch(2000);
  watch.OnWindow(QStringLiteral("quillet::TfrmErrMsg"), [&](QWidget* w) {
    ++errorWindows;
    // Closes the window if it does appear, so that the click on Connect can return and the count
    // below reports the failure.
    static_cast<QDialog*>(w)->reject();
  });
  script.Start();
  watch.Start();
  Button(*f, "btnConnect")->click();
  EXPECT_TRUE(script.Finished()) << script.Pending().join(',').toStdString();
  // Compares the whole list, so a second message fails the test as surely as a wrong text.
  EXPECT_EQ(errors_, QStringList{QStringLiteral("Sign-on to 127.0.0.1, port %1 was not completed: "
                                                "User Cancelled Login Process.")
                                     .arg(server_.Port())});
  EXPECT_EQ(errorWindows, 0);
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('|').toStdString();
  EXPECT_EQ(Label(*f, "lblConnected")->text(), "Disconnected");
}

}  // namespace
}  // namespace quillet::apptest
