#include "cli/internal/connection_defaults.h"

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

}  // namespace quillet::cli
