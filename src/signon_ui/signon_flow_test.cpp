// Interactive sign-on end to end: a broker in this Qt program sets Connected,
// the Qt BrokerUi shows the real windows, and the test types and presses as a
// user would, against quillet-devserver on loopback.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "broker/rpc_broker.h"
#include "platform/registry.h"
#include "widgets/application_state.h"
#include "widgets/err_msg_form.h"
#include "testsupport/qt_print.h"
#include "testsupport/ui/modal_script.h"
#include "signon_ui/qt_broker_ui.h"
#include "widgets/rich_text_view.h"
#include "signon_ui/internal/sel_div_form.h"
#include "signon_ui/signon_form.h"
#include "signon_ui/signon_msg_form.h"
#include "signon_ui/internal/vc_edit.h"
#include "testsupport/devserver_process.h"
#include "wire/broker_error.h"

namespace quillet {
namespace {

using testsupport::ConfigUser;
using testsupport::DevServer;

// Every test drives a real sign-on: it queues window steps in a ModalScript, starts it, and then
// sets Connected, which stays busy with modal windows until the sign-on ends. The steps type and
// click in those windows and copy what they see into locals, which the test checks after Connect
// returns. SignOnFlow shares one server across its tests, while SignOnFailure starts its own with
// a fault added. The names below are matched as text, so renaming a form class or its namespace
// means changing them here too.
const QString kForm = QStringLiteral("quillet::TfrmSignon");
const QString kErr = QStringLiteral("quillet::TfrmErrMsg");
const QString kVC = QStringLiteral("quillet::TfrmVCEdit");
const QStringList kGreeting = {"Welcome to the test server.", "Backups run at 02:00.", "See http://example.org/news"};

// Extends the minimal configuration, whose DEMO user stays the plain case, with one user for each
// special path: greeting, refusal, expired code, several divisions and two odd greeting counts.
// Tests choose the path by the access code they type.
QJsonObject SignOnConfig() {
  QJsonObject config = testsupport::MinimalConfig();
  QJsonObject server = config.value("server").toObject();
  server.insert("introText", QJsonArray{"Quillet test server", "Help: https://example.org/help"});
  server.insert("verifyHelp", "Codes are 8 to 20 characters.");
  // The server object above is a copy, so it has to be put back; without this the intro text and
  // verify help would be missing from the result.
  config.insert("server", server);
  QJsonArray users = config.value("users").toArray();  // DEMO / DEMO1!, one division
  // The greeting is the same list the greeting test compares with, so both change together.
  users.append(ConfigUser("2", "GREET,USER", "GREET", "GREET1!",
                          {{"greeting", QJsonArray::fromStringList(kGreeting)}}));
  users.append(ConfigUser("3", "LOCKED,USER", "LOCKED", "LOCKED1!",
                          {{"refused", "Your account is locked."}}));
  users.append(ConfigUser("4", "EXPIRED,USER", "EXPIRED", "EXPIRED1!", {{"verifyExpired", true}}));
  // The divisions are listed as B then A, with ids 2 then 1, so that a form which kept the
  // configured order would fail the sorting test.
  users.append(ConfigUser(
      "5", "DIVS,USER", "DIVS", "DIVS1!",
      {{"divisions", QJsonArray{QJsonObject{{"ien", "20"}, {"name", "B"}, {"id", "2"}},
                                QJsonObject{{"ien", "21"}, {"name", "A"}, {"id", "1"}}}}}));
  // The count is given separately from the text: one greeting line, but a count of "x", which
  // cannot be read as a number.
  users.append(ConfigUser("6", "COUNTX,USER", "COUNTX", "COUNTX1!",
                          {{"greeting", QJsonArray{"never shown"}}, {"greetingCount", "x"}}));
  users.append(ConfigUser("7", "COUNTNEG,USER", "COUNTNEG", "COUNTNEG1!",
                          {{"greeting", QJsonArray{"not listed"}}, {"greetingCount", "-1"}}));
  config.insert("users", users);
  return config;
}

// The cast is unchecked, so it may be used only on a window that a kForm step has matched.
TfrmSignon* Form(QWidget* w) { return static_cast<TfrmSignon*>(w); }

// Types the codes into the sign-on form and presses OK.
ModalScript::Act SignOnWith(const QString& access, const QString& verify, bool changeVerifyCode = false) {
  // Captures by value, because the act runs later, when the strings the reference parameters were
  // bound to may be gone.
  return [=](QWidget* w) {
    TfrmSignon* f = Form(w);
    TypeInto(f->accessCode, access);
    TypeInto(f->verifyCode, verify);
    f->cbxChangeVerifyCode->setChecked(changeVerifyCode);
    f->btnOk->click();
  };
}

// Returns an act that copies the window's lines before the click, since the click may close it.
// `lines` may be null when the text does not matter; otherwise it must outlive the script's run.
ModalScript::Act PressErrOk(QStringList* lines) {
  return [lines](QWidget* w) {
    if (lines) *lines = static_cast<TfrmErrMsg*>(w)->Lines();
    static_cast<TfrmErrMsg*>(w)->Button1->click();
  };
}

// A broker with the windows' user interface, pointed at a server by Aim.
class SignOnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps the interface registered before, so that TearDown can put it back.
    previous_ = SetBrokerUi(&ui_);
    broker_.setObjectName(QStringLiteral("RPCBroker1"));
  }
  void TearDown() override {
    // Disconnects while ui_ is still registered, then restores the old interface, so the
    // registration does not go on pointing at a member of a destroyed fixture.
    broker_.SetConnected(false);
    SetBrokerUi(previous_);
  }
  // Call this once the server runs and before connecting, as host and port are read from it here.
  void Aim(const DevServer& server) {
    broker_.SetServer(server.Host());
    broker_.SetListenerPort(server.Port());
  }

