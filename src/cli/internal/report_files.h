#pragma once
// Reading back the reports quillet-cli writes: a JUnit XML document as its
// suites and cases, and a --json file as its event objects. Used to balance a
// run by an earlier one's times and to join the reports of a run's shards.
// Each reader gives nullopt with *error naming the file and what is wrong.

#include <QJsonObject>
#include <QPair>
#include <QString>
#include <QVector>
#include <optional>

namespace quillet::cli {

struct JUnitCase {
  QString classname;
  QString name;
  QString time;     // seconds, as written
  QString outcome;  // "failure", "error", "skipped", or empty for a pass
  QString message;
  QString type;
  QString text;       // the outcome element's text
  QString systemOut;  // empty when there was none
  bool hasSystemOut = false;

  double seconds() const { return time.toDouble(); }
};

struct JUnitSuite {
  QString name;
  QString time;
  QString timestamp;
  QString hostname;
  QVector<QPair<QString, QString>> properties;
  QVector<JUnitCase> cases;

  QString property(const QString& name) const;
};

struct JUnitDocument {
  QString name;
  QString time;
  QVector<JUnitSuite> suites;
};

std::optional<JUnitDocument> ReadJUnitReport(const QString& path, QString* error);

// The objects of a JSON Lines file, blank lines left out. A line that is not
// a JSON object makes it no event file.
std::optional<QVector<QJsonObject>> ReadJsonEvents(const QString& path, QString* error);

// Whether the file starts like XML ("<") rather than JSON ("{"); false for a
// file that cannot be read (the reader then says why).
bool LooksLikeXml(const QString& path);

}  // namespace quillet::cli
