/*
 * Works out which server or servers a run connects to, filling gaps in the options and leaving a
 * server or port already there alone. Server and port are filled independently, so the host may
 * come from one source and the port from another. Failure comes back as a message, and the options
 * may be half filled by then. AllServers relies on a successful fill, because it lends the first
 * server's port to further servers that have none.
 */
#include "cli/internal/connection_defaults.h"

#include <QRegularExpression>

#include "platform/settings_store.h"
#include "serverlist/server_list.h"

namespace quillet::cli {

namespace {

struct Source {
  QString what;  // for messages
  QString server;
  QString port;
};

}  // namespace

QString FillConnectionDefaults(ConnectionOptions& o) {
  if (const QString several = qEnvironmentVariable("QUILLET_SERVERS").trimmed(); o.server.isEmpty() && !several.isEmpty()) {
    for (const QString& entry : several.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts)) {
      const std::optional<ServerAddress> a = ReadServerAddress(entry);
      if (!a) return QStringLiteral("QUILLET_SERVERS holds '%1', which is not HOST or HOST:PORT").arg(entry);
      if (o.server.isEmpty()) {
        o.server = a->host;
        // A port already in the options beats the first entry's own: with 9000 given,
        // "a:9100,b:9200" yields a on 9000 and b on 9200.
        if (a->port && o.port == 0) o.port = a->port;
      } else {
        o.moreServers.append(*a);
      }
    }
  }
  if (!o.server.isEmpty() && o.port != 0) return {};
  const std::shared_ptr<const SettingsDocument> user = ReadSettings(RegistryRoot::CurrentUser);
  const QStringList pairs = MergedServerPairs();
  const QString entry = pairs.isEmpty() ? DefaultServerEntry() : pairs.first();
  const Source sources[] = {
      {QStringLiteral("QUILLET_SERVER / QUILLET_PORT"), qEnvironmentVariable("QUILLET_SERVER"),
       qEnvironmentVariable("QUILLET_PORT")},
      {QStringLiteral("the [cli] section of ") + SettingsFilePath(RegistryRoot::CurrentUser),
       user->Value(kCliSettingsKey, QStringLiteral("server")).value_or(QString()),
       user->Value(kCliSettingsKey, QStringLiteral("port")).value_or(QString())},
      {QStringLiteral("the server list's entry ") + entry, EntryHost(entry), EntryPort(entry)},
  };
  for (const Source& s : sources) {
    if (o.server.isEmpty() && !s.server.trimmed().isEmpty()) o.server = s.server.trimmed();
    // A malformed port is an error only while the port is still missing; once one is found, later
    // sources are not checked.
    if (o.port == 0 && !s.port.trimmed().isEmpty()) {
      bool ok = false;
      const int port = s.port.trimmed().toInt(&ok, 10);
      if (!ok || port < 1 || port > 65535)
        return QStringLiteral("the port '%1' from %2 is not a number from 1 to 65535").arg(s.port, s.what);
      o.port = port;
    }
  }
  if (o.server.isEmpty() || o.port == 0) return QStringLiteral("no server to connect to: give --server and --port");
  return {};
}

QVector<ServerAddress> AllServers(const ConnectionOptions& o) {
  QVector<ServerAddress> all{{o.server, o.port}};
  for (ServerAddress a : o.moreServers) {
    // From "a:9100,b", b was stored with port 0 and gets 9100 here, in a copy.
    if (a.port == 0) a.port = o.port;
    all << a;
  }
  return all;
}

}  // namespace quillet::cli