  // Sets Connected while `script` answers the windows; true when connected.
  bool Connect(ModalScript& script, QString* error = nullptr) {
    // The script must be running before Connected is set, because that call does not return while
    // a window waits for an answer.
    script.Start();
    try {
      broker_.SetConnected(true);
    } catch (const EBrokerError& e) {
      // A sign-on that fails raises EBrokerError; its message goes to `error`, which is left
      // untouched when nothing is raised. An exception of another type is not caught here and
      // fails the test.
      if (error) *error = e.message();
    }
    // Only a time-out is checked here, with the unanswered steps named. Whether every step ran is
    // left to the calling test.
    EXPECT_FALSE(script.TimedOut()) << script.Pending().join(QLatin1Char(','));
    return broker_.Connected();
  }

  QtBrokerUi ui_;
  BrokerUi* previous_ = nullptr;
  // Declared after ui_, so it is destroyed before the interface it may call.
  TRPCBroker broker_;
};

// One server for the suite.
class SignOnFlow : public SignOnTest {
 protected:
  static void SetUpTestSuite() {
    server_ = new DevServer;
    ASSERT_TRUE(server_->Start(SignOnConfig()));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // Comes first because googletest runs TearDown even when the assertion below fails; previous_
    // must be set by then, or TearDown would register null.
    SignOnTest::SetUp();
    ASSERT_TRUE(server_ && server_->Running());
    Aim(*server_);
  }

  static DevServer* server_;
};
DevServer* SignOnFlow::server_ = nullptr;

