/*
 * Reads the result files of earlier runs back into memory, a JUnit XML report as suites with their
 * cases, a file of JSON events as one object a line. LooksLikeXml peeks at the start of a file to
 * tell which reader suits it. Both readers give the whole content or nothing: on failure they
 * return nullopt and set *error, which must not be null; otherwise they leave it alone.
 */
#include "cli/internal/report_files.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QXmlStreamReader>

namespace quillet::cli {

// The first property of that name wins; a null string is returned when there is none.
QString JUnitSuite::property(const QString& wanted) const {
  for (const auto& [name, value] : properties)
    if (name == wanted) return value;
  return {};
}

std::optional<JUnitDocument> ReadJUnitReport(const QString& path, QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("cannot read the report %1: %2").arg(path, file.errorString());
    return std::nullopt;
  }
  JUnitDocument doc;
  QXmlStreamReader xml(&file);
  bool sawRoot = false;
  // suite and current point into doc's vectors, whose elements an append may move, so each is
  // taken again right after its append. Null means that no suite or case is open.
  JUnitSuite* suite = nullptr;
  JUnitCase* current = nullptr;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) {
      if (xml.isEndElement()) {
        if (xml.name() == QLatin1String("testcase")) current = nullptr;
        else if (xml.name() == QLatin1String("testsuite")) suite = nullptr;
      }
      continue;
    }
    const QXmlStreamAttributes a = xml.attributes();
    auto attr = [&a](const char* name) { return a.value(QLatin1String(name)).toString(); };
    const auto name = xml.name();
    // A root <testsuite> falls through to be read as a suite, and doc.name and doc.time then stay
    // empty.
    if (!sawRoot) {
      sawRoot = true;
      if (name == QLatin1String("testsuites")) {
        doc.name = attr("name");
        doc.time = attr("time");
        continue;
      }
      if (name != QLatin1String("testsuite")) {
        *error = QStringLiteral("%1 is not a JUnit report: it starts with <%2>").arg(path, name.toString());
        return std::nullopt;
      }
    }
    if (name == QLatin1String("testsuite")) {
      doc.suites.append(JUnitSuite{attr("name"), attr("time"), attr("timestamp"), attr("hostname"), {}, {}});
      suite = &doc.suites.last();
    } else if (name == QLatin1String("property") && suite && !current) {
      // Taken while no case is open, so a case's own properties are not mixed with its suite's.
      suite->properties.append({attr("name"), attr("value")});
    } else if (name == QLatin1String("testcase")) {
      if (!suite) {
        doc.suites.append(JUnitSuite{});
        suite = &doc.suites.last();
      }
      suite->cases.append(JUnitCase{attr("classname"), attr("name"), attr("time"), {}, {}, {}, {}, {}, false});
      current = &suite->cases.last();
    } else if (current && (name == QLatin1String("failure") || name == QLatin1String("error") ||
                           name == QLatin1String("skipped"))) {
      // If a case has several of these elements, the last one stands.
      current->outcome = name.toString();
      current->message = attr("message");
      current->type = attr("type");
      // Reads up to the closing tag, so the loop does not meet it. Text inside child elements is
      // included; by default a child would be an error.
      current->text = xml.readElementText(QXmlStreamReader::IncludeChildElements);
    } else if (current && name == QLatin1String("system-out")) {
      current->hasSystemOut = true;
      current->systemOut = xml.readElementText(QXmlStreamReader::IncludeChildElements);
    }
  }
  // atEnd is true after a parse error too, so a broken report leaves the loop like a whole one and
  // is told apart here.
  if (xml.hasError()) {
    *error = QStringLiteral("%1 is not a JUnit report: %2 (line %3)").arg(path, xml.errorString()).arg(xml.lineNumber());
    return std::nullopt;
  }
  if (!sawRoot) {
    *error = QStringLiteral("%1 is not a JUnit report: it is empty").arg(path);
    return std::nullopt;
  }
  return doc;
}

std::optional<QVector<QJsonObject>> ReadJsonEvents(const QString& path, QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("cannot read the event file %1: %2").arg(path, file.errorString());
    return std::nullopt;
  }
  QVector<QJsonObject> events;
  int lineNumber = 0;
  while (!file.atEnd()) {
    const QByteArray line = file.readLine().trimmed();
    // Counted before blank lines are skipped, so the error names the line as an editor numbers it.
    ++lineNumber;
    if (line.isEmpty()) continue;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
      *error = QStringLiteral("%1 is not a file of JSON events: line %2 is no JSON object").arg(path).arg(lineNumber);
      return std::nullopt;
    }
    events.append(doc.object());
  }
  return events;
}

// False also for a file that cannot be opened or holds only blanks, so false does not prove JSON.
bool LooksLikeXml(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  for (char c; file.getChar(&c);) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    // A UTF-8 byte-order mark before the declaration.
    if (c == '\xEF' || c == '\xBB' || c == '\xBF') continue;
    return c == '<';
  }
  return false;
}

}  // namespace quillet::cli
