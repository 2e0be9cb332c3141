/*
 * Streams a run as TAP, one numbered point per tag with a YAML block of its counts and failure
 * rows. RunStarted resets the state and prints the plan, CallDone prints a point as each call
 * returns, and RunEnded adds points for tags that did not run, then a summary or a "Bail out!".
 * point_ carries the numbering across all three. Output goes through Line, which only remembers a
 * lost write; RunEnded raises it at the end.
 */
#include "runner/tap_report.h"

#include <algorithm>

#include "platform/exception.h"
#include "platform/safe_text.h"
#include "runner/run_display.h"
#include "runner/run_report.h"

namespace quillet {

TapReportWriter::TapReportWriter(QIODevice* out, int version) : out_(out), version_(version) {}

// Escapes backslash and "#", because an unescaped "#" could start a directive such as SKIP: "a #1"
// becomes "a \#1". Line breaks are folded before SafeText sees them, so they turn into blanks
// instead of shown controls.
QString TapReportWriter::EscapeDescription(const QString& text) {
  QString out;
  out.reserve(text.size());
  // A test point is one line; the rest of the server's controls are shown.
  QString line = text;
  line.replace(u'\n', u' ').replace(u'\r', u' ');
  for (QChar c : SafeText(line)) {
    if (c == u'\\' || c == u'#') out += u'\\';
    out += c;
  }
  return out;
}

// YAML's double-quoted form reads JSON's escapes.
QString TapReportWriter::YamlQuote(const QString& text) { return JsonString(text); }

// A failed write sets lost_ and does not throw, so the run goes on. Later writes that succeed do
// not clear the flag.
void TapReportWriter::Line(const QString& text) {
  if (!WriteAndFlush(out_, text.toUtf8() + '\n')) lost_ = true;
}

void TapReportWriter::CheckWritten() const {
  if (lost_) throw EGeneralError(QStringLiteral("cannot write the TAP stream"));
}

void TapReportWriter::RunStarted(const TestListing& listing, const QDateTime&) {
  point_ = 0;
  lastRoutine_ = -1;
  lost_ = false;
  Line(QStringLiteral("TAP version %1").arg(version_));
  // Without tags the plan is 1..0, and the end's "Bail out!" says why.
  const int tags = listing.runnableTagCount();
  Line(QStringLiteral("1..%1").arg(tags));
}

void TapReportWriter::CallDone(const TestRun& run, const TagOutcome& outcome) {
  const TagResult& r = outcome.result;
  // The plan counts tags only, so the closing call gets comment lines and must return before
  // point_ is raised.
  if (outcome.isClosingCall()) {
    if (!ClosingCallReportedSomething(outcome)) return;
    Line(QStringLiteral("# closing call: tests %1, failures %2, errors %3").arg(r.tests).arg(r.failures).arg(r.errors));
    for (const FailureRow& row : r.rows) Line(QStringLiteral("# ") + EscapeDescription(FormatFailureRow(row)));
    return;
  }
  const RoutineNode& routine = run.listing().routines[outcome.routineIndex];
  // Outcomes arrive grouped by routine, so a change of index is enough to print each heading once
  // per group.
  if (outcome.routineIndex != lastRoutine_) {
    lastRoutine_ = outcome.routineIndex;
    Line(QStringLiteral("# ") + EscapeDescription(routine.text));
  }
  const TestNode& tag = routine.tags[outcome.tagIndex];
  // With argument "T1^ZZUTX", tag name "T1" and text "T1 - adds", this gives "T1^ZZUTX - adds".
  const QString description = outcome.argument +
                              tag.text.mid(tag.name().size());  // TAG^ROUTINE - description
  const TagVerdict verdict = r.verdict();
  ++point_;
  // The description is filled in last, so a "%1" in the server's text is not taken for a
  // placeholder.
  Line(QStringLiteral("%1 %2 - %3")
           .arg(verdict == kTagPassed ? QStringLiteral("ok") : QStringLiteral("not ok"))
           .arg(point_)
           .arg(EscapeDescription(description)));
  Line(QStringLiteral("  ---"));
  if (verdict != kTagPassed) {
    Line(QStringLiteral("  severity: ") + (verdict == kTagErrored ? QStringLiteral("error") : QStringLiteral("fail")));
    // Only the first row's message stands here; the full list follows under "rows". Counts can
    // report a failure without any row, hence the check.
    if (!r.rows.isEmpty()) Line(QStringLiteral("  message: ") + YamlQuote(r.rows.first().message));
  }
  Line(QStringLiteral("  tests: %1").arg(r.tests));
  Line(QStringLiteral("  failures: %1").arg(r.failures));
  Line(QStringLiteral("  errors: %1").arg(r.errors));
  // FormatElapsed divides down to seconds, so the factor of 1000 makes it print milliseconds with
  // three decimals: 1234567 ns gives "1.235".
  Line(QStringLiteral("  duration_ms: %1").arg(FormatElapsed(outcome.elapsedNanoseconds * 1000)));
  if (!r.rows.isEmpty()) {
    Line(QStringLiteral("  rows:"));
    for (const FailureRow& row : r.rows) {
      Line(QStringLiteral("    - tag: ") + YamlQuote(row.tagRoutine));
      Line(QStringLiteral("      type: ") + YamlQuote(row.errorType));
      Line(QStringLiteral("      message: ") + YamlQuote(row.message));
    }
  }
  Line(QStringLiteral("  ..."));
}

void TapReportWriter::RunEnded(const TestRun& run, const RunEnd& end) {
  const QString incomplete = IncompleteReason(run, end);
  // A broken or empty run stops here without SKIP points for the remaining tags, since "Bail out!"
  // already ends the stream.
  if (!end.error.isEmpty() || end.noTags) {
    const auto [r, t] = run.nextCall();
    QString what = QStringLiteral("the closing call");
    // The tag whose call failed never reached CallDone, so its "not ok" point is printed here. A
    // negative routine index means the closing call, which has no point.
    if (run.failed() && r >= 0) {
      const RoutineNode& routine = run.listing().routines[r];
      const TestNode& tag = routine.tags[t];
      what = TagRoutineLine(routine, tag);
      ++point_;
      Line(QStringLiteral("not ok %1 - %2").arg(point_).arg(EscapeDescription(what)));
      Line(QStringLiteral("  ---"));
      Line(QStringLiteral("  severity: error"));
      Line(QStringLiteral("  message: ") + YamlQuote(end.error));
      Line(QStringLiteral("  ..."));
    }
    Line(QStringLiteral("Bail out! ") + SafeText(incomplete));
    CheckWritten();
    return;
  }
  const RunReport report = CollectRunReport(run);
  for (const ReportSuite& suite : report.suites) {
    for (const ReportCase& c : suite.cases) {
      // Tags that ran have their points from CallDone. The others get theirs now, because the plan
      // announced them.
      if (c.state != CaseState::NotRun) continue;
      ++point_;
      // The SKIP directive is added outside the escaped text, so its "#" stays a directive.
      // Passing both texts to one arg call keeps a "%3" in the description from being replaced.
      Line(QStringLiteral("ok %1 - %2 # SKIP %3")
               .arg(point_)
               .arg(EscapeDescription(TagRoutineLine(*suite.routine, *c.tag)),
                    NotRunReason(end)));
    }
  }
  const RunTotals& totals = run.totals();
  Line(QStringLiteral("# tags %1, tests %2, failures %3, errors %4, elapsed %5")
           .arg(report.tagsRun)
           .arg(totals.tests)
           .arg(totals.failures)
           .arg(totals.errors)
           .arg(run.elapsedText()));
  // Failures the closing call reports belong to no test point, yet fail the
  // run; a harness that reads only the points must not see it pass.
  if (!incomplete.isEmpty()) {
    Line(QStringLiteral("Bail out! ") + SafeText(incomplete));
  } else if (!run.outcomes().isEmpty() && run.outcomes().constLast().isClosingCall()) {
    const TagResult& closing = run.outcomes().constLast().result;
    if (closing.verdict() != kTagPassed)
      Line(QStringLiteral("Bail out! the closing call reported %1 failure(s) and %2 error(s)")
               .arg(std::max(closing.failures, 0))
               .arg(std::max(closing.errors, 0)));
  }
  // Comes after the last Line, so that a lost summary or "Bail out!" is raised as well.
  CheckWritten();
}

}  // namespace quillet
