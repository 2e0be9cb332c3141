#include "devserver/test_procedures.h"

#include "devserver/server_log.h"

#include <algorithm>

namespace quillet::devserver {
namespace {

// A field must not end its line, end the reply, or split into more fields
// than it is.
QString Field(QString text, const QString& delimiter) {
  for (QChar& c : text)
    if (c == u'\r' || c == u'\n' || c == u'\x04') c = u' ';
  if (delimiter == QLatin1String("^"))
    text.replace(u'^', u'~');
  else
    text.replace(delimiter, QStringLiteral("~^~"));
  return text;
}

TestEngine& EngineOf(Session& s, TestEngineFactory& engines) {
  if (!s.testEngine) s.testEngine = engines.NewEngine();
  return *s.testEngine;
}

}  // namespace

QStringList FormatTestList(const QList<TestListLine>& lines, bool announceTilde) {
  const QString caret = QStringLiteral("^");
  QStringList out;
  for (const TestListLine& l : lines) {
    QStringList fields{Field(l.routine, caret), Field(l.tag, caret), Field(l.description, caret)};
    if (out.isEmpty() && announceTilde) fields << QStringLiteral("1");
    out << fields.join(caret);
  }
  return out;
}

QStringList FormatTagResult(const TagResult& r, bool tilde) {
  const QString d = tilde ? QString::fromLatin1(kTildeDelimiter) : QStringLiteral("^");
  QStringList out{QString::number(r.tests) + d + QString::number(r.failures) + d +
                  QString::number(r.errors)};
  for (const FailureRow& row : r.rows) {
    QString line = Field(row.tag, QStringLiteral("^")) + QLatin1Char('^') +
                   Field(row.routine, QStringLiteral("^")) + d + Field(row.errorType, d) + d +
                   Field(row.message, d);
    if (!row.extra.isEmpty()) line += d + Field(row.extra, d);
    out << line;
  }
  return out;
}

QStringList SourceAround(const QString& place, int around, const std::function<RoutineText(const QString&)>& source) {
  const qsizetype caret = place.indexOf(u'^');
  if (caret < 0) return {};
  const QString routine = place.mid(caret + 1);
  QString label = place.left(caret);
  int offset = 0;
  if (const qsizetype plus = label.indexOf(u'+'); plus >= 0) {
    bool ok = false;
    offset = label.mid(plus + 1).toInt(&ok);
    if (!ok || offset < 0) return {};
    label.truncate(plus);
  }
  const RoutineText text = source(routine);
  if (!text.found || text.lines.isEmpty()) return {};
  qsizetype at = 0;  // counted from 0
  if (!label.isEmpty()) {
    // A label begins its line and ends at a blank, a tab or its formal list.
    at = -1;
    for (qsizetype i = 0; i < text.lines.size() && at < 0; ++i) {
      const QString& line = text.lines[i];
      if (line.startsWith(label) &&
          (line.size() == label.size() || line[label.size()] == u' ' || line[label.size()] == u'\t' ||
           line[label.size()] == u'('))
        at = i;
    }
    if (at < 0) return {};
  }
  at += offset;
  if (at >= text.lines.size()) return {};
  const qsizetype first = std::max<qsizetype>(0, at - around);
  const qsizetype last = std::min<qsizetype>(text.lines.size() - 1, at + around);
  QStringList out{QStringLiteral("%1^%2^%3").arg(at + 1).arg(first + 1).arg(text.modifiedMs)};
  for (qsizetype i = first; i <= last; ++i) out << text.lines[i];
  return out;
}

void RegisterTestProcedures(ProcedureTable& table, TestEngineFactory& engines, bool announceTilde,
                            GroupRoutines groups) {
  const QString context = QString::fromLatin1(kTestContext);
  table.Register(
      "utQUILLET-TEST LOAD",
      [&engines, announceTilde](CallContext& c) {
        return Reply::Lines(
            FormatTestList(EngineOf(c.session, engines).Load(c.request.Value(0)), announceTilde));
      },
      Access::Context, context);
  table.Register(
      "utQUILLET-TEST GROUP LOAD",
      [&engines, announceTilde, groups](CallContext& c) {
        const QStringList routines = groups ? groups(c.request.Value(0)) : QStringList();
        if (routines.isEmpty())
          LogLine(QStringLiteral("conn %1: test group without routines").arg(c.session.connectionId));
        return Reply::Lines(
            FormatTestList(EngineOf(c.session, engines).GroupLoad(routines), announceTilde));
      },
      Access::Context, context);
  table.Register(
      "utQUILLET-TEST NEXT",
      [&engines](CallContext& c) {
        const bool tilde = c.request.Value(1) == QLatin1String(kTildeDelimiter);
        return Reply::Lines(
            FormatTagResult(EngineOf(c.session, engines).Next(c.request.Value(0), tilde), tilde));
      },
      Access::Context, context);

  const QString prefix = QString::fromLatin1(kDevProcedurePrefix);
  const QString sourceName = prefix + QStringLiteral("SOURCE");
  const QString routinesName = prefix + QStringLiteral("ROUTINES");
  table.Register(
      prefix + QStringLiteral("PROCEDURES"),
      [sourceName, routinesName](CallContext&) { return Reply::Lines({sourceName, routinesName}); }, Access::Context,
      context);
  table.Register(
      routinesName, [&engines](CallContext& c) { return Reply::Lines(EngineOf(c.session, engines).RoutineNames()); },
      Access::Context, context);
  table.Register(
      sourceName,
      [&engines](CallContext& c) {
        bool ok = false;
        int around = c.request.Value(1).toInt(&ok);
        if (!ok || around < 0) around = 3;
        TestEngine& engine = EngineOf(c.session, engines);
        return Reply::Lines(SourceAround(c.request.Value(0), std::min(around, 50),
                                         [&engine](const QString& routine) { return engine.Source(routine); }));
      },
      Access::Context, context);
}

}  // namespace quillet::devserver
