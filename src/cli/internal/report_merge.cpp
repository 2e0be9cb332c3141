/*
 * Joins shard reports held in memory into one report, in two parallel paths that share the claim
 * check and the wall-time sum. MergeReportsCommand picks the path by the first input's format,
 * reads the inputs, merges, and replaces the output once the merge has succeeded. Each merger
 * first derives what run and part each input claims and has CheckClaims refuse inputs that do not
 * belong together, then orders the content by the marks the shards wrote, recounts or adds the
 * totals, and serializes. `names` runs parallel to the inputs throughout, so an index into one is
 * an index into the other.
 */
#include "cli/internal/report_merge.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QXmlStreamWriter>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/cli_options.h"
#include "platform/file_replace.h"
#include "runner/run_mark.h"

namespace quillet::cli {

namespace {

// One input's claim: the run and the part it says it is.
struct Claim {
  // Taken from the kRunMarkRun mark in the input; two inputs belong together when these texts are
  // equal.
  QString run;   // empty: the input names none
  // Compared as text to find the same shard given twice; not parsed here.
  QString part;  // "K/N"
  // Starts true, and a merger clears it on finding something to join, so an input without content
  // passes CheckClaims whatever it names.
  bool empty = true;  // the input holds nothing to join
};

// Checks that the inputs are the parts of one run, each once. Empty inputs
// (an empty shard's) belong to any run.
bool CheckClaims(const QVector<Claim>& claims, const QStringList& names, bool mixedRuns, QString* error) {
  // Nothing is compared for mixed runs, so neither a missing run name nor a repeated part stops
  // the merge.
  if (mixedRuns) return true;
  // Index of the first input with content. The later ones are compared with it, which is enough
  // since equality carries over, and it is named in the message.
  int first = -1;
  QHash<QString, int> parts;
  for (int i = 0; i < claims.size(); ++i) {
    const Claim& c = claims[i];
    if (c.empty) continue;
    if (c.run.isEmpty()) {
      *error = QStringLiteral("%1 names no run: it was not written with --shard (give --mixed-runs to join it anyway)")
                   .arg(names[i]);
      return false;
    }
    if (first < 0) first = i;
    if (c.run != claims[first].run) {
      *error = QStringLiteral("%1 and %2 are reports of different runs (%3, %4); give --mixed-runs to join them anyway")
                   .arg(names[first], names[i], claims[first].run, c.run);
      return false;
    }
    // `parts` maps a part to the input that claimed it, so the message can name both files: with
    // inputs 0 and 2 both "1/3", the lookup at i = 2 gives 0.
    if (parts.contains(c.part)) {
      *error = QStringLiteral("%1 and %2 are both shard %3 of the run").arg(names[parts.value(c.part)], names[i], c.part);
      return false;
    }
    parts.insert(c.part, i);
  }
  return true;
}

// The run's own suites and cases ("(closing call)", "(run)") are one per
// shard; only tags must not come twice.
bool IsTag(const QString& classname) { return !classname.startsWith(u'('); }

// Sort key of a suite: its order mark if that is a number from 0 up. An absent mark reads as an
// empty text, which toInt rejects, so such a suite goes after the marked ones (1 << 29), and an
// unmarked suite of the run itself goes last (1 << 30).
int OrderOf(const JUnitSuite& suite) {
  bool ok = false;
  const int order = suite.property(kRunMarkOrder).toInt(&ok);
  return ok && order >= 0 ? order : (IsTag(suite.name) ? 1 << 29 : 1 << 30);
}

// Writes a case back in the form it was read from. Attributes must come before any text of their
// element, as QXmlStreamWriter accepts them only directly after the start tag.
void WriteCase(QXmlStreamWriter& xml, const JUnitCase& c) {
  xml.writeStartElement(QStringLiteral("testcase"));
  xml.writeAttribute(QStringLiteral("classname"), c.classname);
  xml.writeAttribute(QStringLiteral("name"), c.name);
  xml.writeAttribute(QStringLiteral("time"), c.time.isEmpty() ? QStringLiteral("0") : c.time);
  if (!c.outcome.isEmpty()) {
    // The outcome doubles as the element's name, so it has to be one of the words listed at
    // JUnitCase::outcome.
    xml.writeStartElement(c.outcome);
    xml.writeAttribute(QStringLiteral("message"), c.message);
    if (c.outcome != QLatin1String("skipped"))
      xml.writeAttribute(QStringLiteral("type"), c.type.isEmpty() ? QStringLiteral("Failure") : c.type);
    if (!c.text.isEmpty()) xml.writeCharacters(c.text);
    xml.writeEndElement();
  }
  // Tested by the flag rather than by the text, so that an element that was present but empty is
  // kept as such.
  if (c.hasSystemOut) xml.writeTextElement(QStringLiteral("system-out"), c.systemOut);
  xml.writeEndElement();
}

// Three decimals, as in 1.234568 becoming "1.235"; 'f' keeps small and large values out of
// exponent form.
QString Seconds(double s) { return QString::number(s, 'f', 3); }

// A part's start (invalid where its report carries none) and its time; a
// part that ran nothing (`empty`) has no say in the span.
struct PartTime {
  // One part without a valid start makes RunSeconds give up the span for the whole run.
  QDateTime start;
  double seconds = 0;
  bool empty = false;
};

// The merged run's time: from the earliest part's start to the latest part's
// end, so parts that ran side by side count once; the parts' times added up
// where a part's start is not known.
double RunSeconds(const QVector<PartTime>& parts) {
  // For example, a part starting at 10:00:00 and taking 30 s and one starting at 10:00:10 and
  // taking 40 s give 50 s; if either start were unknown, the result would be 70 s.
  double sum = 0;
  // `known` tells whether `first` and `last` hold a value yet, since their zeros are no usable
  // start for a minimum and maximum. It stays false when all parts are empty, and the sum is
  // returned.
  bool known = false, unknown = false;
  qint64 first = 0;
  double last = 0;
  for (const PartTime& p : parts) {
    sum += p.seconds;
    if (p.empty) continue;
    if (!p.start.isValid()) {
      unknown = true;
      continue;
    }
    const qint64 start = p.start.toMSecsSinceEpoch();
    // In milliseconds since the epoch, kept as a double so that fractions of a millisecond in the
    // part's time survive.
    const double end = double(start) + p.seconds * 1000;
    if (!known || start < first) first = start;
    if (!known || end > last) last = end;
    known = true;
  }
  // To the microsecond, as a part's own time is written.
  return known && !unknown ? std::round((last - double(first)) * 1000) / 1e6 : sum;
}

// Gives an invalid QDateTime for an empty or malformed text, which callers must test for before
// comparing.
QDateTime ParsedTime(const QString& text) { return QDateTime::fromString(text, Qt::ISODateWithMs); }

}  // namespace

// Works in two passes over the reports: claims first, then placement and the duplicate check. The
// suites are sorted through pointers into `reports`, which therefore must stay unchanged until the
// output is written.
std::optional<QByteArray> MergeJUnitReports(const QVector<JUnitDocument>& reports, const QStringList& names,
                                            bool mixedRuns, QString* error) {
  QVector<Claim> claims;
  for (const JUnitDocument& doc : reports) {
    Claim c;
    for (const JUnitSuite& s : doc.suites) {
      if (!IsTag(s.name) && s.property(kRunMarkRun).isEmpty()) continue;  // the run's own "(run)" suite
      // A suite of tags counts as content even without a run mark. The run then stays empty, and
      // CheckClaims refuses the report as one written without --shard.
      c.empty = false;
      // Run and part come from the same suite, the first that names a run.
      if (c.run.isEmpty()) c.run = s.property(kRunMarkRun), c.part = s.property(kRunMarkPart);
    }
    claims << c;
  }
  if (!CheckClaims(claims, names, mixedRuns, error)) return std::nullopt;

  // A suite with its sort key and the index of the report it came from.
  struct Placed {
    int order;
    int input;
    const JUnitSuite* suite;
  };
  QVector<Placed> suites;
  // Maps TAG^ROUTINE to the report that holds it. A repeat within one report is let through; the
  // same key from another report is the conflict.
  QHash<QString, int> caseFrom;
  QVector<PartTime> times;
  for (int i = 0; i < reports.size(); ++i) {
    // A part's start: its first routine's; a suite's time stamp is known to
    // the second.
    PartTime part{{}, reports[i].time.toDouble(), reports[i].suites.isEmpty()};
    // One suite without a readable time stamp makes the part's start unknown, as that suite may
    // have been the first to run.
    bool stamped = true;
    for (const JUnitSuite& s : reports[i].suites) {
      const QDateTime at = ParsedTime(s.timestamp);
      stamped = stamped && at.isValid();
      if (at.isValid() && (!part.start.isValid() || at < part.start)) part.start = at;
    }
    if (!stamped) part.start = {};
    times << part;
    for (const JUnitSuite& s : reports[i].suites) {
      suites.append({OrderOf(s), i, &s});
      for (const JUnitCase& c : s.cases) {
        if (!IsTag(c.classname)) continue;
        const QString key = c.name + u'^' + c.classname;
        if (!mixedRuns && caseFrom.contains(key) && caseFrom.value(key) != i) {
          *error = QStringLiteral("%1 is in both %2 and %3 (give --mixed-runs to keep both)")
                       .arg(key, names[caseFrom.value(key)], names[i]);
          return std::nullopt;
        }
        caseFrom.insert(key, i);
      }
    }
  }
  // Stability matters for a routine split over shards: its suites carry equal keys and so stay in
  // the order of the inputs.
  std::stable_sort(suites.begin(), suites.end(), [](const Placed& a, const Placed& b) { return a.order < b.order; });

  // Counted afresh from the cases, as JUnitDocument keeps no totals of its own; each comparison
  // adds 0 or 1.
  int tests = 0, failures = 0, errors = 0;
  for (const Placed& p : suites)
    for (const JUnitCase& c : p.suite->cases) {
      ++tests;
      failures += c.outcome == QLatin1String("failure");
      errors += c.outcome == QLatin1String("error");
    }
  QByteArray out;
  QXmlStreamWriter xml(&out);
  xml.setAutoFormatting(true);
  xml.setAutoFormattingIndent(2);
  xml.writeStartDocument();
  xml.writeStartElement(QStringLiteral("testsuites"));
  xml.writeAttribute(QStringLiteral("name"), reports.isEmpty() ? QStringLiteral("quillet") : reports[0].name);
  xml.writeAttribute(QStringLiteral("time"), Seconds(RunSeconds(times)));
  xml.writeAttribute(QStringLiteral("tests"), QString::number(tests));
  xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
  xml.writeAttribute(QStringLiteral("errors"), QString::number(errors));
  for (int id = 0; id < suites.size(); ++id) {
    const JUnitSuite& s = *suites[id].suite;
    int f = 0, e = 0, skipped = 0;
    for (const JUnitCase& c : s.cases) {
      f += c.outcome == QLatin1String("failure");
      e += c.outcome == QLatin1String("error");
      skipped += c.outcome == QLatin1String("skipped");
    }
    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"), s.name);
    xml.writeAttribute(QStringLiteral("tests"), QString::number(s.cases.size()));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(f));
    xml.writeAttribute(QStringLiteral("errors"), QString::number(e));
    xml.writeAttribute(QStringLiteral("skipped"), QString::number(skipped));
    xml.writeAttribute(QStringLiteral("time"), s.time.isEmpty() ? QStringLiteral("0") : s.time);
    if (!s.timestamp.isEmpty()) xml.writeAttribute(QStringLiteral("timestamp"), s.timestamp);
    if (!s.hostname.isEmpty()) xml.writeAttribute(QStringLiteral("hostname"), s.hostname);
    // Numbered from 0 in the merged order, since the ids of separate reports would collide.
    xml.writeAttribute(QStringLiteral("id"), QString::number(id));
    if (!s.properties.isEmpty()) {
      xml.writeStartElement(QStringLiteral("properties"));
      // Properties are carried over as read, run marks included, so a marked suite still tells
      // which shard it came from.
      for (const auto& [name, value] : s.properties) {
        xml.writeStartElement(QStringLiteral("property"));
        xml.writeAttribute(QStringLiteral("name"), name);
        xml.writeAttribute(QStringLiteral("value"), value);
        xml.writeEndElement();
      }
      xml.writeEndElement();
    }
    for (const JUnitCase& c : s.cases) WriteCase(xml, c);
    xml.writeEndElement();
  }
  xml.writeEndElement();
  xml.writeEndDocument();
  return out;
}

