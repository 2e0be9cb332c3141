#include "runner/junit_report.h"

#include <QXmlStreamWriter>

#include "platform/exception.h"

namespace quillet {

namespace {

const QString kTimestampFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss");
const QString kClosingCallName = QStringLiteral("(closing call)");

// XML 1.0 cannot carry most control characters, even escaped; a server's
// message may hold them, so they become U+FFFD.
QString XmlSafe(const QString& text) {
  QString out = text;
  for (QChar& c : out) {
    const char16_t u = c.unicode();
    if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0xFFFE || u == 0xFFFF) c = QChar(0xFFFD);
  }
  return out;
}

struct CaseEntry {
  QString name;
  const TagOutcome* outcome = nullptr;  // null when the call was not made
  bool callFailed = false;
};

struct SuiteEntry {
  QString name;
  QString description;
  QVector<CaseEntry> cases;
  QDateTime started;
};

void WriteOutcome(QXmlStreamWriter& xml, const TagOutcome& o) {
  const TagResult& r = o.result;
  const TagVerdict verdict = r.verdict();
  if (verdict == kTagPassed) return;
  const bool error = verdict == kTagErrored;
  QString message;
  QString type;
  if (!r.rows.isEmpty()) {
    message = r.rows.first().message;
    type = r.rows.first().errorType;
  } else {
    message = error ? QStringLiteral("%1 error(s) reported").arg(r.errors)
                    : QStringLiteral("%1 failure(s) reported").arg(r.failures);
  }
  if (type.isEmpty()) type = error ? QStringLiteral("Error") : QStringLiteral("Failure");
  QStringList body;
  for (const FailureRow& row : r.rows) body << FormatFailureRow(row);
  xml.writeStartElement(error ? QStringLiteral("error") : QStringLiteral("failure"));
  xml.writeAttribute(QStringLiteral("message"), XmlSafe(message));
  xml.writeAttribute(QStringLiteral("type"), XmlSafe(type));
  if (!body.isEmpty()) xml.writeCharacters(XmlSafe(body.join(u'\n')));
  xml.writeEndElement();
}

}  // namespace

JUnitReportWriter::JUnitReportWriter(QString path, QString hostName)
    : path_(std::move(path)), hostName_(std::move(hostName)) {}

