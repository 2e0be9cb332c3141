// The sign-on package and the broker's own procedures, through the real
// transport against a devserver on a free loopback port.

#include "devserver/devserver_client_testing.h"
#include "testsupport/devserver_process.h"

#include <QJsonArray>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

namespace quillet::devserver::testing {
namespace {

using quillet::testsupport::DevServer;
using quillet::testsupport::ConfigUser;
using quillet::testsupport::MinimalConfig;

// The minimal config plus: a user with three divisions, one whose verify code
// has expired, one who is refused, and the CCOW procedures.
QJsonObject SignOnConfig() {
  // toArray and toObject return copies, so the changed users and server objects have to be stored
  // back into config; otherwise the server would start with the minimal ones.
  QJsonObject config = MinimalConfig();
  QJsonArray users = config["users"].toArray();
  QJsonObject multi = ConfigUser("2", "MULTI,USER", "MULTI", "MULTI1!");
  // The default is the second entry, so a server that simply took the first would show 500 instead
  // of 501 in DivisionsAndUserInfo.
  multi["divisions"] = QJsonArray{QJsonObject{{"ien", "1"}, {"name", "NORTH"}, {"id", "500"}},
                                  QJsonObject{{"ien", "2"}, {"name", "SOUTH"}, {"id", "501"}, {"default", true}},
                                  QJsonObject{{"ien", "3"}, {"name", "EAST"}, {"id", "502"}}};
  multi["greeting"] = QJsonArray{"Good day, MULTI", "You last signed on never."};
  QJsonObject expired = ConfigUser("3", "OLD,USER", "OLDAC", "OLDVC1!");
  expired["verifyExpired"] = true;
  QJsonObject refused = ConfigUser("4", "GONE,USER", "GONE", "GONE1!");
  refused["refused"] = "This account is disabled.";
  users << multi << expired << refused;
  config["users"] = users;
  QJsonObject server = config["server"].toObject();
  // Tests depend on both numbers: SetupIntroAndBrokerInfo expects 240 back, and
  // TooManyFailedAttemptsCloseTheConnection expects the third wrong code to be the last one
  // answered.
  server["idleTimeoutSeconds"] = 240;
  server["maxSignOnAttempts"] = 3;
  config["server"] = server;
  config["ccow"] = QJsonObject{{"vaultName", "VAULTA"}, {"vaultPassPart", "PARTB"}};
  return config;
}

// One server process serves the tests of this suite, while client_ is new for each test because
// googletest builds a new fixture object every time. Changes inside the server outlast the test
// that made them, such as the verify code replaced in
// ExpiredVerifyCodeIsChangedBeforeTheSessionOpens.
class SignOnTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new DevServer;
    // A failed start ends only this function, since ASSERT returns from it, and leaves server_
    // set. SetUp therefore checks Running as well as the pointer, and its own failed assertion
    // keeps the test body from running.
    ASSERT_TRUE(server_->Start(SignOnConfig()));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server_ && server_->Running());
    client_.Connect(server_->Port());
  }
  std::string Log() const { return server_->Output().toStdString(); }

  static DevServer* server_;
  TestClient client_;
};
DevServer* SignOnTest::server_ = nullptr;

TEST_F(SignOnTest, SetupIntroAndBrokerInfo) {
  EXPECT_EQ(client_.Lines("QKL SIGNON SETUP", {Encrypt("S-1-22-1-1000")}),
            (QStringList{"QUILLET-TEST", "TST", "QVT", QString::number(server_->Port()), "0", "0",
                         "TEST.QUILLET.LOCAL", "0"}));
  EXPECT_EQ(client_.Lines("QKL INTRO MSG"), QStringList{"Quillet test server"});
  EXPECT_EQ(client_.Lines("QNJ GET BROKER INFO"), QStringList{"240"});
  EXPECT_EQ(client_.Call("QNJ IM HERE"), "1");
  EXPECT_FALSE(client_.Lines("QKL AV HELP").value(0).isEmpty());
}

// Before sign-on only the sign-on package and the broker's own procedures run.
TEST_F(SignOnTest, RefusesOtherProceduresBeforeSignOn) {
  for (const char* name : {"utQUILLET-TEST LOAD", "QKL GET TOKEN", "QPL LISTER", "NO SUCH RPC"}) {
    EXPECT_EQ(client_.Call(name, {"ZZUTDEMO"}), "") << name;
    EXPECT_FALSE(client_.security.isEmpty()) << name;
  }
  // This procedure answers even before sign-on, and the single line "0" means that nobody is
  // signed on. Later tests use it to tell whether a session is open.
  EXPECT_EQ(client_.Lines("QKL GET USER INFO"), QStringList{"0"});
  EXPECT_EQ(client_.CreateContext("QVQUILLET"), "");
  EXPECT_TRUE(client_.security.contains("does not have access to option")) << client_.security.toStdString();
  // Resetting the context is always allowed.
  EXPECT_EQ(client_.CreateContext(""), "1");
  EXPECT_TRUE(client_.security.isEmpty());
}

