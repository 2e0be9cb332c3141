/*
 * Chooses the demo config to serve and keeps the demo's data file out of the installed folder.
 * Folders are tried in order, the one from the environment first. KeepDemoDataInStateFolder then
 * changes an already filled config in place.
 */
#include "devserver/demo_config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <QJsonObject>

#include "devserver/config.h"
#include "devserver/gtm/gtm_install.h"

namespace quillet::devserver {

QString InstalledDemoConfig(QString* why) {
  QStringList folders;
  if (const QString env = qEnvironmentVariable("QUILLET_DEMO_DIR"); !env.isEmpty()) folders << env;
  folders << QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../share/quillet/demo"))
          << QStringLiteral(QUILLET_DEMO_INSTALL_DIR);
  for (const QString& folder : folders) {
    const QDir dir(folder);
    // A folder counts only if it holds demo.json, even when demo-gtm.json is there.
    if (!dir.exists(QStringLiteral("demo.json"))) continue;
    GtmInstall gtm;
    QString noGtm;
    // The reason in noGtm is not passed on, because failing to find GT.M just selects demo.json.
    if (dir.exists(QStringLiteral("demo-gtm.json")) && FindGtm({}, &gtm, &noGtm))
      return QFileInfo(dir.filePath(QStringLiteral("demo-gtm.json"))).canonicalFilePath();
    return QFileInfo(dir.filePath(QStringLiteral("demo.json"))).canonicalFilePath();
  }
  *why = QStringLiteral("no demo found in %1; install Quillet, or set QUILLET_DEMO_DIR").arg(folders.join(QStringLiteral(", ")));
  return {};
}

QString DemoStateFolder() {
  const QString xdg = qEnvironmentVariable("XDG_STATE_HOME");
  // A relative path is ignored like an unset one, so the result never depends on the working
  // directory.
  if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return QDir(xdg).filePath(QStringLiteral("quillet"));
  return QDir::home().filePath(QStringLiteral(".local/state/quillet"));
}

void KeepDemoDataInStateFolder(ServerConfig& config) {
  if (!config.ledgra || !config.ledgra->isObject()) return;
  QJsonObject section = config.ledgra->toObject();
  const QString dataFile = section.value(QStringLiteral("dataFile")).toString();
  if (dataFile.isEmpty()) return;
  const QString folder = DemoStateFolder();
  if (QDir().mkpath(folder)) QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // Only the file name survives: "data/records.json" becomes "records.json" in the state folder.
  section.insert(QStringLiteral("dataFile"), QDir(folder).filePath(QFileInfo(dataFile).fileName()));
  // toObject gave a copy, so the edited section must be stored back.
  config.ledgra = section;
}

}  // namespace quillet::devserver
