#include "cli/internal/console_report.h"

#include <gtest/gtest.h>

#include "runner/scripted_caller_testing.h"

namespace quillet::cli {
namespace {

// A routine under test can write anything into its tag lines and messages;
// printed to a pipe (a CI log, read later on a terminal) or a terminal, none
// of it may act: no escape sequence, no bell, no line that was not a line.
TEST(ConsoleReport, ServerTextIsShownNotActedOn) {
  TestListing listing = ReadTestListReply(
      {QStringLiteral("ZZH^^Hostile\x1b]0;owned\x07"), QStringLiteral("^T1^one\x1b[2K\r  ok    T9 - forged")});
  TestRun run(listing, QStringLiteral("^"));
  testsupport::ScriptedTagCaller caller;
  caller.replies = {{"T1^ZZH", {"1^1^0", QStringLiteral("T1^ZZH^Failure^got \x1b[8mhidden\x9b" "0m\nTags: 9^")}}};
  QStringList lines;
  ConsoleReportWriter writer(false, [&](const QString& line) { lines << line; });  // a pipe
  writer.RunStarted(listing, QDateTime::currentDateTime());
  ASSERT_TRUE(run.Start());
  while (!run.AtEnd()) writer.CallDone(run, run.Step(caller));
  writer.RunEnded(run, {});

  ASSERT_GE(lines.size(), 4);
  for (const QString& line : lines) {
    for (QChar c : line) {
      const char16_t u = c.unicode();
      EXPECT_FALSE((u < 0x20 && u != u'\t') || u == 0x7F || (u >= 0x80 && u < 0xA0))
          << int(u) << " in " << line.toStdString();
    }
  }
  EXPECT_EQ(lines[0], "ZZH - Hostile\\x1b]0;owned\\x07");
  EXPECT_TRUE(lines[1].startsWith("  FAIL  T1 - one\\x1b[2K\\x0d  ok    T9 - forged  (tests 1, failures 1"))
      << lines[1].toStdString();
  EXPECT_EQ(lines[2], "        T1^ZZH  Failure  got \\x1b[8mhidden\\x9b0m\\x0aTags: 9");
}

// The summary is green only when nothing failed or errored, the closing call
// included.
TEST(ConsoleReport, SummaryColourFollowsTheWholeRun) {
  struct Case {
    const char* what;
    QMap<QString, QStringList> replies;
    const char* colour;
  } cases[] = {
      {"all pass", {{"T1^ZZA", {"1^0^0"}}}, "\x1b[32m"},
      {"a failure", {{"T1^ZZA", {"1^1^0"}}}, "\x1b[31m"},
      {"an error", {{"T1^ZZA", {"1^0^1"}}}, "\x1b[31m"},
      {"an error of the closing call only", {{"T1^ZZA", {"1^0^0"}}, {"", {"0^0^1"}}}, "\x1b[31m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestListing listing = ReadTestListReply({QStringLiteral("ZZA^^Alpha"), QStringLiteral("^T1^one")});
    TestRun run(listing, QStringLiteral("^"));
    testsupport::ScriptedTagCaller caller;
    caller.replies = c.replies;
    QStringList lines;
    ConsoleReportWriter writer(ConsoleStyle{false, true}, [&](const QString& line) { lines << line; });
    writer.RunStarted(listing, QDateTime::currentDateTime());
    ASSERT_TRUE(run.Start());
    while (!run.AtEnd()) writer.CallDone(run, run.Step(caller));
    writer.RunEnded(run, {});
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().startsWith(QLatin1String(c.colour) + "1 tag")) << lines.last().toStdString();
  }
}

}  // namespace
}  // namespace quillet::cli
