// The broker's part in the shared user context, against a real
// quillet-contextd on a private session bus and quillet-devserver: reading the
// context's token at sign-on, publishing the user after a sign-on with codes,
// the three queries, and what happens when the server or the manager fails.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QThread>

#include "broker/broker_testing.h"
#include "broker/contextor.h"
#include "broker/process_state.h"
#include "broker/rpc_broker.h"
#include "broker/signon.h"
#include "testsupport/devserver_process.h"
#include "testsupport/recording_relay.h"
#include "testsupport/session_bus.h"
#include "wire/params.h"
#include "wire/secret_hash.h"

namespace quillet {
namespace {

using testsupport::BrokerFor;
using testsupport::ContextManagerProcess;
using testsupport::DevServer;
using testsupport::MinimalConfig;
using testsupport::PrivateSessionBus;
using testsupport::ScriptedBrokerUi;

constexpr const char* kLogon = "user.id.logon.tamsellogon";
constexpr const char* kToken = "user.id.logon.tamseltoken";
constexpr const char* kName = "user.id.logon.tamselname";
constexpr const char* kKzid = "user.id.logon.kzid";
constexpr const char* kCoName = "user.co.name";
constexpr const char* kServerItem = "user.id.logon.tamselserver";

// The two vault lines the server hands out, and so the passcode the manager
// knows the broker's label by.
constexpr const char* kVaultName = "QuilletVault";
// ServerConfig hands the two parts out separately, while SetUp gives the manager the hash of both
// joined. If they stop matching, the broker's own join is refused and nothing is published.
constexpr const char* kVaultPassPart = "-7Hq2";

// The manager is given a hash of the passcode, not the passcode itself, so a test can make it
// refuse the broker by passing any other text.
QJsonObject ManagerConfig(const QString& brokerPasscode) {
  return QJsonObject{
      {"passcodes",
       QJsonObject{{"BrokerLoginModule#", HashSecret(brokerPasscode.toUtf8(), kMinHashIterations)}}},
      {"surveyTimeoutMs", 500}};
}

QJsonObject ServerConfig(bool ccow, int tokenLifetimeSeconds = 20) {
  QJsonObject config = MinimalConfig();
  // toArray and toObject return copies, so a change has to be stored back at each level: the user
  // into the array, then the array into the configuration. Leaving out either step would lose the
  // kzid without an error.
  QJsonArray users = config["users"].toArray();
  QJsonObject demo = users[0].toObject();
  demo["kzid"] = "K-1";
  users[0] = demo;
  config["users"] = users;
  QJsonObject server = config["server"].toObject();
  server["tokenLifetimeSeconds"] = tokenLifetimeSeconds;
  config["server"] = server;
  // With ccow false the key is left out altogether, which gives a server without the context
  // procedures.
  if (ccow) config["ccow"] = QJsonObject{{"vaultName", kVaultName}, {"vaultPassPart", kVaultPassPart}};
  return config;
}

class SharedContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProcessState();  // no token of an earlier test
    SetBrokerUi(&ui);
    ASSERT_TRUE(bus.Start());
    ASSERT_TRUE(manager.Start(ManagerConfig(QString(kVaultName) + kVaultPassPart)));
    // The sign-on publisher's label and passcode: it may set and read the
    // user's items as a broker's own control does.
    other.Run("BrokerLoginModule#", QString(kVaultName) + kVaultPassPart, false, QString());
  }
  void TearDown() override { ResetProcessState(); }

  // Sets items of the context as another program of the session would.
  void Publish(const QList<QPair<const char*, QString>>& items) {
    CoContextItemCollection c;
    for (const auto& [name, value] : items) c.Add(CoContextItem(name, value));
    // A change is opened first and the items are handed over as it ends. Any answer but
    // "committed" fails the test, since the checks after it would read an unchanged context.
    other.StartContextChange();
    ASSERT_EQ(other.EndContextChange(true, c), "committed");
  }
  QString InContext(const char* name) {
    const CoContextItemCollection c = other.CurrentContext();
    const CoContextItem* item = c.Present(name);
    // A missing item gives a text of its own, so it cannot be mistaken for an item that is present
    // but empty.
    return item ? item->Value() : QStringLiteral("(absent)");
  }
  // Relies on the manager writing this word once for each change it commits.
  int ChangesCommitted() { return manager.Output().count("committed"); }

