#include "cli/internal/console_report.h"

#include "cli/internal/terminal.h"
#include "runner/run_report.h"

namespace quillet::cli {

ConsoleReportWriter::ConsoleReportWriter(bool forTerminal, std::function<void(const QString&)> print)
    : forTerminal_(forTerminal), print_(print ? std::move(print) : std::function<void(const QString&)>(Out)) {}

QString ConsoleReportWriter::Safe(const QString& text) const { return forTerminal_ ? Printable(text) : text; }

QString ConsoleReportWriter::SummaryLine(int tags, const RunTotals& totals, const QString& elapsed) {
  return QStringLiteral("Tags: %1  Tests: %2  Failures: %3  Errors: %4  Elapsed: %5 s")
      .arg(tags)
      .arg(totals.tests)
      .arg(totals.failures)
      .arg(totals.errors)
      .arg(elapsed);
}

void ConsoleReportWriter::RunStarted(const TestListing&, const QDateTime&) {
  lastRoutine_ = -1;
}

void ConsoleReportWriter::RoutinesUpTo(const TestListing& listing, int routineIndex) {
  // Routines without tags never get a call; without their line a routine the
  // server did not find would pass unseen.
  for (int i = lastRoutine_ + 1; i <= routineIndex && i < listing.routines.size(); ++i) {
    const RoutineNode& routine = listing.routines[i];
    print_(Safe(routine.text));
    if (routine.tags.isEmpty() && !routine.text.contains(QLatin1String("ROUTINE NAME NOT FOUND")))
      print_(QStringLiteral("  (no tags)"));
    lastRoutine_ = i;
  }
}

void ConsoleReportWriter::CallDone(const TestRun& run, const TagOutcome& outcome) {
  const TagResult& r = outcome.result;
  if (outcome.isClosingCall()) {
    if (!ClosingCallReportedSomething(outcome)) return;
    print_(QStringLiteral("(closing call)  tests %1, failures %2, errors %3").arg(r.tests).arg(r.failures).arg(r.errors));
  } else {
    const RoutineNode& routine = run.listing().routines[outcome.routineIndex];
    RoutinesUpTo(run.listing(), outcome.routineIndex);
    // Appended piece by piece: this runs once per tag.
    const TagVerdict verdict = r.verdict();
    QString line;
    line.reserve(96);
    line += verdict == kTagErrored ? QLatin1String("  ERROR ") : verdict == kTagFailed ? QLatin1String("  FAIL  ")
                                                                                      : QLatin1String("  ok    ");
    line += Safe(routine.tags[outcome.tagIndex].text);
    line += QLatin1String("  (tests ");
    line += QString::number(r.tests);
    if (r.failures >= 1) {
      line += QLatin1String(", failures ");
      line += QString::number(r.failures);
    }
    if (r.errors >= 1) {
      line += QLatin1String(", errors ");
      line += QString::number(r.errors);
    }
    line += QLatin1String(", ");
    line += ReportSeconds(outcome.elapsedNanoseconds);
    line += QLatin1String(" s)");
    print_(line);
  }
  for (const FailureRow& row : r.rows) print_(QStringLiteral("        ") + Safe(FormatFailureRow(row)));
}

void ConsoleReportWriter::RunEnded(const TestRun& run, const RunEnd& end) {
  if (end.noTags) {
    RoutinesUpTo(run.listing(), int(run.listing().routines.size()) - 1);
    print_(SummaryLine(0, {}, QStringLiteral("0.000")));
    return;
  }
  if (!end.error.isEmpty()) {
    const auto [r, t] = run.nextCall();
    if (r >= 0) {
      const RoutineNode& routine = run.listing().routines[r];
      RoutinesUpTo(run.listing(), r);
      print_(QStringLiteral("  ERROR %1  (the call failed)").arg(Safe(routine.tags[t].text)));
    } else {
      print_(QStringLiteral("(closing call)  failed"));
    }
  } else {
    RoutinesUpTo(run.listing(), int(run.listing().routines.size()) - 1);
  }
  // The totals are the server's; the failed call is in none of them.
  print_(SummaryLine(CollectRunReport(run).tagsRun, run.totals(), run.elapsedText()) +
         (end.error.isEmpty() ? QString() : QStringLiteral("  (stopped: a call failed)")));
}

}  // namespace quillet::cli
