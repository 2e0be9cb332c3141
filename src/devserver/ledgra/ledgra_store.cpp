/*
 * Opens a Ledgra store from its config section and keeps a configured data file locked for as long
 * as the store lives. Opening parses the section first, so the seed entries are in place, then
 * takes the lock, then lets the data file's entries replace seeds. A failed step ends the opening
 * with an empty result and its reason in the error text. The routine lookup and the snapshot read
 * the data under a shared lock, so they can run side by side.
 */
#include "devserver/ledgra/ledgra_store.h"

#include "devserver/ledgra/ledgra_config.h"
#include "devserver/ledgra/internal/ledgra_store_impl.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet::devserver {

namespace {

QString ErrnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Takes the data file's lock, held until the store ends. A folder where no
// lock file can be made is no refusal: nothing can be filed there either, and
// each filing says so.
bool LockDataFile(const QString& dataFile, int* fd, QString* error) {
  // The lock sits on a file of its own because a filing renames a new data file into place: a lock
  // on the data file itself would stay with the replaced one.
  const QString lock = dataFile + QStringLiteral(".lock");
  *fd = ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (*fd < 0) return true;
  // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of stalling the
  // start.
  if (::flock(*fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (error) {
    *error = errno == EWOULDBLOCK
                 ? QStringLiteral("%1 is in use by another server (it holds %2)").arg(dataFile, lock)
                 : QStringLiteral("%1: cannot lock %2: %3").arg(dataFile, lock, ErrnoText(errno));
  }
  return false;
}

// Reads the data file into `data`; a missing file leaves the seed entries.
bool LoadDataFile(const QString& path, LedgraData* data, QString* error) {
  // stat follows symbolic links, so a link to a device is judged by the device and not by the
  // link.
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
    if (errno == ENOENT) return true;
    if (error) *error = path + QStringLiteral(": ") + ErrnoText(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    // A FIFO would hang the start, a device would never end.
    if (error) *error = path + QStringLiteral(": not a regular file; the data file must be a plain file");
    return false;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    if (error) *error = path + QStringLiteral(": ") + file.errorString();
    return false;
  }
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
  // Catches both text that does not parse, where the document is null and the parser's message is
  // used, and valid JSON whose top level is an array.
  if (!doc.isObject()) {
    if (error) {
      *error = path + QStringLiteral(": offset %1: %2")
                          .arg(parseError.offset)
                          .arg(doc.isNull() ? parseError.errorString() : QStringLiteral("must be an object"));
    }
    return false;
  }
  return ParseLedgraDataFile(doc.object(), path, data, error);
}

}  // namespace

LedgraStore::Impl::~Impl() {
  if (lockFd >= 0) ::close(lockFd);  // releases the lock
}

LedgraStore::LedgraStore(std::unique_ptr<Impl> impl) : d_(std::move(impl)) {}
// Defaulted here, where Impl is complete, because unique_ptr needs the whole type to delete it. A
// moved-from store has a null d_, so it may only be assigned to or destroyed.
LedgraStore::LedgraStore(LedgraStore&&) noexcept = default;
LedgraStore& LedgraStore::operator=(LedgraStore&&) noexcept = default;
LedgraStore::~LedgraStore() = default;

std::optional<LedgraStore> LedgraStore::FromJson(const QJsonValue& section, QString* error,
                                                 const QString& configDir) {
  auto impl = std::make_unique<Impl>();
  QString dataFile;
  if (!ParseLedgraSection(section, &impl->data, &dataFile, error)) return std::nullopt;
  if (!dataFile.isEmpty()) {
    const QString base = configDir.isEmpty() ? QDir::currentPath() : configDir;
    impl->dataFile = QDir(base).absoluteFilePath(dataFile);
    // Lock before load, so that no other store can file between the two. On failure impl goes out
    // of scope and its destructor closes the descriptor.
    if (!LockDataFile(impl->dataFile, &impl->lockFd, error) || !LoadDataFile(impl->dataFile, &impl->data, error)) return std::nullopt;
  }
  return LedgraStore(std::move(impl));
}

QStringList LedgraStore::RoutinesOfGroup(const QString& ien) const {
  std::shared_lock lock(d_->mutex);
  const LedgraData& data = d_->data;
  const std::optional<qint64> group = ParseIen(ien);
  const QString file = QStringLiteral("17.9001");
  const LedgraFileDef* def = data.File(file);
  if (!group || !def || !data.Find(file, {*group})) return {};
  const LedgraFieldDef* routines = def->Field(QStringLiteral("1"));
  if (!routines || routines->type != LedgraFieldType::Multiple) return {};
  const LedgraFileDef* sub = data.File(routines->subfile);
  // Subfile entries are kept under their parent's path: the routines of group 3 lie under {3}.
  const LedgraTable* table = data.Table(routines->subfile, {*group});
  if (!sub || !table) return {};
  const LedgraFieldDef* name = sub->Field(QStringLiteral(".01"));
  QStringList out;
  for (const auto& [subIen, entry] : *table) {
    const QString routine = data.External(*name, entry.values.value(name->number));
    if (!routine.isEmpty()) out << routine;
  }
  return out;
}

QString LedgraStore::DataFile() const { return d_->dataFile; }

LedgraData LedgraStore::Snapshot() const {
  std::shared_lock lock(d_->mutex);
  // The copy is complete before the lock is released, so it cannot mix the states before and after
  // a filing.
  return d_->data;
}

}  // namespace quillet::devserver
