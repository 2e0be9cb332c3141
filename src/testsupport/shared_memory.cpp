/*
 * Reads the kernel's table of System V segments and picks the shmid of each row whose creator pid
 * matches.
 */
#include "testsupport/shared_memory.h"

#include <QFile>

namespace quillet::testsupport {

QStringList SharedMemoryMadeBy(qint64 pid) {
  QFile table(QStringLiteral("/proc/sysvipc/shm"));
  // An unreadable table gives one entry of text, so a test expecting an empty list fails.
  if (!table.open(QIODevice::ReadOnly)) return {QStringLiteral("cannot read /proc/sysvipc/shm")};
  QStringList ids;
  table.readLine();  // the column names: key shmid perms size cpid ...
  for (QByteArray line = table.readLine(); !line.isEmpty(); line = table.readLine()) {
    const QList<QByteArray> cols = line.simplified().split(' ');
    if (cols.size() > 4 && cols[4].toLongLong() == pid) ids << QString::fromLatin1(cols[1]);
  }
  return ids;
}

}  // namespace quillet::testsupport
