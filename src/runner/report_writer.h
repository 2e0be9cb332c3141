#pragma once
// The base of the run report formats (JUnit XML, TAP, the terminal's text).
// A writer hears of the run as it goes, so a streaming format can print at
// once and a document format can collect and write at the end.

#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QString>

#include "runner/test_run.h"

namespace quillet {

// How a run ended.
struct RunEnd {
  bool noTags = false;  // nothing was called: nothing to run
  QString nothing;      // with noTags, why: "routine ZZX was not found"; empty: no tags
  QString error;        // why the run broke or never began; empty when it did not
  bool notStarted = false;  // with error: the connection, sign-on or listing failed
  int stopSignal = 0;   // the signal that stopped it after a call, or 0
  int maxFailures = 0;  // it stopped after this many failed or errored tags, as asked; or 0
};

// Why the run did not do all it was asked, on one line, for the reports to
// say in a form no harness reads as a pass ("nothing to run: routine ZZX was
// not found", "stopped by SIGTERM: 3 tags not run", "nothing tested: the
// server counted no test in 4 tags", what the failed call or connection
// said); empty when it did. What the server reported as failed
// is a result, not a reason.
QString IncompleteReason(const TestRun& run, const RunEnd& end);

// The name of the run's own suite and case in the reports, for what the run
// as a whole did not do.
extern const QString kRunCaseName;

// "SIGTERM" for SIGTERM, and so on; "signal N" for one without a name here.
QString SignalName(int signal);

// Why a case was not run: "not run: the run ended early", or "not run: the
// run was stopped by SIGTERM".
QString NotRunReason(const RunEnd& end);

// "stopped at the first failed tag", "stopped after 3 failed tags": a run
// that stopped as --max-failures asked.
QString MaxFailuresText(int n);

class ReportWriter {
 public:
  virtual ~ReportWriter() = default;

  // Before the first call (also when there are no tags to run).
  virtual void RunStarted(const TestListing& listing, const QDateTime& startedAt) = 0;
  // Before a tag's call: (routine, tag) of the listing.
  virtual void CallStarting(const TestRun& run, int routineIndex, int tagIndex) {
    (void)run, (void)routineIndex, (void)tagIndex;
  }
  // After every call, the closing one included.
  virtual void CallDone(const TestRun& run, const TagOutcome& outcome) = 0;
  // Once, at the end. A writer that cannot write raises EGeneralError.
  virtual void RunEnded(const TestRun& run, const RunEnd& end) = 0;
};

// The closing call is not a tag; the reports show it only when it reported
// something.
bool ClosingCallReportedSomething(const TagOutcome& outcome);

// Seconds with three decimals, as the reports' time attributes want them.
QString ReportSeconds(qint64 nanoseconds);

// One failure row on one line, for report bodies and the terminal.
QString FormatFailureRow(const FailureRow& row);

// Writes `bytes` and, on a file device, flushes them; false when any of them
// did not reach the file (a full disk behind standard output, for instance).
bool WriteAndFlush(QIODevice* out, const QByteArray& bytes);

}  // namespace quillet
