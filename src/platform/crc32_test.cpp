/*
 * Known checksums pin down the buffer form and its text, and the other ways to the same value are
 * then held against it: updating in pieces and reading from a file. The file cases also check the
 * size and the error flag, since a checksum of 00000000 alone does not tell an empty file from an
 * unreadable one.
 */
#include "platform/crc32.h"
#include "testsupport/test_files.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace quillet {
namespace {

TEST(Crc32Test, KnownChecksums) {
  struct Case {
    QByteArray bytes;
    const char* text;
  } cases[] = {
      {QByteArray(), "00000000"},
      {QByteArray("abc"), "352441C2"},
      {QByteArray("123456789"), "CBF43926"},
      {QByteArray("a"), "E8B7BE43"},
      {QByteArray(1, '\0'), "D202EF8D"},  // leading zeros of the digits would show here if dropped
  };
  // The bytes are shown in hex on a failure, because a case may hold a zero byte or nothing at
  // all.
  for (const Case& c : cases) EXPECT_EQ(Crc32Text(Crc32(c.bytes)), QString::fromLatin1(c.text)) << c.bytes.toHex().constData();
}

TEST(Crc32Test, TextKeepsLeadingZerosAndUpperCase) {
  EXPECT_EQ(Crc32Text(0x0000ABCDu), QStringLiteral("0000ABCD"));
  EXPECT_EQ(Crc32Text(0u), QStringLiteral("00000000"));
  EXPECT_EQ(Crc32Text(0xFFFFFFFFu), QStringLiteral("FFFFFFFF"));
}

TEST(Crc32Test, UpdatingInPiecesEqualsOneRun) {
  const QByteArray data("The quick brown fox jumps over the lazy dog");
  const auto* p = reinterpret_cast<const uchar*>(data.constData());
  quint32 crc = 0xFFFFFFFFu;
  crc = Crc32Update(p, 10, crc);
  // The second piece continues from the raw running value. Complementing belongs after the last
  // piece only; doing it between the two would change the result.
  crc = Crc32Update(p + 10, data.size() - 10, crc);
  EXPECT_EQ(~crc, 0x414FA339u);
  EXPECT_EQ(Crc32(data), 0x414FA339u);
}

TEST(Crc32Test, FileChecksumSizeAndReadErrors) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A failed write is only recorded and the path still returned, so the checks that follow run and
  // fail as well.
  const auto write = [&](const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    EXPECT_TRUE(testsupport::WriteTestFile(path, bytes)) << path.toStdString();
    return path;
  };

  const FileChecksum abc = FileCrc32(write("abc.bin", "abc"));
  EXPECT_EQ(Crc32Text(abc.crc), QStringLiteral("352441C2"));
  EXPECT_EQ(abc.size, 3);
  EXPECT_FALSE(abc.readError);

  const FileChecksum empty = FileCrc32(write("empty.bin", QByteArray()));
  EXPECT_EQ(Crc32Text(empty.crc), QStringLiteral("00000000"));
  EXPECT_EQ(empty.size, 0);
  EXPECT_FALSE(empty.readError);

  // A folder opens on Linux but cannot be read; a missing file cannot be opened.
  for (const QString& bad : {dir.path(), dir.filePath("missing.bin")}) {
    const FileChecksum r = FileCrc32(bad);
    EXPECT_TRUE(r.readError) << bad.toStdString();
    EXPECT_EQ(Crc32Text(r.crc), QStringLiteral("00000000"));
  }
}

TEST(Crc32Test, LargeFileMatchesBufferChecksum) {
  QTemporaryDir dir;
  QByteArray data(3 * 1024 * 1024 + 7, '\0');
  // The product alone repeats every 256 bytes; mixing in `i >> 9` makes neighbouring 512-byte
  // blocks differ.
  for (qsizetype i = 0; i < data.size(); ++i) data[i] = char((i * 131) ^ (i >> 9));
  QFile f(dir.filePath("big.bin"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(data);
  // Closing flushes what QFile still buffers, so the checksum below sees the whole file.
  f.close();
  const FileChecksum r = FileCrc32(f.fileName());
  EXPECT_EQ(r.size, data.size());
  EXPECT_EQ(r.crc, Crc32(data));
}

}  // namespace
}  // namespace quillet
