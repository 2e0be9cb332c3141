#pragma once
// The routines of a folder (or of several, searched in order as M searches
// its routine path), read and parsed once and read
// again only when a file changed on disk (its time, size or identity), so a
// tag costs a look at the file, not a read and parse of it, while a source
// edited in the middle of a connection is still picked up. Not thread-safe:
// each user keeps its own.

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

#include "devserver/gtm/internal/gtm_routine_source.h"

namespace quillet::devserver {

// What tells one version of a file from another.
struct FileStamp {
  qint64 modifiedNs = 0;
  qint64 changedNs = 0;
  qint64 size = -1;
  quint64 inode = 0;
  bool operator==(const FileStamp&) const = default;
};

class RoutineFiles {
 public:
  explicit RoutineFiles(QString dir) : dirs_{std::move(dir)} {}
  explicit RoutineFiles(QStringList dirs) : dirs_(std::move(dirs)) {}

  // The parsed source of `routine`, or null when the folder has no such
  // routine (a name that is not a routine name, an engine routine, no file).
  // `stamp`, when given, gets the version that was read.
  std::shared_ptr<const RoutineSource> Find(const QString& routine, FileStamp* stamp = nullptr);

  // The path of a routine's source file: in the first folder that has it
  // (in the first folder when none has).
  QString PathOf(const QString& routine) const;
  // The routines the folders have a source file for, each once, sorted
  // ("_X.m" is %X); the engine's own are left out.
  QStringList Names() const;
  // When each of those last changed (its file's time, in ms since the
  // epoch): the file of the first folder that has it.
  QHash<QString, qint64> ModifiedTimes() const;

 private:
  struct Entry {
    FileStamp stamp;
    std::shared_ptr<const RoutineSource> source;
  };
  QStringList dirs_;
  QHash<QString, Entry> cache_;
};

}  // namespace quillet::devserver
