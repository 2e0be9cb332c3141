#include "testsupport/small_disk.h"

#include <QDir>
#include <QFile>
#include <QProcess>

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

UnflushableDisk::UnflushableDisk() : backing_(2048) {
  if (!backing_.available()) {
    why_ = backing_.why();
    return;
  }
  // A sparse 32 MB image: ext2's own blocks take a few hundred kilobytes of
  // the 2 MB below it, and no journal writes anything later.
  const QString image = backing_.path() + QStringLiteral("/disk.img");
  QFile file(image);
  if (!file.open(QIODevice::WriteOnly) || !file.resize(32 << 20)) {
    why_ = QStringLiteral("cannot make the disk image: ") + file.errorString();
    return;
  }
  file.close();
  path_ = backing_.path() + QStringLiteral("/mounted");
  QDir().mkpath(path_);
  auto run = [this](const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return true;
    why_ = QStringLiteral("%1 failed (%2): %3")
               .arg(program, p.errorString(), QString::fromLocal8Bit(p.readAll()).trimmed());
    return false;
  };
  // Blocks of a page each, so that no block shares a page of the tmpfs with
  // one mkfs wrote.
  if (!run(QStringLiteral("mkfs.ext2"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-b"), QStringLiteral("4096"), image}))
    return;
  if (!run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, path_})) return;
  mounted_ = true;
  if (!backing_.Fill()) {
    why_ = QStringLiteral("cannot fill the disk under the image");
    mounted_ = false;
  }
}

UnflushableDisk::~UnflushableDisk() {
  // The loop device goes with the file system (mount -o loop sets it to).
  if (!path_.isEmpty()) ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
}

}  // namespace quillet::testsupport
