// Windows that take part in the shared user context (the key CCOW or the user
// setting): signing on in one signs on the next without codes; without the
// key nothing of it runs. Against quillet-contextd on a private session bus
// and quillet-devserver. Screenshots go to $QUILLET_SCREENSHOT_DIR (or a
// folder under the temporary folder).
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>

#include <memory>

#include "app/internal/main_form.h"
#include "app/internal/user_context.h"
#include "app/main_form_testing.h"
#include "broker/rpc_broker.h"
#include "platform/registry.h"
#include "signon_ui/qt_broker_ui.h"
#include "signon_ui/signon_form.h"
#include "testsupport/session_bus.h"
#include "testsupport/ui/modal_script.h"
#include "wire/secret_hash.h"

namespace quillet::apptest {
namespace {

class UserContextTest : public MainFormTest {
 protected:
  void SetUp() override {
    MainFormTest::SetUp();
    previous_ = SetBrokerUi(&ui_);
    ASSERT_TRUE(bus_.Start());
    ASSERT_TRUE(manager_.Start(QJsonObject{
        {"passcodes", QJsonObject{{"BrokerLoginModule#", HashSecret("VAULT-PASS", kMinHashIterations)}}}}));
    QJsonObject config = testsupport::MinimalConfig();
    config["ccow"] = QJsonObject{{"vaultName", "VAULT"}, {"vaultPassPart", "-PASS"}};
    // Tokens live a second: a window that joins later must not depend on one
    // issued when the first signed on.
    QJsonObject server = config["server"].toObject();
    server["tokenLifetimeSeconds"] = 1;
    config["server"] = server;
    ASSERT_TRUE(StartServer(config));
  }
  void TearDown() override {
    DeleteRegistryValue(RegistryRoot::CurrentUser, kUserContextSettingsKey, "CCOW");
    SetBrokerUi(previous_);
    MainFormTest::TearDown();
  }
  // Presses Connect; `typeCodes` answers the sign-on form, otherwise a form
  // that shows is cancelled and counted.
  void Connect(TForm1& form, bool typeCodes) {
    ModalScript script(8000);
    script.OnWindow(QStringLiteral("quillet::TfrmSignon"), [&](QWidget* w) {
      auto* signOn = static_cast<TfrmSignon*>(w);
      ++signOnForms_;
      if (typeCodes) {
        TypeInto(signOn->accessCode, QStringLiteral("DEMO"));
        TypeInto(signOn->verifyCode, QStringLiteral("DEMO1!"));
        signOn->btnOk->click();
      } else {
        signOn->btnCancel->click();
      }
    });
    script.Start();
    Button(form, "btnConnect")->click();
  }