bool JUnitReportWriter::Open() {
  file_ = std::make_unique<QSaveFile>(path_);
  if (!file_->open(QIODevice::WriteOnly)) {
    error_ = QStringLiteral("cannot write %1: %2").arg(path_, file_->errorString());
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
  if (!suiteStarted_.contains(outcome.routineIndex)) {
    suiteStarted_.insert(outcome.routineIndex,
                         QDateTime::currentDateTime().addMSecs(-outcome.elapsedNanoseconds / 1000000));
  }
}

QByteArray JUnitReportWriter::Render(const TestRun& run, const RunEnd& end) const {
  const TestListing& listing = run.listing();
  QHash<quint64, const TagOutcome*> byTag;
  const TagOutcome* closing = nullptr;
  for (const TagOutcome& o : run.outcomes()) {
    if (o.isClosingCall()) closing = &o;
    else byTag.insert((quint64(quint32(o.routineIndex)) << 32) | quint32(o.tagIndex), &o);
  }
  const auto failedAt = (run.failed() ? run.nextCall() : std::pair<int, int>{-2, -2});

  QVector<SuiteEntry> suites;
  for (int r = 0; r < listing.routines.size(); ++r) {
    const RoutineNode& routine = listing.routines[r];
    SuiteEntry suite;
    suite.name = routine.name();
    suite.description = routine.text.mid(suite.name.size() + kNameSeparator.size());
    suite.started = suiteStarted_.value(r, startedAt_);
    for (int t = 0; t < routine.tags.size(); ++t) {
      CaseEntry c;
      c.name = routine.tags[t].name();
      c.outcome = byTag.value((quint64(quint32(r)) << 32) | quint32(t), nullptr);
      c.callFailed = failedAt == std::pair<int, int>{r, t};
      suite.cases.append(c);
    }
    suites.append(suite);
  }
  if (closing && ClosingCallReportedSomething(*closing)) {
    suites.append({kClosingCallName, {}, {{kClosingCallName, closing, false}}, suiteStarted_.value(-1, startedAt_)});
  } else if (failedAt == std::pair<int, int>{-1, -1}) {
    suites.append({kClosingCallName, {}, {{kClosingCallName, nullptr, true}}, startedAt_});
  }

  QByteArray out;
  QXmlStreamWriter xml(&out);
  xml.setAutoFormatting(true);
  xml.setAutoFormattingIndent(2);
  xml.writeStartDocument();
  xml.writeStartElement(QStringLiteral("testsuites"));
  int allTests = 0, allFailures = 0, allErrors = 0, allSkipped = 0;
  for (const SuiteEntry& s : suites) {
    for (const CaseEntry& c : s.cases) {
      ++allTests;
      if (c.callFailed) ++allErrors;
      else if (!c.outcome) ++allSkipped;
      else if (c.outcome->result.verdict() == kTagErrored) ++allErrors;
      else if (c.outcome->result.verdict() == kTagFailed) ++allFailures;
    }
  }
  xml.writeAttribute(QStringLiteral("name"), QStringLiteral("quillet"));
  xml.writeAttribute(QStringLiteral("tests"), QString::number(allTests));
  xml.writeAttribute(QStringLiteral("failures"), QString::number(allFailures));
  xml.writeAttribute(QStringLiteral("errors"), QString::number(allErrors));
  xml.writeAttribute(QStringLiteral("skipped"), QString::number(allSkipped));
  xml.writeAttribute(QStringLiteral("time"), ReportSeconds(run.elapsedNanoseconds()));

  for (int i = 0; i < suites.size(); ++i) {
    const SuiteEntry& s = suites[i];
    int failures = 0, errors = 0, skipped = 0;
    qint64 ns = 0;
    for (const CaseEntry& c : s.cases) {
      if (c.callFailed) ++errors;
      else if (!c.outcome) ++skipped;
      else {
        ns += c.outcome->elapsedNanoseconds;
        if (c.outcome->result.verdict() == kTagErrored) ++errors;
        else if (c.outcome->result.verdict() == kTagFailed) ++failures;
      }
    }
    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"), XmlSafe(s.name));
    xml.writeAttribute(QStringLiteral("tests"), QString::number(s.cases.size()));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    xml.writeAttribute(QStringLiteral("errors"), QString::number(errors));
    xml.writeAttribute(QStringLiteral("skipped"), QString::number(skipped));
    xml.writeAttribute(QStringLiteral("time"), ReportSeconds(ns));
    xml.writeAttribute(QStringLiteral("timestamp"), (s.started.isValid() ? s.started : QDateTime::currentDateTime()).toString(kTimestampFormat));
    xml.writeAttribute(QStringLiteral("hostname"), XmlSafe(hostName_.isEmpty() ? QStringLiteral("localhost") : hostName_));
    xml.writeAttribute(QStringLiteral("id"), QString::number(i));
    if (!s.description.isEmpty()) {
      xml.writeStartElement(QStringLiteral("properties"));
      xml.writeStartElement(QStringLiteral("property"));
      xml.writeAttribute(QStringLiteral("name"), QStringLiteral("description"));
      xml.writeAttribute(QStringLiteral("value"), XmlSafe(s.description));
      xml.writeEndElement();
      xml.writeEndElement();
    }
    for (const CaseEntry& c : s.cases) {
      xml.writeStartElement(QStringLiteral("testcase"));
      xml.writeAttribute(QStringLiteral("classname"), XmlSafe(s.name));
      xml.writeAttribute(QStringLiteral("name"), XmlSafe(c.name));
      xml.writeAttribute(QStringLiteral("time"), ReportSeconds(c.outcome ? c.outcome->elapsedNanoseconds : 0));
      if (c.outcome) xml.writeAttribute(QStringLiteral("assertions"), QString::number(c.outcome->result.tests));
      if (c.callFailed) {
        xml.writeStartElement(QStringLiteral("error"));
        xml.writeAttribute(QStringLiteral("message"), XmlSafe(end.error));
        xml.writeAttribute(QStringLiteral("type"), QStringLiteral("call failed"));
        xml.writeCharacters(XmlSafe(end.error));
        xml.writeEndElement();
      } else if (!c.outcome) {
        xml.writeStartElement(QStringLiteral("skipped"));
        xml.writeAttribute(QStringLiteral("message"), QStringLiteral("not run: the run ended early"));
        xml.writeEndElement();
      } else {
        WriteOutcome(xml, *c.outcome);
      }
      xml.writeEndElement();
    }
    xml.writeEndElement();
  }
  xml.writeEndElement();
  xml.writeEndDocument();
  return out;
}

void JUnitReportWriter::RunEnded(const TestRun& run, const RunEnd& end) {
  if (!file_ && !Open()) throw EGeneralError(error_);
  const QByteArray doc = Render(run, end);
  if (file_->write(doc) != doc.size() || !file_->commit()) {
    error_ = QStringLiteral("cannot write %1: %2").arg(path_, file_->errorString());
    file_.reset();
    throw EGeneralError(error_);
  }
  file_.reset();
}

}  // namespace quillet
