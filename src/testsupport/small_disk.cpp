#include "testsupport/small_disk.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace quillet::testsupport {

namespace {
const char* kFiller = "/.filler";
}

SmallDisk::SmallDisk(int kilobytes) {
  if (::geteuid() != 0) {
    why_ = QStringLiteral("mounting a small tmpfs needs root (CI runs as root)");
    return;
  }
  char tmpl[] = "/tmp/quillet-small-disk-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    why_ = QStringLiteral("no folder for the small disk: ") + QString::fromLocal8Bit(std::strerror(errno));
    return;
  }
  path_ = QString::fromLocal8Bit(tmpl);
  const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k,mode=0755";
  if (::mount("tmpfs", tmpl, "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0) {
    why_ = QStringLiteral("cannot mount a tmpfs: ") + QString::fromLocal8Bit(std::strerror(errno));
    ::rmdir(tmpl);
    return;
  }
  mounted_ = true;
}

SmallDisk::~SmallDisk() {
  if (!mounted_) return;
  ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
  ::rmdir(QFile::encodeName(path_).constData());
}

bool SmallDisk::Fill() {
  const int fd = ::open(QFile::encodeName(path_ + kFiller).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return false;
  static const char block[4096] = {};
  // Whole blocks first, then single bytes for what is left.
  while (::write(fd, block, sizeof block) > 0) {
  }
  while (::write(fd, block, 1) > 0) {
  }
  const bool full = errno == ENOSPC;
  ::close(fd);
  return full;
}

void SmallDisk::Free() { QFile::remove(path_ + kFiller); }

}  // namespace quillet::testsupport
