/*
 * Turns the callbacks of a test run into JSON objects and passes each one to Emit, which makes it
 * fit for terminals, ends it with a line feed and flushes it. RunStarted has to come first, since
 * it stores the tag count that later events repeat and resets the counter that CallStarting
 * advances. Tag results and closing calls share AddResult, while RunEnded takes its figures from
 * the run and the report collected from it, not from sums kept here.
 */
#include "runner/json_report.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "platform/exception.h"
#include "platform/safe_text.h"
#include "runner/run_report.h"

namespace quillet {

namespace {

// The integer division drops everything below a microsecond first, so 1234567890 ns becomes
// 1234567 and then 1.234567.
double Seconds(qint64 nanoseconds) { return double(nanoseconds / 1000) / 1e6; }

QString VerdictName(TagVerdict v) {
  switch (v) {
    case kTagPassed: return QStringLiteral("passed");
    case kTagFailed: return QStringLiteral("failed");
    case kTagErrored: return QStringLiteral("errored");
  }
  // Reached only by a value outside the three cases. With no default label, compilers that check
  // enum switches can point out a new verdict.
  return {};
}

// Adds to an event whose naming keys the caller sets. "rows" is written even when empty, so a
// reader can count on finding it.
void AddResult(QJsonObject& event, const TagOutcome& o) {
  const TagResult& r = o.result;
  event[QStringLiteral("tests")] = r.tests;
  event[QStringLiteral("failures")] = r.failures;
  event[QStringLiteral("errors")] = r.errors;
  event[QStringLiteral("seconds")] = Seconds(o.elapsedNanoseconds);
  QJsonArray rows;
  for (const FailureRow& row : r.rows) {
    rows.append(QJsonObject{{QStringLiteral("tag"), row.tagRoutine},
                            {QStringLiteral("type"), row.errorType},
                            {QStringLiteral("message"), row.shortMessage()},
                            {QStringLiteral("extra"), row.extra}});
  }
  event[QStringLiteral("rows")] = rows;
}

}  // namespace

JsonReportWriter::JsonReportWriter(QIODevice* out) : out_(out) {}

void JsonReportWriter::Emit(const QJsonObject& event) {
  // The serialiser leaves DEL, C1 controls and the like as they are; the
  // events are read on terminals too.
  QByteArray line = SafeJsonText(QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact))).toUtf8();
  // Compact JSON holds no raw line breaks, so this one ends the event and a reader may split the
  // stream on it.
  line += '\n';
  if (!WriteAndFlush(out_, line)) throw EGeneralError(QStringLiteral("cannot write the JSON events"));
}

void JsonReportWriter::RunStarted(const TestListing& listing, const QDateTime& startedAt) {
  tags_ = listing.runnableTagCount();
  // Zeroed so that a writer used for another run numbers its tags from 1 again.
  started_ = 0;
  QJsonArray routines;
  for (const RoutineNode& r : listing.routines) {
    QJsonArray tags;
    // The description is what follows the name and the separator: with a 7-character name and a
    // 3-character separator it starts at position 10. For a text that is only a name, mid() starts
    // past the end and gives an empty string.
    for (const TestNode& t : r.tags)
      tags.append(QJsonObject{{QStringLiteral("name"), t.name()},
                              {QStringLiteral("description"), t.text.mid(t.name().size() + kNameSeparator.size())}});
    QJsonObject routine{{QStringLiteral("name"), r.name()},
                        {QStringLiteral("description"), r.text.mid(r.name().size() + kNameSeparator.size())},
                        {QStringLiteral("tags"), tags}};
    // -1 stands for a routine that the mark's order does not list.
    if (mark_.isSet()) routine[kRunMarkOrder] = mark_.routineOrder.value(r.name(), -1);
    routines.append(routine);
  }
  QJsonObject event{{QStringLiteral("event"), QStringLiteral("run-start")},
                    {QStringLiteral("time"), startedAt.toString(Qt::ISODateWithMs)},
                    {QStringLiteral("tags"), tags_},
                    {QStringLiteral("routines"), routines}};
  if (mark_.isSet()) {
    event[kRunMarkRun] = mark_.run;
    event[kRunMarkPart] = QStringLiteral("%1/%2").arg(mark_.part).arg(mark_.parts);
  }
  Emit(event);
}

