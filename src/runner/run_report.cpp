/*
 * Merges a run's outcomes into its listing: tags become cases, routines become suites, and one
 * pass pairs them by routine and tag index. Each finished suite goes through one helper that
 * tallies its cases into the suite, the whole report and the tag counts, so these totals rest on
 * the same case states. The closing call is looked for last, among the outcomes the tags left
 * over.
 */
#include "runner/run_report.h"

#include "runner/report_writer.h"

namespace quillet {

const QString kClosingCallName = QStringLiteral("(closing call)");

// Passed cases have no counter of their own; they are cases minus failures, errors and skipped.
void ReportCounts::Add(const ReportCase& c) {
  ++cases;
  switch (c.state) {
    case CaseState::Passed: break;
    case CaseState::Failed: ++failures; break;
    case CaseState::Errored:
    case CaseState::CallFailed: ++errors; break;
    case CaseState::NotRun: ++skipped; break;
  }
  if (c.outcome) nanoseconds += c.outcome->elapsedNanoseconds;
}

QString ReportSuite::description() const {
  if (!routine) return {};
  return routine->text.mid(routine->name().size() + kNameSeparator.size());
}

namespace {

CaseState StateOf(const TagOutcome& o) {
  switch (o.result.verdict()) {
    case kTagPassed: return CaseState::Passed;
    case kTagFailed: return CaseState::Failed;
    case kTagErrored: return CaseState::Errored;
  }
  return CaseState::Errored;
}

void CountTag(TagCounts& tags, const ReportCase& c) {
  switch (c.state) {
    case CaseState::Passed:
      ++tags.passed;
      // A passed state comes only from StateOf, which needs an outcome, so the pointer is not null
      // here.
      if (c.outcome->result.tests == 0) ++tags.withoutTests;
      break;
    case CaseState::Failed: ++tags.failed; break;
    case CaseState::Errored:
    case CaseState::CallFailed: ++tags.errored; break;
    case CaseState::NotRun: ++tags.notRun; break;
  }
}

void AddSuite(RunReport& report, ReportSuite suite) {
  for (const ReportCase& c : suite.cases) {
    suite.counts.Add(c);
    report.counts.Add(c);
    if (suite.routine) CountTag(report.tags, c);
  }
  report.suites.append(std::move(suite));
}

}  // namespace

RunReport CollectRunReport(const TestRun& run) {
  const TestListing& listing = run.listing();
  const QVector<TagOutcome>& outcomes = run.outcomes();
  // The closing call's index pair is {-1, -1}, so a run that did not fail needs a pair that
  // matches neither it nor a tag.
  const auto failedAt = run.failed() ? run.nextCall() : std::pair<int, int>{-2, -2};
  RunReport report;
  report.suites.reserve(listing.routines.size() + 1);
  // The outcomes are in listing order, the closing call's last.
  qsizetype next = 0;
  for (int r = 0; r < listing.routines.size(); ++r) {
    const RoutineNode& routine = listing.routines[r];
    ReportSuite suite;
    suite.routineIndex = r;
    suite.routine = &routine;
    suite.cases.reserve(routine.tags.size());
    for (int t = 0; t < routine.tags.size(); ++t) {
      ReportCase c;
      c.tag = &routine.tags[t];
      // The cursor moves only on a match. With outcomes for tags 0 and 1 of three, tag 2 finds
      // none and keeps the default NotRun, unless it is the call that failed.
      if (next < outcomes.size() && outcomes[next].routineIndex == r && outcomes[next].tagIndex == t) {
        c.outcome = &outcomes[next++];
        c.state = StateOf(*c.outcome);
        ++report.tagsRun;
      } else if (failedAt == std::pair<int, int>{r, t}) {
        c.state = CaseState::CallFailed;
      }
      suite.cases.append(c);
    }
    AddSuite(report, std::move(suite));
  }
  const TagOutcome* closing = nullptr;
  for (qsizetype i = next; i < outcomes.size(); ++i)
    if (outcomes[i].isClosingCall()) closing = &outcomes[i];
  if (closing && ClosingCallReportedSomething(*closing)) {
    AddSuite(report, {-1, nullptr, {{nullptr, closing, StateOf(*closing)}}, {}});
  } else if (failedAt == std::pair<int, int>{-1, -1}) {
    AddSuite(report, {-1, nullptr, {{nullptr, nullptr, CaseState::CallFailed}}, {}});
  }
  return report;
}

}  // namespace quillet
