/*
 * Checks TestRun without a server: a listing is built from literal reply lines, a scripted caller
 * answers by call argument, and the run is driven through RunAll or step by step. The checks then
 * read the run's totals, bar, rows and ending, the marks left in the listing, and the arguments
 * the caller recorded. Marks live in the listing and not in the run, so several tests run twice
 * over one listing to see what is reset and what is kept. The expected bar widths follow from a
 * full width of 494 divided by the number of nodes, routines included.
 */
#include "runner/test_run.h"

#include <gtest/gtest.h>

#include "platform/exception.h"
#include "runner/run_display.h"
#include "runner/scripted_caller_testing.h"

namespace quillet {
namespace {

constexpr qint64 kMs = 1000000;

using ScriptedCaller = testsupport::ScriptedTagCaller;

// A line with text before the first "^" is a routine, and one that starts with "^" is a tag of the
// routine above it; "ZZA^^A" followed by "^T1^x" gives the call argument "T1^ZZA".
TestListing Listing(const QStringList& reply) { return ReadTestListReply(reply); }

// The replies give their counts in three shapes, "2^0^0", "3" and "4^^": counts that are left out
// or empty read as zero, and the tests add up to 9.
TEST(TestRun, ThreePassingTagsInOneRoutine) {
  TestListing listing = Listing({"ZZUTX^^Sample", "^T1^a", "^T2^b", "^T3^c"});
  ScriptedCaller caller;
  caller.replies = {{"T1^ZZUTX", {"2^0^0"}}, {"T2^ZZUTX", {"3"}}, {"T3^ZZUTX", {"4^^"}}};
  TestRun run(listing, "^");
  std::vector<int> widths;
  ASSERT_TRUE(run.RunAll(caller, [&](const TagOutcome&) { widths.push_back(run.barWidth()); }));

  EXPECT_EQ(caller.arguments, QStringList({"T1^ZZUTX", "T2^ZZUTX", "T3^ZZUTX", ""}));
  // One routine and three tags are four nodes: 494 / 4 is 123.5, rounded to 124. Four steps would
  // make 496, so the last width shows that the closing call sets the bar to 494 instead of adding
  // to it.
  EXPECT_EQ(run.progressStep(), 124);
  EXPECT_EQ(widths, (std::vector<int>{124, 248, 372, 494}));
  EXPECT_EQ(run.totals().tests, 9);
  EXPECT_EQ(run.totals().failures, 0);
  EXPECT_EQ(run.totals().errors, 0);
  EXPECT_EQ(run.barColor(), BarColor::Green);
  EXPECT_TRUE(run.finished());
  EXPECT_EQ(listing.routines[0].imageIndex, kImagePassed);
  for (const TestNode& t : listing.routines[0].tags) {
    EXPECT_EQ(t.imageIndex, kImagePassed);
    EXPECT_EQ(t.selectedIndex, kImagePassed);
    EXPECT_EQ(t.stateIndex, kNoImage);
  }
  EXPECT_TRUE(run.isExpandedAfterRun(0));
  // Four calls of 10 ms each, the closing call among them.
  EXPECT_EQ(run.elapsedText(), "0.040");
}

// Covers a failure, errors, and both in one tag, spread over three routines so that the effect on
// a routine can be told from the effect on its tags.
TEST(TestRun, MarksTotalsAndBarColourFollowEachVerdict) {
  TestListing listing = Listing({"ZZA^^A", "^T1^ok", "^T2^fails", "^T3^ok",  //
                                 "ZZB^^B", "^T4^errors", "^T5^both",          //
                                 "ZZC^^C", "^T6^ok"});
  ScriptedCaller caller;
  caller.replies = {{"T1^ZZA", {"1^0^0"}},
                    {"T2^ZZA", {"5^1^0", "T2^ZZA^Failure^Expected 1 got 2^at line 3"}},
                    {"T3^ZZA", {"1^0^0"}},
                    {"T4^ZZB", {"3^0^2", "T4^ZZB^Error^Undefined^", "T4^ZZB^Error^Divide by zero^"}},
                    {"T5^ZZB", {"3^1^1"}},
                    {"T6^ZZC", {"2^0^0"}}};
  TestRun run(listing, "^");
  std::vector<BarColor> colours;
  run.RunAll(caller, [&](const TagOutcome&) { colours.push_back(run.barColor()); });

  // Seven colours for six tags, because the callback also runs after the closing call. The passing
  // T3 and T6 do not bring green back.
  EXPECT_EQ(colours, (std::vector<BarColor>{BarColor::Green, BarColor::Red, BarColor::Red, BarColor::Red,
                                            BarColor::Red, BarColor::Red, BarColor::Red}));
  // Tests are 1+5+1+3+3+2, failures come from T2 and T5, and errors are two from T4 and one from
  // T5.
  EXPECT_EQ(run.totals().tests, 15);
  EXPECT_EQ(run.totals().failures, 2);
  EXPECT_EQ(run.totals().errors, 3);
  const auto& a = listing.routines[0];
  const auto& b = listing.routines[1];
  const auto& c = listing.routines[2];
  // T3 passes after T2 failed in the same routine, and the routine stays failed.
  EXPECT_EQ(a.imageIndex, kImageFailed);
  EXPECT_EQ(a.tags[0].imageIndex, kImagePassed);
  EXPECT_EQ(a.tags[1].imageIndex, kImageFailed);
  EXPECT_EQ(a.tags[2].imageIndex, kImagePassed);
  EXPECT_EQ(b.imageIndex, kImageFailed);
  EXPECT_EQ(b.tags[0].imageIndex, kImageErrored);
  EXPECT_EQ(b.tags[0].selectedIndex, kImageErrored);
  EXPECT_EQ(b.tags[1].imageIndex, kImageErrored);  // errors win over failures
  EXPECT_EQ(c.imageIndex, kImagePassed);
  // Rows come from the reply's detail lines and not from its counts: T2 sends one and T4 two,
  // while T5 reports a failure and an error without any.
  ASSERT_EQ(run.rows().size(), 3);
  // The last two fields are joined with " - " to make the message; when the last is empty, as in
  // T4's rows, the message stands alone.
  EXPECT_EQ(run.rows()[0], (FailureRow{"T2^ZZA", "Failure", "Expected 1 got 2 - at line 3", "at line 3"}));
  EXPECT_EQ(run.rows()[2], (FailureRow{"T4^ZZB", "Error", "Divide by zero", ""}));
  // Only the failing routines are expanded after a red run.
  EXPECT_TRUE(run.isExpandedAfterRun(0));
  EXPECT_TRUE(run.isExpandedAfterRun(1));
  EXPECT_FALSE(run.isExpandedAfterRun(2));
}

// The delimiter is handed to the run directly, so this test does not depend on the choice made
// from the listing's fourth field.
TEST(TestRun, WideDelimiterGoesToEveryCall) {
  TestListing listing = Listing({"ZZA^^A^1", "^T1^x"});
  ScriptedCaller caller;
  caller.replies = {{"T1^ZZA", {"1~~^~~1~~^~~0", "T1^ZZA~~^~~Failure~~^~~a^b~~^~~"}}};
  TestRun run(listing, "~~^~~");
  run.RunAll(caller);
  // The second entry is the closing call, which must carry the delimiter too.
  EXPECT_EQ(caller.delimiters, QStringList({"~~^~~", "~~^~~"}));
  ASSERT_EQ(run.rows().size(), 1);
  // A caret inside a field survives, since the reply is split by the wide delimiter alone.
  EXPECT_EQ(run.rows()[0].message, "a^b");
}

// Start and the walk both leave the cross alone, but applying a failed verdict does not look for
// it, so ZZB's cross gives way to the failed mark.
TEST(TestRun, NotFoundRoutineKeepsItsCrossUnlessItsOwnTagFails) {
  // A routine marked not found that still has tags (a server may send both).
  TestListing listing = Listing({"ZZA^^ROUTINE NAME NOT FOUND", "^T1^x", "ZZB^^ROUTINE NAME NOT FOUND", "^T2^y"});
  ScriptedCaller caller;
  caller.replies = {{"T1^ZZA", {"1^0^0"}}, {"T2^ZZB", {"1^1^0"}}};
  TestRun run(listing, "^");
  run.RunAll(caller);
  EXPECT_EQ(listing.routines[0].imageIndex, kImageNotFound);
  EXPECT_EQ(listing.routines[1].imageIndex, kImageFailed);
}

// Two runs share one listing, so the second starts on a tree that still carries the first one's
// failed marks.
TEST(TestRun, RunningAgainResetsTheRoutineMarks) {
  TestListing listing = Listing({"ZZA^^A", "^T1^x"});
  ScriptedCaller caller;
  caller.replies = {{"T1^ZZA", {"1^1^0"}}};
  TestRun first(listing, "^");
  first.RunAll(caller);
  ASSERT_EQ(listing.routines[0].imageIndex, kImageFailed);
  caller.replies = {{"T1^ZZA", {"1^0^0"}}};
  TestRun second(listing, "^");
  second.RunAll(caller);
  EXPECT_EQ(listing.routines[0].imageIndex, kImagePassed);
  EXPECT_EQ(listing.routines[0].tags[0].imageIndex, kImagePassed);
  EXPECT_EQ(second.barColor(), BarColor::Green);
}

TEST(TestRun, EmptyRepliesPassAndStillMoveTheBar) {
  TestListing listing = Listing({"ZZA^^A", "^T1^x", "^T2^y"});
  ScriptedCaller caller;  // every reply empty
  TestRun run(listing, "^");
  std::vector<int> widths;
  run.RunAll(caller, [&](const TagOutcome& o) {
    EXPECT_EQ(o.result.verdict(), kTagPassed);
    widths.push_back(run.barWidth());
  });
  // Three nodes give 494 / 3, about 164.7, rounded to 165. Three steps would be 495, and the
  // closing call ends at 494.
  EXPECT_EQ(widths, (std::vector<int>{165, 330, 494}));
  EXPECT_EQ(run.barColor(), BarColor::Green);
  EXPECT_TRUE(run.rows().isEmpty());
}

// The failure reported by the closing call reaches the totals, the rows and the colour, but there
// is no node to put it on.
TEST(TestRun, ClosingCallRepliesCountLikeATags) {
  TestListing listing = Listing({"ZZA^^A", "^T1^x"});
  ScriptedCaller caller;
  caller.replies = {{"T1^ZZA", {"1^0^0"}}, {"", {"0^1^0", "^^Failure^teardown^"}}};
  TestRun run(listing, "^");
  run.RunAll(caller);
  EXPECT_EQ(run.totals().failures, 1);
  EXPECT_EQ(run.barColor(), BarColor::Red);
  EXPECT_EQ(run.rows().size(), 1);
  EXPECT_EQ(listing.routines[0].tags[0].imageIndex, kImagePassed);  // no node changes
  // The bar is red and the routine is marked passed, so it is folded although nothing in it
  // failed.
  EXPECT_FALSE(run.isExpandedAfterRun(0));
}

TEST(TestRun, ElapsedTimeSumsTheCallsOnly) {
  TestListing listing = Listing({"ZZA^^A", "^T1^x", "^T2^y"});
  ScriptedCaller caller;
  // Each call takes 41,001,333,333 ns, and three add up to 123,003,999,999 ns. The expected text
  // needs the sum kept in nanoseconds and rounded at the end: rounding each call to 41.001 s first
  // would give 123.003.
  caller.callNanoseconds = 41001 * kMs + kMs / 3;  // three calls: 123.004 s
  TestRun run(listing, "^");
  run.RunAll(caller);
  EXPECT_EQ(run.elapsedText(), "123.004");
}

TEST(TestRun, StopMakesTheClosingCallNextAndKeepsTheBarShort) {
  TestListing listing = Listing({"ZZA^^A", "^T1^x", "^T2^y", "^T3^z"});
  ScriptedCaller caller;
  caller.replies = {{"T1^ZZA", {"1^0^0"}}, {"", {"0^0^0"}}};
  TestRun run(listing, "^");
  ASSERT_TRUE(run.Start());
  run.Step(caller);
  run.Stop();
  // Stop moves the position past the plan at once, before the closing call is made.
  EXPECT_EQ(run.nextCall(), (std::pair<int, int>{-1, -1}));
  EXPECT_TRUE(run.Step(caller).isClosingCall());
  EXPECT_TRUE(run.AtEnd());
  EXPECT_TRUE(run.finished());
  EXPECT_TRUE(run.stopped());
  EXPECT_EQ(caller.arguments, QStringList({"T1^ZZA", ""}));
  EXPECT_EQ(run.barWidth(), 2 * 124);  // two calls of four nodes, not filled
  EXPECT_EQ(run.barLength(), 2 * 124);
  EXPECT_EQ(run.totals().tests, 1);
  EXPECT_EQ(listing.routines[0].tags[0].elapsedNanoseconds, 10 * kMs);
  EXPECT_EQ(listing.routines[0].tags[1].elapsedNanoseconds, -1);  // not called
  EXPECT_EQ(listing.routines[0].tags[1].imageIndex, kNoImage);
}

// A complete first run leaves a mark on every node; the second run ends after T1, either by Stop
// or by a call that throws, and must not show the old marks as its own results.
TEST(TestRun, ARunEndedEarlyShowsNoMarkOfTheRunBeforeOnWhatItDidNotReach) {
  struct Case {
    const char* what;
    bool stop;  // else the second call fails
  };
  for (const Case& c : {Case{"stopped", true}, Case{"a call failed", false}}) {
    SCOPED_TRACE(c.what);
    TestListing listing =
        Listing({"ZZA^^A", "^T1^x", "^T2^y", "ZZB^^B", "^T3^z", "ZZNO^^ROUTINE NAME NOT FOUND"});
    ScriptedCaller caller;
    caller.replies = {{"T2^ZZA", {"1^1^0", "T2^ZZA^Failure^bad^"}}, {"T3^ZZB", {"1^0^0"}}};
    TestRun run(listing, "^");
    ASSERT_TRUE(run.RunAll(caller));
    ASSERT_EQ(listing.routines[1].tags[0].imageIndex, kImagePassed);

    // Matters only in the case that does not stop; after Stop the run goes straight to the closing
    // call and never asks for T2.
    caller.replies["T2^ZZA"] = {"THROW"};
    ASSERT_TRUE(run.Start());
    run.Step(caller);
    if (c.stop) {
      run.Stop();
      run.Step(caller);
    } else {
      EXPECT_THROW(run.Step(caller), EGeneralError);
    }
    EXPECT_EQ(listing.routines[0].tags[0].imageIndex, kImagePassed);  // called again
    // ZZA itself is not in this list: the walk reached it with T1, so it already has a fresh
    // passed mark.
    const TestNode* notReached[] = {&listing.routines[0].tags[1], &listing.routines[1], &listing.routines[1].tags[0]};
    for (const TestNode* node : notReached) {
      EXPECT_EQ(node->imageIndex, kNoImage) << node->text.toStdString();
      EXPECT_EQ(node->selectedIndex, kNoImage) << node->text.toStdString();
    }
    EXPECT_EQ(listing.routines[1].tags[0].elapsedNanoseconds, -1);
    // The cross says what the server answered about the routine, not how a run went, so it
    // outlasts the reset.
    EXPECT_EQ(listing.routines[2].imageIndex, kImageNotFound);
  }
}

// The first run fails T2 in ZZA and errors T4 in ZZC. The second calls T2 alone, so ZZA's marks
// must change and ZZC's must stay.
TEST(TestRun, ASubsetRunCallsOnlyItsTagsAndResetsOnlyTheirRoutines) {
  TestListing listing = Listing({"ZZA^^A", "^T1^x", "^T2^y", "ZZB^^B", "^T3^z", "ZZC^^C", "^T4^w"});
  ScriptedCaller caller;
  caller.replies = {{"T2^ZZA", {"1^1^0", "T2^ZZA^Failure^bad^"}}, {"T4^ZZC", {"1^0^1"}}};
  TestRun run(listing, "^");
  run.RunAll(caller);
  ASSERT_EQ(listing.routines[2].imageIndex, kImageFailed);
  // The caller goes on recording across runs, so the first run's arguments are dropped before the
  // second is checked.
  caller.arguments.clear();
  caller.replies = {{"T2^ZZA", {"1^0^0"}}};
  // Chosen out of tree order: the calls still follow the tree.
  ASSERT_TRUE(run.Start({{0, 1}}));
  while (!run.AtEnd()) run.Step(caller);
  EXPECT_EQ(caller.arguments, QStringList({"T2^ZZA", ""}));
  // Two nodes make a step of 494 / 2 = 247, and the tag's call and the closing call fill the bar
  // exactly.
  EXPECT_EQ(run.progressStep(), 247);  // one tag and its routine
  EXPECT_EQ(run.barWidth(), 494);
  // ZZA turns from failed to passed on T2's result alone; its other tag is not called again.
  EXPECT_EQ(listing.routines[0].imageIndex, kImagePassed);
  EXPECT_EQ(listing.routines[0].tags[1].imageIndex, kImagePassed);
  EXPECT_EQ(listing.routines[2].imageIndex, kImageFailed);  // not in this run: kept
  EXPECT_EQ(listing.routines[2].tags[0].imageIndex, kImageErrored);
  EXPECT_EQ(run.totals().failures, 0);
  // A subset that names no tag of the listing makes no call.
  EXPECT_FALSE(run.Start({{7, 7}}));
}

TEST(TestRun, TheBarGrowsByTheExactShareWhenTheStepRoundsToNothing) {
  struct Case {
    int tags;
    int step;
  } cases[] = {{987, 1}, {988, 0}, {2500, 0}};  // 988 tags and one routine: 494/989 < 0.5
  // At 987 tags there are 988 nodes and 494 / 988 is exactly 0.5, which rounds up to a step of 1;
  // one more tag drops it to 0.
  for (const Case& c : cases) {
    QStringList reply{"ZZA^^A"};
    for (int i = 0; i < c.tags; ++i) reply << QStringLiteral("^T%1^x").arg(i);
    TestListing listing = Listing(reply);
    ScriptedCaller caller;
    TestRun run(listing, "^");
    ASSERT_TRUE(run.Start());
    EXPECT_EQ(run.progressStep(), c.step) << c.tags;
    for (int i = 0; i < c.tags / 2; ++i) run.Step(caller);
    // Half the tags are called. With a step of 1 that is 493 pixels for 493 calls; for 988 tags it
    // is 494 * 494 / 989, about 246.75, and for 2500 it is 1250 * 494 / 2501, about 246.9.
    const double expected = c.step >= 1 ? c.step * (c.tags / 2) : (c.tags / 2) * 494.0 / (c.tags + 1);
    EXPECT_DOUBLE_EQ(run.barLength(), expected) << c.tags;
    EXPECT_GT(run.barLength(), 200) << c.tags;
    while (!run.AtEnd()) run.Step(caller);
    EXPECT_DOUBLE_EQ(run.barLength(), 494) << c.tags;
  }
}

// An empty reply and a routine without tags both give a tag count of zero, so Start refuses; the
// run then counts as at its end, and a Step made anyway throws before it reaches the caller.
TEST(TestRun, NoTagsMeansNoCall) {
  for (const QStringList& reply : {QStringList{}, QStringList{"ZZA^^ROUTINE NAME NOT FOUND"}}) {
    TestListing listing = Listing(reply);
    ScriptedCaller caller;
    TestRun run(listing, "^");
    EXPECT_FALSE(run.RunAll(caller));
    EXPECT_TRUE(caller.arguments.isEmpty());
    EXPECT_TRUE(run.AtEnd());
    EXPECT_THROW(run.Step(caller), EGeneralError);
  }
}

TEST(TestRun, AFailingCallEndsTheRunKeepingWhatCameBefore) {
  struct Case {
    const char* what;
    QStringList badReply;
    const char* message;
  };
  // The first case throws inside the call, the second only when the returned lines are read. Step
  // treats both alike, so the checks below are shared.
  const std::vector<Case> cases = {
      {"the call throws", {"THROW"}, "connection lost"},
      {"a count is not an integer", {"1^x^0"}, "'x' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestListing listing = Listing({"ZZA^^A", "^T1^x", "^T2^y", "ZZB^^B", "^T3^z"});
    ScriptedCaller caller;
    caller.replies = {{"T1^ZZA", {"2^1^0", "T1^ZZA^Failure^bad^"}}, {"T2^ZZA", c.badReply}, {"T3^ZZB", {"1"}}};
    TestRun run(listing, "^");
    ASSERT_TRUE(run.Start());
    run.Step(caller);
    try {
      run.Step(caller);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_TRUE(e.message().contains(c.message)) << e.message().toStdString();
    }
    EXPECT_TRUE(run.failed());
    EXPECT_TRUE(run.AtEnd());
    EXPECT_FALSE(run.finished());
    // The position is not moved when a call throws, so it still names T2, the tag that broke the
    // run.
    EXPECT_EQ(run.nextCall(), (std::pair<int, int>{0, 1}));
    EXPECT_EQ(caller.arguments, QStringList({"T1^ZZA", "T2^ZZA"}));  // no closing call
    EXPECT_EQ(run.totals().tests, 2);
    EXPECT_EQ(run.totals().failures, 1);
    EXPECT_EQ(run.rows().size(), 1);
    // The call that threw leaves no outcome, although the caller did record its argument.
    EXPECT_EQ(run.outcomes().size(), 1);
    // One step only, for T1: the bar does not move for the call that failed.
    EXPECT_EQ(run.barWidth(), run.progressStep());
    EXPECT_EQ(run.barColor(), BarColor::Red);
    EXPECT_EQ(listing.routines[0].tags[0].imageIndex, kImageFailed);
    EXPECT_EQ(listing.routines[1].imageIndex, kNoImage);  // never reached
  }
}

TEST(TestRun, AnErrorTurnsTheBarRedLikeAFailureAndAPassAfterItDoesNotTurnItBack) {
  struct Case {
    const char* what;
    QStringList tags;  // the listing's tag lines, all of routine ZZA
  };
  for (const Case& c : {Case{"only errored tags", {"^T1^x", "^T2^y"}},
                        Case{"errors, then passes", {"^T1^x", "^T2^y", "^T3^ok", "^T4^ok"}}}) {
    SCOPED_TRACE(c.what);
    TestListing listing = Listing(QStringList{"ZZA^^A"} + c.tags);
    ScriptedCaller caller;
    // T2 reports an error in its counts without a detail line, which is enough for an errored
    // verdict.
    caller.replies = {{"T1^ZZA", {"1^0^1", "T1^ZZA^Error^UNDEF^"}}, {"T2^ZZA", {"0^0^1"}}, {"T3^ZZA", {"1^0^0"}},
                      {"T4^ZZA", {"2^0^0"}}};
    TestRun run(listing, "^");
    std::vector<BarColor> colours;
    run.RunAll(caller, [&](const TagOutcome&) { colours.push_back(run.barColor()); });
    EXPECT_TRUE(run.failureSeen());
    EXPECT_FALSE(run.passed());
    // Complete says only that the calls were all made; passed() is the one that looks at the
    // results.
    EXPECT_EQ(run.ending(), RunEnding::Complete);
    // One colour for each tag and one more for the closing call.
    EXPECT_EQ(colours, std::vector<BarColor>(c.tags.size() + 1, BarColor::Red));
    EXPECT_EQ(listing.routines[0].imageIndex, kImageFailed);
  }
}

TEST(TestRun, EndingNotRunCountAndPassTellARunThatDidAllItWasAskedFromOneThatDidNot) {
  enum How { kThrough, kStop, kSkip, kThrow, kThrowOnClosing };
  struct Case {
    const char* what;
    How how;
    RunEnding ending;
    int notRun;
    bool passed;
  };
  // Of three tags, a stop after T1 leaves T2 and T3; leaving out T2 still calls T3, so one is
  // missing; a throw at T2 counts T2 itself and T3. When the closing call throws no tag is
  // missing, yet the run is Broken and has not passed.
  const Case cases[] = {
      {"went through", kThrough, RunEnding::Complete, 0, true},
      {"stopped after the first call", kStop, RunEnding::Stopped, 2, false},
      {"a tag left out", kSkip, RunEnding::Stopped, 1, false},
      {"the second call threw", kThrow, RunEnding::Broken, 2, false},
      {"the closing call threw", kThrowOnClosing, RunEnding::Broken, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestListing listing = Listing({"ZZA^^A", "^T1^x", "^T2^y", "ZZB^^B", "^T3^z"});
    ScriptedCaller caller;
    caller.replies = {{"T1^ZZA", {"1"}}, {"T2^ZZA", {"1"}}, {"T3^ZZB", {"1"}}};
    // The line after "THROW" is the message of the exception, which brokenReason() is expected to
    // return below.
    if (c.how == kThrow) caller.replies["T2^ZZA"] = {"THROW", "lost the connection"};
    if (c.how == kThrowOnClosing) caller.replies[""] = {"THROW", "lost the connection"};
    TestRun run(listing, "^");
    EXPECT_EQ(run.ending(), RunEnding::NotEnded);
    ASSERT_TRUE(run.Start());
    EXPECT_EQ(run.tagsNotRun(), 3);
    try {
      run.Step(caller);
      if (c.how == kStop) run.Stop();
      if (c.how == kSkip) run.SkipNext();
      while (!run.AtEnd()) run.Step(caller);
    } catch (const EGeneralError&) {
    }
    EXPECT_EQ(run.ending(), c.ending);
    EXPECT_EQ(run.tagsNotRun(), c.notRun);
    EXPECT_EQ(run.passed(), c.passed);
    EXPECT_EQ(run.barColor(), BarColor::Green);  // the results' colour; the ending tells the rest
    EXPECT_EQ(run.brokenReason(), c.ending == RunEnding::Broken ? "lost the connection" : "");
  }
}

TEST(TestRun, ARoutineAskedForAndMissingTurnsTheBarRedWhenTheWalkReachesIt) {
  TestListing listing = Listing({"ZZA^^A", "^T1^x", "ZZGONE^^ROUTINE NAME NOT FOUND", "ZZB^^B", "^T2^y"});
  ScriptedCaller caller;
  caller.replies = {{"T1^ZZA", {"1"}}, {"T2^ZZB", {"1"}}};
  TestRun run(listing, "^");
  std::vector<BarColor> colours;
  run.RunAll(caller, [&](const TagOutcome&) { colours.push_back(run.barColor()); });
  // The second call turns red though T2 passes: the walk goes past ZZGONE on its way to ZZB before
  // that call is made.
  EXPECT_EQ(colours, (std::vector<BarColor>{BarColor::Green, BarColor::Red, BarColor::Red}));
  EXPECT_EQ(run.missingRoutines(), QStringList{"ZZGONE"});
  EXPECT_EQ(run.ending(), RunEnding::Complete);
  EXPECT_EQ(run.tagsNotRun(), 0);
  EXPECT_FALSE(run.passed());
  EXPECT_EQ(listing.routines[1].imageIndex, kImageNotFound);

  // A run of chosen tags does not walk the missing routine.
  ASSERT_TRUE(run.Start({{0, 0}}));
  while (!run.AtEnd()) run.Step(caller);
  // Start cleared the red of the first run and took only ZZA into the plan, so the missing routine
  // no longer counts against the run.
  EXPECT_TRUE(run.missingRoutines().isEmpty());
  EXPECT_TRUE(run.passed());
}

// The same run object is started three times with changed replies, which also shows that totals
// and the failure flag do not carry over.
TEST(TestRun, ARunInWhichTheServerCountedNoTestDidNotPass) {
  TestListing listing = Listing({"ZZA^^A", "^T1^x", "^T2^y"});
  ScriptedCaller caller;  // every reply empty: a pass with no test
  TestRun run(listing, "^");
  run.RunAll(caller);
  EXPECT_EQ(run.barColor(), BarColor::Green);
  EXPECT_TRUE(run.nothingTested());
  EXPECT_FALSE(run.passed());
  caller.replies["T2^ZZA"] = {"1"};
  // One test counted in one of the calls is enough; T1 still answers with nothing.
  run.RunAll(caller);
  EXPECT_FALSE(run.nothingTested());
  EXPECT_TRUE(run.passed());
  // A failure without a test counted is a result, not nothing tested.
  caller.replies["T2^ZZA"] = {"0^1^0"};
  // The test total is zero again, but the failure has been seen, so nothingTested() is false and
  // the run fails for that reason.
  run.RunAll(caller);
  EXPECT_FALSE(run.nothingTested());
  EXPECT_FALSE(run.passed());
}

TEST(TestRun, CallsMadeSideBySideAddTheirRunTimeNotTheirOwn) {
  class SideBySide : public TagCaller {
   public:
    // Fills the reply in field order: no lines, the call's own time, and the share it adds to the
    // run.
    CallReply CallNext(const QString& argument, const QString&) override {
      // Each tag took 2 s in its job; the replies came 0.5 s apart.
      return {{}, argument.isEmpty() ? 0 : 2000 * kMs, 500 * kMs};
    }
  } caller;
  TestListing listing = Listing({"ZZA^^A", "^T1^x", "ZZB^^B", "^T2^y"});
  TestRun run(listing, "^");
  run.RunAll(caller);
  // Two tags and the closing call add 0.5 s each. Adding up the calls' own times would give 4 s,
  // and those stay on the outcomes and the tags.
  EXPECT_EQ(run.elapsedText(), "1.500");
  EXPECT_EQ(run.outcomes()[0].elapsedNanoseconds, 2000 * kMs);
  EXPECT_EQ(listing.routines[1].tags[0].elapsedNanoseconds, 2000 * kMs);
}

}  // namespace
}  // namespace quillet
