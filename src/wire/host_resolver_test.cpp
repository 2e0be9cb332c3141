#include "wire/host_resolver.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include "testsupport/event_loop.h"
#include "testsupport/stand_in_lookup.h"

namespace quillet {
namespace {

using testsupport::RunEventsFor;
using testsupport::StandInLookup;

class HostResolverTest : public testing::Test {
 protected:
  void SetUp() override {
    lookup_.delayMs = 20;
    lookup_.answers.insert(QStringLiteral("alpha.test"), QStringLiteral("10.0.0.7"));
    SetHostLookup(&lookup_);
    task_ = StartResolver();
  }
  void TearDown() override {
    StopResolver(task_);
    // The look-up is uninstalled before the fixture's members are destroyed, since the resolver
    // keeps only a bare pointer to it.
    SetHostLookup(nullptr);
    SetResolverWaitLimitMs(kResolverDefaultWaitLimitMs);
    SetResolverBusyHook({});
    RunEventsFor(50);  // late answers of a test must not reach the next one
  }
  StandInLookup lookup_;
  int task_ = 0;
};

TEST_F(HostResolverTest, ResultsAndTexts) {
  struct Case {
    QString name;
    int code;
    QString text;
    bool looksUp;
  } cases[] = {
      {QString(), -1, kNoNameToResolve, false},
      {QStringLiteral("10.1.2.3"), 0, QStringLiteral("10.1.2.3"), false},
      {QStringLiteral("alpha.test"), 0, QStringLiteral("10.0.0.7"), true},
      {QStringLiteral("nowhere.test"), 0, kUnknownHost, true},
      // Not four numbers of 0-255: looked up like any name.
      {QStringLiteral("10.1.2.300"), 0, kUnknownHost, true},
  };
  EXPECT_EQ(task_, 1);
  for (const Case& c : cases) {
    lookup_.asked.clear();
    // Pre-filled so that a path which forgot to write the result would show.
    QString result = QStringLiteral("stale");
    EXPECT_EQ(ResolveHostName(task_, c.name, result), c.code) << c.name.toStdString();
    EXPECT_EQ(result, c.text) << c.name.toStdString();
    EXPECT_EQ(!lookup_.asked.isEmpty(), c.looksUp) << c.name.toStdString();
    EXPECT_FALSE(ResolverTask(task_).CallWait);
  }
}

TEST_F(HostResolverTest, SecondRequestWhileWaitingIsRefusedAndTheFirstCompletes) {
  // The second request fires at 20 ms, well inside this 150 ms delay, and runs within the first
  // call's event loop.
  lookup_.delayMs = 150;
  int secondCode = 99;
  QString secondResult;
  QTimer::singleShot(20, [&] { secondCode = ResolveHostName(task_, QStringLiteral("alpha.test"), secondResult); });
  QString first;
  EXPECT_EQ(ResolveHostName(task_, QStringLiteral("alpha.test"), first), 0);
  EXPECT_EQ(first, QStringLiteral("10.0.0.7"));
  EXPECT_EQ(secondCode, -1);
  EXPECT_EQ(secondResult, kCallInProgress);
  // One entry proves the refused call never reached the look-up.
  EXPECT_EQ(lookup_.asked.size(), 1);
}

TEST_F(HostResolverTest, EventsKeepFlowingWhileALookUpWaits) {
  lookup_.delayMs = 300;
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(10);
  QString result;
  ResolveHostName(task_, QStringLiteral("alpha.test"), result);
  EXPECT_EQ(result, QStringLiteral("10.0.0.7"));
  // A 10 ms ticker could fire about 30 times in 300 ms; asking for 10 leaves room for a slow
  // machine.
  EXPECT_GE(ticks, 10);
}

TEST_F(HostResolverTest, ALookUpThatNeverAnswersEndsAtTheLimit) {
  lookup_.delayMs = -1;
  SetResolverWaitLimitMs(100);
  QElapsedTimer t;
  t.start();
  QString result;
  EXPECT_EQ(ResolveHostName(task_, QStringLiteral("alpha.test"), result), 0);
  EXPECT_EQ(result, kUnknownHost);
  // Qt's default coarse timers may fire up to 5 percent early, so the full 100 ms is not demanded.
  EXPECT_GE(t.elapsed(), 90);
  EXPECT_EQ(lookup_.aborted.size(), 1);
  EXPECT_FALSE(ResolverTask(task_).CallWait);
  EXPECT_EQ(kResolverDefaultWaitLimitMs, 30000);
}

TEST_F(HostResolverTest, AnAnswerAfterTheLimitIsIgnored) {
  // The limit of 50 ms expires first; the answer due at 200 ms falls within the 300 ms of events
  // run below, when its generation is already out of date.
  lookup_.delayMs = 200;
  SetResolverWaitLimitMs(50);
  QString result;
  ResolveHostName(task_, QStringLiteral("alpha.test"), result);
  EXPECT_EQ(result, kUnknownHost);
  RunEventsFor(300);  // the late answer arrives now
  EXPECT_EQ(ResolverTask(task_).chrTemp, kUnknownHost);
  EXPECT_FALSE(ResolverTask(task_).CallWait);

  // The next look-up is not confused by it.
  lookup_.delayMs = 10;
  SetResolverWaitLimitMs(kResolverDefaultWaitLimitMs);
  ResolveHostName(task_, QStringLiteral("alpha.test"), result);
  EXPECT_EQ(result, QStringLiteral("10.0.0.7"));
}

TEST_F(HostResolverTest, StoppingWhileWaitingLetsTheWaitFinish) {
  lookup_.delayMs = 100;
  // Both calls touch only InUse, which the wait does not read, so the answer still ends it.
  QTimer::singleShot(20, [&] {
    const int t = StartResolver();
    StopResolver(t);
  });
  QString result;
  ResolveHostName(task_, QStringLiteral("alpha.test"), result);
  EXPECT_EQ(result, QStringLiteral("10.0.0.7"));
}

TEST_F(HostResolverTest, BusyHookBracketsEveryCall) {
  QList<bool> calls;
  SetResolverBusyHook([&](bool busy) { calls << busy; });
  QString result;
  ResolveHostName(task_, QString(), result);
  ResolveHostName(task_, QStringLiteral("alpha.test"), result);
  // The empty name is refused before any look-up but still yields a true and false pair.
  EXPECT_EQ(calls, (QList<bool>{true, false, true, false}));
}

TEST(HostResolverSystemTest, LoopbackNamesThroughTheSystemResolver) {
  // Null selects the built-in look-up, so the results depend on the machine mapping localhost to
  // 127.0.0.1.
  SetHostLookup(nullptr);
  const int task = StartResolver();
  QString result;
  EXPECT_EQ(ResolveHostName(task, QStringLiteral("localhost"), result), 0);
  EXPECT_EQ(result, QStringLiteral("127.0.0.1"));
  // An address without an IPv4 form has no dotted answer.
  EXPECT_EQ(ResolveHostName(task, QStringLiteral("::1"), result), 0);
  EXPECT_EQ(result, kUnknownHost);
  StopResolver(task);
}

// Among the false rows, 256 breaks the value limit, "1..3.4" has an empty part, the leading space
// is not a digit, and "0001" is longer than three characters.
TEST(DottedDecimalTest, Forms) {
  struct Case {
    const char* text;
    bool dotted;
  } cases[] = {{"127.0.0.1", true}, {"0.0.0.0", true},    {"255.255.255.255", true}, {"256.1.1.1", false},
               {"1.2.3", false},    {"1.2.3.4.5", false}, {"1..3.4", false},         {"a.b.c.d", false},
               {"", false},         {" 1.2.3.4", false},  {"0001.2.3.4", false}};
  for (const Case& c : cases) EXPECT_EQ(IsDottedDecimalAddress(QString::fromLatin1(c.text)), c.dotted) << c.text;
}

}  // namespace
}  // namespace quillet
