#pragma once
// Replacing a file's content so that nothing is lost on a full disk, a
// failing disk or a crash: the new content goes to a temporary file beside
// the target, is written out in full, flushed to the disk (fsync) and closed,
// each step checked; only then is it renamed over the target and the folder
// flushed, so the rename itself survives a power cut. On any failure the
// temporary file is removed, the target keeps its old content and the caller
// gets false with a text naming the file and what went wrong.
//
// A target that is a symbolic link has the file it points to replaced; a new
// file keeps the mode of the one it replaces (a file that did not exist gets
// 0666 less the umask, or the mode asked for).
//
// Every system call goes through FileSystemCalls(), so that tests can stand
// in a file system that fails at a chosen step (file_replace_testing.h); so
// do SyncToDisk's.

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace quillet {

// The calls the replacement makes; each behaves as the system call of its name.
struct FileSystemCallTable {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* data, size_t size);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
};
FileSystemCallTable& FileSystemCalls();

class FileReplacement {
 public:
  explicit FileReplacement(QString path, mode_t newFileMode = 0666);
  ~FileReplacement();  // an uncommitted temporary file is removed
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Creates the temporary file now, so that a place that cannot be written
  // is known before the content is ready. Commit opens it when not yet done.
  bool Open(QString* error);
  // Writes `bytes` as the file's whole content and puts it in place.
  bool Commit(const QByteArray& bytes, QString* error);
  const QString& path() const { return path_; }

 private:
  bool Fail(const QString& why, QString* text);
  void Discard();

  QString path_;    // as given, for messages
  QString target_;  // the file replaced (a link followed)
  QString temp_;
  mode_t mode_;
  int fd_ = -1;
};

// One call of the two above.
bool ReplaceFile(const QString& path, const QByteArray& bytes, QString* error, mode_t newFileMode = 0666);

// For a file written as it goes (an event stream, a trace): flushes what was
// written to the open file `fd`, named `path`, to the disk (fsync), and its
// folder, so that the file and its name survive a power cut. A pipe or a
// device has nothing to flush. False, with "cannot write <path>: <why>" in
// *error, when the disk refuses.
bool SyncToDisk(int fd, const QString& path, QString* error);

}  // namespace quillet