// Queues form and error window in turn three times, then the form once more. The fields are
// recorded on entering rounds 1 and 2 and the last step, before anything is typed, which gives the
// three `seen` entries; round 0 records the intro and server label instead.
TEST_F(SignOnFlow, WrongCodesThreeTimesKeepTheFormOpenWithEmptyFieldsThenTheRightOnesSignOn) {
  struct Seen {
    QString access, verify;
    bool visible;
  };
  QList<Seen> seen;
  QList<QStringList> messages;
  QStringList intro;
  QString serverLabel;
  ModalScript script;
  for (int i = 0; i < 3; ++i) {
    // `i` is captured by value because the step runs after the loop has ended; the rest are locals
    // that outlive Connect.
    script.OnWindow(kForm, [&, i](QWidget* w) {
      if (i == 0) {
        intro = Form(w)->introText->Lines();
        serverLabel = Form(w)->lblServer->text();
      } else {
        seen << Seen{Form(w)->accessCode->text(), Form(w)->verifyCode->text(), Form(w)->isVisible()};
      }
      // SignOnWith only builds the act, so it is called at once with `w`. The verify codes are
      // WRONG0!, WRONG1! and WRONG2!.
      SignOnWith(QStringLiteral("DEMO"), QStringLiteral("WRONG%1!").arg(i))(w);
    });
    script.OnWindow(kErr, [&](QWidget* w) {
      messages << static_cast<TfrmErrMsg*>(w)->Lines();
      static_cast<TfrmErrMsg*>(w)->Button1->click();
    });
  }
  script.OnWindow(kForm, [&](QWidget* w) {
    seen << Seen{Form(w)->accessCode->text(), Form(w)->verifyCode->text(), Form(w)->isVisible()};
    SignOnWith(QStringLiteral("DEMO"), QStringLiteral("DEMO1!"))(w);
  });
  ASSERT_TRUE(Connect(script)) << broker_.RPCBError();
  EXPECT_TRUE(script.Finished()) << script.Pending().join(QLatin1Char(','));

  EXPECT_EQ(intro, (QStringList{"Quillet test server", "Help: https://example.org/help"}));
  EXPECT_EQ(serverLabel, QStringLiteral("QUILLET-TEST"));
  ASSERT_EQ(messages.size(), 3);
  for (const QStringList& m : messages) {
    ASSERT_EQ(m.size(), 2);
    EXPECT_EQ(m[0], QString());
    EXPECT_FALSE(m[1].isEmpty());  // the server's own text
  }
  ASSERT_EQ(seen.size(), 3);
  for (const Seen& s : seen) {
    EXPECT_TRUE(s.visible);
    EXPECT_EQ(s.access, QString());
    EXPECT_EQ(s.verify, QString());
  }
  EXPECT_EQ(broker_.User().DUZ, QStringLiteral("1"));
}

// The reason is expected in the error window, while the exception that reaches the caller carries
// the general text.
TEST_F(SignOnFlow, ARefusedUserSeesTheReasonAndIsNotSignedOn) {
  QStringList lines;
  ModalScript script;
  script.OnWindow(kForm, SignOnWith(QStringLiteral("LOCKED"), QStringLiteral("LOCKED1!")))
      .OnWindow(kErr, PressErrOk(&lines));
  QString error;
  EXPECT_FALSE(Connect(script, &error));
  EXPECT_TRUE(script.Finished()) << script.Pending().join(QLatin1Char(','));
  EXPECT_EQ(lines, (QStringList{QString(), QStringLiteral("Your account is locked.")}));
  EXPECT_TRUE(error.contains(QStringLiteral("Sign-on was not completed."))) << error;
}

