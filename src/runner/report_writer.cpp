#include "runner/report_writer.h"

#include "runner/run_display.h"

namespace quillet {

bool ClosingCallReportedSomething(const TagOutcome& outcome) {
  const TagResult& r = outcome.result;
  return r.tests != 0 || r.failures >= 1 || r.errors >= 1 || !r.rows.isEmpty();
}

QString ReportSeconds(qint64 nanoseconds) { return FormatElapsed(nanoseconds); }

QString FormatFailureRow(const FailureRow& row) {
  return QStringLiteral("%1  %2  %3").arg(row.tagRoutine, row.errorType, row.message);
}

}  // namespace quillet
