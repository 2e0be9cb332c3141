/*
 * Feeds literal replies to the result reader and compares counts, verdict and rows, then checks
 * the progress step and the elapsed text. Except for the empty reply, the tests loop over tables
 * and put the current entry into the failure output. Raw counts are checked beside the verdict
 * because a negative count is kept as read and still passes.
 */
#include "runner/tag_result.h"

#include <gtest/gtest.h>

#include "platform/exception.h"
#include "runner/run_display.h"

namespace quillet {
namespace {

// Each reply is a first line alone, so no row can replace the counts and the verdict follows from
// the three numbers.
TEST(TagResultReply, CountsAndVerdict) {
  struct Case {
    QString first;
    QString delimiter;
    int tests, failures, errors;
    TagVerdict verdict;
  };
  const std::vector<Case> cases = {
      {"4^0^0", "^", 4, 0, 0, kTagPassed},
      {"5^1^0", "^", 5, 1, 0, kTagFailed},
      {"3^0^2", "^", 3, 0, 2, kTagErrored},
      {"3^1^1", "^", 3, 1, 1, kTagErrored},  // errors win
      {"3", "^", 3, 0, 0, kTagPassed},       // missing fields are 0
      {"^^", "^", 0, 0, 0, kTagPassed},      // empty fields are 0
      {"7~~^~~2~~^~~0", "~~^~~", 7, 2, 0, kTagFailed},
      {"2^-1^0", "^", 2, -1, 0, kTagPassed},    // below 1 is not a failure
      {" 4^ +1^0", "^", 4, 1, 0, kTagFailed},   // leading blanks and a sign are taken
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first.toStdString() + " with " + c.delimiter.toStdString());
    const TagResult r = ReadTagResultReply({c.first}, c.delimiter);
    EXPECT_EQ(r.tests, c.tests);
    EXPECT_EQ(r.failures, c.failures);
    EXPECT_EQ(r.errors, c.errors);
    EXPECT_EQ(r.verdict(), c.verdict);
    EXPECT_TRUE(r.rows.isEmpty());
  }
}

TEST(TagResultReply, EmptyReplyPasses) {
  const TagResult r = ReadTagResultReply({}, "^");
  EXPECT_EQ(r.verdict(), kTagPassed);
  EXPECT_EQ(r.tests, 0);
  EXPECT_TRUE(r.rows.isEmpty());
}

// In the third case the count of -1 failures is below 1, so the rows decide: "Failure" and the
// empty type make two failures, "error" in lower case makes one error, and the error wins the
// verdict. In the last case the counts already report an error, so the two failure rows leave
// failures at 0.
TEST(TagResultReply, RowsUnderCountsOfNoFailureAreCountedNeverAPass) {
  struct Case {
    QStringList lines;
    int failures, errors;
    TagVerdict verdict;
  };
  const std::vector<Case> cases = {
      {{"1^0^0", "T1^ZZUTX^Failure^Expected 1 got 2"}, 1, 0, kTagFailed},
      {{"", "T1^ZZUTX^Error^<UNDEFINED>"}, 0, 1, kTagErrored},
      {{"2^-1^0", "T1^ZZUTX^Failure^a", "T1^ZZUTX^error^b", "T1^ZZUTX^^c"}, 2, 1, kTagErrored},
      // An empty line is no failure; a line of only a tag name is one.
      {{"1^0^0", ""}, 0, 0, kTagPassed},
      {{"1^0^0", "", "T1"}, 1, 0, kTagFailed},
      // Counts that already say so are kept as they are.
      {{"3^2^0", "T1^ZZUTX^Failure^a"}, 2, 0, kTagFailed},
      {{"3^0^1", "T1^ZZUTX^Failure^a", "T1^ZZUTX^Failure^b"}, 0, 1, kTagErrored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.join(u'|').toStdString());
    const TagResult r = ReadTagResultReply(c.lines, "^");
    EXPECT_EQ(r.failures, c.failures);
    EXPECT_EQ(r.errors, c.errors);
    EXPECT_EQ(r.verdict(), c.verdict);
    // Each line after the first becomes a row, even an empty one that adds nothing to the counts.
    EXPECT_EQ(r.rows.size(), c.lines.size() - 1);
  }
}

// The caret layout splits TAG^ROUTINE over two fields, which the reader joins again; that is why a
// bare "T3" comes back as "T3^". In "T2^ZZUTX^Failure^got a^b" the message ends at the fourth
// field and "b" becomes the extra text, giving "got a - b".
TEST(TagResultReply, FailureRowsInBothLayouts) {
  struct Case {
    const char* what;
    QString delimiter;
    QString line;
    FailureRow expected;
  };
  const std::vector<Case> cases = {
      {"caret with extra text", "^", "T1^ZZUTX^Failure^Expected 1 got 2^at line 3",
       {"T1^ZZUTX", "Failure", "Expected 1 got 2 - at line 3", "at line 3"}},
      {"wide with extra text", "~~^~~", "T1^ZZUTX~~^~~Failure~~^~~Expected 1 got 2~~^~~at line 3",
       {"T1^ZZUTX", "Failure", "Expected 1 got 2 - at line 3", "at line 3"}},
      {"caret, empty extra: no trailing separator", "^", "T1^ZZUTX^Failure^Expected 1 got 2^",
       {"T1^ZZUTX", "Failure", "Expected 1 got 2", ""}},
      {"wide, no extra field", "~~^~~", "T1^ZZUTX~~^~~Error~~^~~Undefined variable",
       {"T1^ZZUTX", "Error", "Undefined variable", ""}},
      {"a caret inside the message survives only the wide layout", "~~^~~",
       "T2^ZZUTX~~^~~Failure~~^~~got a^b~~^~~",
       {"T2^ZZUTX", "Failure", "got a^b", ""}},
      {"the same message cut by the caret layout", "^", "T2^ZZUTX^Failure^got a^b",
       {"T2^ZZUTX", "Failure", "got a - b", "b"}},
      {"a line with only a tag", "^", "T3", {"T3^", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The counts must use the row's delimiter: "1^1^0" read with the wide one is a single field
    // and would raise before any row is read.
    const QString first = c.delimiter == "^" ? "1^1^0" : "1~~^~~1~~^~~0";
    const TagResult r = ReadTagResultReply({first, c.line}, c.delimiter);
    // A fatal check, because the lines below index row 0.
    ASSERT_EQ(r.rows.size(), 1);
    EXPECT_EQ(r.rows[0].tagRoutine, c.expected.tagRoutine);
    EXPECT_EQ(r.rows[0].errorType, c.expected.errorType);
    EXPECT_EQ(r.rows[0].message, c.expected.message);
    EXPECT_EQ(r.rows[0].extra, c.expected.extra);
    // Short message, separator and extra text must rebuild the full message, so shortMessage() has
    // to cut exactly what the reader appended.
    EXPECT_EQ(r.rows[0].shortMessage() + (c.expected.extra.isEmpty() ? QString() : " - " + c.expected.extra),
              c.expected.message);
  }
}

// Blanks are taken only in front of a number: "2 " fails on its trailing blank, and " " and "+"
// fail because no digit follows. 99999999999 is all digits but does not fit an int, so the
// conversion itself refuses it.
TEST(TagResultReply, NonIntegerCountRaisesAClearError) {
  struct Case { QString first, delimiter; };
  const std::vector<Case> cases = {
      {"x^0^0", "^"}, {"1^one^0", "^"}, {"1^0^2.5", "^"}, {"1^0^2 ", "^"}, {"1^ ^0", "^"}, {"1^0x1^0", "^"},
      {"99999999999^0^0", "^"}, {"+^0^0", "^"},
      {"7^2^0", "~~^~~"},  // a caret line read with the wide delimiter is one field
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first.toStdString());
    try {
      ReadTagResultReply({c.first}, c.delimiter, "T1^ZZUTX");
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_TRUE(e.message().contains("is not a valid integer value")) << e.message().toStdString();
      // The name passed to the reader must appear in the message, so that a user can tell which
      // tag's reply was garbled.
      EXPECT_TRUE(e.message().contains("T1^ZZUTX")) << e.message().toStdString();
    }
  }
}

// Four nodes show the rounding: 494 / 4 is 123.5, and (988 + 4) / 8 gives 124. At 988 nodes the
// exact half still rounds up to 1; at 989 the step drops to 0.
TEST(RunDisplay, ProgressStepRoundsHalfUp) {
  struct Case { int nodes, step; };
  for (const Case c : {Case{7, 71}, {3, 165}, {4, 124}, {1, 494}, {2, 247}, {988, 1}, {989, 0}, {0, 0}}) {
    EXPECT_EQ(ProgressStep(c.nodes), c.step) << c.nodes << " nodes";
  }
}

// Half a millisecond is added before the division, so 1499999 ns stays at 1 ms and 1500000 ns
// becomes 2. At 999999999 ns the rounding carries into the seconds.
TEST(RunDisplay, ElapsedText) {
  constexpr qint64 ms = 1000000;
  struct Case { qint64 ns; const char* text; };
  const std::vector<Case> cases = {
      {1500 * ms, "1.500"},
      {75250 * ms, "75.250"},
      {42 * ms, "0.042"},
      {0, "0.000"},
      {(2 * 60 + 3) * 1000 * ms + 4 * ms, "123.004"},
      {(3600 + 2 * 60 + 3) * 1000 * ms + 4 * ms, "3723.004"},
      {1499999, "0.001"},  // rounded to the millisecond
      {1500000, "0.002"},
      {999999999, "1.000"},
      {(25 * 3600) * 1000 * ms, "90000.000"},  // a run longer than a day keeps its days
  };
  for (const Case& c : cases) EXPECT_EQ(FormatElapsed(c.ns), c.text) << c.ns;
}

}  // namespace
}  // namespace quillet
