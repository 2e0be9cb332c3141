#include "devserver/gtm/internal/gtm_workspace.h"

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QProcessEnvironment>

#include <algorithm>
#include <atomic>

#include <QMap>
#include <QRegularExpression>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "devserver/gtm/internal/gtm_child_process.h"
#include "platform/file_replace.h"

namespace quillet::devserver {
namespace {

constexpr std::chrono::seconds kSetupLimit(60);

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
    if (!in.open(QIODevice::ReadOnly)) {
      *error = QStringLiteral("cannot read the engine's routine %1").arg(name);
      return false;
    }
    if (!ReplaceFile(QDir(dir).filePath(name), in.readAll(), error)) return false;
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

// The variables an M process gets from the server's own environment without
// being asked: what a shell a test starts (ZSYSTEM) and dates need.
const char* const kInherited[] = {"PATH", "HOME", "USER", "LOGNAME", "SHELL", "TZ", "TMPDIR"};

// The variable naming the folder of the database copies.
constexpr char kCopyVariable[] = "quillet_gtm_db";
// The regions the tests may not change, for the driver to watch.
constexpr char kReadOnlyVariable[] = "quillet_gtm_readonly";

QStringList ProcessEnvironment(const GtmEngineSettings& settings) {
  const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
  QMap<QString, QString> vars;
  for (const char* name : kInherited) {
    if (own.contains(QLatin1String(name))) vars.insert(QLatin1String(name), own.value(QLatin1String(name)));
  }
  for (const QString& pass : settings.passEnvironment) {
    if (pass.endsWith(u'*')) {
      for (const QString& key : own.keys()) {
        if (key.startsWith(pass.chopped(1)) && !IsEngineVariable(key)) vars.insert(key, own.value(key));
      }
    } else if (own.contains(pass)) {
      vars.insert(pass, own.value(pass));
    }
  }
  for (auto it = settings.environment.cbegin(); it != settings.environment.cend(); ++it) {
    vars.insert(it.key(), it.value());
  }
  QStringList out;
  for (auto it = vars.cbegin(); it != vars.cend(); ++it) out << it.key() + u'=' + it.value();
  return out;
}

QStringList WithVariable(QStringList env, const QString& name, const QString& value) {
  const QString prefix = name + u'=';
  env.erase(std::remove_if(env.begin(), env.end(), [&](const QString& e) { return e.startsWith(prefix); }),
            env.end());
  env << prefix + value;
  return env;
}

// Copies a database file as fast as the file system allows: a clone where
// it shares blocks, else a copy inside the kernel.
bool CopyFile(const QString& from, const QString& to, QString* error) {
  const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
  const int out = in < 0 ? -1
                         : ::open(QFile::encodeName(to).constData(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool ok = in >= 0 && out >= 0;
  if (ok && ::ioctl(out, FICLONE, in) != 0) {
    struct stat st {};
    ok = ::fstat(in, &st) == 0;
    off_t left = ok ? st.st_size : 0;
    while (ok && left > 0) {
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(left), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      left -= n;
    }
  }
  const int saved = errno;
  if (in >= 0) ::close(in);
  if (out >= 0 && ::close(out) != 0) ok = false;
  if (!ok) {
    *error = QStringLiteral("cannot copy the template database %1 to %2: %3")
                 .arg(from, to, QString::fromLocal8Bit(std::strerror(saved)));
  }
  return ok;
}

}  // namespace

QString GtmWorkspace::CopyVariable(const QString& folder) {
  return QString::fromLatin1(kCopyVariable) + u'=' + folder;
}

bool GtmWorkspace::CopyRegions(const QString& from, const QString& to, QString* error) const {
  if (!MakeFolder(to, error)) return false;
  for (const QString& region : copiedRegions_) {
    if (!CopyFile(QDir(from).filePath(region + QStringLiteral(".dat")),
                  QDir(to).filePath(region + QStringLiteral(".dat")), error)) {
      return false;
    }
  }
  return true;
}

bool GtmWorkspace::UseSiteDatabase(const GtmEngineSettings& settings, QString* error) {
  const QString site = QFileInfo(settings.globalDirectory).absoluteFilePath();
  // The regions of the site's global directory and their database files,
  // as GT.M itself reads them.
  QByteArray output;
  const QStringList siteEnv = WithVariable(environment_, QStringLiteral("gtmgbldir"), site);
  if (RunToEnd(install_.mumps(), {QStringLiteral("-run"), QStringLiteral("REGIONS^QDRIVER")}, siteEnv,
               folder_, {}, kSetupLimit, &output) != 0) {
    *error = QStringLiteral("GT.M cannot read the global directory %1: %2")
                 .arg(site, QString::fromLocal8Bit(output).trimmed());
    return false;
  }
  QMap<QString, QString> files;  // region -> database file
  for (const QByteArray& line : output.split('\n')) {
    const qsizetype blank = line.indexOf(' ');
    if (blank > 0) files.insert(QString::fromLatin1(line.left(blank)), QFile::decodeName(line.mid(blank + 1)));
  }
  if (files.isEmpty()) {
    *error = QStringLiteral("the global directory %1 names no region: %2")
                 .arg(site, QString::fromLocal8Bit(output).trimmed());
    return false;
  }
  const QStringList writable = settings.writableRegions.isEmpty() ? files.keys() : settings.writableRegions;
  for (const QString& region : writable) {
    if (!files.contains(region)) {
      *error = QStringLiteral("engine.writableRegions: the global directory %1 has no region %2 (it has %3)")
                   .arg(site, region, files.keys().join(QStringLiteral(", ")));
      return false;
    }
  }
  QStringList readOnly;
  for (const QString& region : files.keys()) {
    if (!writable.contains(region)) readOnly << region;
  }
  if (!readOnly.isEmpty()) environment_ << QString::fromLatin1(kReadOnlyVariable) + u'=' + readOnly.join(u',');

  if (settings.databaseCopy == DatabaseCopy::None) {
    environment_ << QStringLiteral("gtmgbldir=") + site;
    return true;
  }

  // The work folder's global directory: the site's, with the segments of the
  // writable regions moved to the copies (named through a variable, so that
  // every connection's copy is served by the same file).
  const QString gld = QDir(folder_).filePath(QStringLiteral("site.gld"));
  QFile::remove(gld);
  if (!QFile::copy(site, gld)) {
    *error = QStringLiteral("cannot copy the global directory %1 to %2").arg(site, gld);
    return false;
  }
  environment_ << QStringLiteral("gtmgbldir=") + gld;
  QByteArray shown;
  RunToEnd(install_.mumps(), {QStringLiteral("-run"), QStringLiteral("GDE")}, environment_, folder_,
           "show -command\nquit\n", kSetupLimit, &shown);
  static const QRegularExpression kRegionLine(
      QStringLiteral("^ADD -REGION (\\S+) .*-DYNAMIC_SEGMENT=(\\S+)"), QRegularExpression::MultilineOption);
  QMap<QString, QString> segments;
  for (const auto& m : kRegionLine.globalMatch(QString::fromLocal8Bit(shown))) segments.insert(m.captured(1), m.captured(2));
  QByteArray changes;
  for (const QString& region : writable) {
    if (!segments.contains(region)) {
      *error = QStringLiteral("GDE did not show the segment of region %1 in %2: %3")
                   .arg(region, site, QString::fromLocal8Bit(shown).trimmed().right(500));
      return false;
    }
    changes += "change -segment " + segments[region].toLatin1() + " -file_name=$" + kCopyVariable + '/' +
               region.toLatin1() + ".dat\n";
  }
  changes += "exit\n";
  if (RunToEnd(install_.mumps(), {QStringLiteral("-run"), QStringLiteral("GDE")}, environment_, folder_,
               changes, kSetupLimit, &output) != 0) {
    *error = QStringLiteral("GDE could not point %1 at the database copies: %2")
                 .arg(gld, QString::fromLocal8Bit(output).trimmed().right(500));
    return false;
  }

  // The template is read once, at start-up, into a prepared copy whose
  // journaling is off, so no copy writes into the template's journal.
  copiedRegions_ = writable;
  templateCopy_ = QDir(folder_).filePath(QStringLiteral("template"));
  QDir(templateCopy_).removeRecursively();
  if (!MakeFolder(templateCopy_, error)) return false;
  for (const QString& region : writable) {
    if (!QFileInfo(files[region]).isFile()) {
      *error = QStringLiteral("the database file %1 of region %2 does not exist").arg(files[region], region);
      return false;
    }
    if (!CopyFile(files[region], QDir(templateCopy_).filePath(region + QStringLiteral(".dat")), error)) return false;
  }
  const QStringList prepared = WithVariable(environment_, QString::fromLatin1(kCopyVariable), templateCopy_);
  if (RunToEnd(install_.mupip(),
               {QStringLiteral("set"), QStringLiteral("-journal=disable"), QStringLiteral("-region"),
                writable.join(u',')},
               prepared, folder_, {}, kSetupLimit, &output) != 0) {
    *error = QStringLiteral("GT.M could not use the copy of the template database: %1")
                 .arg(QString::fromLocal8Bit(output).trimmed().right(500));
    return false;
  }
  if (settings.databaseCopy == DatabaseCopy::PerServer) {
    environment_ = prepared;
  } else {
    perConnection_ = true;
  }
  return true;
}

bool GtmWorkspace::MakeConnectionCopy(QString* folder, QString* error) const {
  static std::atomic<int> counter{0};
  *folder = QDir(folder_).filePath(QStringLiteral("db-%1").arg(++counter));
  QDir(*folder).removeRecursively();
  if (CopyRegions(templateCopy_, *folder, error)) return true;
  QDir(*folder).removeRecursively();
  return false;
}

void GtmWorkspace::DropConnectionCopy(const QString& folder) const {
  // A killed M process leaves the copy's shared memory behind.
  QByteArray output;
  RunToEnd(install_.mupip(), {QStringLiteral("rundown"), QStringLiteral("-region"), copiedRegions_.join(u',')},
           WithVariable(environment_, QString::fromLatin1(kCopyVariable), folder), folder_, {}, kSetupLimit,
           &output);
  QDir(folder).removeRecursively();
}

GtmWorkspace::~GtmWorkspace() {
  // An M process that was killed (a tag over its time limit, a test that ends
  // its process) leaves the database's shared memory and semaphores behind;
  // once a temporary folder is gone nothing would ever run them down. Every M
  // process has ended by now: each connection's engine stops its process
  // before it lets go of the workspace.
  if (!templateCopy_.isEmpty()) DropConnectionCopy(templateCopy_);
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
  GtmEngineSettings settings;
  settings.routinesDir = routinesDir;
  settings.workFolder = folder;
  return Create(install, settings, error);
}

std::unique_ptr<GtmWorkspace> GtmWorkspace::Create(const GtmInstall& install,
                                                   const GtmEngineSettings& settings, QString* error) {
  const QString& routinesDir = settings.routinesDir;
  const QString& folder = settings.workFolder;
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

  // The application's routines come after the tests' and the engine's own
  // come first, so that no routine of a site can stand in for them.
  ws->routinePath_ = QStringLiteral("%1 %2(%3)").arg(own, objects, link);
  ws->sourceFolders_ = QStringList{ws->routinesDir_};
  if (!settings.routinePath.isEmpty()) {
    ws->routinePath_ += u' ' + RoutinePathText(settings.routinePath);
    for (const RoutinePathEntry& e : settings.routinePath) {
      for (const QString& source : e.sources) {
        if (!ws->sourceFolders_.contains(source) && source != install.dist) ws->sourceFolders_ << source;
      }
    }
  }
  ws->routinePath_ += u' ' + install.utilityRoutines();

  ws->environment_ = ProcessEnvironment(settings);
  ws->environment_ << QStringLiteral("gtm_dist=") + install.dist
                   << QStringLiteral("gtmroutines=") + ws->routinePath_
                   << QStringLiteral("gtm_chset=M")
                   << QString::fromLatin1(kWorkVariable) + u'=' + ws->folder_;
  if (!settings.globalDirectory.isEmpty()) {
    if (!ws->UseSiteDatabase(settings, error)) return nullptr;
    return ws;
  }
  ws->environment_ << QStringLiteral("gtmgbldir=") + globalDir;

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