  // A server with the context procedures, and a first broker signed on there
  // with codes, which publishes the user; the second broker's control joined
  // as well, its broker not yet made.
  void SignOnFirst(int tokenLifetimeSeconds) {
    ASSERT_TRUE(server.Start(ServerConfig(true, tokenLifetimeSeconds)));
    first.Run("Quillet", QString(), true, "user");
    second.Run("Quillet", QString(), true, "user");
    a = BrokerFor(server.Port());
    a->SetContextor(&first);
    a->SetConnected(true);
    ASSERT_TRUE(a->Connected()) << a->RPCBError();
  }
  void ConnectSecond() {
    b = BrokerFor(server.Port());
    b->SetContextor(&second);
    b->SetConnected(true);
    ASSERT_TRUE(b->Connected()) << b->RPCBError();
  }
  // A further window's broker on the server, in the context through
  // `control`, after it set Connected.
  std::unique_ptr<TRPCBroker> ConnectAnother(TContextorControl& control) {
    control.Run("Quillet", QString(), true, "user");
    auto broker = BrokerFor(server.Port());
    broker->SetContextor(&control);
    broker->SetConnected(true);
    return broker;
  }

  PrivateSessionBus bus;
  ContextManagerProcess manager;
  TContextorControl other;
  ScriptedBrokerUi ui;
  DevServer server;
  TContextorControl first, second;
  // Declared last and so destroyed first: the brokers go before the controls they point to, and
  // the bus, declared first, goes last.
  std::unique_ptr<TRPCBroker> a, b;
};

TEST_F(SharedContextTest, SigningOnWithCodesPublishesTheUserAndTheNextBrokerSignsOnWithItsToken) {
  ASSERT_NO_FATAL_FAILURE(SignOnFirst(20));
  EXPECT_EQ(ui.signOnCalls, 1);
  EXPECT_TRUE(ui.messages.isEmpty());
  // The five items, as the server and the user record give them.
  const QString token = InContext(kToken);
  EXPECT_TRUE(token.startsWith("QTK")) << token;
  EXPECT_EQ(InContext(kLogon), "1^TEST.QUILLET.LOCAL");
  EXPECT_EQ(InContext(kName), "DEMO,USER");
  EXPECT_EQ(InContext(kKzid), "K-1");
  EXPECT_EQ(InContext(kCoName), "DEMO,USER");
  EXPECT_EQ(InContext(kServerItem), QStringLiteral("127.0.0.1:%1").arg(server.Port()));
  EXPECT_EQ(CCOWToken(), token);
  EXPECT_EQ(a->CCOWLogonIDName(), kLogon);
  EXPECT_EQ(a->CCOWLogonIDValue(), "1^TEST.QUILLET.LOCAL");
  EXPECT_EQ(a->CCOWLogonName(), kName);
  EXPECT_EQ(a->CCOWLogonNameValue(), "DEMO,USER");
  EXPECT_EQ(a->CCOWLogonKzid(), kKzid);
  EXPECT_EQ(a->CCOWLogonKzidValue(), "K-1");
  EXPECT_TRUE(a->WasUserDefined());
  EXPECT_FALSE(a->IsUserCleared());
  EXPECT_EQ(a->Contextor(), &first);  // not owned, not replaced
  EXPECT_TRUE(manager.Output().contains("joined as \"BrokerLoginModule#\""));

  ASSERT_NO_FATAL_FAILURE(ConnectSecond());
  EXPECT_EQ(ui.signOnCalls, 1) << "the second broker showed the sign-on window";
  EXPECT_TRUE(ui.messages.isEmpty());
  EXPECT_EQ(b->LogIn().Mode(), lmAppHandle);
  EXPECT_EQ(b->User().Name, "DEMO,USER");
  EXPECT_TRUE(b->WasUserDefined());
  EXPECT_EQ(b->CCOWLogonNameValue(), "DEMO,USER");
  EXPECT_EQ(b->Contextor(), &second);
  // Signed on by the context's token, it publishes nothing.
  EXPECT_EQ(ChangesCommitted(), 1) << manager.Output();
  EXPECT_FALSE(manager.Output().contains(token)) << "the manager logged the token";
}

