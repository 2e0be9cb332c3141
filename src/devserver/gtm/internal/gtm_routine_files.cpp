/*
 * Maps routine names to source files and back, and serves parsed sources from a cache checked
 * against the disk. Find resolves a name through PathOf, stamps the file and parses it only when
 * the cached stamp differs. Names and ModifiedTimes list the folders anew on each call and leave
 * the cache alone.
 */
#include "devserver/gtm/internal/gtm_routine_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include "devserver/gtm/internal/gtm_workspace.h"

namespace quillet::devserver {
namespace {

bool StampOf(const QString& path, FileStamp* stamp) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Both times are kept because a tool can set the modification time back after a same-size edit,
  // which still moves the change time.
  stamp->modifiedNs = qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  stamp->changedNs = qint64(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  stamp->size = st.st_size;
  stamp->inode = st.st_ino;
  return true;
}

}  // namespace

QString RoutineFiles::PathOf(const QString& routine) const {
  const QString file = RoutineFileName(routine);
  for (const QString& dir : dirs_) {
    // A single folder needs no existence check here, as Find's own stat notices a missing file.
    if (dirs_.size() == 1 || QFileInfo::exists(dir + u'/' + file)) return dir + u'/' + file;
  }
  return dirs_.value(0) + u'/' + file;
}

QHash<QString, qint64> RoutineFiles::ModifiedTimes() const {
  QHash<QString, qint64> times;
  for (const QString& dir : dirs_) {
    for (const QString& file : QDir(dir).entryList({QStringLiteral("*.m")}, QDir::Files, QDir::Name)) {
      QString name = file.chopped(2);
      if (name.startsWith(u'_')) name[0] = u'%';
      FileStamp stamp;
      // The earlier folder wins; a name whose file cannot be stamped stays open for a later
      // folder.
      if (!IsMRoutineName(name) || GtmWorkspace::IsOwnRoutine(name) || times.contains(name) ||
          !StampOf(dir + u'/' + file, &stamp))
        continue;
      times.insert(name, stamp.modifiedNs / 1'000'000);
    }
  }
  return times;
}

QStringList RoutineFiles::Names() const {
  QStringList names = ModifiedTimes().keys();
  names.sort();
  return names;
}

std::shared_ptr<const RoutineSource> RoutineFiles::Find(const QString& routine, FileStamp* stamp) {
  if (!IsMRoutineName(routine) || GtmWorkspace::IsOwnRoutine(routine)) return nullptr;
  const QString path = PathOf(routine);
  FileStamp now;
  // Stamped before reading, so a change during the read leaves an older stamp cached and the next
  // Find parses again.
  if (!StampOf(path, &now)) {
    cache_.remove(routine);
    return nullptr;
  }
  if (stamp) *stamp = now;
  auto it = cache_.find(routine);
  if (it != cache_.end() && it->stamp == now) return it->source;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return nullptr;
  auto source = std::make_shared<const RoutineSource>(ParseRoutineSource(DecodeMText(file.readAll())));
  cache_.insert(routine, Entry{now, source});
  return source;
}

}  // namespace quillet::devserver
