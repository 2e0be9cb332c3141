// Joining shards' reports without a server: the whole listing's order, a
// routine split over parts made one again, counts added up, the run's time
// from the earliest start to the latest end (added up where a part carries no
// start), and an empty part that joins any run.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "cli/internal/report_merge.h"

namespace quillet::cli {
namespace {

QJsonObject Start(const char* part, QJsonArray routines) {
  return {{"event", "run-start"}, {"quillet-run", "9-abc"}, {"quillet-shard", part}, {"tags", 0},
          {"time", "2027-01-04T10:00:00"}, {"routines", routines}};
}
QJsonObject Routine(const char* name, int order, QStringList tags) {
  QJsonArray list;
  for (const QString& t : tags) list.append(QJsonObject{{"name", t}});
  return {{"name", name}, {"quillet-order", order}, {"tags", list}};
}
QJsonObject TagEvent(const char* kind, const char* routine, const char* tag) {
  return {{"event", kind}, {"routine", routine}, {"tag", tag}, {"verdict", "passed"}};
}
QJsonObject End(int tags, int failures, const char* ending) {
  return {{"event", "run-end"}, {"tagsRun", tags}, {"passed", tags}, {"failures", failures}, {"tests", tags},
          {"seconds", 1.5}, {"ending", ending}};
}

TEST(ReportMerge, JsonEventsFollowTheWholeListingAndAddUp) {
  QVector<QVector<QJsonObject>> files(3);
  files[0] = {Start("1/3", {Routine("ZZS", 1, {"T1"}), Routine("ZZR", 0, {"T2"})}),
              TagEvent("tag-start", "ZZS", "T1"), TagEvent("tag-result", "ZZS", "T1"),
              TagEvent("tag-start", "ZZR", "T2"), TagEvent("tag-result", "ZZR", "T2"), End(2, 0, "complete")};
  files[0][0]["tags"] = 2;
  files[1] = {Start("2/3", {Routine("ZZR", 0, {"T1"})}), TagEvent("tag-start", "ZZR", "T1"),
              TagEvent("tag-result", "ZZR", "T1"), End(1, 1, "stopped")};
  files[1][0]["tags"] = 1;
  files[2] = {Start("3/3", {}), End(0, 0, "complete")};
  QString error;
  const auto merged = MergeJsonEvents(files, {"a", "b", "c"}, false, &error);
  ASSERT_TRUE(merged) << error.toStdString();
  QStringList lines;
  QVector<QJsonObject> events;
  for (const QByteArray& line : merged->trimmed().split('\n')) events << QJsonDocument::fromJson(line).object();
  for (const QJsonObject& e : events)
    lines << e["event"].toString() + u' ' + e["tag"].toString() + e["routine"].toString() +
                 (e.contains("index") ? QStringLiteral(" #%1").arg(e["index"].toInt()) : QString());
  EXPECT_EQ(lines, QStringList({"run-start ", "tag-start T2ZZR #1", "tag-result T2ZZR", "tag-start T1ZZR #2",
                                "tag-result T1ZZR", "tag-start T1ZZS #3", "tag-result T1ZZS", "run-end "}));
  const QJsonArray routines = events.first()["routines"].toArray();
  ASSERT_EQ(routines.size(), 2);
  EXPECT_EQ(routines[0].toObject()["name"].toString(), "ZZR");
  EXPECT_EQ(routines[0].toObject()["tags"].toArray().size(), 2);  // its tags from two parts, under one entry
  EXPECT_EQ(events.first()["tags"].toInt(), 3);
  const QJsonObject end = events.last();
  EXPECT_EQ(end["tags"].toInt(), 3);
  EXPECT_EQ(end["tagsRun"].toInt(), 3);
  EXPECT_EQ(end["failures"].toInt(), 1);
  EXPECT_DOUBLE_EQ(end["seconds"].toDouble(), 1.5);  // three parts side by side, each 1.5 s
  EXPECT_EQ(end["ending"].toString(), "stopped");  // one part that did not finish makes the whole run unfinished

  // The same tag from two parts counts it twice: refused, unless asked for.
  files[2] = files[1];
  files[2][0]["quillet-shard"] = "3/3";
  EXPECT_FALSE(MergeJsonEvents(files, {"a", "b", "c"}, false, &error));
  EXPECT_TRUE(error.contains("T1^ZZR is in two of the event files")) << error.toStdString();
  EXPECT_TRUE(MergeJsonEvents(files, {"a", "b", "c"}, true, &error));
}

TEST(ReportMerge, JUnitTotalsAddUpAndAnEmptyPartJoinsAnyRun) {
  auto suite = [](const char* name, int order, const char* run, QVector<JUnitCase> cases) {
    JUnitSuite s{name, "0.5", "2027-01-04T10:00:00", "h", {}, cases};
    s.properties = {{"quillet-run", run}, {"quillet-shard", "1/2"}, {"quillet-order", QString::number(order)}};
    return s;
  };
  JUnitCase failed{"ZZB", "T1", "0.250", "failure", "wrong", "Failure", "T1^ZZB  Failure  wrong", "tests: 1", true};
  JUnitCase passed{"ZZA", "T1", "0.250", {}, {}, {}, {}, "tests: 1", true};
  JUnitDocument one{"quillet", "1.000", {suite("ZZB", 1, "r", {failed})}};
  JUnitDocument two{"quillet", "2.000", {suite("ZZA", 0, "r", {passed})}};
  two.suites[0].properties[1].second = "2/2";
  const JUnitDocument empty{"quillet", "0.000", {}};
  QString error;
  const auto merged = MergeJUnitReports({one, empty, two}, {"1", "e", "2"}, false, &error);
  ASSERT_TRUE(merged) << error.toStdString();
  const QString xml = QString::fromUtf8(*merged);
  EXPECT_TRUE(xml.contains(R"(<testsuites name="quillet" time="2.000" tests="2" failures="1" errors="0">)"))
      << xml.toStdString();
  EXPECT_LT(xml.indexOf("name=\"ZZA\""), xml.indexOf("name=\"ZZB\""));
  EXPECT_TRUE(xml.contains(R"(<failure message="wrong" type="Failure">T1^ZZB  Failure  wrong</failure>)"));
}

// The merged run's time: the span from the earliest part's start to the
// latest part's end, whether the parts ran side by side or one after another;
// the sum of their times where a part's start is not known.
TEST(ReportMerge, TheRunsTimeSpansItsPartsAndIsTheirSumWithoutStarts) {
  struct Part {
    const char* start;  // empty: none
    double seconds;
  };
  struct Case {
    const char* what;
    QVector<Part> parts;
    double json, junit;  // the junit figure: starts are known to the second
  } cases[] = {
      {"side by side", {{"2027-01-04T10:00:00.250", 3}, {"2027-01-04T10:00:00.500", 2.5}, {"2027-01-04T10:00:01", 1}}, 3, 3},
      {"one after another", {{"2027-01-04T10:00:00", 2}, {"2027-01-04T10:00:02", 2}}, 4, 4},
      {"overlapping", {{"2027-01-04T10:00:00", 2}, {"2027-01-04T10:00:01", 3.5}}, 4.5, 4.5},
      {"a part without a start", {{"2027-01-04T10:00:00", 2}, {"", 3}}, 5, 5},
      {"a start that is no time", {{"2027-01-04T10:00:00", 2}, {"soon", 3}}, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QVector<QVector<QJsonObject>> files;
    QVector<JUnitDocument> reports;
    QStringList names;
    for (int i = 0; i < c.parts.size(); ++i) {
      const QString part = QStringLiteral("%1/%2").arg(i + 1).arg(c.parts.size());
      const QString routine = QStringLiteral("ZZP%1").arg(i);
      QJsonObject start = Start("", {Routine(routine.toLatin1(), i, {"T1"})});
      start["quillet-shard"] = part;
      if (*c.parts[i].start) start["time"] = c.parts[i].start; else start.remove("time");
      QJsonObject end = End(1, 0, "complete");
      end["seconds"] = c.parts[i].seconds;
      files.append({start, end});
      JUnitSuite suite{routine, "0.1", QString::fromLatin1(c.parts[i].start).left(19), "h", {}, {}};
      suite.properties = {{"quillet-run", "r"}, {"quillet-shard", part}, {"quillet-order", QString::number(i)}};
      suite.cases = {JUnitCase{routine, "T1", "0.1", {}, {}, {}, {}, {}, false}};
      reports.append(JUnitDocument{"quillet", QString::number(c.parts[i].seconds, 'f', 3), {suite}});
      names << part;
    }
    QString error;
    const auto json = MergeJsonEvents(files, names, false, &error);
    ASSERT_TRUE(json) << error.toStdString();
    EXPECT_DOUBLE_EQ(QJsonDocument::fromJson(json->trimmed().split('\n').last()).object()["seconds"].toDouble(), c.json);
    const auto xml = MergeJUnitReports(reports, names, false, &error);
    ASSERT_TRUE(xml) << error.toStdString();
    EXPECT_TRUE(xml->contains("<testsuites name=\"quillet\" time=\"" + QByteArray::number(c.junit, 'f', 3) + '"'))
        << xml->toStdString();
  }
}

}  // namespace
}  // namespace quillet::cli