  QtBrokerUi ui_;
  BrokerUi* previous_ = nullptr;
  // Declared before manager_, so it is destroyed after it and the manager never outlives its bus.
  testsupport::PrivateSessionBus bus_;
  testsupport::ContextManagerProcess manager_;
  int signOnForms_ = 0;
};

TEST_F(UserContextTest, SigningOnInOneCcowWindowSignsOnTheNextWithoutCodes) {
  auto first = std::make_unique<TForm1>(ServerArguments() << QStringLiteral("CCOW"));
  first->show();
  ASSERT_NE(Broker(*first)->Contextor(), nullptr) << messages_.join('|').toStdString();
  Connect(*first, /*typeCodes=*/true);
  ASSERT_TRUE(Broker(*first)->Connected()) << errors_.join('|').toStdString();
  EXPECT_EQ(signOnForms_, 1);
  first->setWindowTitle(first->windowTitle() + QStringLiteral(" - first"));
  SaveScreenshot(*first, QStringLiteral("ccow-first-window.png"));
  QThread::msleep(1100);  // the first window's token has lapsed

  TForm1 second(ServerArguments() << QStringLiteral("ccow"));
  second.show();
  Connect(second, /*typeCodes=*/false);
  ASSERT_TRUE(Broker(second)->Connected()) << errors_.join('|').toStdString();
  EXPECT_EQ(signOnForms_, 1) << "the second window asked for codes";
  EXPECT_EQ(Label(second, "lblConnected")->text(), "Connected");
  EXPECT_EQ(Broker(second)->User().Name, "DEMO,USER");
  EXPECT_TRUE(Broker(second)->WasUserDefined());
  List(second, QStringLiteral("ZZUTDEMO"));
  EXPECT_EQ(second.TagCount(), 3);
  SaveScreenshot(second, QStringLiteral("ccow-second-window.png"));
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('|').toStdString();
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join('|').toStdString();

  // The first window closes; the second, still signed on, signs on a third.
  first.reset();
  QThread::msleep(1100);
  TForm1 third(ServerArguments() << QStringLiteral("CCOW"));
  Connect(third, /*typeCodes=*/false);
  ASSERT_TRUE(Broker(third)->Connected()) << errors_.join('|').toStdString();
  EXPECT_EQ(signOnForms_, 1) << "the third window asked for codes";

  // A window without the key takes no part: it asks for codes.
  TForm1 plain(ServerArguments());
  EXPECT_EQ(Broker(plain)->Contextor(), nullptr);
  Connect(plain, /*typeCodes=*/false);
  EXPECT_FALSE(Broker(plain)->Connected());
  EXPECT_EQ(signOnForms_, 2);
}

TEST_F(UserContextTest, AContextManagerGoneLeavesTheWindowToSignOnWithCodes) {
  TForm1 form(ServerArguments() << QStringLiteral("CCOW"));
  ASSERT_NE(Broker(form)->Contextor(), nullptr);
  // Stopped after the window has joined, so the loss is noticed during Connect. That first press
  // reports one error, shows no form and drops the contextor, which is what lets the second press
  // take the ordinary sign-on.
  manager_.Stop();
  Connect(form, /*typeCodes=*/true);
  EXPECT_FALSE(Broker(form)->Connected());
  ASSERT_EQ(errors_.size(), 1);
  EXPECT_TRUE(errors_[0].contains("context manager is no longer running")) << errors_[0].toStdString();
  EXPECT_TRUE(errors_[0].contains("Press Connect again to sign on with codes")) << errors_[0].toStdString();
  EXPECT_EQ(Broker(form)->Contextor(), nullptr);
  EXPECT_EQ(signOnForms_, 0);
  Connect(form, /*typeCodes=*/true);
  EXPECT_TRUE(Broker(form)->Connected()) << errors_.join('|').toStdString();
  EXPECT_EQ(signOnForms_, 1);
}

// Another program of the user took the manager's name first: the window says
// so and signs on with codes.
TEST_F(UserContextTest, AManagerNotOursIsToldAndTheWindowSignsOnWithCodes) {
  manager_.Stop();
  QDBusConnection impostor = QDBusConnection::connectToBus(bus_.Address(), QStringLiteral("impostor"));
  ASSERT_TRUE(impostor.registerService(QStringLiteral("org.quillet.ContextManager")));
  TForm1 form(ServerArguments() << QStringLiteral("CCOW"));
  EXPECT_EQ(Broker(form)->Contextor(), nullptr);
  ASSERT_EQ(messages_.size(), 1);
  EXPECT_TRUE(messages_[0].contains("cannot take part in the shared user context")) << messages_[0].toStdString();
  EXPECT_TRUE(messages_[0].contains("not by Quillet's quillet-contextd")) << messages_[0].toStdString();
  Connect(form, /*typeCodes=*/true);
  EXPECT_TRUE(Broker(form)->Connected());
  EXPECT_EQ(signOnForms_, 1);
  QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
}

// The key counts as a whole argument in either letter case. "S=ccow.example.org" merely contains
// it and "CCOW=1" adds a value, so neither takes part; a setting of "0" acts like a missing one.
TEST_F(UserContextTest, TheKeyOrTheUserSettingAsksForIt) {
  struct Case {
    QStringList arguments;
    const char* setting;
    bool takesPart;
  } cases[] = {
      {{"CCOW"}, nullptr, true},
      {{"Ccow"}, nullptr, true},
      {{}, "1", true},
      {{}, nullptr, false},
      {{}, "0", false},
      {{"S=ccow.example.org"}, nullptr, false},
      {{"CCOW=1"}, nullptr, false},
  };
  for (const Case& c : cases) {
    // A null setting means no value at all, so what the previous case stored must be deleted: the
    // "1" of the third case would otherwise turn the fourth one on.
    if (c.setting)
      WriteRegistryText(RegistryRoot::CurrentUser, kUserContextSettingsKey, "CCOW", c.setting);
    else
      DeleteRegistryValue(RegistryRoot::CurrentUser, kUserContextSettingsKey, "CCOW");
    TForm1 form(c.arguments);
    EXPECT_EQ(Broker(form)->Contextor() != nullptr, c.takesPart)
        << c.arguments.join(' ').toStdString() << " / " << (c.setting ? c.setting : "-");
  }
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('|').toStdString();
}

TEST_F(UserContextTest, NoContextManagerToJoinIsToldAndTheWindowSignsOnWithCodes) {
  const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  // Cleared as well because D-Bus clients can find a session bus in the runtime folder when the
  // address is unset.
  qunsetenv("XDG_RUNTIME_DIR");
  TForm1 form(ServerArguments() << QStringLiteral("CCOW"));
  qputenv("DBUS_SESSION_BUS_ADDRESS", address);
  // Set again only if it had a value, since qputenv with an empty one would leave the variable
  // defined but empty.
  if (!runtime.isEmpty()) qputenv("XDG_RUNTIME_DIR", runtime);
  EXPECT_EQ(Broker(form)->Contextor(), nullptr);
  ASSERT_EQ(messages_.size(), 1);
  EXPECT_TRUE(messages_[0].contains("cannot take part in the shared user context")) << messages_[0].toStdString();
  EXPECT_TRUE(messages_[0].contains("DBUS_SESSION_BUS_ADDRESS")) << messages_[0].toStdString();
  Connect(form, /*typeCodes=*/true);
  EXPECT_TRUE(Broker(form)->Connected());
  EXPECT_EQ(signOnForms_, 1);
}

}  // namespace
}  // namespace quillet::apptest
