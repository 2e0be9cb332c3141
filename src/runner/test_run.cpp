/*
 * Drives a test run as a small state machine. Start lays out a plan of (routine, tag) pairs, and
 * Step makes one call and applies its reply; next_ is the position that links them. A position
 * inside the plan means a tag's call, the one just past it the closing call, and Stop and SkipNext
 * work by moving that position. Totals, rows and outcomes stay in the run, while marks and call
 * times are written into the caller's listing. The ending is worked out from these fields, so
 * Start comes first and Step may follow only until AtEnd.
 */
#include "runner/test_run.h"

#include <QSet>
#include <algorithm>

#include "platform/exception.h"
#include "runner/run_display.h"

namespace quillet {

TestRun::TestRun(TestListing& listing, QString resultDelimiter)
    : listing_(listing), delimiter_(std::move(resultDelimiter)) {}

// The state is reset before the tag count is looked at, so a refused start leaves started_ false
// and AtEnd true.
bool TestRun::Start(const QVector<std::pair<int, int>>& only) {
  totals_ = {};
  rows_.clear();
  outcomes_.clear();
  elapsed_ = 0;
  failureSeen_ = false;
  finished_ = false;
  failed_ = false;
  stopped_ = false;
  skipped_ = false;
  brokenReason_.clear();
  started_ = false;
  plan_.clear();
  routineInPlan_.clear();
  next_ = 0;
  nextRoutineToMark_ = 0;
  if (listing_.tagCount <= 0) return false;

  subset_ = !only.isEmpty();
  QSet<quint64> chosen;
  // Packs a pair into one key, routine in the high half and tag in the low: {1, 2} becomes
  // 0x100000002. Going through quint32 keeps a negative tag index from spreading into the
  // routine's half. A pair that names no tag of the listing is simply never matched.
  for (const auto& [r, t] : only) chosen.insert(quint64(quint32(r)) << 32 | quint32(t));
  routineInPlan_.fill(!subset_, listing_.routines.size());
  for (int r = 0; r < listing_.routines.size(); ++r) {
    for (int t = 0; t < listing_.routines[r].tags.size(); ++t) {
      if (subset_ && !chosen.contains(quint64(quint32(r)) << 32 | quint32(t))) continue;
      plan_.append({r, t});
      routineInPlan_[r] = true;
    }
  }
  if (subset_ && plan_.isEmpty()) return false;
  nodes_ = listing_.nodeCount();
  if (subset_) nodes_ = int(plan_.size()) + int(routineInPlan_.count(true));
  // What this run is to call loses the marks and times of the run before, so
  // a run that ends early shows the tags it did not reach as not run (never as
  // the earlier run's pass) and their routines unmarked; a routine that was
  // not found keeps its cross.
  for (const auto& [r, t] : plan_) {
    TestNode& tag = listing_.routines[r].tags[t];
    SetMark(tag, kNoImage, false);
    tag.elapsedNanoseconds = -1;
  }
  for (int r = 0; r < listing_.routines.size(); ++r) {
    RoutineNode& routine = listing_.routines[r];
    if (routineInPlan_[r] && routine.imageIndex != kImageNotFound) SetMark(routine, kNoImage, false);
  }
  step_ = ProgressStep(nodes_);
  barWidth_ = 0;
  started_ = true;
  return true;
}

bool TestRun::AtEnd() const { return !started_ || finished_ || failed_; }

void TestRun::SetMark(TestNode& node, int image, bool keepState) {
  node.imageIndex = image;
  node.selectedIndex = image;
  if (!keepState) node.stateIndex = kNoImage;
}

// nextRoutineToMark_ is kept between calls, so a run passes a routine here at most once, and a
// later passing tag cannot turn a failed routine back to passed.
void TestRun::MarkRoutinesUpTo(int routineIndex) {
  // A routine the walk reaches is marked passed until one of its tags fails
  // (Start took the earlier run's marks off); a routine that was not found
  // keeps its cross.
  for (; nextRoutineToMark_ <= routineIndex && nextRoutineToMark_ < listing_.routines.size();
       ++nextRoutineToMark_) {
    RoutineNode& routine = listing_.routines[nextRoutineToMark_];
    if (!routineInPlan_.value(nextRoutineToMark_)) continue;
    // A routine asked for and missing is a mistake the run must not pass.
    if (SaysNotFound(routine)) failureSeen_ = true;
    if (routine.imageIndex != kImageNotFound) SetMark(routine, kImagePassed, false);
  }
}

const TagOutcome& TestRun::Step(TagCaller& caller) {
  if (AtEnd()) throw EGeneralError(QStringLiteral("The test run has no call left to make."));

  TagOutcome outcome;
  const bool closing = next_ >= plan_.size();
  if (closing) {
    // The walk's end reaches the routines left (those without tags); a
    // stopped run never reached them, and they keep no mark.
    if (!stopped_) MarkRoutinesUpTo(listing_.routines.size() - 1);
  } else {
    const auto [r, t] = plan_[next_];
    // Must come before the verdict is applied: a failing tag then overwrites the passed mark set
    // here.
    MarkRoutinesUpTo(r);
    outcome.routineIndex = r;
    outcome.tagIndex = t;
    outcome.argument = TagRoutine(listing_.routines[r], listing_.routines[r].tags[t]);
  }

  // Set first, so that whatever is thrown leaves the run ended. next_, the totals and the rows
  // change only further down and still show the state before the call.
  failed_ = true;  // cleared again once the reply is applied
  try {
    const CallReply reply = caller.CallNext(outcome.argument, delimiter_);
    outcome.elapsedNanoseconds = reply.elapsedNanoseconds;
    elapsed_ += reply.runNanoseconds >= 0 ? reply.runNanoseconds : reply.elapsedNanoseconds;
    outcome.result = ReadTagResultReply(reply.lines, delimiter_,
                                        closing ? QStringLiteral("the closing call") : outcome.argument);
  } catch (const std::exception& e) {
    brokenReason_ = QString::fromUtf8(e.what());
    if (brokenReason_.isEmpty()) brokenReason_ = QStringLiteral("the call failed");
    throw;
  }
  failed_ = false;

  const TagResult& result = outcome.result;
  totals_.tests += result.tests;
  if (result.failures >= 1) totals_.failures += result.failures;
  if (result.errors >= 1) totals_.errors += result.errors;
  rows_ += result.rows;
  barWidth_ += step_;
  const TagVerdict verdict = result.verdict();
  if (verdict != kTagPassed) failureSeen_ = true;
  barColor_ = failureSeen_ ? BarColor::Red : BarColor::Green;

  if (!closing) {
    RoutineNode& routine = listing_.routines[outcome.routineIndex];
    TestNode& tag = routine.tags[outcome.tagIndex];
    tag.elapsedNanoseconds = outcome.elapsedNanoseconds;
    switch (verdict) {
      case kTagPassed: SetMark(tag, kImagePassed, false); break;
      case kTagFailed:
        SetMark(routine, kImageFailed, true);
        SetMark(tag, kImageFailed, false);
        break;
      case kTagErrored:
        // An erroring tag gives its routine the plain failed mark too, which is the one
        // isExpandedAfterRun looks for.
        SetMark(routine, kImageFailed, true);
        SetMark(tag, kImageErrored, false);
        break;
    }
    ++next_;
  } else {
    finished_ = true;
    // Rounded steps need not add up to the full width: with four nodes the step is 124 and four
    // calls give 496, so the end is set to 494 outright.
    if (!stopped_) barWidth_ = kProgressBarWidth;
  }
  outcomes_.append(std::move(outcome));
  // The reference holds until the next Step appends to outcomes_ or Start clears it.
  return outcomes_.constLast();
}

void TestRun::SkipNext() {
  if (AtEnd() || next_ >= plan_.size()) return;
  skipped_ = true;
  ++next_;
}

RunEnding TestRun::ending() const {
  // Tested first because a broken run has finished_ false as well and would otherwise read as
  // NotEnded.
  if (failed_) return RunEnding::Broken;
  if (!finished_) return RunEnding::NotEnded;
  return stopped_ || skipped_ ? RunEnding::Stopped : RunEnding::Complete;
}

int TestRun::tagsNotRun() const {
  if (!started_) return 0;
  // The closing call has an outcome but no place in the plan. With three tags planned and a stop
  // after the first, there are two outcomes, one of them a tag's, so two tags were not run.
  const auto called = std::count_if(outcomes_.begin(), outcomes_.end(),
                                    [](const TagOutcome& o) { return !o.isClosingCall(); });
  return int(plan_.size() - called);
}

QStringList TestRun::missingRoutines() const {
  QStringList names;
  for (int r = 0; r < listing_.routines.size(); ++r)
    if (routineInPlan_.value(r) && SaysNotFound(listing_.routines[r])) names << listing_.routines[r].name();
  return names;
}

bool TestRun::nothingTested() const {
  return ending() == RunEnding::Complete && !plan_.isEmpty() && totals_.tests == 0 && !failureSeen_;
}

bool TestRun::passed() const {
  return ending() == RunEnding::Complete && !failureSeen_ && tagsNotRun() == 0 && missingRoutines().isEmpty() &&
         !nothingTested();
}

bool TestRun::RunAll(TagCaller& caller, const std::function<void(const TagOutcome&)>& afterEachCall) {
  if (!Start()) return false;
  while (!AtEnd()) {
    const TagOutcome& outcome = Step(caller);
    if (afterEachCall) afterEachCall(outcome);
  }
  return true;
}

void TestRun::Stop() {
  if (AtEnd() || stopped_) return;
  stopped_ = true;
  next_ = plan_.size();
}

double TestRun::barLength() const {
  if (finished_ && !stopped_) return kProgressBarWidth;
  if (step_ >= 1 || nodes_ <= 0) return barWidth_;
  // With 988 tags in one routine the step is 0; after 494 calls the bar is 494 * 494 / 989, about
  // 246.75. The divisor counts routines too, so the tag calls alone do not quite fill it.
  return std::min<double>(kProgressBarWidth, double(outcomes_.size()) * kProgressBarWidth / nodes_);
}

std::pair<int, int> TestRun::nextCall() const {
  if (next_ < plan_.size()) return plan_[next_];
  return {-1, -1};
}

QString TestRun::nextArgument() const {
  const auto [r, t] = nextCall();
  if (r < 0) return {};
  return TagRoutine(listing_.routines[r], listing_.routines[r].tags[t]);
}

QString TestRun::elapsedText() const { return FormatElapsed(elapsed_); }

bool TestRun::isExpandedAfterRun(int routineIndex) const {
  if (barColor_ != BarColor::Red) return true;
  // value() yields a default node for an index outside the listing, whose image is kNoImage, so
  // the answer is then false.
  return listing_.routines.value(routineIndex).imageIndex == kImageFailed;
}

}  // namespace quillet
