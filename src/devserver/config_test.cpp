/*
 * Feeds JSON built in memory to ParseConfig and checks the settings or the error text that comes
 * back. The helpers derive each broken config from MinimalConfig by changing one thing, so the
 * expected message can come only from that change. Most checks go through ParseConfig with an
 * invented file name; LoadConfig is used just for a path that cannot be read.
 */
#include "devserver/config.h"

#include "testsupport/devserver_process.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace quillet::devserver {
namespace {

using quillet::testsupport::MinimalConfig;

QByteArray Json(const QJsonObject& o) { return QJsonDocument(o).toJson(); }

QJsonObject FirstUser(const QJsonObject& config) { return config["users"].toArray()[0].toObject(); }

// Takes the config by value, so the caller's object stays as it was. The array has to be copied
// out, changed and put back, because toArray returns a copy; user 0 must already exist.
QJsonObject WithUser(QJsonObject config, const QJsonObject& user) {
  QJsonArray users = config["users"].toArray();
  users[0] = user;
  config["users"] = users;
  return config;
}

TEST(Config, ReadsTheMinimalConfigWithDefaults) {
  QString error;
  const auto c = ParseConfig(Json(MinimalConfig()), "min.json", &error);
  // ASSERT stops the test here, since the lines below dereference c and then index users[0].
  ASSERT_TRUE(c) << error.toStdString();
  ASSERT_EQ(c->users.size(), 1);
  EXPECT_EQ(c->users[0].duz, "1");
  EXPECT_EQ(c->users[0].divisions.value(0).id, "500");
  EXPECT_EQ(c->users[0].options, QStringList{"QVQUILLET"});
  EXPECT_EQ(c->listener.host, "127.0.0.1");
  EXPECT_EQ(c->server.idleTimeoutSeconds, 180);
  EXPECT_FALSE(c->tildeDelimiter);
  EXPECT_FALSE(c->ledgra.has_value());
}

// A broken config names the file, the place and the reason.
TEST(Config, RefusesBrokenConfigsWithPlaceAndReason) {
  const QJsonObject base = MinimalConfig();
  QJsonObject user = FirstUser(base);
  // Both helpers copy before they set the key, so no case sees the change made for another.
  auto userWith = [&](const char* key, const QJsonValue& v) {
    QJsonObject u = user;
    u[key] = v;
    return WithUser(base, u);
  };
  auto with = [&](const char* key, const QJsonValue& v) {
    QJsonObject c = base;
    c[key] = v;
    return c;
  };
  QJsonObject noUsers = base;
  noUsers["users"] = QJsonArray{};
  QJsonObject twoUsers = base;
  twoUsers["users"] = QJsonArray{user, user};
  QJsonObject plainCode = user;
  plainCode.remove("accessHash");
  plainCode["accessCode"] = "DEMO";

  // The expected text is searched for inside the error, so a case may leave out the file name or
  // the end of the message. In twoUsers the same user appears twice, and the second one, users[1],
  // is blamed for the repeated duz. The plainCode case shows that an accessCode does not stand in
  // for the missing accessHash.
  const struct {
    QJsonObject config;
    const char* expected;
  } cases[] = {
      {noUsers, "min.json: users: must list at least one user"},
      {twoUsers, "min.json: users[1].duz: is used by another user"},
      {WithUser(base, plainCode), "min.json: users[0].accessHash: is required"},
      {userWith("verifyHash", "DEMO1!"), "users[0].verifyHash: is not a code hash"},
      {userWith("verifyHash", "pbkdf2-sha256$10$00112233445566778899$00"), "iteration count"},
      {userWith("duz", "0"), "users[0].duz: must be a positive whole number"},
      {userWith("divisions", QJsonArray{QJsonObject{{"name", "A"}}}), "users[0].divisions[0].id: is required"},
      {userWith("divisions", QJsonArray{QJsonObject{{"name", "A"}, {"id", "1"}, {"default", true}},
                                        QJsonObject{{"name", "B"}, {"id", "2"}, {"default", true}}}),
       "only one division can be the default"},
      {userWith("options", "QVQUILLET"), "users[0].options: must be a list of texts"},
      {with("listener", QJsonObject{{"port", 70000}}), "listener.port: must be between 0 and 65535"},
      {with("listener", QJsonObject{{"callbackOnly", "yes"}}), "listener.callbackOnly: must be true or false"},
      {with("server", QJsonObject{{"idleTimout", 5}}), "server.idleTimout: is not a known setting"},
      {with("faults", QJsonArray{QJsonObject{{"procedure", "X"}}}), "faults[0]: names no fault to inject"},
      {with("faults", QJsonArray{QJsonObject{{"delayMs", 600000}}}), "faults[0].delayMs: must be between"},
      {with("engine", QJsonObject{{"kind", "cache"}}), "engine.kind: must be \"scripted\" or \"gtm\""},
      {with("engine", QJsonObject{{"delimiter", "|"}}), "engine.delimiter"},
      {with("colour", "red"), "min.json: colour: is not a known setting"},
  };
  for (const auto& c : cases) {
    QString error;
    // The expected text is printed here too, as it is the only label that tells which case was
    // wrongly accepted.
    EXPECT_FALSE(ParseConfig(Json(c.config), "min.json", &error)) << c.expected;
    EXPECT_TRUE(error.contains(QString::fromUtf8(c.expected)))
        << "expected: " << c.expected << "\n got: " << error.toStdString();
  }
}

TEST(Config, ReportsJsonSyntaxErrorsByLineAndColumn) {
  QString error;
  EXPECT_FALSE(ParseConfig("{\n  \"users\": [\n    }\n", "bad.json", &error));
  EXPECT_TRUE(error.startsWith("bad.json: line 3, column")) << error.toStdString();
  // The same error string is used again, so the check below also shows that the new message
  // replaces the old one.
  EXPECT_FALSE(LoadConfig("/nonexistent/devserver.json", &error));
  EXPECT_TRUE(error.startsWith("/nonexistent/devserver.json: cannot be read")) << error.toStdString();
}

}  // namespace
}  // namespace quillet::devserver
