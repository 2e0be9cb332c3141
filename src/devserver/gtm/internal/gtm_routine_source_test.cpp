/*
 * Checks the text rules for M names and routine sources on literal inputs, with no file or M
 * process involved: which names count as routines or labels, how a name maps to a file, which
 * labels become test tags, and how bytes are decoded.
 */
#include "devserver/gtm/internal/gtm_routine_source.h"

#include <gtest/gtest.h>

namespace quillet::devserver {
namespace {

// A percent sign is accepted only in first place, so %ZZ1 passes and Q%D does not.
TEST(GtmNames, RoutineAndLabelNames) {
  struct Case {
    const char* name;
    bool routine;
    bool label;
  } cases[] = {
      {"QDMATH", true, true},
      {"%ZZ1", true, true},
      {"a1b2", true, true},
      {"123", false, true},                        // numeric labels exist, routines do not
      {"1ABC", false, false},
      {"", false, false},
      {" QDMATH", false, false},                   // exactly as typed: no trimming
      {"QD-MATH", false, false},
      {"QD_MATH", false, false},
      {"../QDMATH", false, false},
      {"Q%D", false, false},
      {"ADD^QDMATH", false, false},
      {"X D ^Y", false, false},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ12345", true, true},   // 31 characters
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ123456", false, false},
      {"QDMATH\xc3\xa9", false, false},                  // a non-ASCII letter
  };
  for (const Case& c : cases) {
    const QString name = QString::fromUtf8(c.name);
    EXPECT_EQ(IsMRoutineName(name), c.routine) << c.name;
    EXPECT_EQ(IsMLabel(name), c.label) << c.name;
  }
}

TEST(GtmNames, FileNameMapsPercent) {
  EXPECT_EQ(RoutineFileName(QStringLiteral("QDMATH")), QStringLiteral("QDMATH.m"));
  EXPECT_EQ(RoutineFileName(QStringLiteral("%ZZ1")), QStringLiteral("_ZZ1.m"));
}

TEST(GtmRoutineSource, DescriptionAndTagsInSourceOrder) {
  const QString text = QStringLiteral(
      "ZZX ;Sample \"tests\" ; for parsing  \r\n"
      " ;ADD ;test: this is a comment line, not a label\r\n"
      "SETUP S X=1 Q\r\n"
      "ADD ;test: adds two numbers\r\n"
      " D EQ^QASSERT(4,2+2) Q\r\n"
      "QUOTE W \"a;test: inside a string\" ;test:  after the string \r\n"
      "PARMS(A,B) ; Test: formal list and capitals\r\n"
      "NOTE ;not a test\r\n"
      "\tD ADD Q\r\n"
      "ADD ;test: a second ADD is ignored\r\n"
      "TAB\t;test: label then a tab\r\n"
      "100 ;test: numeric label\r\n"
      "BAD;test: no line start after the label\r\n"
      "EMPTY ;test:\r\n");
  // QUOTE gets its description from the semicolon after the closing quote, since one inside a
  // string starts no comment. PARMS matches because the marker is compared without case, and EMPTY
  // is still a tag.
  const RoutineSource src = ParseRoutineSource(text);
  EXPECT_EQ(src.description, QStringLiteral("Sample \"tests\" ; for parsing"));

  const QStringList expectedLabels = {"ADD", "QUOTE", "PARMS", "TAB", "100", "EMPTY"};
  const QStringList expectedDescriptions = {"adds two numbers", "after the string",
                                            "formal list and capitals", "label then a tab",
                                            "numeric label", ""};
  // A size mismatch has to end the test here, before the loop indexes the expected lists out of
  // range.
  ASSERT_EQ(src.tags.size(), expectedLabels.size());
  for (int i = 0; i < src.tags.size(); ++i) {
    EXPECT_EQ(src.tags[i].label, expectedLabels[i]);
    EXPECT_EQ(src.tags[i].description, expectedDescriptions[i]);
  }
  for (const char* l : {"ZZX", "SETUP", "NOTE", "ADD", "PARMS"}) {
    EXPECT_TRUE(src.HasLabel(QString::fromLatin1(l))) << l;
  }
  // BAD is followed directly by a semicolon, not a blank or tab, so it is no label; D stands after
  // a tab and is a command.
  EXPECT_FALSE(src.HasLabel(QStringLiteral("BAD")));
  EXPECT_FALSE(src.HasLabel(QStringLiteral("D")));
}

TEST(GtmRoutineSource, FirstLineIsNeverATag) {
  const RoutineSource a = ParseRoutineSource(QStringLiteral("ZZX ;test: the routine itself\n"));
  EXPECT_EQ(a.description, QStringLiteral("test: the routine itself"));
  EXPECT_TRUE(a.tags.isEmpty());

  const RoutineSource b = ParseRoutineSource(QStringLiteral("ZZX Q\nT1 ;test: one\n"));
  EXPECT_EQ(b.description, QString());
  ASSERT_EQ(b.tags.size(), 1);

  // Splitting an empty text gives one empty line, which is not counted, so the parse loop does not
  // run.
  EXPECT_TRUE(ParseRoutineSource(QString()).tags.isEmpty());
}

TEST(GtmRoutineSource, DecodesUtf8ElseWindows1252) {
  EXPECT_EQ(DecodeMText(QByteArray("caf\xc3\xa9")), QStringLiteral("caf\u00e9"));
  // The byte E9 before a blank is not valid UTF-8, so all the bytes are read as Windows-1252,
  // where 80 is the euro sign.
  EXPECT_EQ(DecodeMText(QByteArray("caf\xe9 \x80")), QStringLiteral("caf\u00e9 \u20ac"));
}

}  // namespace
}  // namespace quillet::devserver
