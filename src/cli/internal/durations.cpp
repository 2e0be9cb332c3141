/*
 * Reads an earlier run's file into nanoseconds keyed by tag, caret and routine, and returns them
 * as TagCosts. LooksLikeXml picks the reader: JUnit for XML, JSON events for the rest. A reader's
 * failure is passed on with the error text it left, and a table that ends up empty is a failure
 * too.
 */
#include "cli/internal/durations.h"

#include <cmath>

#include "cli/internal/report_files.h"

namespace quillet::cli {

namespace {

// Zero, negative, NaN and infinite times all give 0, which keeps them out of the integer
// conversion; 0.25 seconds gives 250000000.
qint64 Nanoseconds(double seconds) { return std::isfinite(seconds) && seconds > 0 ? qint64(seconds * 1e9) : 0; }

}  // namespace

std::optional<TagCosts> ReadDurations(const QString& path, QString* error) {
  QHash<QString, qint64> byTag;
  if (LooksLikeXml(path)) {
    const std::optional<JUnitDocument> doc = ReadJUnitReport(path, error);
    if (!doc) return std::nullopt;
    for (const JUnitSuite& suite : doc->suites) {
      for (const JUnitCase& c : suite.cases) {
        // The closing call's suite is named in parentheses: no routine.
        if (c.outcome == QLatin1String("skipped") || c.name.isEmpty() || c.classname.isEmpty() ||
            c.classname.startsWith(u'('))
          continue;
        byTag.insert(c.name + kCaretDelimiter + c.classname, Nanoseconds(c.seconds()));
      }
    }
  } else {
    const std::optional<QVector<QJsonObject>> events = ReadJsonEvents(path, error);
    if (!events) return std::nullopt;
    for (const QJsonObject& e : *events) {
      if (e.value(QLatin1String("event")).toString() != QLatin1String("tag-result")) continue;
      const QString tag = e.value(QLatin1String("tag")).toString();
      const QString routine = e.value(QLatin1String("routine")).toString();
      if (tag.isEmpty() || routine.isEmpty()) continue;
      // An event without "seconds" reads as 0.0, so its tag is still stored, with a time of 0.
      byTag.insert(tag + kCaretDelimiter + routine, Nanoseconds(e.value(QLatin1String("seconds")).toDouble()));
    }
  }
  if (byTag.isEmpty()) {
    *error = QStringLiteral("%1 holds no tag's time: give the JUnit report or the --json events of an earlier run")
                 .arg(path);
    return std::nullopt;
  }
  return TagCosts(std::move(byTag));
}

}  // namespace quillet::cli
