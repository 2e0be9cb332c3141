/*
 * Notes when each routine began while a test run goes on, and writes the whole run as one JUnit
 * XML document at its end. CallDone fills the table of start times that Write later reads for the
 * suites' timestamps. RunEnded sends the document to the device if one was given, else commits it
 * through a file replacement, which Open may have prepared before the run. An incomplete run gets
 * an extra suite holding one error, so that the document cannot pass for a success.
 */
#include "runner/junit_report.h"

#include <QXmlStreamWriter>

#include "platform/exception.h"
#include "platform/safe_text.h"

namespace quillet {

namespace {

// Whole seconds without a zone offset, so a reader sees the clock time of the QDateTime it was
// made from.
const QString kTimestampFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss");

// XML 1.0 cannot carry most control characters, even escaped; a server's
// message may hold them.
QString XmlSafe(const QString& text) { return SafeText(text, TextPlace::kXml); }

// The row a tag's error is reported with: the first one of type "Error" (a tag
// may have failure rows before it), else the first row.
const FailureRow* ErrorRow(const TagResult& r) {
  // The pointer leads into r.rows and holds only as long as the result does. Null means that there
  // are no rows at all, which callers have to handle.
  for (const FailureRow& row : r.rows)
    if (row.isError()) return &row;
  return r.rows.isEmpty() ? nullptr : &r.rows.first();
}

void WriteOutcome(QXmlStreamWriter& xml, const TagOutcome& o) {
  const TagResult& r = o.result;
  const TagVerdict verdict = r.verdict();
  // A passed tag gets no child element; JUnit readers take a bare testcase as a pass.
  if (verdict == kTagPassed) return;
  const bool error = verdict == kTagErrored;
  QString message;
  QString type;
  if (error) {
    // Errors win: reported as one error, its failure rows in the text.
    const FailureRow* row = ErrorRow(r);
    // Counts can come without rows: two errors and no row give "2 error(s) reported".
    message = row ? row->message : QStringLiteral("%1 error(s) reported").arg(r.errors);
    type = QStringLiteral("Error");
  } else if (!r.rows.isEmpty()) {
    message = r.rows.first().message;
    type = r.rows.first().errorType;
  } else {
    message = QStringLiteral("%1 failure(s) reported").arg(r.failures);
  }
  // Covers both a failure known only by its count and a first row that names no type.
  if (type.isEmpty()) type = QStringLiteral("Failure");
  QStringList body;
  // The message shows a single row, so the body lists them all: two failure rows and an error row
  // make one error element with three rows in its text.
  for (const FailureRow& row : r.rows) body << FormatFailureRow(row);
  xml.writeStartElement(error ? QStringLiteral("error") : QStringLiteral("failure"));
  xml.writeAttribute(QStringLiteral("message"), XmlSafe(message));
  xml.writeAttribute(QStringLiteral("type"), XmlSafe(type));
  if (!body.isEmpty()) xml.writeCharacters(XmlSafe(body.join(u'\n')));
  xml.writeEndElement();
}

void WriteCase(QXmlStreamWriter& xml, const QString& suiteName, const ReportCase& c, const RunEnd& end) {
  xml.writeStartElement(QStringLiteral("testcase"));
  xml.writeAttribute(QStringLiteral("classname"), XmlSafe(suiteName));
  xml.writeAttribute(QStringLiteral("name"), XmlSafe(c.name()));
  xml.writeAttribute(QStringLiteral("time"), ReportSeconds(c.outcome ? c.outcome->elapsedNanoseconds : 0));
  // The failed call and the tags not run are told by the state and explained from the run's end,
  // not from an outcome. The remaining states need an outcome, since WriteOutcome is handed the
  // dereferenced one.
  if (c.state == CaseState::CallFailed) {
    xml.writeStartElement(QStringLiteral("error"));
    xml.writeAttribute(QStringLiteral("message"), XmlSafe(end.error));
    xml.writeAttribute(QStringLiteral("type"), QStringLiteral("call failed"));
    xml.writeCharacters(XmlSafe(end.error));
    xml.writeEndElement();
  } else if (c.state == CaseState::NotRun) {
    xml.writeStartElement(QStringLiteral("skipped"));
    xml.writeAttribute(QStringLiteral("message"), NotRunReason(end));
    xml.writeEndElement();
  } else {
    WriteOutcome(xml, *c.outcome);
  }
  // The server's count of tests for the tag: dashboards count cases, so the
  // tests inside one go here.
  if (c.outcome) xml.writeTextElement(QStringLiteral("system-out"), QStringLiteral("tests: %1").arg(c.outcome->result.tests));
  xml.writeEndElement();
}

// Has to be called right after writeStartElement, as attributes cannot follow child content.
// "skipped" is left to the callers because the root element does not carry it.
void WriteCounts(QXmlStreamWriter& xml, const ReportCounts& counts) {
  xml.writeAttribute(QStringLiteral("tests"), QString::number(counts.cases));
  xml.writeAttribute(QStringLiteral("failures"), QString::number(counts.failures));
  xml.writeAttribute(QStringLiteral("errors"), QString::number(counts.errors));
}

}  // namespace

JUnitReportWriter::JUnitReportWriter(QString path, QString hostName)
    : path_(std::move(path)), hostName_(std::move(hostName)) {}

// The path serves only as a name in the error message here; a set device_ keeps RunEnded away from
// the file.
JUnitReportWriter::JUnitReportWriter(QIODevice* out, QString hostName)
    : path_(QStringLiteral("standard output")), hostName_(std::move(hostName)), device_(out) {}

// May be called ahead of the run to learn early that the path cannot be written; otherwise
// RunEnded calls it.
bool JUnitReportWriter::Open() {
  file_ = std::make_unique<FileReplacement>(path_);
  if (!file_->Open(&error_)) {
    // Keeps file_ set only while a replacement is open, which is what RunEnded tests before trying
    // again.
    file_.reset();
    return false;
  }
  return true;
}

void JUnitReportWriter::RunStarted(const TestListing&, const QDateTime& startedAt) {
  startedAt_ = startedAt;
  suiteStarted_.clear();
}

void JUnitReportWriter::CallDone(const TestRun&, const TagOutcome& outcome) {
  // Only a routine's first finished call counts. Its start is worked back from now by the call's
  // duration: 2500000000 ns gives -2500 ms.
  if (!suiteStarted_.contains(outcome.routineIndex)) {
    suiteStarted_.insert(outcome.routineIndex,
                         QDateTime::currentDateTime().addMSecs(-outcome.elapsedNanoseconds / 1000000));
  }
}

QByteArray JUnitReportWriter::Render(const TestRun& run, const RunEnd& end) const {
  return Write(CollectRunReport(run), run, end);
}

QByteArray JUnitReportWriter::Write(const RunReport& report, const TestRun& run, const RunEnd& end) const {
  QByteArray out;
  QXmlStreamWriter xml(&out);
  xml.setAutoFormatting(true);
  xml.setAutoFormattingIndent(2);
  xml.writeStartDocument();
  xml.writeStartElement(QStringLiteral("testsuites"));
  xml.writeAttribute(QStringLiteral("name"), QStringLiteral("quillet"));
  xml.writeAttribute(QStringLiteral("time"), ReportSeconds(run.elapsedNanoseconds()));
  // A run that did not do all it was asked gets an error case of its own,
  // unless the failed call already is one: a report of passes and skips
  // alone would read as a pass.
  const QString incomplete = run.failed() ? QString() : IncompleteReason(run, end);
  // A copy, because the extra case must be counted before the suites are written: the root's
  // attributes come first in the document. Ten cases without errors become eleven cases with one
  // error.
  ReportCounts counts = report.counts;
  if (!incomplete.isEmpty()) ++counts.cases, ++counts.errors;
  WriteCounts(xml, counts);

  const QString host = XmlSafe(hostName_.isEmpty() ? QStringLiteral("localhost") : hostName_);
  for (int i = 0; i < report.suites.size(); ++i) {
    const ReportSuite& s = report.suites[i];
    const QString name = XmlSafe(s.name());
    // A routine with no finished call has no entry and takes the start of the run.
    const QDateTime started = suiteStarted_.value(s.routineIndex, startedAt_);
    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"), name);
    WriteCounts(xml, s.counts);
    xml.writeAttribute(QStringLiteral("skipped"), QString::number(s.counts.skipped));
    xml.writeAttribute(QStringLiteral("time"), ReportSeconds(s.counts.nanoseconds));
    xml.writeAttribute(QStringLiteral("timestamp"),
                       (started.isValid() ? started : QDateTime::currentDateTime()).toString(kTimestampFormat));
    xml.writeAttribute(QStringLiteral("hostname"), host);
    xml.writeAttribute(QStringLiteral("id"), QString::number(i));
    QVector<QPair<QString, QString>> properties;
    if (const QString description = s.description(); !description.isEmpty())
      properties.append({QStringLiteral("description"), description});
    if (mark_.isSet()) {
      properties.append({kRunMarkRun, mark_.run});
      properties.append({kRunMarkPart, QStringLiteral("%1/%2").arg(mark_.part).arg(mark_.parts)});
      // Looked up by the plain name, not the XML-safe one, since the order is keyed by routine
      // names; -1 means not listed.
      properties.append({kRunMarkOrder, QString::number(mark_.routineOrder.value(s.name(), -1))});
    }
    // Leaves out the element altogether when there is nothing to put in it.
    if (!properties.isEmpty()) {
      xml.writeStartElement(QStringLiteral("properties"));
      for (const auto& [key, value] : properties) {
        xml.writeStartElement(QStringLiteral("property"));
        // The keys are fixed names of the program, so only the values need XmlSafe.
        xml.writeAttribute(QStringLiteral("name"), key);
        xml.writeAttribute(QStringLiteral("value"), XmlSafe(value));
        xml.writeEndElement();
      }
      xml.writeEndElement();
    }
    for (const ReportCase& c : s.cases) WriteCase(xml, name, c, end);
    xml.writeEndElement();
  }
  if (!incomplete.isEmpty()) {
    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"), kRunCaseName);
    WriteCounts(xml, {1, 0, 1, 0, 0});
    xml.writeAttribute(QStringLiteral("skipped"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("time"), ReportSeconds(0));
    xml.writeAttribute(QStringLiteral("timestamp"), startedAt_.isValid() ? startedAt_.toString(kTimestampFormat)
                                                                         : QDateTime::currentDateTime().toString(kTimestampFormat));
    xml.writeAttribute(QStringLiteral("hostname"), host);
    // Continues the numbering of the suites above: three of them have ids 0 to 2, and this one
    // gets 3.
    xml.writeAttribute(QStringLiteral("id"), QString::number(report.suites.size()));
    xml.writeStartElement(QStringLiteral("testcase"));
    xml.writeAttribute(QStringLiteral("classname"), kRunCaseName);
    xml.writeAttribute(QStringLiteral("name"), kRunCaseName);
    xml.writeAttribute(QStringLiteral("time"), ReportSeconds(0));
    xml.writeStartElement(QStringLiteral("error"));
    xml.writeAttribute(QStringLiteral("message"), XmlSafe(incomplete));
    // A run that never began is named as such even if it also had no tags.
    xml.writeAttribute(QStringLiteral("type"), end.notStarted ? QStringLiteral("run not begun")
                                               : end.noTags   ? QStringLiteral("nothing to run")
                                                              : QStringLiteral("incomplete run"));
    xml.writeCharacters(XmlSafe(incomplete));
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndElement();
  }
  xml.writeEndElement();
  xml.writeEndDocument();
  return out;
}

void JUnitReportWriter::RunEnded(const TestRun& run, const RunEnd& end) {
  if (device_) {
    const QByteArray doc = Render(run, end);
    if (!WriteAndFlush(device_, doc)) throw EGeneralError(QStringLiteral("cannot write the JUnit report to ") + path_);
    return;
  }
  // Without an earlier successful Open the file is opened only now, so a bad path shows up after
  // the tests have run.
  if (!file_ && !Open()) throw EGeneralError(error_);
  const QByteArray doc = Render(run, end);
  const bool written = file_->Commit(doc, &error_);
  // Released before the throw, so no replacement is left behind on either path. The reason
  // survives because error_ belongs to the writer, not to the replacement.
  file_.reset();
  if (!written) throw EGeneralError(error_);
}

}  // namespace quillet
