/*
 * Checks the version block reader and writer on blocks built in memory and on files written to a
 * temporary folder. SampleBlock supplies the known entries and WriteFile puts bytes on disk, so
 * the same data can be followed through Serialize, the file search and Query. The last test reads
 * the test program's own executable.
 */
#include "platform/version_info.h"
#include "testsupport/test_files.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

namespace quillet {
namespace {

VersionInfoBlock SampleBlock() {
  VersionInfoBlock b;
  b.AddTranslation({0x0409, 0x04E4});
  b.SetValue(QStringLiteral("\\StringFileInfo\\040904E4\\ProductName"), QStringLiteral("Quillet"));
  b.SetValue(QStringLiteral("\\StringFileInfo\\040904E4\\FileVersion"), QStringLiteral("0.1.0.0"));
  return b;
}

QString WriteFile(QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  const QString path = dir.filePath(name);
  EXPECT_TRUE(testsupport::WriteTestFile(path, bytes)) << path.toStdString();
  return path;
}

TEST(VersionInfoTest, QueriesTreatDoubledBackslashesAsOneAndIgnoreCase) {
  const VersionInfoBlock b = SampleBlock();
  // Once the C++ escapes are resolved, the path has two backslashes at every separator.
  EXPECT_EQ(b.Query(QStringLiteral("\\\\StringFileInfo\\\\040904E4\\\\ProductName")), QStringLiteral("Quillet"));
  EXPECT_EQ(b.Query(QStringLiteral("\\StringFileInfo\\040904e4\\fileversion")), QStringLiteral("0.1.0.0"));
  EXPECT_EQ(b.Query(QStringLiteral("\\StringFileInfo\\040704E4\\ProductName")), std::nullopt);
  ASSERT_EQ(b.Translations().size(), 1);
  EXPECT_EQ(b.Translations().first(), (VersionTranslation{0x0409, 0x04E4}));
}

TEST(VersionInfoTest, TranslationListsKeepOrderAndSkipJunk) {
  VersionInfoBlock b;
  // Two entries must drop out: "zz 1" is not hexadecimal and 12345 does not fit in 16 bits.
  b.SetValue(QStringLiteral("\\VarFileInfo\\Translation"), QStringLiteral("0407 04B0, zz 1,0409 04E4,12345 0001"));
  const QList<VersionTranslation> t = b.Translations();
  ASSERT_EQ(t.size(), 2);
  EXPECT_EQ(t[0], (VersionTranslation{0x0407, 0x04B0}));
  EXPECT_EQ(t[1], (VersionTranslation{0x0409, 0x04E4}));
}

TEST(VersionInfoTest, BlockIsFoundInsideOtherBytes) {
  QTemporaryDir dir;
  const QByteArray block = SampleBlock().Serialize();
  // Starts with the marker's first byte but does not match the rest. The literal is split because
  // "\x7FE" would read E as another hex digit.
  QByteArray bytes("\x7F" "ELF junk");
  bytes += QByteArray(5000, '\0');
  bytes += VersionBlockMagic();  // a stray marker with nothing after it
  bytes += '\0';
  bytes += block;
  bytes += QByteArray("trailing", 8);
  const QString path = WriteFile(dir, "prog", bytes);

  // The size runs from the real marker through its NUL, so neither the stray marker nor the
  // trailing bytes count.
  EXPECT_EQ(FileVersionInfoSize(path), block.size());
  const auto read = ReadFileVersionInfo(path);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->Query(QStringLiteral("\\StringFileInfo\\040904E4\\ProductName")), QStringLiteral("Quillet"));
  EXPECT_EQ(read->Translations().size(), 1);
}

TEST(VersionInfoTest, FilesWithoutABlock) {
  QTemporaryDir dir;
  // The line itself would parse; the block is refused because the search for the NUL comes to
  // nothing.
  QByteArray unterminated = VersionBlockMagic() + "\\A=b";  // no closing NUL
  for (const QString& path : {WriteFile(dir, "plain", QByteArray("no block here")),
                              WriteFile(dir, "empty", QByteArray()), WriteFile(dir, "cut", unterminated),
                              dir.filePath("missing")}) {
    EXPECT_EQ(FileVersionInfoSize(path), 0) << path.toStdString();
    EXPECT_FALSE(ReadFileVersionInfo(path).has_value());
  }
}

// The macros are checked where a program carries a block made with them (the
// about box tests); using them here would give this program a block.
TEST(VersionInfoTest, ThisProgramCarriesNoBlockThoughItLinksTheReader) {
  EXPECT_EQ(FileVersionInfoSize(QCoreApplication::applicationFilePath()), 0);
}

}  // namespace
}  // namespace quillet