void JsonReportWriter::CallStarting(const TestRun& run, int routineIndex, int tagIndex) {
  const RoutineNode& routine = run.listing().routines[routineIndex];
  // The index is raised before use, so the first call started gets 1. It counts calls begun, not
  // finished: a call that then fails has used up its number.
  Emit({{QStringLiteral("event"), QStringLiteral("tag-start")},
        {QStringLiteral("routine"), routine.name()},
        {QStringLiteral("tag"), routine.tags[tagIndex].name()},
        {QStringLiteral("index"), ++started_},
        {QStringLiteral("tags"), tags_}});
}

void JsonReportWriter::CallDone(const TestRun& run, const TagOutcome& outcome) {
  QJsonObject event;
  if (outcome.isClosingCall()) {
    // A closing call with nothing to report leaves no line at all; one that does report carries no
    // routine, tag or verdict.
    if (!ClosingCallReportedSomething(outcome)) return;
    event[QStringLiteral("event")] = QStringLiteral("closing-call");
  } else {
    const RoutineNode& routine = run.listing().routines[outcome.routineIndex];
    event[QStringLiteral("event")] = QStringLiteral("tag-result");
    event[QStringLiteral("routine")] = routine.name();
    event[QStringLiteral("tag")] = routine.tags[outcome.tagIndex].name();
    event[QStringLiteral("verdict")] = VerdictName(outcome.result.verdict());
  }
  AddResult(event, outcome);
  Emit(event);
}

void JsonReportWriter::RunEnded(const TestRun& run, const RunEnd& end) {
  const RunReport report = CollectRunReport(run);
  const RunTotals& totals = run.totals();
  // Tag counts come from the collected report and test counts from the run's totals, so one failed
  // tag can stand beside several failures.
  QJsonObject event{{QStringLiteral("event"), QStringLiteral("run-end")},
                    {QStringLiteral("tags"), tags_},
                    {QStringLiteral("tagsRun"), report.tagsRun},
                    {QStringLiteral("passed"), report.tags.passed},
                    {QStringLiteral("failed"), report.tags.failed},
                    {QStringLiteral("errored"), report.tags.errored},
                    {QStringLiteral("notRun"), report.tags.notRun},
                    {QStringLiteral("withoutTests"), report.tags.withoutTests},
                    {QStringLiteral("tests"), totals.tests},
                    {QStringLiteral("failures"), totals.failures},
                    {QStringLiteral("errors"), totals.errors},
                    {QStringLiteral("seconds"), Seconds(run.elapsedNanoseconds())}};
  if (!end.error.isEmpty()) event[QStringLiteral("error")] = end.error;
  // "complete" only for a run that did all it was asked.
  const QString incomplete = IncompleteReason(run, end);
  // The first match wins: a run that broke before testing anything is "broken", not "nothing", and
  // "stopped" is left for runs that did test something.
  event[QStringLiteral("ending")] = !end.error.isEmpty() ? QStringLiteral("broken")
                                    : end.noTags || run.nothingTested() ? QStringLiteral("nothing")
                                    : !incomplete.isEmpty() ? QStringLiteral("stopped")
                                                            : QStringLiteral("complete");
  // Tested apart from "ending", so the reason can also accompany "broken" or "nothing".
  if (!incomplete.isEmpty()) event[QStringLiteral("incomplete")] = incomplete;
  if (end.stopSignal) event[QStringLiteral("stoppedBy")] = SignalName(end.stopSignal);
  if (end.maxFailures) event[QStringLiteral("maxFailures")] = end.maxFailures;
  Emit(event);
}

}  // namespace quillet
