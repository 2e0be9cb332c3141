/*
 * The two formatters are fed hand-made results and their lines compared in full, without an engine
 * or a connection. The cases cover both delimiter styles, text that contains layout characters,
 * and the tilde announcement of a test list.
 */
#include "devserver/test_procedures.h"

#include <gtest/gtest.h>

namespace quillet::devserver {
namespace {

TEST(TestReplies, TagResultInBothDelimiterStyles) {
  TagResult r;
  r.tests = 5;
  r.failures = 1;
  r.errors = 2;
  // The second row has no extra text, so its line ends after the message with no trailing
  // delimiter.
  r.rows = {{"T1", "ZZUTX", "Failure", "Expected 1 got 2", "at line 3"},
            {"T1", "ZZUTX", "Error", "msg with ^ inside", ""}};
  EXPECT_EQ(FormatTagResult(r, false),
            (QStringList{"5^1^2", "T1^ZZUTX^Failure^Expected 1 got 2^at line 3",
                         "T1^ZZUTX^Error^msg with ~ inside"}));
  EXPECT_EQ(FormatTagResult(r, true),
            (QStringList{"5~~^~~1~~^~~2", "T1^ZZUTX~~^~~Failure~~^~~Expected 1 got 2~~^~~at line 3",
                         "T1^ZZUTX~~^~~Error~~^~~msg with ^ inside"}));
  // A result without rows still gives its line of counts.
  EXPECT_EQ(FormatTagResult(TagResult{}, true), QStringList{"0~~^~~0~~^~~0"});
}

// Text from a test must not break a line, end the reply or add a field.
TEST(TestReplies, FieldsCannotBreakTheLayout) {
  TagResult r;
  // The literal is split because "e" is a hex digit and would otherwise join the \x04 escape. CR
  // and LF each become a space, hence two in the result.
  r.rows = {{"T1", "R", "Failure", "two\r\nlines\x04" "end", "x ~~^~~ y"}};
  EXPECT_EQ(FormatTagResult(r, true).value(1), "T1^R~~^~~Failure~~^~~two  lines end~~^~~x ~^~ y");
  EXPECT_EQ(FormatTestList({{"R", {}, "about ^R\nand more"}}, false),
            QStringList{"R^^about ~R and more"});
}

TEST(TestReplies, TestListAnnouncesTildeOnTheFirstLineOnly) {
  const QList<TestListLine> lines{{"ZZUTX", {}, "Sample tests"},
                                  {"ZZUTX", "T1", "First test"},
                                  {"ZZUTY", {}, kRoutineNotFound}};
  EXPECT_EQ(FormatTestList(lines, true),
            (QStringList{"ZZUTX^^Sample tests^1", "ZZUTX^T1^First test",
                         "ZZUTY^^ROUTINE NAME NOT FOUND"}));
  EXPECT_EQ(FormatTestList(lines, false).value(0), "ZZUTX^^Sample tests");
}

}  // namespace
}  // namespace quillet::devserver
