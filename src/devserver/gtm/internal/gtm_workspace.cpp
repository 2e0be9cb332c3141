#include "devserver/gtm/internal/gtm_workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include "devserver/gtm/internal/gtm_child_process.h"

namespace quillet::devserver {
namespace {

constexpr std::chrono::seconds kSetupLimit(60);

// $ZROUTINES separates entries by blanks and groups them with parentheses,
// so paths holding those cannot be named in it.
bool FitsRoutinePath(const QString& path) {
  for (QChar c : path) {
    if (c.isSpace() || c == u'(' || c == u')') return false;
  }
  return true;
}

bool MakeFolder(const QString& path, QString* error) {
  if (QDir().mkpath(path)) return true;
  *error = QStringLiteral("cannot create the folder %1").arg(path);
  return false;
}

// Writes the engine's routines, kept in the program's resources, into `dir`.
bool WriteOwnRoutines(const QString& dir, QString* error) {
  const QDir resources(QStringLiteral(":/gtm"));
  const QStringList names = resources.entryList({QStringLiteral("*.m")}, QDir::Files);
  if (names.isEmpty()) {
    *error = QStringLiteral("the engine's M routines are missing from the program");
    return false;
  }
  for (const QString& name : names) {
    QFile in(resources.filePath(name));
    QFile out(QDir(dir).filePath(name));
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        out.write(in.readAll()) < 0) {
      *error = QStringLiteral("cannot write %1").arg(out.fileName());
      return false;
    }
  }
  return true;
}

}  // namespace

bool GtmWorkspace::IsOwnRoutine(const QString& routine) {
  return routine == QLatin1String("QASSERT") || routine == QLatin1String("QDRIVER");
}

std::unique_ptr<GtmWorkspace> GtmWorkspace::Create(const GtmInstall& install,
                                                   const QString& routinesDir,
                                                   const QString& folder, QString* error) {
  std::unique_ptr<GtmWorkspace> ws(new GtmWorkspace);
  ws->install_ = install;

  const QFileInfo routines(routinesDir);
  if (routinesDir.isEmpty() || !routines.isDir()) {
    *error = QStringLiteral("the routines folder %1 does not exist").arg(routinesDir);
    return nullptr;
  }
  ws->routinesDir_ = routines.absoluteFilePath();

  if (folder.isEmpty()) {
    ws->temp_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/quillet-gtm-XXXXXX"));
    if (!ws->temp_->isValid()) {
      *error = QStringLiteral("cannot create a temporary folder: %1").arg(ws->temp_->errorString());
      return nullptr;
    }
    ws->folder_ = ws->temp_->path();
  } else {
    ws->folder_ = QFileInfo(folder).absoluteFilePath();
  }
  if (!FitsRoutinePath(ws->folder_) || !FitsRoutinePath(install.dist)) {
    *error = QStringLiteral("GT.M cannot use folders whose path holds blanks or parentheses: %1")
                 .arg(FitsRoutinePath(ws->folder_) ? install.dist : ws->folder_);
    return nullptr;
  }

  const QDir dir(ws->folder_);
  const QString own = dir.filePath(QStringLiteral("m"));
  const QString objects = dir.filePath(QStringLiteral("o"));
  const QString link = dir.filePath(QStringLiteral("r"));
  const QString globalDir = dir.filePath(QStringLiteral("quillet.gld"));
  const QString database = dir.filePath(QStringLiteral("quillet.dat"));
  if (!MakeFolder(own, error) || !MakeFolder(objects, error)) return nullptr;
  if (!WriteOwnRoutines(own, error)) return nullptr;
  // The routines folder is reached through a link of ours, so that its own
  // path may hold anything.
  QFile::remove(link);
  if (!QFile::link(ws->routinesDir_, link)) {
    *error = QStringLiteral("cannot link %1 to %2").arg(link, ws->routinesDir_);
    return nullptr;
  }
  // Objects of an earlier run may belong to other sources.
  for (const QString& o : QDir(objects).entryList({QStringLiteral("*.o")}, QDir::Files)) {
    QFile::remove(QDir(objects).filePath(o));
  }

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const QString& key : env.keys()) {
    if (key.startsWith(QLatin1String("gtm"), Qt::CaseInsensitive) ||
        key.startsWith(QLatin1String("ydb"), Qt::CaseInsensitive)) {
      env.remove(key);
    }
  }
  env.insert(QStringLiteral("gtm_dist"), install.dist);
  env.insert(QStringLiteral("gtmgbldir"), globalDir);
  env.insert(QStringLiteral("gtmroutines"),
             QStringLiteral("%1 %2(%3) %4").arg(own, objects, link, install.utilityRoutines()));
  env.insert(QStringLiteral("gtm_chset"), QStringLiteral("M"));
  ws->environment_ = env.toStringList();

  if (QFileInfo::exists(database)) {
    // A database kept from an earlier server that did not end cleanly needs
    // its shared state run down; when it is in use this fails, harmlessly.
    QByteArray output;
    RunToEnd(install.mupip(), {QStringLiteral("rundown"), QStringLiteral("-region"), QStringLiteral("*")},
             ws->environment_, ws->folder_, {}, kSetupLimit, &output);
  } else {
    QFile::remove(globalDir);
    QByteArray output;
    // Room for long keys and values, as test data may need them.
    const QByteArray gde = "change -segment DEFAULT -block_size=4096 -file_name=" +
                           QFile::encodeName(database) +
                           "\nchange -region DEFAULT -key_size=1019 -record_size=1048576\nexit\n";
    if (RunToEnd(install.mumps(), {QStringLiteral("-run"), QStringLiteral("GDE")},
                 ws->environment_, ws->folder_, gde, kSetupLimit, &output) != 0 ||
        !QFileInfo::exists(globalDir)) {
      *error = QStringLiteral("GT.M could not create its global directory %1: %2")
                   .arg(globalDir, QString::fromLocal8Bit(output).trimmed());
      return nullptr;
    }
    if (RunToEnd(install.mupip(), {QStringLiteral("create")}, ws->environment_, ws->folder_, {},
                 kSetupLimit, &output) != 0 ||
        !QFileInfo::exists(database)) {
      *error = QStringLiteral("GT.M could not create its database %1: %2")
                   .arg(database, QString::fromLocal8Bit(output).trimmed());
      return nullptr;
    }
  }
  return ws;
}

}  // namespace quillet::devserver