TEST_F(SignOnTest, AccessAndVerifyReplies) {
  const struct {
    const char* what;
    QString param;
    QStringList expected;  // lines 0 to 3
  } cases[] = {
      {"scrambled codes", Encrypt("DEMO;DEMO1!"), {"1", "0", "0", ""}},
      {"codes in lower case", Encrypt("demo;demo1!"), {"1", "0", "0", ""}},
      {"plain codes through a tunnel", "~4^DEMO;DEMO1!", {"1", "0", "0", ""}},
      {"wrong verify code", Encrypt("DEMO;WRONG1!"), {"0", "0", "0", "Not a valid ACCESS CODE/VERIFY CODE pair."}},
      {"unscrambled codes", "DEMO;DEMO1!", {"0", "0", "0", "Not a valid ACCESS CODE/VERIFY CODE pair."}},
      {"refused user", Encrypt("GONE;GONE1!"), {"0", "1", "0", "This account is disabled."}},
      {"expired verify code", Encrypt("OLDAC;OLDVC1!"),
       {"0", "0", "1", "VERIFY CODE must be changed before continued use."}},
  };
  for (const auto& c : cases) {
    TestClient client;
    client.Connect(server_->Port());
    const QStringList lines = client.Lines("QKL AV CODE", {c.param});
    EXPECT_EQ(lines.mid(0, 4), c.expected) << c.what;
    EXPECT_EQ(lines.value(5), "0") << c.what;  // no greeting in the minimal config
  }
  // Greeting lines follow their count.
  const QStringList multi = client_.SignOn("MULTI", "MULTI1!");
  EXPECT_EQ(multi.value(0), "2");
  EXPECT_EQ(multi.mid(5), (QStringList{"2", "Good day, MULTI", "You last signed on never."}));
  // The log never holds a code.
  EXPECT_EQ(server_->Output().indexOf("DEMO1!", 0, Qt::CaseInsensitive), -1) << Log();
  EXPECT_EQ(server_->Output().indexOf("MULTI1!", 0, Qt::CaseInsensitive), -1) << Log();
}

TEST_F(SignOnTest, ExpiredVerifyCodeIsChangedBeforeTheSessionOpens) {
  ASSERT_EQ(client_.SignOn("OLDAC", "OLDVC1!").value(2), "1");
  EXPECT_EQ(client_.Lines("QKL GET USER INFO"), QStringList{"0"});  // not signed on yet
  auto cvc = [&](const QString& oldCode, const QString& newCode, const QString& confirm) {
    return client_.Lines("QKL CVC", {Encrypt(oldCode) + '^' + Encrypt(newCode) + '^' + Encrypt(confirm)});
  };
  // A refused change answers "1", with the reason on the next line. In the last three refusals the
  // confirmation matches, so it is the new code itself that is turned down. Five refusals in a row
  // leave the connection usable, unlike three failed sign-ons.
  EXPECT_EQ(cvc("WRONG1!", "NEWCODE2!", "NEWCODE2!").value(0), "1");
  EXPECT_EQ(cvc("OLDVC1!", "NEWCODE2!", "OTHER2!!").value(1), "The confirmation code does not match.");
  EXPECT_EQ(cvc("OLDVC1!", "SHORT1", "SHORT1").value(0), "1");
  EXPECT_EQ(cvc("OLDVC1!", "LETTERSONLY", "LETTERSONLY").value(0), "1");
  EXPECT_EQ(cvc("OLDVC1!", "OLDVC1!", "OLDVC1!").value(0), "1");
  // Success is the single line "0", and it opens the session on this same connection: the user
  // info that was "0" above now names the user without another sign-on.
  EXPECT_EQ(cvc("OLDVC1!", "NEWCODE2!", "NEWCODE2!"), QStringList{"0"});
  EXPECT_EQ(client_.Lines("QKL GET USER INFO").value(1), "OLD,USER");

  // The new code signs on from now on, the old one no longer.
  TestClient again;
  again.Connect(server_->Port());
  EXPECT_EQ(again.SignOn("OLDAC", "OLDVC1!").value(0), "0");
  EXPECT_EQ(again.SignOn("OLDAC", "newcode2!").value(0), "3");
  EXPECT_EQ(server_->Output().indexOf("NEWCODE2!", 0, Qt::CaseInsensitive), -1) << Log();
}