// Three and four brokers, each with a control of its own: the token the first
// published outlives its one-second life because every broker signed on to
// the server issues fresh ones, until none is signed on there any more.
TEST_F(SharedContextTest, LaterBrokersSignOnWithoutCodesAsLongAsOneIsSignedOnThere) {
  ASSERT_NO_FATAL_FAILURE(SignOnFirst(/*tokenLifetimeSeconds=*/1));
  const QString published = InContext(kToken);
  QThread::msleep(1100);  // the published token's life passes

  ASSERT_NO_FATAL_FAILURE(ConnectSecond());
  EXPECT_EQ(ui.signOnCalls, 1) << "the second broker asked for codes";
  EXPECT_EQ(b->LogIn().Mode(), lmAppHandle);
  EXPECT_NE(CCOWToken(), published) << "a spent token was used instead of a fresh one";
  a->SetConnected(false);  // the first window signs off; the second still issues
  QThread::msleep(1100);

  TContextorControl third;
  auto c = ConnectAnother(third);
  ASSERT_TRUE(c->Connected()) << c->RPCBError();
  EXPECT_EQ(ui.signOnCalls, 1) << "the third broker asked for codes";
  EXPECT_EQ(c->User().Name, "DEMO,USER");

  // Nobody signed on there any more: the next one asks for codes.
  b->SetConnected(false);
  c->SetConnected(false);
  TContextorControl fourth;
  auto d = ConnectAnother(fourth);
  ASSERT_TRUE(d->Connected()) << d->RPCBError();
  EXPECT_EQ(ui.signOnCalls, 2);
  EXPECT_TRUE(ui.messages.isEmpty()) << ui.messages.value(0).second;
  EXPECT_FALSE(manager.Output().contains("QTK")) << "the manager logged a token";
}

// A participant with the passcode that offers tokens for a server, as a
// broker signed on there does, but hands out `token` with `logonId`.
struct FakeIssuer {
  FakeIssuer(const QString& server, const QString& token, const QString& logonId) {
    control.Run("BrokerLoginModule#", QString(kVaultName) + kVaultPassPart, false, QString());
    control.OfferSignOnTokens(server, [=] { return TContextorControl::TSignOnToken{token, logonId}; });
  }
  TContextorControl control;
};

TEST_F(SharedContextTest, ARefusedTokenFallsBackToTheFormAndTheFreshSignOnIsShared) {
  ASSERT_TRUE(server.Start(ServerConfig(true)));
  const QString key = QStringLiteral("127.0.0.1:%1").arg(server.Port());
  FakeIssuer bogus(key, "QTKBOGUS", "1^TEST.QUILLET.LOCAL");
  second.Run("Quillet", QString(), true, "user");
  ASSERT_NO_FATAL_FAILURE(ConnectSecond());
  EXPECT_EQ(ui.signOnCalls, 1) << "no sign-on form after the refused token";
  EXPECT_EQ(b->Contextor(), &second);
  EXPECT_EQ(ChangesCommitted(), 1) << "the sign-on with codes was not published";
  EXPECT_EQ(InContext(kServerItem), key);

  // The next broker gets its token from the one signed on with codes.
  TContextorControl third;
  auto c = ConnectAnother(third);
  ASSERT_TRUE(c->Connected()) << c->RPCBError();
  EXPECT_EQ(ui.signOnCalls, 1);
}

// What server B is sent, read by a relay in front of it: never a token of
// server A's, neither the one in the context (this broker's Contextor may
// read it) nor one issued for B's name by a participant whose server names
// another domain.
TEST_F(SharedContextTest, ABrokerOnAnotherServerNeverSendsTheSharedToken) {
  ASSERT_NO_FATAL_FAILURE(SignOnFirst(20));
  ASSERT_TRUE(InContext(kToken).startsWith("QTK"));
  DevServer serverB;
  ASSERT_TRUE(serverB.Start(ServerConfig(true)));
  testsupport::RecordingRelay relay(serverB.Port());

  auto c = BrokerFor(relay.Port());
  c->SetContextor(&other);
  c->SetConnected(true);
  ASSERT_TRUE(c->Connected()) << c->RPCBError();
  EXPECT_EQ(ui.signOnCalls, 2) << "server B was signed on to without codes";
  EXPECT_FALSE(relay.Sent().contains("QTK")) << "the context's token went to server B";
  EXPECT_TRUE(relay.Sent().contains("QKL AV CODE")) << "the relay saw no sign-on";
  c->SetConnected(false);

  FakeIssuer elsewhere(QStringLiteral("127.0.0.1:%1").arg(relay.Port()), "QTKFORGED",
                       "1^ELSEWHERE.TEST");
  c->SetConnected(true);
  ASSERT_TRUE(c->Connected()) << c->RPCBError();
  EXPECT_EQ(ui.signOnCalls, 3) << "server B was signed on to without codes";
  EXPECT_FALSE(relay.Sent().contains("QTK")) << "a token of another domain went to server B";
}

