#include "platform/file_replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/file_replace_testing.h"
#include "testsupport/small_disk.h"
#include "testsupport/test_files.h"

namespace quillet {
namespace {

QByteArray Content(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

QStringList FilesIn(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// Every call the replacement makes fails once, in turn, until one run needs
// no failure: before the rename the old file stays whole; after it (flushing
// the folder) the new one is there; either way the caller hears of it and no
// temporary file stays behind.
TEST(FileReplace, EachFailingCallKeepsTheOldFileAndIsReported) {
  QTemporaryDir dir;
  const QString path = dir.filePath("data.json");
  const QByteArray old = QByteArray(20000, 'o');
  const QByteArray fresh = QByteArray(30000, 'n');
  int n = 1;
  for (;; ++n) {
    ASSERT_TRUE(testsupport::WriteTestFile(path, old));
    QString error;
    bool ok = false;
    bool failed = false;
    {
      FailingFileSystem fs(n, ENOSPC);
      ok = ReplaceFile(path, fresh, &error);
      failed = fs.failed();
    }
    EXPECT_EQ(FilesIn(dir.path()), QStringList{"data.json"}) << "call " << n;
    if (!failed) {
      EXPECT_TRUE(ok) << error.toStdString();
      EXPECT_EQ(Content(path), fresh);
      break;
    }
    if (ok && n == 8) {
      // Closing the flushed folder: nothing is left to lose.
      EXPECT_EQ(Content(path), fresh);
      continue;
    }
    EXPECT_FALSE(ok) << "call " << n;
    EXPECT_TRUE(error.startsWith("cannot write " + path + ": No space left on device")) << error.toStdString();
    const QByteArray now = Content(path);
    EXPECT_TRUE(now == old || (now == fresh && error.contains("folder"))) << "call " << n;
  }
  // open, write, fsync, close, rename, open the folder, fsync it, close it;
  // the ninth run fails none.
  EXPECT_EQ(n, 9);
}

// A file written as it went, flushed at its end: each refusal of the disk
// (the file's flush, its folder's) is reported with the file's name; a
// folder that cannot be flushed (EINVAL) and a pipe are no failure.
TEST(FileReplace, SyncToDiskReportsTheDisksRefusal) {
  QTemporaryDir dir;
  const QString path = dir.filePath("events.jsonl");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("{}\n") == 3 && file.flush());
  struct Case {
    int failAt;  // 1 the file's fsync, 2 opening the folder, 3 the folder's fsync
    int error;
    const char* says;  // empty: succeeds
    int calls;         // made: the file's fsync, the folder's open, fsync, close
  } cases[] = {
      {0, 0, "", 4},
      {1, EIO, "cannot write %1: Input/output error", 1},
      {2, EACCES, "cannot write %1: Permission denied (flushing its folder)", 2},
      {3, EIO, "cannot write %1: Input/output error (flushing its folder)", 4},
      {3, EINVAL, "", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "call " << c.failAt << " errno " << c.error);
    QString error;
    bool ok = false;
    {
      FailingFileSystem fs(c.failAt, c.error);
      ok = SyncToDisk(file.handle(), path, &error);
      EXPECT_EQ(fs.calls(), c.calls);
    }
    EXPECT_EQ(ok, !*c.says) << error.toStdString();
    EXPECT_EQ(error, *c.says ? QString::fromLatin1(c.says).arg(path) : QString());
  }
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  QString error;
  EXPECT_TRUE(SyncToDisk(pipeEnds[1], "a pipe", &error)) << error.toStdString();
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
}

TEST(FileReplace, FullDiskKeepsTheOldFile) {
  testsupport::SmallDisk disk(256);
  if (!disk.available()) GTEST_SKIP() << disk.why().toStdString();
  const QString path = disk.path() + "/settings.ini";
  const QByteArray old = QByteArray(8192, 'o');
  ASSERT_TRUE(ReplaceFile(path, old, nullptr));
  ASSERT_TRUE(disk.Fill());
  QString error;
  EXPECT_FALSE(ReplaceFile(path, QByteArray(64 * 1024, 'n'), &error));
  EXPECT_TRUE(error.contains("No space left on device")) << error.toStdString();
  EXPECT_EQ(Content(path), old);
  EXPECT_EQ(FilesIn(disk.path()), (QStringList{".filler", "settings.ini"}));
  disk.Free();
  EXPECT_TRUE(ReplaceFile(path, "after", &error)) << error.toStdString();
  EXPECT_EQ(Content(path), "after");
}

TEST(FileReplace, KeepsModeFollowsLinksRefusesOtherFiles) {
  QTemporaryDir dir;
  const QString real = dir.filePath("real.ini");
  ASSERT_TRUE(testsupport::WriteTestFile(real, "old"));
  ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0640), 0);
  ASSERT_TRUE(QFile::link(real, dir.filePath("link.ini")));

  QString error;
  ASSERT_TRUE(ReplaceFile(dir.filePath("link.ini"), "new", &error)) << error.toStdString();
  EXPECT_EQ(Content(real), "new");
  EXPECT_TRUE(QFileInfo(dir.filePath("link.ini")).isSymLink());
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  const QString fifo = dir.filePath("fifo");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  EXPECT_FALSE(ReplaceFile(fifo, "x", &error));
  EXPECT_EQ(error, "cannot write " + fifo + ": it is not a regular file");
  EXPECT_FALSE(ReplaceFile(dir.filePath("no/folder/x"), "x", &error));
  EXPECT_TRUE(error.contains("No such file or directory")) << error.toStdString();
}

// Open() finds an unwritable place before any content is ready; nothing is
// left behind when the replacement is dropped uncommitted.
TEST(FileReplace, OpenEarlyAndDropLeavesNothing) {
  QTemporaryDir dir;
  const QString path = dir.filePath("report.xml");
  ASSERT_TRUE(testsupport::WriteTestFile(path, "old"));
  {
    FileReplacement file(path);
    QString error;
    ASSERT_TRUE(file.Open(&error));
    EXPECT_EQ(FilesIn(dir.path()).size(), 2);
  }
  EXPECT_EQ(FilesIn(dir.path()), QStringList{"report.xml"});
  EXPECT_EQ(Content(path), "old");
}

}  // namespace
}  // namespace quillet