// Steps run in order, so the change form appears three times in the script: twice to press Help,
// each followed by its message box, and once to enter the new code.
TEST_F(SignOnFlow, AnExpiredCodeForcesTheChangeWithTheTypedCodeAsTheOldOne) {
  QString warning, changed;
  QStringList helps;
  bool oldEnabled = true;
  QString oldShown;
  ModalScript script;
  script.OnWindow(kForm, SignOnWith(QStringLiteral("EXPIRED"), QStringLiteral("EXPIRED1!")))
      .AcceptMessage(&warning)
      .OnWindow(kVC, [&](QWidget* w) {
        auto* f = static_cast<TfrmVCEdit*>(w);
        oldEnabled = f->edtOldVC->isEnabled();
        // text() returns the real contents even when the field masks them, so the typed code can
        // be compared.
        oldShown = f->edtOldVC->text();
        f->btnHelp->click();
      })
      .Then(QStringLiteral("help"), [](QWidget* w) { return w->inherits("QMessageBox"); },
            [&](QWidget* w) {
              helps << ModalScript::MessageText(w);
              static_cast<QDialog*>(w)->accept();
            })
      .OnWindow(kVC, [](QWidget* w) { static_cast<TfrmVCEdit*>(w)->btnHelp->click(); })
      .Then(QStringLiteral("help again"), [](QWidget* w) { return w->inherits("QMessageBox"); },
            [&](QWidget* w) {
              helps << ModalScript::MessageText(w);
              static_cast<QDialog*>(w)->accept();
            })
      .OnWindow(kVC, [](QWidget* w) {
        auto* f = static_cast<TfrmVCEdit*>(w);
        TypeInto(f->edtNewVC, QStringLiteral("Fresh2026!"));
        TypeInto(f->edtConfirmVC, QStringLiteral("Fresh2026!"));
        f->btnOK->click();
      })
      .AcceptMessage(&changed);
  ASSERT_TRUE(Connect(script)) << broker_.RPCBError();
  EXPECT_TRUE(script.Finished()) << script.Pending().join(QLatin1Char(','));
  EXPECT_EQ(warning, QStringLiteral("You must change your VERIFY CODE at this time."));
  EXPECT_FALSE(oldEnabled);
  EXPECT_EQ(oldShown, QStringLiteral("EXPIRED1!"));
  // The second sentence is the server's verifyHelp from SignOnConfig. Expecting the same text
  // twice shows that a second press adds nothing to it.
  const QString help = QStringLiteral("Enter a new verify code and then confirm it.\r\rCodes are 8 to 20 characters.");
  EXPECT_EQ(helps, (QStringList{help, help}));
  EXPECT_EQ(changed, QStringLiteral("Your VERIFY CODE has been changed"));
}

TEST_F(SignOnFlow, AGreetingOfThreeLinesFollowsTheRulerLine) {
  QStringList greeting;
  ModalScript script;
  script.OnWindow(kForm, SignOnWith(QStringLiteral("GREET"), QStringLiteral("GREET1!")))
      .OnWindow(QStringLiteral("quillet::TfrmSignonMsg"), [&](QWidget* w) {
        greeting = static_cast<TfrmSignonMsg*>(w)->mmoMsg->Lines();
        static_cast<TfrmSignonMsg*>(w)->BitBtn1->click();
      });
  ASSERT_TRUE(Connect(script)) << broker_.RPCBError();
  EXPECT_TRUE(script.Finished()) << script.Pending().join(QLatin1Char(','));
  // Four lines are expected: the ruler, then the three of kGreeting.
  EXPECT_EQ(greeting, QStringList{TfrmSignonMsg::RulerLine()} + kGreeting);
}

