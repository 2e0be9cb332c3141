#include "platform/file_replace_testing.h"

#include <cerrno>
#include <unistd.h>

namespace quillet {

namespace {

FileSystemCallTable real;
int failAt = 0;
int failWith = EIO;
int count = 0;

// True when this call is the one to fail; errno is then set.
bool FailNow() {
  if (++count != failAt) return false;
  errno = failWith;
  return true;
}

int Open(const char* path, int flags, mode_t mode) { return FailNow() ? -1 : real.open(path, flags, mode); }
ssize_t Write(int fd, const void* data, size_t size) { return FailNow() ? -1 : real.write(fd, data, size); }
int Fsync(int fd) { return FailNow() ? -1 : real.fsync(fd); }
int Close(int fd) {
  // A close that fails has still released the descriptor, as on Linux.
  const bool fail = FailNow();
  const int r = real.close(fd);
  if (fail) errno = failWith;
  return fail ? -1 : r;
}
int Rename(const char* from, const char* to) { return FailNow() ? -1 : real.rename(from, to); }

}  // namespace

FailingFileSystem::FailingFileSystem(int n, int error) {
  real = FileSystemCalls();
  failAt = n;
  failWith = error;
  count = 0;
  FileSystemCalls() = FileSystemCallTable{Open, Write, Fsync, Close, Rename};
}

FailingFileSystem::~FailingFileSystem() { FileSystemCalls() = real; }

int FailingFileSystem::calls() const { return count; }
bool FailingFileSystem::failed() const { return failAt > 0 && count >= failAt; }

}  // namespace quillet
