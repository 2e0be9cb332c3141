#pragma once
// The Run action apart from widgets: one "utQUILLET-TEST NEXT" call per tag in
// tree order and a closing call, the running totals, failure rows, elapsed
// time, the bar's length and colour, and the marks on the tree. A window
// repaints from it after every call; the command-line runner prints from it.
//
// A run either reaches its end or stops at the first call that throws (a
// broker error, a lost connection, or a count that is not an integer); what
// earlier calls produced stays as it was, and the closing call is not made.
// ending(), tagsNotRun() and missingRoutines() tell a run that did all it was
// asked from one that did not; passed() is true only for the first kind with
// nothing failed, and is what a window or a report may show as a pass.

#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

#include "runner/tag_result.h"
#include "runner/test_listing.h"

namespace quillet {

// One call's reply and the time spent inside the call alone.
struct CallReply {
  QStringList lines;
  qint64 elapsedNanoseconds = 0;
  // What the call adds to the run's time when that is not its own time:
  // calls made side by side (several jobs) add the wall time since the
  // previous reply, so the run's time is its wall time. -1: its own time.
  qint64 runNanoseconds = -1;
};

// Makes the calls. `argument` is TAG^ROUTINE, or empty for the closing call;
// the delimiter decides whether the second parameter goes along.
class TagCaller {
 public:
  virtual ~TagCaller() = default;
  virtual CallReply CallNext(const QString& argument, const QString& resultDelimiter) = 0;
};

enum class BarColor { Window, Green, Red };

// How a run ended. Complete: the closing call was made after every tag of
// the plan was called. Stopped: Stop() or SkipNext() left tags uncalled.
// Broken: a call threw (the connection was lost, a call failed or timed out,
// a reply could not be read); the closing call was not made.
enum class RunEnding { NotEnded, Complete, Stopped, Broken };

// What one call did.
struct TagOutcome {
  int routineIndex = -1;  // -1 for the closing call
  int tagIndex = -1;
  QString argument;       // TAG^ROUTINE, empty for the closing call
  TagResult result;
  qint64 elapsedNanoseconds = 0;

  bool isClosingCall() const { return routineIndex < 0; }
};

struct RunTotals {
  qint64 tests = 0;
  qint64 failures = 0;
  qint64 errors = 0;
};

class TestRun {
 public:
  // The run marks the nodes of `listing` as it goes; the listing must outlive
  // the run. `resultDelimiter` is the one the listing chose.
  TestRun(TestListing& listing, QString resultDelimiter);

  // Resets totals, rows, elapsed time and the bar's length. Returns false, and
  // makes no call later, when the listing has no tags. With `only` (routine,
  // tag) pairs, just those tags are called, in tree order, then the closing
  // call; the step is computed over their nodes and only they and their
  // routines are reset, so the marks of other tags stay as the last run left
  // them. A tag to be called has no mark until its call returns.
  bool Start(const QVector<std::pair<int, int>>& only = {});

  // Ends the run early: the next Step makes the closing call. The bar keeps
  // its length; stopped() tells the run apart from one that went through.
  void Stop();
  bool stopped() const { return stopped_; }

  // True once the closing call is done, or before Start, or after a failure.
  bool AtEnd() const;

  // Makes the next call (a tag's, or the closing one) and applies its reply.
  // Whatever the caller or the reply reader throws ends the run and passes on.
  const TagOutcome& Step(TagCaller& caller);

  // Leaves out the next tag's call: the tag keeps no outcome (the reports
  // show it as not run) and the run moves on. Nothing happens at the closing
  // call, which is never left out.
  void SkipNext();
  // True when the next Step makes the closing call.
  bool AtClosingCall() const { return started_ && !AtEnd() && next_ >= plan_.size(); }

  // Start, then Step until the end, calling `afterEachCall` after every call.
  // Returns false when there were no tags.
  bool RunAll(TagCaller& caller, const std::function<void(const TagOutcome&)>& afterEachCall = {});

  const TestListing& listing() const { return listing_; }
  const QString& resultDelimiter() const { return delimiter_; }
  const RunTotals& totals() const { return totals_; }
  const QVector<FailureRow>& rows() const { return rows_; }
  const QVector<TagOutcome>& outcomes() const { return outcomes_; }
  qint64 elapsedNanoseconds() const { return elapsed_; }
  QString elapsedText() const;
  int progressStep() const { return step_; }
  int barWidth() const { return barWidth_; }
  // The bar's length as shown: barWidth() while the step is at least one
  // pixel; below that (more than 988 nodes) the exact share of the calls made.
  double barLength() const;
  // Tags this run calls (all of them, or those it was started with).
  int plannedTagCount() const { return int(plan_.size()); }
  // Set by the first tag or closing call that reports a failure or an error,
  // and when the walk reaches a routine the server does not have: the bar is
  // red from then on.
  bool failureSeen() const { return failureSeen_; }
  BarColor barColor() const { return barColor_; }
  bool finished() const { return finished_; }  // the closing call was made
  bool failed() const { return failed_; }      // a call threw

  RunEnding ending() const;
  // What the call that broke the run threw; empty unless ending() is Broken.
  const QString& brokenReason() const { return brokenReason_; }
  // Tags of the plan with no outcome: not reached, left out, or the call
  // that broke the run. 0 before Start.
  int tagsNotRun() const;
  // The names of the routines this run was to walk that the server said it
  // does not have (a group may name one), in listing order.
  QStringList missingRoutines() const;
  // The run went through, and the server counted no test in any of its
  // calls and reported nothing failed: its test framework answered nothing.
  bool nothingTested() const;
  // The run did all it was asked and nothing failed: Complete, every tag
  // called, no routine missing, no failure or error (the closing call's too),
  // and at least one test counted.
  bool passed() const;

  // The call Step makes next, or the one that threw: (routine, tag), or
  // (-1, -1) for the closing call.
  std::pair<int, int> nextCall() const;
  // The argument of that call: TAG^ROUTINE, empty for the closing call.
  QString nextArgument() const;

  // After a finished run: whether a root node is expanded. With a red bar only
  // the routines marked failed are; otherwise all are.
  bool isExpandedAfterRun(int routineIndex) const;

 private:
  void MarkRoutinesUpTo(int routineIndex);
  static void SetMark(TestNode& node, int image, bool keepState);

  TestListing& listing_;
  QString delimiter_;
  QVector<std::pair<int, int>> plan_;  // (routine, tag) in tree order
  qsizetype next_ = 0;                 // index into plan_; plan_.size() = closing call
  int nextRoutineToMark_ = 0;
  bool started_ = false;
  bool finished_ = false;
  bool failed_ = false;
  bool stopped_ = false;
  bool skipped_ = false;
  QString brokenReason_;
  bool subset_ = false;
  int nodes_ = 0;
  QVector<bool> routineInPlan_;
  RunTotals totals_;
  QVector<FailureRow> rows_;
  QVector<TagOutcome> outcomes_;
  qint64 elapsed_ = 0;
  int step_ = 0;
  int barWidth_ = 0;
  bool failureSeen_ = false;
  BarColor barColor_ = BarColor::Window;
};

}  // namespace quillet