TEST_F(SignOnTest, DivisionsAndUserInfo) {
  ASSERT_EQ(client_.SignOn().value(0), "1");
  EXPECT_EQ(client_.Lines("QKL DIVISION GET"), QStringList{"0"});  // a single division
  EXPECT_EQ(client_.Lines("QKL GET USER INFO"),
            (QStringList{"1", "DEMO,USER", "Demo User", "500", "", "", "", "300", ""}));

  TestClient multi;
  multi.Connect(server_->Port());
  ASSERT_EQ(multi.SignOn("MULTI", "MULTI1!").value(0), "2");
  // After the count comes one line per division: number, name, id and a flag that is 1 for the
  // default. Below, 502 is matched by id and "north" by name in any case, while the unknown 999
  // answers "0".
  EXPECT_EQ(multi.Lines("QKL DIVISION GET"),
            (QStringList{"3", "1^NORTH^500^0", "2^SOUTH^501^1", "3^EAST^502^0"}));
  EXPECT_EQ(multi.Lines("QKL GET USER INFO").value(3), "501");  // the default
  EXPECT_EQ(multi.Lines("QKL DIVISION SET", {"999"}), QStringList{"0"});
  EXPECT_EQ(multi.Lines("QKL DIVISION SET", {"502"}), QStringList{"1"});
  EXPECT_EQ(multi.Lines("QKL GET USER INFO").value(3), "502");
  EXPECT_EQ(multi.Lines("QKL DIVISION SET", {"north"}), QStringList{"1"});
  EXPECT_EQ(multi.Lines("QKL GET USER INFO").value(3), "500");
}

TEST_F(SignOnTest, ContextIsGrantedOnlyForOptionsTheUserHolds) {
  ASSERT_EQ(client_.SignOn().value(0), "1");
  EXPECT_EQ(client_.CreateContext("QV OTHER OPTION"), "");
  EXPECT_TRUE(client_.security.contains("does not have access to option QV OTHER OPTION"))
      << client_.security.toStdString();
  EXPECT_EQ(client_.Call("utQUILLET-TEST LOAD", {"ZZUTDEMO"}), "");
  EXPECT_FALSE(client_.security.isEmpty());

  EXPECT_EQ(client_.CreateContext("QVQUILLET"), "1");
  EXPECT_EQ(client_.Lines("utQUILLET-TEST LOAD", {"ZZUTDEMO"}).value(0), "ZZUTDEMO^^Demo tests");
  // The empty option resets the context, and the test procedures stop working.
  EXPECT_EQ(client_.CreateContext(""), "1");
  EXPECT_EQ(client_.Call("utQUILLET-TEST LOAD", {"ZZUTDEMO"}), "");
  // A context name that is not scrambled is refused, not taken as a name.
  EXPECT_EQ(client_.Call("QNJ CREATE CONTEXT", {"QVQUILLET"}), "");
  EXPECT_FALSE(client_.security.isEmpty());
}

TEST_F(SignOnTest, TokensSignOnOnceAndOnlyWhileTheyLive) {
  ASSERT_EQ(client_.SignOn().value(0), "1");
  const QString token = client_.Lines("QKL GET TOKEN").value(0);
  ASSERT_FALSE(token.isEmpty());
  TestClient other;
  other.Connect(server_->Port());
  EXPECT_EQ(other.Lines("QKL AV CODE", {token}).value(0), "1");
  TestClient third;
  third.Connect(server_->Port());
  EXPECT_EQ(third.Lines("QKL AV CODE", {token}).value(0), "0");  // single use

  // The CCOW token is single-use too: replayed, it is refused. The vault
  // answer is the two configured parts.
  const QStringList ccow = client_.Lines("QKL GET CCOW TOKEN");
  ASSERT_EQ(ccow.size(), 2);
  EXPECT_EQ(ccow[1], "1^TEST.QUILLET.LOCAL");
  // This connection was just refused for the used token, so the check also shows that one failed
  // attempt does not bar it from a later good one.
  EXPECT_EQ(third.Lines("QKL AV CODE", {ccow[0]}).value(0), "1");
  TestClient replay;
  replay.Connect(server_->Port());
  EXPECT_EQ(replay.Lines("QKL AV CODE", {ccow[0]}).value(0), "0");
  EXPECT_EQ(client_.Lines("QKL CCOW VAULT PARAM"), (QStringList{"VAULTA", "PARTB"}));
  EXPECT_EQ(server_->Output().indexOf(token), -1) << Log();
  EXPECT_EQ(server_->Output().indexOf(ccow[0]), -1) << Log();
}

