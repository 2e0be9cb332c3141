/*
 * Turns the events of a test run into lines of text, printed as the calls return. RunStarted
 * resets the counters, CallStarting and CallDone handle the calls, and RunEnded prints what is
 * left and the summary. The event methods share lastRoutine_, which marks how far the routine
 * lines have been printed, so that each appears once and in listing order. Lines go through the
 * progress line when there is one, otherwise to the print function.
 */
#include "cli/internal/console_report.h"

#include "cli/internal/progress_line.h"
#include "cli/internal/terminal.h"
#include "platform/safe_text.h"

namespace quillet::cli {

namespace {

const char kGreen[] = "\x1b[32m";
const char kRed[] = "\x1b[31m";
const char kMagenta[] = "\x1b[35m";
const char kYellow[] = "\x1b[33m";

QString Count(qint64 n, const char* one, const char* many) {
  return QString::number(n) + u' ' + QLatin1String(n == 1 ? one : many);
}

}  // namespace

bool UseColour(ColourChoice choice, bool terminal) {
  if (choice != ColourChoice::Auto) return choice == ColourChoice::Always;
  // Tested before FORCE_COLOR, so NO_COLOR wins when both are set.
  if (!qEnvironmentVariable("NO_COLOR").isEmpty()) return false;
  return terminal || !qEnvironmentVariable("FORCE_COLOR").isEmpty();
}

ConsoleReportWriter::ConsoleReportWriter(ConsoleStyle style, std::function<void(const QString&)> print,
                                         ProgressLine* progress)
    : style_(style), print_(print ? std::move(print) : std::function<void(const QString&)>(Out)), progress_(progress) {}

ConsoleReportWriter::ConsoleReportWriter(bool forTerminal, std::function<void(const QString&)> print)
    : ConsoleReportWriter(ConsoleStyle{forTerminal, false, Verbosity::Normal}, std::move(print)) {}

// On a terminal and in a pipe alike: a CI log is read on a terminal later.
QString ConsoleReportWriter::Safe(const QString& text) const { return SafeText(text); }

// Apply this after Safe, not before: the escape codes added here are meant to reach the terminal
// as they are. The reset at the end keeps the colour from running into text appended later.
QString ConsoleReportWriter::Paint(const char* colour, const QString& text) const {
  if (!style_.colour) return text;
  return QLatin1String(colour) + text + QLatin1String("\x1b[0m");
}

void ConsoleReportWriter::Print(const QString& line) {
  if (progress_) progress_->Print(line);
  else print_(line);
}

QString ConsoleReportWriter::SummaryLine(const RunReport& report, const RunTotals& totals, const QString& elapsed) {
  const TagCounts& t = report.tags;
  QString line = Count(report.tagsRun, "tag", "tags") + QLatin1String(", ") + Count(totals.tests, "test", "tests") +
                 QLatin1String(", ") + Count(totals.failures, "failure", "failures") + QLatin1String(", ") +
                 Count(totals.errors, "error", "errors") + QLatin1String(" in ") + elapsed + QLatin1String(" s");
  QStringList tags;
  // Groups with a zero count are left out, and with no group at all the bracket goes too.
  if (t.passed) tags << QStringLiteral("%1 passed").arg(t.passed);
  if (t.failed) tags << QStringLiteral("%1 failed").arg(t.failed);
  if (t.errored) tags << QStringLiteral("%1 errored").arg(t.errored);
  if (t.notRun) tags << QStringLiteral("%1 not run").arg(t.notRun);
  if (t.withoutTests) tags << QStringLiteral("%1 without tests").arg(t.withoutTests);
  if (!tags.isEmpty()) line += QLatin1String(" (tags: ") + tags.join(QLatin1String(", ")) + u')';
  return line;
}

void ConsoleReportWriter::RunStarted(const TestListing& listing, const QDateTime&) {
  // Stands for "none printed", so that routine 0 counts as still to come and a second run starts
  // afresh.
  lastRoutine_ = -1;
  done_ = 0;
  total_ = listing.runnableTagCount();
}

// Catches up from the last routine printed: with lastRoutine_ at 1, a call for index 4 handles 2,
// 3 and 4, and a repeated call for 4 does nothing. That lets CallDone call it for every tag.
void ConsoleReportWriter::RoutinesUpTo(const TestListing& listing, int routineIndex) {
  // Routines without tags never get a call; without their line a routine the
  // server did not find would pass unseen. Quiet shows only those.
  for (int i = lastRoutine_ + 1; i <= routineIndex && i < listing.routines.size(); ++i) {
    const RoutineNode& routine = listing.routines[i];
    const bool notFound = SaysNotFound(routine);
    if (style_.verbosity != Verbosity::Quiet || routine.tags.isEmpty()) Print(Safe(routine.text));
    if (routine.tags.isEmpty() && !notFound) Print(QStringLiteral("  (no tags)"));
    lastRoutine_ = i;
  }
}

void ConsoleReportWriter::CallStarting(const TestRun& run, int routineIndex, int tagIndex) {
  if (!progress_) return;
  const RoutineNode& routine = run.listing().routines[routineIndex];
  // done_ counts the tags finished so far, without the one now starting.
  progress_->Running(Safe(TagRoutine(routine, routine.tags[tagIndex])), done_, total_);
}

void ConsoleReportWriter::CallDone(const TestRun& run, const TagOutcome& outcome) {
  const TagResult& r = outcome.result;
  const bool verbose = style_.verbosity == Verbosity::Verbose;
  const bool quiet = style_.verbosity == Verbosity::Quiet;
  const TagVerdict verdict = r.verdict();
  if (outcome.isClosingCall()) {
    // A closing call belongs to no tag, so it leaves done_ and the routine lines alone and is
    // mentioned only when it has something to report. Its failure rows are still printed below.
    if (!ClosingCallReportedSomething(outcome)) return;
    Print(QStringLiteral("(closing call)  tests %1, failures %2, errors %3").arg(r.tests).arg(r.failures).arg(r.errors));
  } else {
    ++done_;
    const RoutineNode& routine = run.listing().routines[outcome.routineIndex];
    // Comes before the quiet return, because routines without tags must show even when the tag
    // itself passed.
    RoutinesUpTo(run.listing(), outcome.routineIndex);
    if (quiet && verdict == kTagPassed) return;
    // Appended piece by piece: this runs once per tag.
    QString line;
    line.reserve(96);
    // Any verdict other than errored or failed is shown as ok. The three labels are all eight
    // characters wide, so the tag texts line up.
    line += verdict == kTagErrored ? Paint(kMagenta, QStringLiteral("  ERROR "))
            : verdict == kTagFailed ? Paint(kRed, QStringLiteral("  FAIL  "))
                                    : Paint(kGreen, QStringLiteral("  ok    "));
    // Quiet has no routine lines: the tag carries its routine.
    const TestNode& tag = routine.tags[outcome.tagIndex];
    // In quiet mode the name at the front of the tag's text is cut off by its length and the
    // call's argument put in its place; whatever follows the name is kept.
    line += Safe(quiet ? outcome.argument + tag.text.mid(tag.name().size()) : tag.text);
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
    if (verbose) {
      line += QLatin1String(", ");
      line += ReportSeconds(outcome.elapsedNanoseconds);
      line += QLatin1String(" s");
    }
    line += u')';
    Print(line);
  }
  for (const FailureRow& row : r.rows) {
    Print(QStringLiteral("        ") +
          Safe(QStringLiteral("%1  %2  %3").arg(row.tagRoutine, row.errorType, row.message)));
  }
}

void ConsoleReportWriter::RunEnded(const TestRun& run, const RunEnd& end) {
  // The live line has to go before the summary, and also when the run ends without one.
  if (progress_) progress_->Clear();
  if (end.notStarted) return;  // the reason is on standard error already
  const RunReport report = CollectRunReport(run);
  if (end.noTags) {
    RoutinesUpTo(run.listing(), int(run.listing().routines.size()) - 1);
    Print(SummaryLine(report, {}, QStringLiteral("0.000")));
    return;
  }
  QString stopped;
  if (!end.error.isEmpty()) {
    // CallDone prints outcomes, so the call that failed gets its line here. nextCall still points
    // at it, and a negative routine index means the closing call. Routine lines stop at that
    // routine, since later ones were not reached.
    const auto [r, t] = run.nextCall();
    if (r >= 0) {
      const RoutineNode& routine = run.listing().routines[r];
      RoutinesUpTo(run.listing(), r);
      Print(Paint(kMagenta, QStringLiteral("  ERROR ")) +
            QStringLiteral("%1  (the call failed)").arg(Safe(routine.tags[t].text)));
    } else {
      Print(QStringLiteral("(closing call)  failed"));
    }
    stopped = QStringLiteral("  (stopped: a call failed)");
  } else {
    // Prints routines after the last tag run, such as trailing ones without tags. After a stop by
    // signal or failure limit this includes routines whose tags did not run.
    RoutinesUpTo(run.listing(), int(run.listing().routines.size()) - 1);
    if (end.stopSignal) stopped = QStringLiteral("  (stopped by %1)").arg(SignalName(end.stopSignal));
    else if (end.maxFailures) stopped = QStringLiteral("  (%1)").arg(MaxFailuresText(end.maxFailures));
  }
  // The totals are the server's; the failed call is in none of them.
  const RunTotals& totals = run.totals();
  // Both the totals and the tag verdicts must be free of failures: a tag counted as failed or
  // errored prevents green even if the totals are zero.
  const bool green = end.error.isEmpty() && !end.stopSignal && totals.failures <= 0 && totals.errors <= 0 &&
                     report.tags.failed == 0 && report.tags.errored == 0;
  // A signal gives yellow even when tests failed before it; anything else that is not green is
  // red. The stop reason is added outside Paint and stays uncoloured.
  Print(Paint(green ? kGreen : end.stopSignal ? kYellow : kRed, SummaryLine(report, totals, run.elapsedText())) + stopped);
}

}  // namespace quillet::cli
