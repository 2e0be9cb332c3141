/*
 * Answers the test framework's calls by passing their arguments to the connection's test engine
 * and turning its plain results into reply lines. Every procedure is registered for the same
 * context, so a client has to be granted that one first. The first call that needs an engine makes
 * it, and it then stays in the session, where later calls find the state it keeps. The handlers
 * hold the engine factory by reference, so the factory must outlive the procedure table.
 */
#include "devserver/test_procedures.h"

#include "devserver/server_log.h"
#include "devserver/stop_signal.h"

#include <algorithm>
#include <chrono>

#include <time.h>

namespace quillet::devserver {
namespace {

// A field must not end its line, end the reply, or split into more fields
// than it is.
QString Field(QString text, const QString& delimiter) {
  for (QChar& c : text)
    if (c == u'\r' || c == u'\n' || c == u'\x04') c = u' ';
  // In caret style a "^" inside the text would start a new field, so "msg with ^ inside" becomes
  // "msg with ~ inside". In the tilde style a lone caret separates nothing and is kept.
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

// The clock file times are taken from: a file written after this reading
// has a time no earlier than it.
qint64 FileClockMs() {
  // The coarse clock can lag slightly behind the precise one. A stamp read from the precise clock
  // could therefore be later than the time of a file written just after it, and that change would
  // be missed.
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// "routine^modified" of each routine changed at or after `since`, by name.
QStringList ChangedSince(TestEngine& engine, qint64 since) {
  QList<RoutineStamp> stamps = engine.RoutineStamps();
  std::sort(stamps.begin(), stamps.end(), [](const RoutineStamp& a, const RoutineStamp& b) { return a.name < b.name; });
  QStringList lines;
  for (const RoutineStamp& s : stamps)
    if (s.modifiedMs >= since) lines << s.name + u'^' + QString::number(s.modifiedMs);
  return lines;
}

}  // namespace

QStringList ChangedRoutines(TestEngine& engine, const QString& stampText, const QString& waitText,
                            const StopSignal& stop) {
  constexpr int kMaxWaitMs = 5000;
  constexpr auto kLookEvery = std::chrono::milliseconds(50);
  bool given = false;
  const qint64 since = stampText.toLongLong(&given);
  bool ok = false;
  // The wait is clamped to 0 to 5000 ms: "9000" gives 5000 and "-5" gives 0. Text that is not a
  // number also means no wait.
  const int wait = std::clamp(waitText.toInt(&ok), 0, kMaxWaitMs);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ok ? wait : 0);
  for (;;) {
    // The stamp is read before the engine is asked. A routine that changes during the look is then
    // at or after the stamp and turns up in the next call; read afterwards, the stamp could skip
    // it.
    const qint64 next = FileClockMs();
    QStringList lines = given ? ChangedSince(engine, since) : QStringList();
    // The engine is asked before the deadline is tested, so a wait of 0 still gets one look.
    // Without a stamp the reply is the new stamp alone, at once, and a stopping server ends the
    // wait through WaitFor.
    if (!lines.isEmpty() || !given || std::chrono::steady_clock::now() >= until || !stop.WaitFor(kLookEvery)) {
      lines.prepend(QString::number(next));
      return lines;
    }
  }
}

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
    // Tag and routine are joined by a plain caret in both styles, so these two are cleaned for the
    // caret whatever d is: "T1^ZZUTX~~^~~Failure".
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
      // The size test comes first, so line[label.size()] is read only when the line is longer than
      // the label. "UNDE" does not match the line "UNDEF ; test" because the next character is
      // "F".
      if (line.startsWith(label) &&
          (line.size() == label.size() || line[label.size()] == u' ' || line[label.size()] == u'\t' ||
           line[label.size()] == u'('))
        at = i;
    }
    if (at < 0) return {};
  }
  at += offset;
  if (at >= text.lines.size()) return {};
  // The window is cut at both ends of the source. For "LAB+1" in nine lines with around 5, at is
  // 8, first is 3 and last is 8, so the header begins "9^4".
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
        // groups may be an empty function, and calling one would throw. An unknown group is logged
        // and still goes to the engine, with an empty list.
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
  const QString changedName = prefix + QStringLiteral("CHANGED");
  table.Register(
      prefix + QStringLiteral("PROCEDURES"),
      [offered = QStringList{sourceName, routinesName, changedName}](CallContext&) { return Reply::Lines(offered); },
      Access::Context, context);
  table.Register(
      changedName,
      [&engines](CallContext& c) {
        return Reply::Lines(
            ChangedRoutines(EngineOf(c.session, engines), c.request.Value(0), c.request.Value(1), c.stop));
      },
      Access::Context, context);
  table.Register(
      routinesName, [&engines](CallContext& c) { return Reply::Lines(EngineOf(c.session, engines).RoutineNames()); },
      Access::Context, context);
  table.Register(
      sourceName,
      [&engines](CallContext& c) {
        bool ok = false;
        int around = c.request.Value(1).toInt(&ok);
        // A missing, unreadable or negative count becomes 3, while 0 is kept and gives the place's
        // line alone. The cap of 50 below limits a reply to 101 source lines.
        if (!ok || around < 0) around = 3;
        TestEngine& engine = EngineOf(c.session, engines);
        return Reply::Lines(SourceAround(c.request.Value(0), std::min(around, 50),
                                         [&engine](const QString& routine) { return engine.Source(routine); }));
      },
      Access::Context, context);
}

}  // namespace quillet::devserver