TEST_F(SharedContextTest, GetCCOWtokenReadsTheTokenAndTheLogonItems) {
  // This broker is never connected, so the port is of no account: GetCCOWtoken reads from the
  // control it is handed.
  auto b = BrokerFor(1);
  EXPECT_EQ(b->GetCCOWtoken(nullptr), QString());
  EXPECT_EQ(b->CCOWLogonIDName(), QString());

  // No token item: the three names are set all the same, the values of the
  // items present are copied.
  Publish({{kName, "NAMED,USER"}});
  EXPECT_EQ(b->GetCCOWtoken(&other), QString());
  EXPECT_EQ(b->CCOWLogonIDName(), kLogon);
  EXPECT_EQ(b->CCOWLogonName(), kName);
  EXPECT_EQ(b->CCOWLogonKzid(), kKzid);
  EXPECT_EQ(b->CCOWLogonNameValue(), "NAMED,USER");
  EXPECT_EQ(b->CCOWLogonIDValue(), QString());
  EXPECT_FALSE(b->WasUserDefined());

  // An item that is present but empty counts as no token, and the user stays undefined.
  Publish({{kToken, QString()}});
  EXPECT_EQ(b->GetCCOWtoken(&other), QString());
  EXPECT_FALSE(b->WasUserDefined()) << "an empty token defined the user";

  Publish({{kToken, "QTK42"}, {kLogon, "9^X"}, {kKzid, "K-9"}});
  EXPECT_EQ(b->GetCCOWtoken(&other), "QTK42");
  EXPECT_TRUE(b->WasUserDefined());
  EXPECT_EQ(b->CCOWLogonIDValue(), "9^X");
  EXPECT_EQ(b->CCOWLogonKzidValue(), "K-9");
}

TEST_F(SharedContextTest, IsUserClearedAsksTheContextorForALogonItem) {
  auto b = BrokerFor(1);
  EXPECT_FALSE(b->IsUserCleared()) << "without a Contextor";
  b->SetContextor(&other);
  // Cleared means that the logon item is missing or empty. Without a Contextor there is nothing to
  // ask, and the answer is false.
  EXPECT_TRUE(b->IsUserCleared()) << "no logon item";
  Publish({{kLogon, QString()}});
  EXPECT_TRUE(b->IsUserCleared()) << "an empty logon item";
  EXPECT_FALSE(b->WasUserDefined());
  Publish({{kLogon, "1^X"}});
  EXPECT_FALSE(b->IsUserCleared());
  // The user now counts as defined although GetCCOWtoken was never called.
  EXPECT_TRUE(b->WasUserDefined());
}

