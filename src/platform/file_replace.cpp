/*
 * Swaps a file's content through a hidden temporary file and a rename. ReplaceFile builds a
 * FileReplacement and calls Commit, which runs Open itself when no temporary file is open yet.
 * Failures leave through Fail, which cleans up with Discard, as the destructor does. Two members
 * carry the state: an fd_ of -1 means nothing to close, an empty temp_ nothing to unlink.
 * SyncToDisk uses no FileReplacement and shares only the call table and the small helpers.
 */
#include "platform/file_replace.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet {

namespace {

// The system's open is variadic, so its address does not fit the table's three-parameter pointer.
int SystemOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

QString ErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

FileSystemCallTable& FileSystemCalls() {
  static FileSystemCallTable calls{SystemOpen, ::write, ::fsync, ::close, ::rename};
  return calls;
}

FileReplacement::FileReplacement(QString path, mode_t newFileMode)
    : path_(std::move(path)), mode_(newFileMode) {}

FileReplacement::~FileReplacement() { Discard(); }

void FileReplacement::Discard() {
  if (fd_ >= 0) FileSystemCalls().close(fd_);
  fd_ = -1;
  if (!temp_.isEmpty()) ::unlink(Native(temp_).constData());
  temp_.clear();
}

// Callers turn errno into `why` before the call, since the close and unlink in Discard may change
// it.
bool FileReplacement::Fail(const QString& why, QString* text) {
  Discard();
  if (text) *text = QStringLiteral("cannot write %1: %2").arg(path_, why);
  return false;
}

bool FileReplacement::Open(QString* error) {
  if (fd_ >= 0) return true;
  // A link is followed, so that the file it names is replaced, not the link.
  const QFileInfo info(path_);
  target_ = info.isSymLink() && info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
  struct stat old {};
  const bool existed = ::stat(Native(target_).constData(), &old) == 0;
  // The rename would put a regular file in place of a pipe or device node.
  if (existed && !S_ISREG(old.st_mode)) return Fail(QStringLiteral("it is not a regular file"), error);

  const QFileInfo where(target_);
  for (int attempt = 0; attempt < 16; ++attempt) {
    // It sits in the target's folder because a rename cannot cross file systems. For settings.ini
    // and a random value of 35 the name is ".settings.ini.new-z" (base 36).
    temp_ = where.absolutePath() + QStringLiteral("/.") + where.fileName() +
            QStringLiteral(".new-%1").arg(QRandomGenerator::global()->generate64(), 0, 36);
    fd_ = FileSystemCalls().open(Native(temp_).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                 existed ? 0600 : mode_);
    if (fd_ >= 0) break;
    const int why = errno;
    // This name was not created here, so Discard must not unlink it. Only a name already taken is
    // worth another draw.
    temp_.clear();
    if (why != EEXIST) return Fail(ErrorText(why), error);
  }
  if (fd_ < 0) return Fail(ErrorText(EEXIST), error);
  // The new file takes the old one's permissions.
  if (existed && ::fchmod(fd_, old.st_mode & 07777) != 0) return Fail(ErrorText(errno), error);
  return true;
}

bool FileReplacement::Commit(const QByteArray& bytes, QString* error) {
  if (!Open(error)) return false;
  FileSystemCallTable& fs = FileSystemCalls();
  const char* data = bytes.constData();
  size_t left = size_t(bytes.size());
  // A write may take only part: if 20000 of 30000 bytes go out, the next round sends the remaining
  // 10000. Empty content skips the loop and leaves an empty file.
  while (left > 0) {
    const ssize_t n = fs.write(fd_, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(ErrorText(errno), error);
    // A write of 0 sets no errno, and retrying it could loop forever.
    if (n == 0) return Fail(ErrorText(ENOSPC), error);
    data += n;
    left -= size_t(n);
  }
  if (fs.fsync(fd_) != 0) return Fail(ErrorText(errno), error);
  const int fd = fd_;
  // Forgotten before the close, because Linux releases the descriptor even when close fails;
  // Discard must not close that number again.
  fd_ = -1;
  if (fs.close(fd) != 0) return Fail(ErrorText(errno), error);
  if (fs.rename(Native(temp_).constData(), Native(target_).constData()) != 0) return Fail(ErrorText(errno), error);
  temp_.clear();  // it is the target now

  // The rename lives in the folder: flush that too. A file system that
  // cannot flush a folder says EINVAL; it keeps the rename all the same.
  const int dir = fs.open(Native(QFileInfo(target_).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  // From here on false no longer means the old content is kept: the target already holds the new
  // bytes.
  if (dir < 0) return Fail(ErrorText(errno) + QStringLiteral(" (flushing its folder)"), error);
  // Reads as (flushed or EINVAL) ? 0 : errno, saved before close can overwrite errno.
  const int synced = fs.fsync(dir) == 0 || errno == EINVAL ? 0 : errno;
  fs.close(dir);
  if (synced != 0) return Fail(ErrorText(synced) + QStringLiteral(" (flushing its folder)"), error);
  return true;
}

bool ReplaceFile(const QString& path, const QByteArray& bytes, QString* error, mode_t newFileMode) {
  FileReplacement file(path, newFileMode);
  return file.Commit(bytes, error);
}

bool SyncToDisk(int fd, const QString& path, QString* error) {
  auto fail = [&](int why, const char* step) {
    if (error) *error = QStringLiteral("cannot write %1: %2%3").arg(path, ErrorText(why), QLatin1String(step));
    return false;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno, "");
  if (!S_ISREG(st.st_mode)) return true;
  FileSystemCallTable& fs = FileSystemCalls();
  if (fs.fsync(fd) != 0) return fail(errno, "");
  // A new file's name lives in its folder; a file system that cannot flush a
  // folder says EINVAL, and keeps the name all the same.
  const int dir = fs.open(Native(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir < 0) return fail(errno, " (flushing its folder)");
  const int synced = fs.fsync(dir) == 0 || errno == EINVAL ? 0 : errno;
  fs.close(dir);
  // fail runs only for a nonzero error, and its false becomes the result.
  return synced == 0 || fail(synced, " (flushing its folder)");
}

}  // namespace quillet
