/*
 * Turns the outcome of a run into the short texts the report formats share, and writes bytes with
 * a check that they arrived. IncompleteReason picks, in a fixed order of precedence, why a run
 * fell short. It and NotRunReason take their wording for signals and failure limits from
 * SignalName and MaxFailuresText, so a report's closing reason and its skipped cases agree. The
 * functions keep no state between calls.
 */
#include "runner/report_writer.h"

#include <QFileDevice>
#include <csignal>

#include "runner/run_display.h"

namespace quillet {

bool ClosingCallReportedSomething(const TagOutcome& outcome) {
  const TagResult& r = outcome.result;
  // Tests are compared with 0 but failures and errors with 1, since a failure or error count below
  // 1 does not count.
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

QString MaxFailuresText(int n) {
  return n == 1 ? QStringLiteral("stopped at the first failed tag")
                : QStringLiteral("stopped after %1 failed tags").arg(n);
}

QString NotRunReason(const RunEnd& end) {
  if (end.stopSignal) return QStringLiteral("not run: the run was stopped by ") + SignalName(end.stopSignal);
  if (end.maxFailures) return QStringLiteral("not run: the run ") + MaxFailuresText(end.maxFailures);
  return QStringLiteral("not run: the run ended early");
}

const QString kRunCaseName = QStringLiteral("(run)");

// The first reason that applies wins: a broken call outranks a signal, and tags left undone
// outrank routines not found. Failed tests alone still give an empty text.
QString IncompleteReason(const TestRun& run, const RunEnd& end) {
  auto tags = [](int n) { return n == 1 ? QStringLiteral("1 tag") : QStringLiteral("%1 tags").arg(n); };
  if (!end.error.isEmpty()) {
    QString line = end.error;
    return line.replace(u'\n', u' ').replace(u'\r', u' ');
  }
  if (end.noTags) return QStringLiteral("nothing to run: ") + (end.nothing.isEmpty() ? QStringLiteral("no tags") : end.nothing);
  const int notRun = run.tagsNotRun();
  if (end.stopSignal) return QStringLiteral("stopped by %1: %2 not run").arg(SignalName(end.stopSignal), tags(notRun));
  // A limit reached on the last tag left nothing undone and is no reason. With a limit of 3 and 2
  // tags left the text is "stopped after 3 failed tags: 2 tags not run".
  if (end.maxFailures && notRun > 0) return MaxFailuresText(end.maxFailures) + QStringLiteral(": %1 not run").arg(tags(notRun));
  if (notRun > 0) return QStringLiteral("%1 not run").arg(tags(notRun));
  if (const QStringList missing = run.missingRoutines(); !missing.isEmpty())
    return QStringLiteral("not found: ") + missing.join(QStringLiteral(", "));
  if (run.nothingTested())
    return QStringLiteral("nothing tested: the server counted no test in %1").arg(tags(run.plannedTagCount()));
  return {};
}

QString ReportSeconds(qint64 nanoseconds) { return FormatElapsed(nanoseconds); }

QString FormatFailureRow(const FailureRow& row) {
  return QStringLiteral("%1  %2  %3").arg(row.tagRoutine, row.errorType, row.message);
}

bool WriteAndFlush(QIODevice* out, const QByteArray& bytes) {
  // A short write is a failure too, not only the -1 of a device error.
  if (out->write(bytes) != bytes.size()) return false;
  // Standard output keeps what it is given in its own buffer: only the flush
  // tells whether it reached the file.
  auto* file = qobject_cast<QFileDevice*>(out);
  return !file || file->flush();
}

}  // namespace quillet
