/*
 * Words signals, skip reasons, times and failure rows for the report formats, and writes bytes so
 * that a late write error is noticed.
 */
#include "runner/report_writer.h"

#include <QFileDevice>
#include <csignal>

#include "runner/run_display.h"

namespace quillet {

// Any one sign is enough: "0^0^2" counts through its errors, and rows count even when the totals
// are zero.
bool ClosingCallReportedSomething(const TagOutcome& outcome) {
  const TagResult& r = outcome.result;
  return r.tests != 0 || r.failures >= 1 || r.errors >= 1 || !r.rows.isEmpty();
}

QString SignalName(int signal) {
  switch (signal) {
    case SIGINT: return QStringLiteral("SIGINT");
    case SIGTERM: return QStringLiteral("SIGTERM");
    case SIGHUP: return QStringLiteral("SIGHUP");
    default: return QStringLiteral("signal %1").arg(signal);
  }
}

QString NotRunReason(const RunEnd& end) {
  // A signal takes precedence over an error when both are set.
  if (end.stopSignal) return QStringLiteral("not run: the run was stopped by ") + SignalName(end.stopSignal);
  return QStringLiteral("not run: the run ended early");
}

QString ReportSeconds(qint64 nanoseconds) { return FormatElapsed(nanoseconds); }

QString FormatFailureRow(const FailureRow& row) {
  return QStringLiteral("%1  %2  %3").arg(row.tagRoutine, row.errorType, row.message);
}

bool WriteAndFlush(QIODevice* out, const QByteArray& bytes) {
  if (out->write(bytes) != bytes.size()) return false;
  // Standard output keeps what it is given in its own buffer: only the flush
  // tells whether it reached the file.
  auto* file = qobject_cast<QFileDevice*>(out);
  // A device that is not a file, such as a QBuffer, needs no flush here.
  return !file || file->flush();
}

}  // namespace quillet
