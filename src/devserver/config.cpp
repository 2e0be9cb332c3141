/*
 * Turns JSON config text into a ServerConfig, or into one line of error text. LoadConfig reads the
 * file and hands its bytes to ParseConfig, which parses them and passes the root to Read. Read
 * goes through the sections with one reader per section; the readers here take missing values from
 * the defaults in the structs. A ConfigError thrown on the way ends the reading at once and is
 * caught in ParseConfig, so callers see only an empty result and the text.
 */
#include "devserver/config.h"

#include "devserver/config_reader.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>

namespace quillet::devserver {
namespace {

constexpr int kMaxDelayMs = 60000;

// Names an array element for error messages: "faults" and 2 give "faults[2]".
QString Indexed(const QString& place, qsizetype i) { return QStringLiteral("%1[%2]").arg(place).arg(i); }

// Each fallback is the member's own initial value, so an absent key leaves the default from
// ServerSettings standing.
ServerSettings ReadServer(ConfigObject o) {
  ServerSettings s;
  s.name = o.Text("name", s.name);
  s.volume = o.Text("volume", s.volume);
  s.uci = o.Text("uci", s.uci);
  s.domain = o.Text("domain", s.domain);
  s.production = o.Bool("production", s.production);
  s.introText = o.TextList("introText");
  s.greeting = o.TextList("greeting");
  s.idleTimeoutSeconds = o.Int("idleTimeoutSeconds", s.idleTimeoutSeconds, 1, 86400);
  s.tokenLifetimeSeconds = o.Int("tokenLifetimeSeconds", s.tokenLifetimeSeconds, 1, 86400);
  s.verifyHelp = o.Text("verifyHelp", s.verifyHelp);
  s.minVerifyLength = o.Int("minVerifyLength", s.minVerifyLength, 1, 20);
  s.maxSignOnAttempts = o.Int("maxSignOnAttempts", s.maxSignOnAttempts, 1, 1000);
  s.signOnFailuresBeforeDelay =
      o.Int("signOnFailuresBeforeDelay", s.signOnFailuresBeforeDelay, 1, 1'000'000);
  s.signOnMaxDelaySeconds = o.Int("signOnMaxDelaySeconds", s.signOnMaxDelaySeconds, 1, 3600);
  s.signOnFailureMemorySeconds =
      o.Int("signOnFailureMemorySeconds", s.signOnFailureMemorySeconds, 1, 86400);
  s.scrambleTableFile = o.Text("scrambleTableFile");
  s.autoSignOnDuz = o.Text("autoSignOnDuz");
  // Has to follow the last getter: a key asked for later would still count as unknown here and be
  // refused.
  o.Finish();
  return s;
}

ListenerSettings ReadListener(ConfigObject o) {
  ListenerSettings l;
  l.host = o.Text("host", l.host);
  l.port = o.Int("port", l.port, 0, 65535);
  l.callbackOnly = o.Bool("callbackOnly", l.callbackOnly);
  l.handshakeReply = o.Text("handshakeReply", l.handshakeReply);
  l.maxConnections = o.Int("maxConnections", l.maxConnections, 1, 10000);
  // Int works on int while the member is a qsizetype; the default of 4 MiB and the ceiling of 256
  // MiB both fit an int, so the cast loses nothing.
  l.maxMessageBytes = o.Int("maxMessageBytes", static_cast<int>(l.maxMessageBytes), 64,
                            256 * 1024 * 1024);
  l.messageTimeoutSeconds = o.Int("messageTimeoutSeconds", l.messageTimeoutSeconds, 1, 3600);
  l.callbackConnectTimeoutSeconds =
      o.Int("callbackConnectTimeoutSeconds", l.callbackConnectTimeoutSeconds, 1, 120);
  l.handshakeTimeoutSeconds = o.Int("handshakeTimeoutSeconds", l.handshakeTimeoutSeconds, 1, 3600);
  l.signOnTimeoutSeconds = o.Int("signOnTimeoutSeconds", l.signOnTimeoutSeconds, 1, 86400);
  // Fallback and upper limit both come from the values just read, so these three must stay in this
  // order. With maxConnections 10 and neither key given, this becomes 5 and the limit per address
  // 2. The max with 1 keeps the fallback in range when halving 1 gives 0.
  l.maxNotSignedOn = o.Int("maxNotSignedOn", std::max(1, l.maxConnections / 2), 1, l.maxConnections);
  l.maxNotSignedOnPerAddress =
      o.Int("maxNotSignedOnPerAddress", std::max(1, l.maxNotSignedOn / 2), 1, l.maxNotSignedOn);
  o.Finish();
  return l;
}

FaultRule ReadFault(ConfigObject o) {
  FaultRule f;
  f.procedure = o.Text("procedure");
  f.skip = o.Int("skip", 0, 0, 1'000'000'000);
  // The fallback -1 lies outside the range a file may give, so "no limit" is said by leaving the
  // key out.
  f.times = o.Int("times", -1, 1, 1'000'000'000);
  f.delayMs = o.Int("delayMs", 0, 0, kMaxDelayMs);
  f.chunkBytes = o.Int("chunkBytes", 0, 1, 1 << 20);
  f.chunkDelayMs = o.Int("chunkDelayMs", 0, 0, 10000);
  f.u411 = o.Bool("u411", false);
  f.closeMidReply = o.Bool("closeMidReply", false);
  f.mError = o.Text("mError");
  f.securityError = o.Text("securityError");
  f.drop = o.Bool("drop", false);
  // Set only when the key is there, so that an empty list in the file (answer no lines) stays
  // different from no key (answer as usual).
  if (o.Has("replyLines")) f.replyLines = o.TextList("replyLines");
  o.Finish();
  // skip, times and chunkDelayMs do not count as faults: they only shape another one. Coming after
  // Finish, this lets a misspelt fault key be reported by its name first.
  if (!f.delayMs && !f.chunkBytes && !f.u411 && !f.closeMidReply && f.mError.isEmpty() &&
      f.securityError.isEmpty() && !f.drop && !f.replyLines)
    o.Fail({}, QStringLiteral("names no fault to inject"));
  return f;
}

ServerConfig Read(const QJsonValue& root, const QString& path) {
  ServerConfig c;
  c.path = path;
  // Absolute, so it does not depend on the working directory later: "conf/dev.json" loaded in /srv
  // gives "/srv/conf".
  c.dir = QFileInfo(path).absolutePath();
  ConfigObject top(root, {});
  if (top.Has("server")) c.server = ReadServer(ConfigObject(top.Raw("server"), "server"));
  if (top.Has("listener")) c.listener = ReadListener(ConfigObject(top.Raw("listener"), "listener"));
  const QJsonArray users = top.Array("users");
  if (users.isEmpty()) top.Fail("users", QStringLiteral("must list at least one user"));
  c.users = ReadUsers(users);
  if (top.Has("engine")) {
    ConfigObject e(top.Raw("engine"), "engine");
    c.engine = top.Object("engine");
    c.engineKind = e.Text("kind", c.engineKind);
    if (c.engineKind != QLatin1String("scripted") && c.engineKind != QLatin1String("gtm"))
      e.Fail("kind", QStringLiteral("must be \"scripted\" or \"gtm\""));
    const QString delimiter = e.Text("delimiter", QStringLiteral("^"));
    if (delimiter != QLatin1String("^") && delimiter != QLatin1String("~~^~~"))
      e.Fail("delimiter", QStringLiteral("must be \"^\" or \"~~^~~\""));
    // Only two values get past the check above, so whatever is not "^" is the tilde form.
    c.tildeDelimiter = delimiter != QLatin1String("^");
    // The rest of the section is the engine's own, checked by its factory.
  }
  // Checked here and not in ReadServer because it needs the users as well, which are read after
  // the server section.
  if (!c.server.autoSignOnDuz.isEmpty() &&
      std::none_of(c.users.begin(), c.users.end(),
                   [&](const UserConfig& u) { return u.duz == c.server.autoSignOnDuz; }))
    throw ConfigError{QStringLiteral("server.autoSignOnDuz"), QStringLiteral("names no user")};
  const QJsonArray faults = top.Array("faults");
  for (qsizetype i = 0; i < faults.size(); ++i)
    c.faults << ReadFault(ConfigObject(faults[i], Indexed("faults", i)));
  if (top.Has("ccow")) c.ccow = ReadCcow(top.Raw("ccow"));
  if (top.Has("ledgra")) c.ledgra = top.Raw("ledgra");
  top.Finish();
  return c;
}

}  // namespace

std::optional<ServerConfig> ParseConfig(const QByteArray& json, const QString& path,
                                        QString* error) {
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    const QByteArray before = json.left(parseError.offset);
    // Line and column count from 1, the column in bytes. For an offset of 4 in "{", a newline, two
    // spaces and "x", one newline lies before it, so the line is 2; that newline is at 1, so the
    // column is 4 - 2 + 1 = 3. Without a newline lastIndexOf gives -1 and the line starts at 0.
    const int line = before.count('\n') + 1;
    const int column = static_cast<int>(parseError.offset - (before.lastIndexOf('\n') + 1)) + 1;
    if (error)
      *error = QStringLiteral("%1: line %2, column %3: %4")
                   .arg(path)
                   .arg(line)
                   .arg(column)
                   .arg(parseError.errorString());
    return std::nullopt;
  }
  try {
    return Read(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array()), path);
  } catch (const ConfigError& e) {
    if (error) *error = QStringLiteral("%1: %2: %3").arg(path, e.place, e.reason);
    return std::nullopt;
  }
}

std::optional<ServerConfig> LoadConfig(const QString& path, QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    if (error) *error = QStringLiteral("%1: cannot be read: %2").arg(path, file.errorString());
    return std::nullopt;
  }
  return ParseConfig(file.readAll(), path, error);
}

}  // namespace quillet::devserver
