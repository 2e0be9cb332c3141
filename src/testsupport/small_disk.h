#pragma once
// A small file system of its own (tmpfs) mounted on a fresh folder, for
// tests of what happens when the disk is full; and one that takes writes but
// cannot flush them. Mounting needs root (CI runs as root); elsewhere
// available() is false and the test skips with why(). The folders are
// unmounted and removed at the end.

#include <QString>

namespace quillet::testsupport {

class SmallDisk {
 public:
  explicit SmallDisk(int kilobytes = 256);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool available() const { return mounted_; }
  QString why() const { return why_; }
  QString path() const { return path_; }
  // Fills the disk to the last byte with a file of its own; false if it could not.
  bool Fill();
  // Frees what Fill took.
  void Free();

 private:
  QString path_;
  QString why_;
  bool mounted_ = false;
};

// A file system whose writes are taken but never reach its disk: an ext2
// image larger than the full small tmpfs it lies on, mounted through a loop
// device. What is written reads back, and flushing it (fsync) fails with
// "No space left on device", as on a thin-provisioned disk that ran out.
// Needs mkfs.ext2 (e2fsprogs) and a loop device besides root.
class UnflushableDisk {
 public:
  UnflushableDisk();
  ~UnflushableDisk();
  UnflushableDisk(const UnflushableDisk&) = delete;
  UnflushableDisk& operator=(const UnflushableDisk&) = delete;

  bool available() const { return mounted_; }
  QString why() const { return why_; }
  QString path() const { return path_; }  // the mounted file system

 private:
  SmallDisk backing_;
  QString path_;
  QString why_;
  bool mounted_ = false;
};

}  // namespace quillet::testsupport