TEST_F(SignOnFlow, NoGreetingWindowWhenTheServerSendsNone) {
  ModalScript script;
  script.OnWindow(kForm, SignOnWith(QStringLiteral("DEMO"), QStringLiteral("DEMO1!")));
  // A separate script, so that its step, which should stay unanswered, does not count against the
  // main one. If the window did appear, rejecting it keeps the sign-on from hanging.
  ModalScript watch(3000);
  watch.OnWindow(QStringLiteral("quillet::TfrmSignonMsg"), [](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
  watch.Start();
  ASSERT_TRUE(Connect(script)) << broker_.RPCBError();
  EXPECT_FALSE(watch.Finished());  // never appeared
}

TEST_F(SignOnFlow, AGreetingCountNotPositiveShowsTheWindowEmptyAndOneNotANumberGoesTheCancelWay) {
  struct Case {
    const char* user;
    const char* verify;
    bool windowShown;
    QString errorText;
  } cases[] = {
      {"COUNTNEG", "COUNTNEG1!", true, ""},
      // The Cancel action runs after Tag became 1: signed on, with its error text.
      {"COUNTX", "COUNTX1!", false, "User Cancelled Login Process"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    // These placeholders tell a step that never ran from one that found an empty text.
    QStringList greeting{"(not shown)"};
    QString errorAfterOk{"(OK not pressed)"};
    ModalScript script;
    script.OnWindow(kForm, [&](QWidget* w) {
      SignOnWith(QString::fromLatin1(c.user), QString::fromLatin1(c.verify))(w);
      // Works because click() returns only after the OK handler has run.
      errorAfterOk = broker_.LogIn().ErrorText();  // before the sign-on completes and empties it
    });
    ModalScript watch(c.windowShown ? 10000 : 2000);
    watch.OnWindow(QStringLiteral("quillet::TfrmSignonMsg"), [&](QWidget* w) {
      greeting = static_cast<TfrmSignonMsg*>(w)->mmoMsg->Lines();
      static_cast<TfrmSignonMsg*>(w)->BitBtn1->click();
    });
    watch.Start();
    // EXPECT rather than ASSERT, so a failure in the first case does not skip the second.
    EXPECT_TRUE(Connect(script)) << broker_.RPCBError();
    EXPECT_EQ(watch.Finished(), c.windowShown);
    EXPECT_EQ(greeting, c.windowShown ? QStringList{TfrmSignonMsg::RulerLine()} : QStringList{"(not shown)"});
    EXPECT_EQ(errorAfterOk, c.errorText);
    // Ends this user's connection so that the next case signs on afresh.
    broker_.SetConnected(false);
  }
}

TEST_F(SignOnFlow, TickedChangeThatIsCancelledStillSignsOn) {
  bool vcShown = false;
  ModalScript script;
  script.OnWindow(kForm, SignOnWith(QStringLiteral("DEMO"), QStringLiteral("DEMO1!"), true))
      .OnWindow(kVC, [&](QWidget* w) {
        vcShown = true;
        static_cast<TfrmVCEdit*>(w)->btnCancel->click();
      });
  ASSERT_TRUE(Connect(script)) << broker_.RPCBError();
  EXPECT_TRUE(vcShown);
}

TEST_F(SignOnFlow, TheDivisionListShowsSortedEntriesAndTheChoiceIsSet) {
  QStringList items;
  ModalScript script;
  script.OnWindow(kForm, SignOnWith(QStringLiteral("DIVS"), QStringLiteral("DIVS1!")))
      .OnWindow(QStringLiteral("quillet::TSelDivForm"), [&](QWidget* w) {
        auto* f = static_cast<TSelDivForm*>(w);
        for (int i = 0; i < f->DivListBox->count(); ++i) items << f->DivListBox->item(i)->text();
        f->DivListBox->setCurrentRow(0);
        f->btnOK->click();
      });
  ASSERT_TRUE(Connect(script)) << broker_.RPCBError();
  EXPECT_EQ(items, (QStringList{"(1) A", "(2) B"}));
  // Row 0 is "(1) A", so the division becomes its id "1", not its ien "21".
  EXPECT_EQ(broker_.User().Division, QStringLiteral("1"));
}

// Sets a help file and an exception handler of the application's own, looks at both from inside
// the sign-on form, then checks that both are back after Cancel.
TEST_F(SignOnFlow, CancelSaysUserCancelledAndTheErrorWindowAndAgentHelpLastAsLongAsTheSignOn) {
  WriteRegistryText(RegistryRoot::LocalMachine, QStringLiteral("Software\\Tamsel\\Broker"), QStringLiteral("BrokerDr"),
                    QStringLiteral("/opt/agent"));
  SetApplicationHelpFile(QStringLiteral("/app/help.txt"));
  int appHandlerCalls = 0;
  SetApplicationExceptionHandler([&](QObject*, const std::exception&) { ++appHandlerCalls; });
  QString helpDuring;
  bool errorWindowHandles = false;
  ModalScript script;
  script.OnWindow(kForm, [&](QWidget* w) {
    helpDuring = ApplicationHelpFile();
    using Handler = void (*)(QObject*, const std::exception&);
    const ApplicationExceptionHandler h = CurrentApplicationExceptionHandler();
    // target() gives null unless the handler holds exactly this function pointer type, so it is
    // tested before being dereferenced.
    errorWindowHandles = h.target<Handler>() && *h.target<Handler>() == &TfrmErrMsg::RPCBShowException;
    Form(w)->btnCancel->click();
  });
  QString error;
  EXPECT_FALSE(Connect(script, &error));
  EXPECT_TRUE(error.contains(QStringLiteral("Sign-on was not completed."))) << error;
  EXPECT_EQ(broker_.LogIn().ErrorText(), QStringLiteral("User Cancelled Login Process"));
  EXPECT_TRUE(broker_.RPCBError().endsWith(QStringLiteral("\nUser Cancelled Login Process"))) << broker_.RPCBError();
  EXPECT_EQ(helpDuring, QStringLiteral("/opt/agent/drevon.hlp"));
  EXPECT_EQ(ApplicationHelpFile(), QStringLiteral("/app/help.txt"));
  EXPECT_TRUE(errorWindowHandles);
  // The application's own handler is back.
  HandleApplicationException(nullptr, EBrokerError(QStringLiteral("x")));
  // Exactly one call: the one just made, and none during the sign-on.
  EXPECT_EQ(appHandlerCalls, 1);
  // The handler refers to a local counter, so it must be removed before the test returns.
  SetApplicationExceptionHandler(nullptr);
  DeleteRegistryValue(RegistryRoot::LocalMachine, QStringLiteral("Software\\Tamsel\\Broker"), QStringLiteral("BrokerDr"));
}

// A server of each test's own, with a fault in how it answers the sign-on.
class SignOnFailure : public SignOnTest {
 protected:
  // Starts the server with `fault`, and connects while the form is answered
  // with the demo user's codes.
  bool SignOnDespite(const QJsonObject& fault, QString* error = nullptr) {
    QJsonObject config = SignOnConfig();
    config.insert("faults", QJsonArray{fault});
    // EXPECT is used because ASSERT cannot return from a function that yields a bool.
    EXPECT_TRUE(server_.Start(config));
    Aim(server_);
    ModalScript script;
    script.OnWindow(kForm, SignOnWith(QStringLiteral("DEMO"), QStringLiteral("DEMO1!")));
    const bool connected = Connect(script, error);
    EXPECT_TRUE(script.Finished());
    return connected;
  }

  DevServer server_;
};

// An accepted reply needs only its first three lines.
TEST_F(SignOnFailure, AThreeLineAcceptedReplySignsOn) {
  EXPECT_TRUE(SignOnDespite(QJsonObject{{"procedure", "QKL AV CODE"}, {"replyLines", QJsonArray{"1", "0", "0"}}}))
      << broker_.RPCBError();
  EXPECT_EQ(broker_.LogIn().ErrorText(), "");
  EXPECT_EQ(broker_.User().Name, "DEMO,USER");
}

TEST_F(SignOnFailure, AFailingCallDuringOkCountsAsCancel) {
  QString error;
  // No error window is scripted: the dropped call ends the form with the same error text as
  // pressing Cancel.
  EXPECT_FALSE(SignOnDespite(QJsonObject{{"procedure", "QKL AV CODE"}, {"drop", true}}, &error));
  EXPECT_EQ(broker_.LogIn().ErrorText(), QStringLiteral("User Cancelled Login Process"));
  EXPECT_TRUE(error.contains(QStringLiteral("Sign-on was not completed."))) << error;
}

}  // namespace
}  // namespace quillet
