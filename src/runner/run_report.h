#pragma once
// What the reports count, collected once from a run: one suite per routine in
// listing order (and one for the closing call when it reported something or
// was the call that failed), one case per tag with its state, and the counts
// of each suite and of the whole run. The JUnit document is written from it;
// the TAP stream and the terminal's summary take their counts from it.
// It points into the run and its listing, which must outlive it.

#include <QString>
#include <QVector>

#include "runner/test_run.h"

namespace quillet {

// The suite and case name the closing call is reported under.
extern const QString kClosingCallName;

enum class CaseState { Passed, Failed, Errored, CallFailed, NotRun };

struct ReportCase {
  const TestNode* tag = nullptr;        // null for the closing call
  const TagOutcome* outcome = nullptr;  // null when the call failed or was not made
  CaseState state = CaseState::NotRun;

  QString name() const { return tag ? tag->name() : kClosingCallName; }
};

struct ReportCounts {
  int cases = 0;
  int failures = 0;
  int errors = 0;          // a failed call counts as an error
  int skipped = 0;         // cases not run
  qint64 nanoseconds = 0;  // of the calls that returned

  void Add(const ReportCase& c);
};

struct ReportSuite {
  int routineIndex = -1;                 // -1 for the closing call
  const RoutineNode* routine = nullptr;  // null for the closing call
  QVector<ReportCase> cases;
  ReportCounts counts;

  QString name() const { return routine ? routine->name() : kClosingCallName; }
  // The routine's text after its name and " - "; empty for the closing call.
  QString description() const;
};

// The tags by outcome (the closing call not among them).
struct TagCounts {
  int passed = 0;
  int failed = 0;
  int errored = 0;       // a failed call included
  int notRun = 0;
  int withoutTests = 0;  // passed, but the server counted no test in them
};

struct RunReport {
  QVector<ReportSuite> suites;
  ReportCounts counts;  // over every suite
  int tagsRun = 0;      // tags whose call returned, the closing call not among them
  TagCounts tags;
};

RunReport CollectRunReport(const TestRun& run);

}  // namespace quillet
