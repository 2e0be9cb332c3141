/*
 * Builds the about box for the running test program, for small files written to a temporary folder
 * and for the quillet program, then compares its caption, labels and geometry with expected
 * values. The box takes the file to describe as its second argument; without one it describes the
 * running executable, which is why this program embeds a version block. The helpers finish each
 * file on disk before the box that describes it is built. Placement is tested twice, in exact
 * pixels with a tiny font and as relations between controls with the default font.
 */
#include "app/internal/about_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>

#include "platform/crc32.h"
#include "platform/version_info.h"
#include "testsupport/test_files.h"

namespace quillet::abouttest {

// This test program carries a version block of its own, made with the same
// macros as the quillet program's, so the box has something to read back.
extern const char kTestVersionBlock[];
// No code here refers to the array by name, so the attribute keeps the compiler from dropping it.
// The table name 040904E4 is the translation pair 0409 04E4 joined together, and the first test
// expects these strings word for word.
[[gnu::used]] const char kTestVersionBlock[] =
    QUILLET_VERSION_BLOCK_BEGIN
    QUILLET_VERSION_ENTRY("\\VarFileInfo\\Translation", "0409 04E4")
    QUILLET_VERSION_ENTRY("\\StringFileInfo\\040904E4\\ProductName", "Quillet about-box tests")
    QUILLET_VERSION_ENTRY("\\StringFileInfo\\040904E4\\FileVersion", "9.8.7.6")
    QUILLET_VERSION_BLOCK_END;

namespace {

// Returns the path even when the write fails: EXPECT records the failure and goes on, while ASSERT
// cannot be used in a function that returns a value.
QString Write(QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  const QString path = dir.filePath(name);
  EXPECT_TRUE(testsupport::WriteTestFile(path, bytes)) << path.toStdString();
  return path;
}

// A failed ASSERT leaves only this helper, not the test that called it.
void SetModified(const QString& path, const QDateTime& when) {
  QFile f(path);
  // setFileTime needs an open file. ReadWrite keeps the contents, whereas WriteOnly alone would
  // truncate the file and so change its checksum.
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

QByteArray Block(const QList<std::pair<QString, QString>>& entries) {
  VersionInfoBlock b;
  for (const auto& [path, value] : entries) b.SetValue(path, value);
  // The literal is split because E is a hex digit and would be read as part of the \x7F escape.
  // The block sits between 8 leading bytes and 64 zeros, so it has to be found inside the file,
  // not at its start or end.
  return QByteArray("\x7F" "ELF....", 8) + b.Serialize() + QByteArray(64, '\0');
}

TEST(AboutBoxTest, DescribesTheRunningProgram) {
  const QString self = QCoreApplication::applicationFilePath();
  TfrmTamselAbout box;
  EXPECT_EQ(box.windowTitle(), QStringLiteral("About ") + QFileInfo(self).fileName());
  EXPECT_EQ(box.lblProductName->text(), QStringLiteral("Quillet about-box tests"));
  EXPECT_EQ(box.lblVersion->text(), QStringLiteral("Version: 9.8.7.6"));
  // The checksum is computed here as well, since the executable's bytes change with each build and
  // no fixed value could hold.
  EXPECT_EQ(box.lblCRC->text(), QStringLiteral("CRC: ") + Crc32Text(FileCrc32(self).crc));
  EXPECT_EQ(box.lblDate->text(), AboutDateText(QFileInfo(self).lastModified()));
  EXPECT_TRUE(box.OKButton->isDefault());

  // Every opening checksums the file anew, with the same result.
  TfrmTamselAbout again;
  EXPECT_EQ(again.lblCRC->text(), box.lblCRC->text());
  // Exactly eight uppercase digits are wanted, so a small checksum must keep its leading zeros.
  EXPECT_TRUE(box.lblCRC->text().contains(QRegularExpression(QStringLiteral("^CRC: [0-9A-F]{8}$"))));
}

TEST(AboutBoxTest, AFileWithoutVersionInformation) {
  QTemporaryDir dir;
  const QString exe = Write(dir, QStringLiteral("Runner.exe"), QByteArray("abc"));
  // Set after the write, which would otherwise replace the time, and before the box reads it. The
  // 20 seconds do not appear in the label, which ends at 14:31.
  SetModified(exe, QDateTime(QDate(2014, 8, 5), QTime(14, 31, 20)));
  TfrmTamselAbout box(nullptr, exe);
  EXPECT_EQ(box.windowTitle(), QStringLiteral("About Runner"));
  // This is the standard CRC-32 of the three bytes abc; name and modification time play no part in
  // it.
  EXPECT_EQ(box.lblCRC->text(), QStringLiteral("CRC: 352441C2"));
  EXPECT_EQ(box.lblVersion->text(), QStringLiteral("Version: Not in File"));
  EXPECT_EQ(box.lblProductName->text(), QStringLiteral("Not Identified In File"));
  EXPECT_EQ(box.lblDate->text(), QStringLiteral("August 05, 2014 14:31"));
}

TEST(AboutBoxTest, AFileThatCannotBeFoundOrRead) {
  QTemporaryDir dir;
  // The first path does not exist; the second is a folder, which exists but cannot be read as a
  // file. Both must end in a zero checksum and the same fallback version text.
  for (const QString& path : {dir.filePath(QStringLiteral("gone.exe")), dir.path()}) {
    TfrmTamselAbout box(nullptr, path);
    EXPECT_EQ(box.lblCRC->text(), QStringLiteral("CRC: 00000000")) << path.toStdString();
    EXPECT_EQ(box.lblVersion->text(), QStringLiteral("Version: Not in File"));
  }
  // The date is checked for the missing file alone, because the folder has a modification time of
  // its own.
  TfrmTamselAbout missing(nullptr, dir.filePath(QStringLiteral("gone.exe")));
  EXPECT_EQ(missing.lblDate->text(), QStringLiteral("January 30, 2000"));  // the form's own text stays
  EXPECT_EQ(missing.windowTitle(), QStringLiteral("About gone"));
}

// The first translation picks the table: "0407 04B0,0409 04E4" leads to 040704B0 and version 2.0,
// although the 0409 table with 1.0 was added earlier. With no translation entry no table is
// picked, even if one holding a version is there. Version and product fall back separately, as the
// last case shows.
TEST(AboutBoxTest, StringsComeFromTheFirstTranslationsTable) {
  const QString table0409 = QStringLiteral("\\StringFileInfo\\040904E4\\");
  const QString table0407 = QStringLiteral("\\StringFileInfo\\040704B0\\");
  struct Case {
    const char* what;
    QList<std::pair<QString, QString>> entries;
    const char* version;
    const char* product;
  } cases[] = {
      {"0409/04E4",
       {{QStringLiteral("\\VarFileInfo\\Translation"), QStringLiteral("0409 04E4")},
        {table0409 + QStringLiteral("FileVersion"), QStringLiteral("1.2.3.4")},
        {table0409 + QStringLiteral("ProductName"), QStringLiteral("Runner")}},
       "1.2.3.4",
       "Runner"},
      {"first of two translations",
       {{QStringLiteral("\\VarFileInfo\\Translation"), QStringLiteral("0407 04B0,0409 04E4")},
        {table0409 + QStringLiteral("FileVersion"), QStringLiteral("1.0")},
        {table0407 + QStringLiteral("FileVersion"), QStringLiteral("2.0")},
        {table0407 + QStringLiteral("ProductName"), QStringLiteral("Laeufer")}},
       "2.0",
       "Laeufer"},
      {"no translation",
       {{table0409 + QStringLiteral("FileVersion"), QStringLiteral("1.0")}},
       "Not in File",
       "Not Identified In File"},
      {"no product name",
       {{QStringLiteral("\\VarFileInfo\\Translation"), QStringLiteral("0409 04E4")},
        {table0409 + QStringLiteral("FileVersion"), QStringLiteral("3.1")}},
       "3.1",
       "Not Identified In File"},
  };
  QTemporaryDir dir;
  for (const Case& c : cases) {
    // The cases share one path, so the loop relies on each write replacing the block of the case
    // before.
    TfrmTamselAbout box(nullptr, Write(dir, QStringLiteral("prog"), Block(c.entries)));
    QString version, product;
    box.getfileinfo(version, product);
    EXPECT_EQ(version, QString::fromLatin1(c.version)) << c.what;
    EXPECT_EQ(product, QString::fromLatin1(c.product)) << c.what;
    EXPECT_EQ(box.lblVersion->text(), QStringLiteral("Version: ") + version) << c.what;
  }
}

// Only the part after the last slash counts: the dot in /opt/a.b leaves quillet whole, and a path
// ending in a slash gives an empty name. Runner.ex has nine characters and loses four, which
// leaves Runne.
TEST(AboutBoxTest, CaptionFromTheExecutablesName) {
  struct Case {
    const char* path;
    const char* caption;
  } cases[] = {
      {"/opt/Tools/Runner.exe", "About Runner"},
      {"/usr/bin/quillet", "About quillet"},
      {"/opt/a.b/quillet", "About quillet"},
      {"/opt/Runner.ex", "About Runne"},  // four characters go, whatever the extension
      {"Runner.exe", "About Runner"},
      {"/opt/tools/", "About "},
  };
  for (const Case& c : cases) EXPECT_EQ(AboutCaption(QString::fromLatin1(c.path)), QString::fromLatin1(c.caption)) << c.path;
}

// Days and hours are padded to two digits, and seconds are cut, not rounded: 14:31:59 still reads
// 14:31.
TEST(AboutBoxTest, DateText) {
  struct Case {
    QDateTime when;
    const char* text;
  } cases[] = {
      {QDateTime(QDate(2014, 8, 5), QTime(14, 31, 59)), "August 05, 2014 14:31"},
      {QDateTime(QDate(2000, 1, 1), QTime(0, 5)), "January 01, 2000 00:05"},
      {QDateTime(QDate(2026, 12, 31), QTime(23, 59)), "December 31, 2026 23:59"},
  };
  for (const Case& c : cases) EXPECT_EQ(AboutDateText(c.when), QString::fromLatin1(c.text));
}

TEST(AboutBoxTest, PlacementRulesAtTheDesignsScale) {
  QTemporaryDir dir;
  TfrmTamselAbout box(nullptr, Write(dir, QStringLiteral("x.exe"), QByteArray("abc")));
  QFont tiny = box.font();
  // A tiny font and short texts keep the contents within the design's own sizes, so that the scale
  // stays at 1.
  tiny.setPixelSize(7);
  box.setFont(tiny);
  box.lblGovStatement->setText(QStringLiteral("Short."));
  box.Memo1->setPlainText(QStringLiteral("a\nb\nc"));
  box.FormCreate();
  // The pixel values that follow hold only at scale 1, so the test stops here if the font has
  // enlarged the form.
  ASSERT_EQ(box.scale(), 1.0);
  EXPECT_EQ(box.size(), QSize(353, 236));
  // The panel leaves 8 pixels on either side, 8 + 337 + 8 = 353, and its wide labels are 10
  // narrower than it, 337 - 10 = 327.
  EXPECT_EQ(box.Panel1->geometry(), QRect(8, 8, 337, 185));
  EXPECT_EQ(box.lblProductName->width(), 327);
  EXPECT_EQ(box.lblGovStatement->width(), 327);
  EXPECT_EQ(box.TamselLogo->x(), 92);
  EXPECT_EQ(box.OKButton->geometry().topLeft(), QPoint(139, 204));

  // A program icon keeps the logo on the left.
  QPixmap icon(16, 16);
  icon.fill(Qt::red);
  box.ProgramIcon->setPixmap(icon);
  // Placement is worked out in FormCreate, so it runs again after the icon is set.
  box.FormCreate();
  EXPECT_EQ(box.TamselLogo->x(), 8);
}

// Font sizes differ between machines, so this test compares controls with each other and with
// their text instead of using fixed pixels.
TEST(AboutBoxTest, NothingIsClippedWithTheDefaultFont) {
  TfrmTamselAbout box;
  box.show();
  QApplication::processEvents();
  const int panelWidth = box.Panel1->width();
  EXPECT_EQ(box.lblProductName->width(), panelWidth - 10);
  EXPECT_EQ(box.TamselLogo->x(), (panelWidth - box.TamselLogo->width()) / 2);
  for (QLabel* l : {box.lblProductName, box.lblGovStatement, box.lblVersion, box.lblDate, box.lblCRC}) {
    const QFontMetrics fm(l->font());
    EXPECT_LE(fm.horizontalAdvance(l->text()), l->width()) << l->objectName().toStdString();
    EXPECT_LE(fm.height(), l->height()) << l->objectName().toStdString();
    EXPECT_TRUE(box.Panel1->rect().contains(l->geometry())) << l->objectName().toStdString();
  }
  EXPECT_LE(box.lblVersion->geometry().right(), box.lblDate->x());
  EXPECT_LE(box.lblDate->geometry().right(), box.lblCRC->x());
  const QFontMetrics memo(box.Memo1->font());
  // Counting blocks gives the number of lines only if none wraps; the loop after this checks that
  // each block fits the width.
  EXPECT_LE(memo.lineSpacing() * box.Memo1->document()->blockCount(), box.Memo1->viewport()->height());
  for (QTextBlock b = box.Memo1->document()->begin(); b.isValid(); b = b.next())
    EXPECT_LE(memo.horizontalAdvance(b.text()), box.Memo1->viewport()->width()) << b.text().toStdString();
  EXPECT_TRUE(box.rect().contains(box.OKButton->geometry()));
  EXPECT_TRUE(box.rect().contains(box.Panel1->geometry()));
  EXPECT_LE(box.Panel1->geometry().bottom(), box.OKButton->y());

  const QString shots = qEnvironmentVariable("QUILLET_SCREENSHOT_DIR");
  if (!shots.isEmpty()) {
    box.grab().save(shots + QStringLiteral("/about.png"));
  }
}

TEST(AboutBoxTest, TheQuilletProgramCarriesItsVersion) {
  const QString quillet = QStringLiteral(QUILLET_BIN_DIR "/quillet");
  if (!QFileInfo::exists(quillet)) GTEST_SKIP() << "quillet is not built";
  TfrmTamselAbout box(nullptr, quillet);
  EXPECT_EQ(box.windowTitle(), QStringLiteral("About quillet"));
  EXPECT_EQ(box.lblProductName->text(), QStringLiteral("Quillet"));
  // Only the form of four dotted numbers is checked, so a new version number does not break the
  // test.
  EXPECT_TRUE(box.lblVersion->text().contains(QRegularExpression(QStringLiteral("^Version: \\d+\\.\\d+\\.\\d+\\.\\d+$"))))
      << box.lblVersion->text().toStdString();
}

}  // namespace
}  // namespace quillet::abouttest