TEST_F(SignOnTest, TooManyFailedAttemptsCloseTheConnection) {
  EXPECT_EQ(client_.SignOn("DEMO", "BAD1!").value(1), "0");
  EXPECT_EQ(client_.SignOn("DEMO", "BAD2!").value(1), "0");
  const QStringList third = client_.SignOn("DEMO", "BAD3!");
  EXPECT_EQ(third.value(1), "1");  // refused outright, with the reason
  EXPECT_FALSE(third.value(3).isEmpty());
  try {
    // The codes are right this time, so the exception comes from the closed connection and not
    // from another wrong pair.
    client_.SignOn();
    ADD_FAILURE() << "the connection stayed open";
  } catch (const EBrokerError& e) {
    EXPECT_EQ(e.Action, "connection lost");
  }
}

// New connections do not reset the count of wrong codes: past the allowance
// every attempt from the address waits, and the log says so.
TEST(DevServerSignOn, GuessingOverManyConnectionsIsSlowedDown) {
  QJsonObject config = MinimalConfig();
  // This replaces the whole server section, unlike SignOnConfig, which adds to it. The test needs
  // its own server because failures are counted per address, and the other tests connect from the
  // same one.
  config["server"] = QJsonObject{{"signOnFailuresBeforeDelay", 2}, {"signOnMaxDelaySeconds", 1}};
  DevServer server;
  ASSERT_TRUE(server.Start(config));
  for (const char* guess : {"GUESS1!", "GUESS2!"}) {
    TestClient c;
    c.Connect(server.Port());
    EXPECT_EQ(c.SignOn("DEMO", guess).value(0), "0");
  }
  // The second guess came when only one failure was counted, below the allowance of 2, so nothing
  // has been delayed or logged yet.
  EXPECT_FALSE(server.Output().contains("failed sign-on attempts from")) << server.Output().toStdString();
  TestClient third;
  third.Connect(server.Port());
  QElapsedTimer waited;
  waited.start();
  EXPECT_EQ(third.SignOn("DEMO", "GUESS3!").value(0), "0");
  EXPECT_GE(waited.elapsed(), 900);
  // The counts are those from before this attempt, 2 and not 3, because the wait is settled before
  // the codes are checked.
  EXPECT_TRUE(server.Output().contains("2 failed sign-on attempts from 127.0.0.1, 2 with this access code; "
                                       "answering after 1 s")) << server.Output().toStdString();
  // The right codes still sign on, after the same wait.
  TestClient right;
  right.Connect(server.Port());
  EXPECT_EQ(right.SignOn().value(0), "1");
}

TEST(DevServerSignOn, WithoutCcowSectionTheCcowProceduresDoNotExist) {
  DevServer server;
  ASSERT_TRUE(server.Start(MinimalConfig()));
  TestClient c;
  c.Connect(server.Port());
  // Signing on first rules out the refusal that other procedures get before sign-on, so the
  // message can only be about the procedure itself.
  ASSERT_EQ(c.SignOn().value(0), "1");
  EXPECT_EQ(c.Call("QKL GET CCOW TOKEN"), "");
  EXPECT_TRUE(c.security.contains("doesn't exist")) << c.security.toStdString();
}

TEST(DevServerSignOn, AutoSignOnAnswersAlreadySignedOn) {
  QJsonObject config = MinimalConfig();
  config["server"] = QJsonObject{{"autoSignOnDuz", "1"}};
  DevServer server;
  ASSERT_TRUE(server.Start(config));
  TestClient c;
  c.Connect(server.Port());
  // No codes are sent on this connection: the user comes from autoSignOnDuz, and a context is
  // granted straight away.
  EXPECT_EQ(c.Lines("QKL SIGNON SETUP").value(5), "1");
  EXPECT_EQ(c.Lines("QKL GET USER INFO").value(1), "DEMO,USER");
  EXPECT_EQ(c.CreateContext("QVQUILLET"), "1");
}

TEST(DevServerSignOn, IdleConnectionsAreClosed) {
  QJsonObject config = MinimalConfig();
  config["server"] = QJsonObject{{"idleTimeoutSeconds", 1}};
  DevServer server;
  ASSERT_TRUE(server.Start(config));
  TestClient c;
  c.Connect(server.Port());
  EXPECT_EQ(c.Lines("QNJ GET BROKER INFO"), QStringList{"1"});
  // The sleep is well past the 1 s limit, which gives the server time to notice the idle
  // connection and close it before the next call.
  QThread::msleep(2500);
  try {
    c.Call("QNJ IM HERE");
    ADD_FAILURE() << "an idle connection stayed open";
  } catch (const EBrokerError& e) {
    EXPECT_TRUE(e.Action == "connection lost" || e.Code == 10054) << e.message().toStdString();
  }
  EXPECT_TRUE(server.Output().contains("idle for 1 s")) << server.Output().toStdString();
}

}  // namespace
}  // namespace quillet::devserver::testing
