#pragma once
// What System V shared memory a process made, for tests that check GT.M
// leaves none behind (GT.M keeps a database's shared state there).

#include <QStringList>

namespace quillet::testsupport {

// The ids of the shared memory segments that process `pid` created and that
// still exist (from /proc/sysvipc/shm).
QStringList SharedMemoryMadeBy(qint64 pid);

}  // namespace quillet::testsupport