// Goes over the files three times: for the claims, for the run-start events that fix the routine
// order, and for the remaining events, which are placed by that order. Event kinds not handled
// here are left out of the result.
std::optional<QByteArray> MergeJsonEvents(const QVector<QVector<QJsonObject>>& files, const QStringList& names,
                                          bool mixedRuns, QString* error) {
  auto kind = [](const QJsonObject& e) { return e.value(QLatin1String("event")).toString(); };
  QVector<Claim> claims;
  for (int i = 0; i < files.size(); ++i) {
    Claim c;
    for (const QJsonObject& e : files[i]) {
      if (kind(e) == QLatin1String("run-start")) {
        c.run = e.value(kRunMarkRun).toString();
        c.part = e.value(kRunMarkPart).toString();
        c.empty = e.value(QLatin1String("routines")).toArray().isEmpty();
      }
    }
    // Required even for mixed runs. Without it, a file lacking the event would keep its default
    // claim, pass as an empty shard and be joined.
    if (!std::any_of(files[i].begin(), files[i].end(), [&](const QJsonObject& e) { return kind(e) == "run-start"; })) {
      *error = QStringLiteral("%1 has no run-start event: it is no --json report of a run").arg(names[i]);
      return std::nullopt;
    }
    claims << c;
  }
  if (!CheckClaims(claims, names, mixedRuns, error)) return std::nullopt;

  // Routines by their place in the whole listing; events of a routine follow
  // it, the closing calls after all routines.
  QVector<std::pair<int, QJsonObject>> routines;  // (order, routine)
  // Keeps each routine's place after the mark is taken off its entry; the events are placed by it
  // further down.
  QHash<QString, int> orderOf;
  QString startTime;
  QString run;
  int tags = 0;
  QVector<PartTime> times(files.size());
  for (int i = 0; i < files.size(); ++i) {
    for (const QJsonObject& e : files[i]) {
      if (kind(e) != QLatin1String("run-start")) continue;
      tags += e.value(QLatin1String("tags")).toInt();
      const QString time = e.value(QLatin1String("time")).toString();
      times[i].start = ParsedTime(time);
      // Compared as times where both parse, as offsets mislead a text comparison: 10:00+02:00 is
      // earlier than 09:00Z, though its text sorts later. The chosen text is kept as written.
      const QDateTime earliest = ParsedTime(startTime);
      if (startTime.isEmpty() || (times[i].start.isValid() && earliest.isValid() ? times[i].start < earliest
                                                                                  : time < startTime))
        startTime = time;
      if (run.isEmpty()) run = e.value(kRunMarkRun).toString();
      for (const QJsonValue& v : e.value(QLatin1String("routines")).toArray()) {
        QJsonObject routine = v.toObject();
        const QString name = routine.value(QLatin1String("name")).toString();
        // A routine without a mark sorts behind the marked ones.
        const int order = routine.contains(kRunMarkOrder) ? routine.value(kRunMarkOrder).toInt() : (1 << 29);
        if (orderOf.contains(name)) {
          // A routine split over shards: its tags joined under one entry.
          for (auto& [o, r] : routines) {
            if (r.value(QLatin1String("name")).toString() != name) continue;
            // toArray gives a copy, so the joined array has to be stored back. Tags "A", "B" from
            // one shard and "C" from the next become "A", "B", "C"; the entry's other fields stay
            // those of the first shard.
            QJsonArray all = r.value(QLatin1String("tags")).toArray();
            for (const QJsonValue& t : routine.value(QLatin1String("tags")).toArray()) all.append(t);
            r[QStringLiteral("tags")] = all;
          }
          continue;
        }
        orderOf.insert(name, order);
        // The mark has served its purpose once the order is noted, and is not repeated in the
        // merged listing.
        routine.remove(kRunMarkOrder);
        routines.append({order, routine});
      }
    }
  }
  std::stable_sort(routines.begin(), routines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  struct Placed {
    int order;
    QJsonObject event;
  };
  QVector<Placed> events;
  // Holds the keys of results alone: a tag's tag-start has the same key, and recording it too
  // would make the tag clash with its own result.
  QSet<QString> seen;
  QJsonObject end{{QStringLiteral("event"), QStringLiteral("run-end")}};
  // Counts added key by key; a key missing from a run-end counts as 0.
  const QStringList sums{"tagsRun", "passed", "failed", "errored", "notRun", "withoutTests", "tests", "failures", "errors"};
  QStringList incomplete;
  // An ending other than "complete" or "nothing" replaces this one, a later file's over an
  // earlier's, except that "broken" stays once set.
  QString ending = QStringLiteral("complete");
  for (int i = 0; i < files.size(); ++i) {
    for (const QJsonObject& e : files[i]) {
      const QString k = kind(e);
      if (k == QLatin1String("tag-start") || k == QLatin1String("tag-result")) {
        const QString routine = e.value(QLatin1String("routine")).toString();
        const QString key = e.value(QLatin1String("tag")).toString() + u'^' + routine;
        if (k == QLatin1String("tag-result")) {
          if (!mixedRuns && seen.contains(key)) {
            *error = QStringLiteral("%1 is in two of the event files, the second %2 (give --mixed-runs to keep both)")
                         .arg(key, names[i]);
            return std::nullopt;
          }
          seen.insert(key);
        }
        // A routine that no run-start listed gets the key of the unmarked ones, ahead of the
        // closing calls.
        events.append({orderOf.value(routine, 1 << 29), e});
      } else if (k == QLatin1String("closing-call")) {
        events.append({1 << 30, e});
      } else if (k == QLatin1String("run-end")) {
        for (const QString& key : sums) end[key] = end.value(key).toInteger() + e.value(key).toInteger();
        times[i].seconds += e.value(QLatin1String("seconds")).toDouble();
        const QString theirs = e.value(QLatin1String("ending")).toString();
        // "nothing" from a shard is no reason to call the whole incomplete.
        if (!theirs.isEmpty() && theirs != QLatin1String("complete") && theirs != QLatin1String("nothing") &&
            ending != QLatin1String("broken"))
          ending = theirs;
        if (e.contains(QLatin1String("incomplete")))
          incomplete << names[i] + QStringLiteral(": ") + e.value(QLatin1String("incomplete")).toString();
        // The first file that has the field decides its value; later ones do not overwrite it.
        for (const char* carried : {"error", "stoppedBy"})
          if (e.contains(QLatin1String(carried)) && !end.contains(QLatin1String(carried)))
            end[QLatin1String(carried)] = e.value(QLatin1String(carried));
      }
    }
  }
  // Must be stable: a tag's start and result share one key, and their order in the file has to
  // survive.
  std::stable_sort(events.begin(), events.end(), [](const Placed& a, const Placed& b) { return a.order < b.order; });

  QJsonArray routineList;
  for (const auto& [order, routine] : routines) routineList.append(routine);
  QJsonObject start{{QStringLiteral("event"), QStringLiteral("run-start")},
                    {QStringLiteral("time"), startTime},
                    {QStringLiteral("tags"), tags},
                    {QStringLiteral("routines"), routineList}};
  // The run's name is kept but no part is written, as the result is no longer a single shard's.
  if (!run.isEmpty()) start[kRunMarkRun] = run;
  end[QStringLiteral("tags")] = tags;
  end[QStringLiteral("seconds")] = RunSeconds(times);
  end[QStringLiteral("ending")] = ending;
  if (!incomplete.isEmpty()) end[QStringLiteral("incomplete")] = incomplete.join(QStringLiteral("; "));

  QByteArray out;
  // Compact JSON holds no line breaks, so each event takes exactly one line, as ReadJsonEvents
  // expects.
  auto write = [&out](const QJsonObject& e) { out += QJsonDocument(e).toJson(QJsonDocument::Compact) + '\n'; };
  write(start);
  int index = 0;
  for (Placed& p : events) {
    if (kind(p.event) == QLatin1String("tag-start")) {
      // A shard counted its own tags from 1. With shards of 3 and 2 tags, the second's "1 of 2"
      // becomes "4 of 5" when its routines sort last.
      p.event[QStringLiteral("index")] = ++index;
      p.event[QStringLiteral("tags")] = tags;
    }
    write(p.event);
  }
  write(end);
  return out;
}

// `inputs` must hold at least one path, as the first one decides the format for all.
int MergeReportsCommand(const QString& out, const QStringList& inputs, bool mixedRuns) {
  auto fail = [](const QString& message, int status) {
    std::fprintf(stderr, "quillet-cli: %s\n", message.toLocal8Bit().constData());
    return status;
  };
  QString error;
  std::optional<QByteArray> merged;
  const bool xml = LooksLikeXml(inputs.first());
  if (xml) {
    QVector<JUnitDocument> reports;
    for (const QString& path : inputs) {
      // A path that does not exist skips this check, so that ReadJUnitReport reports the real
      // reason rather than a wrong format.
      if (QFile::exists(path) && !LooksLikeXml(path)) return fail(QStringLiteral("%1 is no JUnit report, unlike %2").arg(path, inputs.first()), kExitUsage);
      std::optional<JUnitDocument> doc = ReadJUnitReport(path, &error);
      if (!doc) return fail(error, kExitUsage);
      reports << *doc;
    }
    merged = MergeJUnitReports(reports, inputs, mixedRuns, &error);
  } else {
    QVector<QVector<QJsonObject>> files;
    for (const QString& path : inputs) {
      std::optional<QVector<QJsonObject>> events = ReadJsonEvents(path, &error);
      if (!events) return fail(error, kExitUsage);
      files << *events;
    }
    merged = MergeJsonEvents(files, inputs, mixedRuns, &error);
  }
  if (!merged) return fail(error, kExitBroken);
  // Reached once every input is read and joined, so a refused merge leaves an earlier OUT as it
  // was.
  if (!ReplaceFile(out, *merged, &error)) return fail(error, kExitUsage);
  return kExitPassed;
}

}  // namespace quillet::cli
