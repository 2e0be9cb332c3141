/*
 * Checks the reply lines and the source and change lookups directly, without a server or a
 * connection. The formatting tests feed hand-made results to the formatters and compare whole
 * lines in both delimiter styles. The source test uses a lambda over a nine-line routine, and the
 * change test an engine whose answer depends on how often it has been asked, so the waiting loop
 * can be followed look by look.
 */
#include "devserver/test_procedures.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <atomic>
#include <thread>

#include "devserver/stop_signal.h"

namespace quillet::devserver {
namespace {

TEST(TestReplies, TagResultInBothDelimiterStyles) {
  TagResult r;
  r.tests = 5;
  r.failures = 1;
  r.errors = 2;
  r.rows = {{"T1", "ZZUTX", "Failure", "Expected 1 got 2", "at line 3"},
            {"T1", "ZZUTX", "Error", "msg with ^ inside", ""}};
  EXPECT_EQ(FormatTagResult(r, false),
            (QStringList{"5^1^2", "T1^ZZUTX^Failure^Expected 1 got 2^at line 3",
                         "T1^ZZUTX^Error^msg with ~ inside"}));
  EXPECT_EQ(FormatTagResult(r, true),
            (QStringList{"5~~^~~1~~^~~2", "T1^ZZUTX~~^~~Failure~~^~~Expected 1 got 2~~^~~at line 3",
                         "T1^ZZUTX~~^~~Error~~^~~msg with ^ inside"}));
  EXPECT_EQ(FormatTagResult(TagResult{}, true), QStringList{"0~~^~~0~~^~~0"});
}

// Text from a test must not break a line, end the reply or add a field.
TEST(TestReplies, FieldsCannotBreakTheLayout) {
  TagResult r;
  // The literal is split after \x04 because a hex escape takes as many hex digits as follow, and
  // the "e" of "end" would become part of it. The carriage return and the line feed each turn into
  // a space, hence two spaces in the expected text.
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

// A place in a routine, and the lines around it the source procedure gives.
TEST(TestReplies, SourceAroundAPlace) {
  const QStringList source{"QDERROR ; errors", " Q", "UNDEF ; test: undefined", " N X", " S Y=1", " W Z", " Q",
                           "LAB(A) ; formal", " Q A"};
  const auto engine = [&](const QString& routine) {
    return routine == "QDERROR" ? RoutineText{true, source, 1234} : RoutineText{};
  };
  struct Case {
    const char* place;
    int around;
    QStringList want;
  } cases[] = {
      {"UNDEF+3^QDERROR", 1, {"6^5^1234", " S Y=1", " W Z", " Q"}},
      {"UNDEF^QDERROR", 0, {"3^3^1234", "UNDEF ; test: undefined"}},
      {"+1^QDERROR", 2, {"2^1^1234", "QDERROR ; errors", " Q", "UNDEF ; test: undefined", " N X"}},
      {"^QDERROR", 0, {"1^1^1234", "QDERROR ; errors"}},
      {"LAB+1^QDERROR", 5, {"9^4^1234", " N X", " S Y=1", " W Z", " Q", "LAB(A) ; formal", " Q A"}},
      {"UNDE^QDERROR", 1, {}},     // a label is the whole word
      {"NOPE^QDERROR", 1, {}},
      {"LAB+2^QDERROR", 1, {}},    // past the last line
      {"UNDEF+x^QDERROR", 1, {}},
      {"UNDEF^QDOTHER", 1, {}},
      {"no place", 1, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SourceAround(c.place, c.around, engine), c.want) << c.place;
}

// An engine whose ZZB changes once it has been asked `changeAfter` times.
class StampedEngine : public TestEngine {
 public:
  QList<TestListLine> Load(const QString&) override { return {}; }
  QList<TestListLine> GroupLoad(const QStringList&) override { return {}; }
  TagResult Next(const QString&, bool) override { return {}; }
  QList<RoutineStamp> RoutineStamps() override {
    const qint64 b = ++asked >= changeAfter ? QDateTime::currentMSecsSinceEpoch() : 1000;
    // The names are out of order so that the sorting shows in the result. ZZA sits exactly on the
    // stamp 2000 used below, which tests that the comparison includes it, and ZZB at 1000 falls
    // before it.
    return {{"ZZC", 3000}, {"ZZB", b}, {"ZZA", 2000}};
  }
  std::atomic<int> asked{0};
  int changeAfter = 1 << 30;
};

TEST(TestReplies, ChangedRoutinesSinceAStamp) {
  StampedEngine engine;
  StopSignal stop;
  const QStringList start = ChangedRoutines(engine, {}, "1000", stop);
  ASSERT_EQ(start.size(), 1) << "without a stamp only one to start from, at once";
  EXPECT_GT(start[0].toLongLong(), QDateTime::currentMSecsSinceEpoch() - 60000);
  const QStringList since = ChangedRoutines(engine, "2000", "0", stop);
  EXPECT_EQ(since.mid(1), (QStringList{"ZZA^2000", "ZZC^3000"})) << "at or after the stamp, by name";
  // Waiting: the answer comes with the change, not at the wait's end.
  engine.asked = 0;
  engine.changeAfter = 3;
  const QStringList waited = ChangedRoutines(engine, start[0], "5000", stop);
  EXPECT_EQ(engine.asked, 3);
  ASSERT_EQ(waited.size(), 2);
  EXPECT_TRUE(waited[1].startsWith("ZZB^"));
  EXPECT_GE(waited[0].toLongLong(), start[0].toLongLong());
  // A stopping server ends the wait.
  engine.changeAfter = 1 << 30;
  // The signal may be raised before or during the wait, and both work because the flag stays set
  // and WaitFor checks it first. It cannot be lowered again, so this check has to come last.
  std::thread stopper([&] { stop.Trigger(); });
  EXPECT_EQ(ChangedRoutines(engine, "4000", "5000", stop).size(), 1);
  stopper.join();
}

}  // namespace
}  // namespace quillet::devserver