TEST_F(SharedContextTest, IsUserContextPendingComparesTheProposedUserWithTheRecordedOne) {
  auto b = BrokerFor(1);
  TTamselUser user;
  user.Name = "DEMO,USER";
  b->SetUser(user);
  auto proposed = [](const QList<QPair<const char*, QString>>& items) {
    CoContextItemCollection c;
    for (const auto& [name, value] : items) c.Add(CoContextItem(name, value));
    return c;
  };
  // Before any user is defined nothing is pending, whatever is proposed.
  EXPECT_FALSE(b->IsUserContextPending(proposed({{kKzid, "K-other"}})));

  Publish({{kToken, "QTK1"}, {kLogon, "1^X"}, {kName, "DEMO,USER"}, {kKzid, "K-1"}});
  // Reading the token is what defines the user and records the logon values that the cases below
  // are compared with.
  ASSERT_EQ(b->GetCCOWtoken(&other), "QTK1");
  struct Case {
    const char* what;
    CoContextItemCollection items;
    // True when a proposed logon, name, kzid or user.co.name differs from the known one. An item
    // that is not proposed counts as unchanged, and a new token alone does not make another user.
    bool pending;
  } cases[] = {
      {"nothing proposed", proposed({}), false},
      {"only the same user.co.name", proposed({{kCoName, "DEMO,USER"}}), false},
      {"the same user throughout",
       proposed({{kLogon, "1^X"}, {kName, "DEMO,USER"}, {kKzid, "K-1"}, {kCoName, "DEMO,USER"}}),
       false},
      {"another kzid", proposed({{kKzid, "K-2"}}), true},
      {"another logon", proposed({{kLogon, "2^X"}}), true},
      {"another name", proposed({{kName, "OTHER,USER"}}), true},
      {"another user.co.name", proposed({{kCoName, "OTHER,USER"}}), true},
      {"an item of another subject", proposed({{"patient.id.mrn", "123"}}), false},
      {"another token only", proposed({{kToken, "QTK2"}}), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(b->IsUserContextPending(c.items), c.pending) << c.what;
}

TEST_F(SharedContextTest, AServerWithoutTheContextProceduresConnectsAndPublishesNothing) {
  ASSERT_TRUE(server.Start(ServerConfig(false)));
  TContextorControl control;
  control.Run("Quillet", QString(), true, "user");
  // The two modes report a failure by different ways, an exception or the callback, so both are
  // tried to show that the missing procedures surface through neither.
  for (TShowErrorMsgs reporting : {semRaise, semQuiet}) {
    auto b = BrokerFor(server.Port());
    b->SetShowErrorMsgs(reporting);
    int failures = 0;
    if (reporting == semQuiet) b->SetOnRPCBFailure([&](TRPCBroker&) { ++failures; });
    b->SetContextor(&control);
    b->SetConnected(true);
    EXPECT_TRUE(b->Connected()) << b->RPCBError();
    EXPECT_TRUE(b->RPCBError().isEmpty()) << b->RPCBError();
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(ui.messages.isEmpty());
    EXPECT_TRUE(CCOWToken().isEmpty());
    EXPECT_FALSE(b->WasUserDefined());
  }
  EXPECT_EQ(other.CurrentContext().Count(), 0);
  EXPECT_EQ(ChangesCommitted(), 0);
}

TEST_F(SharedContextTest, AManagerFailingWhilePublishingIsShownAndLeavesTheConnectionAlone) {
  manager.Stop();
  ASSERT_TRUE(manager.Start(ManagerConfig("not the vault's passcode")));
  ASSERT_TRUE(server.Start(ServerConfig(true)));
  TContextorControl control;
  control.Run("Quillet", QString(), true, "user");
  auto b = BrokerFor(server.Port());
  b->SetContextor(&control);
  // A caller's call that connects on the way keeps its procedure and
  // parameters through the context step.
  b->SetRemoteProcedure("QKL GET USER INFO");
  b->Param()[0]->SetValue("kept");
  b->SetConnected(true);
  ASSERT_TRUE(b->Connected()) << b->RPCBError();
  ASSERT_EQ(ui.messages.size(), 1);
  EXPECT_EQ(ui.messages[0].first, BrokerMessageKind::ContextorProblem);
  // The words stay, the reason follows them.
  EXPECT_EQ(ui.messages[0].second,
            "Problem with Contextor.Run: The context manager refused the request: wrong passcode "
            "for the application label \"BrokerLoginModule#\"");
  EXPECT_EQ(b->RemoteProcedure(), "QKL GET USER INFO");
  EXPECT_EQ(b->Param()[0]->Value(), "kept");
  EXPECT_FALSE(b->WasUserDefined());
  EXPECT_EQ(b->Contextor(), &control);
  EXPECT_EQ(control.CurrentContext().Count(), 0);
  b->SetRemoteProcedure("QNJ IM HERE");
  EXPECT_NO_THROW(b->Call());
}

TEST_F(SharedContextTest, AManagerGoneBeforeTheSignOnReachesTheCaller) {
  ASSERT_TRUE(server.Start(ServerConfig(true)));
  TContextorControl control;
  control.Run("Quillet", QString(), true, "user");
  auto b = BrokerFor(server.Port());
  b->SetContextor(&control);
  // Stopped only after the control has joined, so the failure comes while the broker reads the
  // context and not in Run.
  manager.Stop();
  EXPECT_THROW(b->SetConnected(true), EContextorError);
  // The exception must not leave a half-open connection: neither connected nor connecting, and the
  // socket back at 0.
  EXPECT_FALSE(b->Connected());
  EXPECT_FALSE(b->Connecting());
  EXPECT_EQ(b->Socket(), 0);
  EXPECT_THROW(b->IsUserCleared(), EContextorError);
  // Without the Contextor the broker connects as usual.
  b->SetContextor(nullptr);
  // The same broker is used again, which shows that the failed attempt left nothing behind that
  // blocks a new one.
  b->SetConnected(true);
  EXPECT_TRUE(b->Connected()) << b->RPCBError();
}

}  // namespace
}  // namespace quillet
