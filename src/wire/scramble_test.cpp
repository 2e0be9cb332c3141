/*
 * Tests the scrambling in two ways. The plain tests work on the built-in table directly, so their
 * results do not hang on the machine-wide setting. The ScrambleSetting tests write a table file,
 * name it in the registry and call ReloadScrambleTable, because a table once settled stays in use
 * until then; their TearDown puts the built-in one back.
 */
#include "wire/scramble.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include "platform/registry.h"
#include "testsupport/test_files.h"

namespace quillet {
namespace {

// All 95 codes, one more than a row holds, since '^' is among them: as a text to encrypt it has
// characters of the rows and one outside them.
QString AllPrintable() {
  QString s;
  for (int c = 32; c <= 126; ++c) s += QChar(c);
  return s;
}

QByteArray TableText(const ScrambleTable& table, const char* eol = "\n") {
  QByteArray out;
  for (const QString& row : table) out += row.toLatin1() + eol;
  return out;
}

TEST(ScrambleTable, BuiltInRowsArrangeOneSetOf94LeavingOutTheFieldDelimiter) {
  const ScrambleTable& t = BuiltInScrambleTable();
  QString set = t[0];
  std::sort(set.begin(), set.end());
  QString expected = AllPrintable();
  expected.remove(QLatin1Char('^'));
  EXPECT_EQ(set, expected);
  // Rows must also differ from one another: with two equal rows as r1 and r2, the text between the
  // markers would go out unscrambled.
  QSet<QString> distinct;
  for (const QString& row : t) {
    QString sorted = row;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, expected) << row.toStdString();
    distinct.insert(row);
  }
  EXPECT_EQ(distinct.size(), kScrambleRows);
  EXPECT_TRUE(ParseScrambleTable(TableText(t)).has_value());
}

TEST(Encrypt, LayoutAndRoundTrip) {
  const ScrambleTable& t = BuiltInScrambleTable();
  const QString texts[] = {"", "a", "ACCESS;VERIFY1!", AllPrintable(), "x^y\u00e9\u20ac\t"};
  for (const QString& text : texts) {
    // The row pair is random, so one pass proves little; 200 passes meet many of the 20 * 19 = 380
    // ordered pairs.
    for (int i = 0; i < 200; ++i) {
      const QString s = Encrypt(text, t);
      ASSERT_EQ(s.size(), text.size() + 2);
      const int r1 = s.front().unicode() - 32;
      const int r2 = s.back().unicode() - 32;
      ASSERT_TRUE(r1 >= 0 && r1 < 20 && r2 >= 0 && r2 < 20) << r1 << " " << r2;
      ASSERT_NE(r1, r2);
      // Characters in no row pass through where they stand.
      for (qsizetype k = 0; k < text.size(); ++k) {
        if (!t[0].contains(text[k])) {
          EXPECT_EQ(s[k + 1], text[k]);
        }
      }
      ASSERT_EQ(Decrypt(s, t), std::optional<QString>(text));
    }
  }
}

TEST(Encrypt, RowsAreChosenAtRandom) {
  QSet<int> firsts, lasts;
  QSet<QString> results;
  for (int i = 0; i < 2000; ++i) {
    const QString s = Encrypt("same text", BuiltInScrambleTable());
    firsts.insert(s.front().unicode());
    lasts.insert(s.back().unicode());
    results.insert(s);
  }
  // With an even choice a given row is expected 100 times in 2000 draws, so missing one is
  // practically impossible. One text has at most 380 different results, hence the modest bound on
  // the last count.
  EXPECT_EQ(firsts.size(), 20);
  EXPECT_EQ(lasts.size(), 20);
  EXPECT_GT(results.size(), 100);
}

TEST(Decrypt, RefusesTextWithoutRowMarkers) {
  // Row markers are codes 32 to 51. The first two texts are too short; '4' is code 52, just past
  // the range, tried at the front and at the back; '~' is 126.
  for (const char* bad : {"", "a", "4abc ", " abc4", "~x "}) {
    EXPECT_FALSE(Decrypt(bad, BuiltInScrambleTable()).has_value()) << bad;
  }
  // Two markers and nothing between them is the empty text.
  EXPECT_EQ(Decrypt(" 3", BuiltInScrambleTable()), std::optional<QString>(""));
}

TEST(ScrambleTable, FilesThatAreNotATableAreRefused) {
  const QByteArray good = TableText(BuiltInScrambleTable());
  QList<QByteArray> rows = good.split('\n');
  // The final LF leaves an empty item after the split; if it stayed, joined would write a 21st
  // line.
  rows.removeLast();
  auto joined = [](QList<QByteArray> r) { return r.join('\n') + '\n'; };
  auto with_row = [&](int i, QByteArray row) {
    QList<QByteArray> r = rows;
    r[i] = row;
    return joined(r);
  };
  QByteArray swapped_in = rows[4];
  swapped_in[0] = '^';  // a character the other rows do not hold
  QByteArray doubled = rows[2];
  // The length stays 94, so a length check alone would let this row pass.
  doubled[1] = doubled[0];
  QByteArray tabbed = rows[7];
  tabbed[5] = '\t';
  QByteArray high = rows[9];
  high[3] = char(0xE9);

  struct Case {
    const char* what;
    QByteArray content;
    const char* says;  // part of the message
  } cases[] = {
      {"empty", "", "0 lines"},
      {"19 rows", joined(rows.mid(0, 19)), "19 lines"},
      {"21 rows", joined(rows + QList<QByteArray>{rows[0]}), "21 lines"},
      {"blank line at the end", good + "\n", "21 lines"},
      {"short row", with_row(3, rows[3].left(93)), "line 4 has 93 characters"},
      {"long row", with_row(3, rows[3] + "^"), "line 4 has 95 characters"},
      {"other set", with_row(4, swapped_in), "line 5 does not hold the same characters"},
      {"repeated character", with_row(2, doubled), "line 3 holds"},
      {"control character", with_row(7, tabbed), "line 8 holds the character code 9"},
      {"not ASCII", with_row(9, high), "line 10 holds the character code 233"},
  };
  for (const Case& c : cases) {
    QString why;
    EXPECT_FALSE(ParseScrambleTable(c.content, &why).has_value()) << c.what;
    EXPECT_TRUE(why.contains(QString::fromLatin1(c.says))) << c.what << ": " << why.toStdString();
  }
  // Line ends of either kind, with or without a final one.
  EXPECT_TRUE(ParseScrambleTable(TableText(BuiltInScrambleTable(), "\r\n")).has_value());
  EXPECT_TRUE(ParseScrambleTable(good.chopped(1)).has_value());
}

class ScrambleSetting : public testing::Test {
 protected:
  // The value goes first and the reload second; the other way round the reload would settle on the
  // test's file again and later tests would inherit it.
  void TearDown() override {
    DeleteRegistryValue(RegistryRoot::LocalMachine, kScrambleTableKey, kScrambleTableValueName);
    ReloadScrambleTable();
  }
  QString WriteFile(const QByteArray& content) {
    const QString path = dir_.filePath("table.txt");
    EXPECT_TRUE(testsupport::WriteTestFile(path, content)) << path.toStdString();
    return path;
  }
  void Name(const QString& path) {
    WriteRegistryText(RegistryRoot::LocalMachine, kScrambleTableKey, kScrambleTableValueName, path);
  }
  QTemporaryDir dir_;
};

TEST_F(ScrambleSetting, AValidFileReplacesTheBuiltInTable) {
  ScrambleTable site = BuiltInScrambleTable();
  // Reversing keeps each row's characters, so the file is valid, yet no row equals its built-in
  // counterpart.
  for (QString& row : site) std::reverse(row.begin(), row.end());
  Name(WriteFile(TableText(site, "\r\n")));
  EXPECT_EQ(ReloadScrambleTable(), "");
  EXPECT_EQ(ScrambleTableInUse(), site);
  EXPECT_EQ(ScrambleTableProblem(), "");
  const QString s = Encrypt("ACCESS;VERIFY");
  EXPECT_EQ(Decrypt(s, site), std::optional<QString>("ACCESS;VERIFY"));
  EXPECT_EQ(Decrypt(s), std::optional<QString>("ACCESS;VERIFY"));
}

TEST_F(ScrambleSetting, ABadOrMissingFileIsRefusedAndTheBuiltInTableStays) {
  QByteArray bad = TableText(BuiltInScrambleTable());
  bad.chop(10);
  const QString bad_path = WriteFile(bad + "\n");
  const QString missing = dir_.filePath("none.txt");
  // The missing file comes last because the check after the loop expects its message to be the one
  // still held.
  for (const QString& path : {bad_path, missing}) {
    Name(path);
    const QString problem = ReloadScrambleTable();
    EXPECT_TRUE(problem.contains(path)) << problem.toStdString();
    EXPECT_TRUE(problem.contains("built-in table is used")) << problem.toStdString();
    EXPECT_EQ(ScrambleTableProblem(), problem);
    EXPECT_EQ(ScrambleTableInUse(), BuiltInScrambleTable());
  }
  EXPECT_TRUE(ScrambleTableProblem().contains("cannot be read"));

  // Naming no file is not a refusal, so the next reload must also clear the message left by the
  // loop.
  DeleteRegistryValue(RegistryRoot::LocalMachine, kScrambleTableKey, kScrambleTableValueName);
  EXPECT_EQ(ReloadScrambleTable(), "");
  EXPECT_EQ(ScrambleTableInUse(), BuiltInScrambleTable());
}

}  // namespace
}  // namespace quillet
