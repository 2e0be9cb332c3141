#include "devserver/gtm/internal/gtm_workspace.h"

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QProcessEnvironment>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The global directory names its database through this variable, which
// every M process of the workspace gets: so one global directory file serves
// every work folder, and GDE (half a second) runs once per GT.M version.
constexpr char kWorkVariable[] = "quillet_gtm_work";

// Room for long keys and values, as test data may need them.
QByteArray GdeCommands() {
  return QByteArray("change -segment DEFAULT -block_size=4096 -file_name=$") + kWorkVariable +
         "/quillet.dat\nchange -region DEFAULT -key_size=1019 -record_size=1048576\nexit\n";
}

// A folder of this user's alone for the prepared global directories.
QString PreparedFolder() {
  const QString dir = QDir::tempPath() + QStringLiteral("/quillet-gtm-%1").arg(::getuid());
  ::mkdir(QFile::encodeName(dir).constData(), 0700);
  struct stat st {};
  if (::lstat(QFile::encodeName(dir).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != ::getuid() || (st.st_mode & 0077) != 0) {
    return QString();
  }
  return dir;
}

// Puts a global directory at `path`: a copy of the prepared one for this GT.M,
// made first when there is none yet.
bool MakeGlobalDirectory(const GtmInstall& install, const QStringList& environment,
                         const QString& path, QString* error) {
  const QByteArray gde = GdeCommands();
  const QString prepared = PreparedFolder();
  const QString name = QString::fromLatin1(
      QCryptographicHash::hash(QFile::encodeName(install.dist) + '\n' + gde, QCryptographicHash::Sha256)
          .toHex()
          .left(24));
  const QString kept = prepared.isEmpty() ? QString() : prepared + u'/' + name + QStringLiteral(".gld");
  QFile::remove(path);
  if (!kept.isEmpty() && QFile::copy(kept, path)) return true;

  // GDE writes the file that gtmgbldir names; make it beside `path`, then
  // keep a copy for the next work folder.
  QByteArray output;
  const QString folder = QFileInfo(path).absolutePath();
  if (RunToEnd(install.mumps(), {QStringLiteral("-run"), QStringLiteral("GDE")}, environment, folder,
               gde, kSetupLimit, &output) != 0 ||
      !QFileInfo::exists(path)) {
    *error = QStringLiteral("GT.M could not create its global directory %1: %2")
                 .arg(path, QString::fromLocal8Bit(output).trimmed());
    return false;
  }
  if (!kept.isEmpty()) {
    // Copied under a name of its own, then renamed: another server starting
    // at the same time sees the whole file or none.
    const QString partial = kept + QStringLiteral(".%1").arg(::getpid());
    if (QFile::copy(path, partial) && ::rename(QFile::encodeName(partial).constData(),
                                               QFile::encodeName(kept).constData()) != 0) {
      QFile::remove(partial);
    }
  }
  return true;
}

}  // namespace

GtmWorkspace::~GtmWorkspace() {
  // An M process that was killed (a tag over its time limit, a test that ends
  // its process) leaves the database's shared memory and semaphores behind;
  // once a temporary folder is gone nothing would ever run them down. Every M
  // process has ended by now: each connection's engine stops its process
  // before it lets go of the workspace.
  if (temp_ && QFileInfo::exists(QDir(folder_).filePath(QStringLiteral("quillet.dat")))) {
    QByteArray output;
    RunToEnd(install_.mupip(), {QStringLiteral("rundown"), QStringLiteral("-region"), QStringLiteral("*")},
             environment_, folder_, {}, kSetupLimit, &output);
  }
  if (lockFd_ >= 0) ::close(lockFd_);
}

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

  // Another server on the same folder would put its own routines behind the
  // folder's link and remove the objects the first one runs.
  if (!MakeFolder(ws->folder_, error)) return nullptr;
  const QByteArray lockPath = QFile::encodeName(QDir(ws->folder_).filePath(QStringLiteral("quillet.lock")));
  ws->lockFd_ = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (ws->lockFd_ < 0 || ::flock(ws->lockFd_, LOCK_EX | LOCK_NB) != 0) {
    *error = errno == EWOULDBLOCK
                 ? QStringLiteral("the work folder %1 is in use by another server").arg(ws->folder_)
                 : QStringLiteral("cannot lock the work folder %1: %2")
                       .arg(ws->folder_, QString::fromLocal8Bit(std::strerror(errno)));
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
  env.insert(QString::fromLatin1(kWorkVariable), ws->folder_);
  ws->environment_ = env.toStringList();

  if (QFileInfo::exists(database)) {
    // A database kept from an earlier server that did not end cleanly needs
    // its shared state run down; when it is in use this fails, harmlessly.
    QByteArray output;
    RunToEnd(install.mupip(), {QStringLiteral("rundown"), QStringLiteral("-region"), QStringLiteral("*")},
             ws->environment_, ws->folder_, {}, kSetupLimit, &output);
  } else {
    if (!MakeGlobalDirectory(install, ws->environment_, globalDir, error)) return nullptr;
    QByteArray output;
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
