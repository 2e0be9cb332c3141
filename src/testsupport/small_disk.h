#pragma once
// A small file system of its own (tmpfs) mounted on a fresh folder, for
// tests of what happens when the disk is full. Mounting needs root (CI runs
// as root); elsewhere available() is false and the test skips with why().
// The folder is unmounted and removed at the end.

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

}  // namespace quillet::testsupport
