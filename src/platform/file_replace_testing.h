#pragma once
// A file system stand-in for the file replacement (file_replace.h) that fails
// one chosen call, counting every call of the table from 1: a test walks N
// from 1 until the replacement succeeds, and at each N checks that the old
// file is whole and the failure was reported. One at a time, on one thread.

#include "platform/file_replace.h"

#include <cerrno>

namespace quillet {

class FailingFileSystem {
 public:
  // Fails call number `failAt` with `error` (0: fails none, only counts).
  explicit FailingFileSystem(int failAt, int error = EIO);
  ~FailingFileSystem();  // the real calls again
  FailingFileSystem(const FailingFileSystem&) = delete;
  FailingFileSystem& operator=(const FailingFileSystem&) = delete;

  int calls() const;     // made so far
  bool failed() const;   // the chosen call was reached
};

}  // namespace quillet
