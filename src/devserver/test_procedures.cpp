/*
 * Each handler takes its parameters from the request, asks the session's engine for plain results
 * and formats them as reply lines. The engine is made by whichever procedure a session calls
 * first, and later calls reuse it with its state. Text fields are filtered before they are joined,
 * so the formatters alone decide how many fields and lines a reply has.
 */
#include "devserver/test_procedures.h"

#include "devserver/server_log.h"

namespace quillet::devserver {
namespace {

// A field must not end its line, end the reply, or split into more fields
// than it is.
QString Field(QString text, const QString& delimiter) {
  for (QChar& c : text)
    if (c == u'\r' || c == u'\n' || c == u'\x04') c = u' ';
  // In the caret style "a^b" becomes "a~b"; in the tilde style only the full five-character
  // delimiter is replaced, so a single caret survives.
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
    // `out` is empty only while the first line is built, so an empty list announces nothing.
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
    // Tag and routine are joined by a caret in both styles, so both are filtered against the caret
    // even when `d` is the long delimiter.
    QString line = Field(row.tag, QStringLiteral("^")) + QLatin1Char('^') +
                   Field(row.routine, QStringLiteral("^")) + d + Field(row.errorType, d) + d +
                   Field(row.message, d);
    if (!row.extra.isEmpty()) line += d + Field(row.extra, d);
    out << line;
  }
  return out;
}

// The handlers keep a reference to `engines`, which must outlive them; `groups` is copied.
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
        // An unset `groups` counts as an empty group, and the engine is still asked.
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
}

}  // namespace quillet::devserver
