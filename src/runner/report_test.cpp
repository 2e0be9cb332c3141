/*
 * Plays scripted runs through the JUnit, TAP and JSON report writers and checks what comes out
 * with parsers independent of them: QXmlStreamReader, QJsonDocument, a Python checker and Perl's
 * TAP::Parser. The scenario table supplies the server's replies, Play turns one scenario into a
 * finished run while feeding the writers, and ReadJUnit, CheckTap and Events turn the output back
 * into values to compare. Some tests find a scenario by name and others by position, so both the
 * names and the order of the table matter. The TAP tests need python3, and one of them also perl.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <csignal>

#include "platform/exception.h"
#include "runner/json_report.h"
#include "runner/junit_report.h"
#include "runner/scripted_caller_testing.h"
#include "runner/tap_report.h"
#include "testsupport/qt_print.h"
#include "testsupport/small_disk.h"
#include "testsupport/test_files.h"

namespace quillet {
namespace {

QString TestData(const QString& name) {
  return testsupport::SourcePath(QStringLiteral("src/runner/testdata/") + name);
}

// A listing, the replies of its calls, and how the run went.
struct Scenario {
  // Tests find scenarios by this exact text, and it is also the trace printed with a failure, so a
  // rename has to be carried into the tables of wanted results.
  const char* name;
  // A routine line such as "ZZA^^Alpha" is followed by the lines of its tags: "^T1^one" is tag T1
  // of ZZA, described as "one".
  QStringList listReply;
  // Keyed by call, as in "T1^ZZA". The first line holds the counts of tests, failures and errors,
  // and the rest are rows of tag, type, message and extra text: "2^1^0" is two tests with one
  // failure. A first line of THROW makes the call fail, with the second line as the message if
  // there is one.
  QMap<QString, QStringList> replies;
  int stopAfter = -1;  // calls made before a SIGTERM stops the run
};

// The order is part of the contract: tests take entry 0 as the plain passing run, entry 1 as the
// one with awkward text, and the last as the hostile server text. Put a new scenario between
// those. The table is static, so references into it stay valid for the whole program.
const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> all = {
      {"all pass", {"ZZA^^Alpha", "^T1^one", "^T2^two"}, {{"T1^ZZA", {"2^0^0"}}, {"T2^ZZA", {"3^0^0"}}}},
      {"failures and errors with awkward text",
       {"ZZA^^Alpha <&> \"quoted\"", "^T1^one", "^T2^two # not a directive", "ZZB^^Beta", "^T3^three"},
       {{"T1^ZZA", {"2^1^0", "T1^ZZA^Failure^Expected <1> & got \"2\"^at line 3 \\ here"}},
        {"T2^ZZA", {"1^0^1", QStringLiteral("T2^ZZA^Error^bell \x07 and tab\t, escape \x1b, unit separator \x1f^")}},
        {"T3^ZZB", {"1^2^0"}}}},
      {"the run stops at a failed call",
       {"ZZA^^Alpha", "^T1^one", "^T2^two", "ZZB^^Beta", "^T3^three"},
       {{"T1^ZZA", {"1^1^0", "T1^ZZA^Failure^bad^"}}, {"T2^ZZA", {"THROW"}}}},
      {"the closing call reports", {"ZZA^^Alpha", "^T1^one"}, {{"T1^ZZA", {"1"}}, {"", {"0^1^0", "^^Failure^teardown^"}}}},
      {"the closing call reports errors without rows", {"ZZA^^Alpha", "^T1^one"}, {{"T1^ZZA", {"1"}}, {"", {"0^0^2"}}}},
      {"no tags", {"ZZNONE^^ROUTINE NAME NOT FOUND"}, {}},
      // Failing tags whose descriptions read like TAP directives.
      {"failing tags described like directives",
       {"ZZD^^Directives", "^T1^wip # TODO later", "^T2^slow # SKIP no database", "^T3^odd #todo"},
       {{"T1^ZZD", {"1^1^0", "T1^ZZD^Failure^broken^"}},
        {"T2^ZZD", {"1^1^0", "T2^ZZD^Failure^broken^"}},
        {"T3^ZZD", {"1^0^1", "T3^ZZD^Error^broken^"}}}},
      {"a failure and an error in one tag", {"ZZA^^Alpha", "^T1^one"},
       {{"T1^ZZA", {"2^1^1", "T1^ZZA^Failure^first^", "T1^ZZA^Error^UNDEF^at X+2"}}}},
      {"stopped by a signal", {"ZZA^^Alpha", "^T1^one", "^T2^two", "ZZB^^Beta", "^T3^three"},
       {{"T1^ZZA", {"1^0^0"}}, {"T2^ZZA", {"0^0^0"}}, {"T3^ZZB", {"1^0^0"}}}, 1},
      // What a routine under test can write to act on a terminal or forge a
      // line: escape sequences, a title, a bell, C1 controls, line breaks.
      {"server text that would act on the reader",
       {QStringLiteral("ZZH^^Hostile\x1b]0;owned\x07"), QStringLiteral("^T1^one\x1b[2K\rok 9 - forged"),
        QStringLiteral("^T2^two\x9b" "31m")},
       {{"T1^ZZH", {"1^1^0", QStringLiteral("T1^ZZH^Failure^got \x1b[8mhidden\x1b[0m\nok 8 - forged^")}},
        {"T2^ZZH", {"THROW", QStringLiteral("lost\x1b]0;owned\x07\nok 7 - forged")}}}},
  };
  return all;
}

// Runs a scenario through `writers` as the command-line runner does.
struct Played {
  // Declared before the run built from it, so it is destroyed after it. The struct sits on the
  // heap, so its address does not change when Play hands it back.
  TestListing listing;
  std::unique_ptr<TestRun> run;
  RunEnd end;
};

// Each writer sees RunStarted, then CallStarting and CallDone around the tag calls, then RunEnded.
// The writers stay the caller's. With an empty list the function just produces the run and its
// end, which is what the tests that call Render directly need.
std::unique_ptr<Played> Play(const Scenario& s, const std::vector<ReportWriter*>& writers) {
  auto p = std::make_unique<Played>();
  p->listing = ReadTestListReply(s.listReply);
  p->run = std::make_unique<TestRun>(p->listing, QStringLiteral("^"));
  testsupport::ScriptedTagCaller caller;
  caller.replies = s.replies;
  for (ReportWriter* w : writers) w->RunStarted(p->listing, QDateTime::currentDateTime());
  // A listing without tags makes no calls at all, but the writers still get RunEnded below, so
  // that they can report that nothing ran.
  if (!p->run->Start()) {
    p->end.noTags = true;
  } else {
    int calls = 0;
    while (!p->run->AtEnd()) {
      // With stopAfter at 1, T1 raises calls to 1, and T2 and T3 are then skipped instead of
      // called. The closing call is exempt from the stop and still goes through Step.
      if (s.stopAfter >= 0 && calls >= s.stopAfter && !p->run->AtClosingCall()) {
        p->run->SkipNext();
        p->end.stopSignal = SIGTERM;
        continue;
      }
      ++calls;
      if (!p->run->AtClosingCall()) {
        // Asked for before Step, because Step moves the run on to the next call. The closing call
        // has no tag to announce, so it gets no CallStarting.
        const auto next = p->run->nextCall();
        for (ReportWriter* w : writers) w->CallStarting(*p->run, next.first, next.second);
      }
      // When a call throws, no CallDone follows: the message goes into the run's end instead. The
      // loop needs no break, since a failed call puts the run at its end; the JSON events of such
      // a scenario go from the second tag-start straight to run-end.
      try {
        const TagOutcome& o = p->run->Step(caller);
        for (ReportWriter* w : writers) w->CallDone(*p->run, o);
      } catch (const Exception& e) {
        p->end.error = e.message();
      }
    }
  }
  // Outside the try block on purpose of the tests: an exception raised while a report is being
  // written reaches the caller of Play, and is not mistaken for a failed call.
  for (ReportWriter* w : writers) w->RunEnded(*p->run, p->end);
  return p;
}

// `problem` is the name of the child element, failure, error or skipped, and is empty for a tag
// that passed.
struct CaseSeen {
  QString suite, classname, name, problem, message;
  // These have defaults so that the tables of wanted cases can stop after `message`.
  QString type = {}, text = {}, systemOut = {};
};

struct XmlSeen {
  QVector<CaseSeen> cases;
  QString countError;  // suite counts that do not match their cases
};

// Reads the report in one forward pass. A suite's announced counts are taken at its start tag, its
// cases are counted as they go by, and the two are compared at its end tag. Child elements belong
// to the case appended last.
XmlSeen ReadJUnit(const QByteArray& xml) {
  XmlSeen seen;
  QXmlStreamReader r(xml);
  QString suite;
  int tests = 0, failures = 0, errors = 0, skipped = 0;
  int wantTests = 0, wantFailures = 0, wantErrors = 0, wantSkipped = 0;
  while (!r.atEnd()) {
    r.readNext();
    if (r.isStartElement()) {
      const auto a = r.attributes();
      if (r.name() == QLatin1String("testsuite")) {
        suite = a.value("name").toString();
        tests = failures = errors = skipped = 0;
        wantTests = a.value("tests").toInt();
        wantFailures = a.value("failures").toInt();
        wantErrors = a.value("errors").toInt();
        wantSkipped = a.value("skipped").toInt();
      } else if (r.name() == QLatin1String("testcase")) {
        ++tests;
        seen.cases.append({suite, a.value("classname").toString(), a.value("name").toString(), {}, {}});
      } else if (r.name() == QLatin1String("failure") || r.name() == QLatin1String("error") ||
                 r.name() == QLatin1String("skipped")) {
        (r.name() == QLatin1String("failure") ? failures : r.name() == QLatin1String("error") ? errors : skipped)++;
        seen.cases.last().problem = r.name().toString();
        seen.cases.last().message = a.value("message").toString();
        seen.cases.last().type = a.value("type").toString();
        // Comes after the attributes because it moves the reader to the closing tag, after which
        // r.name() and the attributes no longer describe the start tag. It also raises a parse
        // error if the text contains an element, so unescaped markup in a failure row would be
        // noticed.
        if (r.name() != QLatin1String("skipped")) seen.cases.last().text = r.readElementText();
      } else if (r.name() == QLatin1String("system-out") && !seen.cases.isEmpty()) {
        seen.cases.last().systemOut = r.readElementText();
      }
    } else if (r.isEndElement() && r.name() == QLatin1String("testsuite")) {
      // In the run that stops at a failed call, ZZA has to announce 2 tests, 1 failure and 1
      // error, and ZZB 1 test and 1 skipped.
      if (tests != wantTests || failures != wantFailures || errors != wantErrors || skipped != wantSkipped)
        seen.countError += suite + QStringLiteral(" counts do not match its cases; ");
    }
  }
  // A parse error also ends the loop, because atEnd() turns true on one. Without this check a
  // truncated report would just look like one with fewer cases.
  EXPECT_FALSE(r.hasError()) << r.errorString().toStdString();
  return seen;
}

TEST(JUnitReport, EveryScenarioIsValidAgainstTheSchema) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const Scenario& s : Scenarios()) {
    SCOPED_TRACE(s.name);
    // The same path serves every scenario, so from the second one on the writer replaces an
    // existing report.
    const QString path = dir.filePath(QStringLiteral("report.xml"));
    JUnitReportWriter writer(path, QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(writer.Open());
    Play(s, {&writer});
    // The file can be checked while the writer is still alive, because RunEnded has already
    // committed it.
    EXPECT_EQ(testsupport::LintJUnit(path), QString());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const XmlSeen seen = ReadJUnit(f.readAll());
    EXPECT_TRUE(seen.countError.isEmpty()) << seen.countError.toStdString();
  }
}

TEST(JUnitReport, CasesCarryTheOutcomeOfEachTag) {
  struct Want {
    const char* scenario;
    QVector<CaseSeen> cases;
  };
  // The messages show where a text comes from. A row gives its message and extra text joined by "
  // - ". T3 of ZZB replied "1^2^0" without rows, so its message is made from the count: "2
  // failure(s) reported". Characters that XML 1.0 cannot hold, such as the bell, become U+FFFD,
  // while the tab stays.
  const std::vector<Want> wants = {
      {"all pass", {{"ZZA", "ZZA", "T1", "", ""}, {"ZZA", "ZZA", "T2", "", ""}}},
      {"failures and errors with awkward text",
       {{"ZZA", "ZZA", "T1", "failure", "Expected <1> & got \"2\" - at line 3 \\ here"},
        {"ZZA", "ZZA", "T2", "error", QStringLiteral("bell \uFFFD and tab\t, escape \uFFFD, unit separator \uFFFD")},
        {"ZZB", "ZZB", "T3", "failure", "2 failure(s) reported"}}},
      {"the run stops at a failed call",
       {{"ZZA", "ZZA", "T1", "failure", "bad"},
        {"ZZA", "ZZA", "T2", "error", "connection lost"},
        {"ZZB", "ZZB", "T3", "skipped", "not run: the run ended early"}}},
      {"the closing call reports",
       {{"ZZA", "ZZA", "T1", "", ""}, {"(closing call)", "(closing call)", "(closing call)", "failure", "teardown"}}},
      {"the closing call reports errors without rows",
       {{"ZZA", "ZZA", "T1", "", ""},
        {"(closing call)", "(closing call)", "(closing call)", "error", "2 error(s) reported"}}},
      // What the run did not do is an error case of its own: skips and
      // nothing else would read as a pass.
      {"no tags", {{"(run)", "(run)", "(run)", "error", "nothing to run: no tags"}}},
      {"a failure and an error in one tag", {{"ZZA", "ZZA", "T1", "error", "UNDEF - at X+2"}}},
      {"stopped by a signal",
       {{"ZZA", "ZZA", "T1", "", ""},
        {"ZZA", "ZZA", "T2", "skipped", "not run: the run was stopped by SIGTERM"},
        {"ZZB", "ZZB", "T3", "skipped", "not run: the run was stopped by SIGTERM"},
        {"(run)", "(run)", "(run)", "error", "stopped by SIGTERM: 2 tags not run"}}},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.scenario);
    const Scenario& s = *std::find_if(Scenarios().begin(), Scenarios().end(),
                                      [&](const Scenario& x) { return QLatin1String(x.name) == QLatin1String(w.scenario); });
    JUnitReportWriter writer(QStringLiteral("/nonexistent/never-written.xml"), QStringLiteral("host"));
    // Render alone: the writer's own file is never opened here.
    auto played = Play(s, {});
    // This writer was never told of the run's start or of any call, so the cases have to come
    // entirely from the run and its end.
    const XmlSeen seen = ReadJUnit(writer.Render(*played->run, played->end));
    // Fatal because the loop below indexes both lists by the wanted size.
    ASSERT_EQ(seen.cases.size(), w.cases.size());
    for (int i = 0; i < w.cases.size(); ++i) {
      EXPECT_EQ(seen.cases[i].suite, w.cases[i].suite);
      EXPECT_EQ(seen.cases[i].classname, w.cases[i].classname);
      EXPECT_EQ(seen.cases[i].name, w.cases[i].name);
      EXPECT_EQ(seen.cases[i].problem, w.cases[i].problem);
      EXPECT_EQ(seen.cases[i].message, w.cases[i].message);
    }
  }
}

TEST(JUnitReport, ReplacesTheFileWholeAndRefusesAnUnwritablePlace) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("report.xml"));
  {
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old report");
  }
  JUnitReportWriter writer(path, QStringLiteral("host"));
  ASSERT_TRUE(writer.Open());
  // Opened between Open() and the end of the run, the time in which a reader must still find the
  // previous report.
  QFile during(path);
  ASSERT_TRUE(during.open(QIODevice::ReadOnly));
  EXPECT_EQ(during.readAll(), "old report");  // untouched until the run ends
  Play(Scenarios()[0], {&writer});
  QFile after(path);
  ASSERT_TRUE(after.open(QIODevice::ReadOnly));
  EXPECT_TRUE(after.readAll().contains("<testsuites"));
  // The exact listing proves that the temporary file was renamed or removed, not merely that the
  // report exists.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"report.xml"});  // no temporary left

  // The parent directory does not exist, so the temporary file cannot be created beside the target
  // and the failure shows before any call is made.
  JUnitReportWriter nowhere(dir.filePath(QStringLiteral("missing/dir/report.xml")), QStringLiteral("host"));
  EXPECT_FALSE(nowhere.Open());
  EXPECT_TRUE(nowhere.errorString().contains("missing/dir/report.xml"));
}

// A full disk: the run's end says why, and the report of the last run stays.
TEST(JUnitReport, AFullDiskKeepsTheOldReportAndSaysSo) {
  testsupport::SmallDisk disk(64);
  if (!disk.available()) GTEST_SKIP() << disk.why().toStdString();
  const QString path = disk.path() + QStringLiteral("/report.xml");
  {
    JUnitReportWriter first(path, QStringLiteral("host"));
    ASSERT_TRUE(first.Open());
    Play(Scenarios()[0], {&first});
  }
  QFile old(path);
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  // Taken before the disk is filled, as the reference for the comparison at the end.
  const QByteArray before = old.readAll();
  old.close();
  ASSERT_TRUE(disk.Fill());
  JUnitReportWriter writer(path, QStringLiteral("host"));
  // Opening still succeeds on the full disk. The lack of space shows only when the document is
  // written, in RunEnded.
  ASSERT_TRUE(writer.Open());
  try {
    Play(Scenarios()[1], {&writer});
    // Reached only if Play returned normally, that is, if the failed write raised nothing.
    ADD_FAILURE() << "the full disk went unnoticed";
  } catch (const EGeneralError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("cannot write %1: No space left on device").arg(path));
  }
  // Opens the path afresh, so it would see a new file if the old one had been replaced.
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  EXPECT_EQ(old.readAll(), before);
}

// Pipes a TAP stream through the Python checker and returns the JSON it prints. A non-zero exit is
// reported with the checker's own complaint and the whole stream. The checks are non-fatal because
// a function that returns a value cannot use ASSERT; when the output is not JSON the result is an
// empty object.
QJsonObject CheckTap(const QByteArray& stream) {
  QProcess check;
  check.start(QStringLiteral("python3"), {TestData("tap14_check.py")});
  check.write(stream);
  // Gives the script its end of input; a reader that waits for the whole stream would otherwise
  // hang until the timeout.
  check.closeWriteChannel();
  EXPECT_TRUE(check.waitForFinished(30000) && check.exitStatus() == QProcess::NormalExit)
      << "python3 did not run: " << check.errorString().toStdString();
  EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardError().toStdString() << "\n" << stream.toStdString();
  return QJsonDocument::fromJson(check.readAllStandardOutput()).object();
}

TEST(TapReport, StreamsAreValidTap14) {
  struct Want {
    const char* scenario;
    // The number of tags listed, not of points written. The run that stops at a failed call plans
    // 3 but has 2 points: T3 gets none, and the bail-out line accounts for the gap.
    int plan;
    // One entry per point written. Skipped tags count as ok in TAP, so the run stopped by a signal
    // has three true entries. A failing closing call adds no point and shows up as a bail-out.
    QVector<bool> ok;
    QString bailout;  // "-" for none
  };
  const std::vector<Want> wants = {
      {"all pass", 2, {true, true}, "-"},
      {"failures and errors with awkward text", 3, {false, false, false}, "-"},
      {"the run stops at a failed call", 3, {false, false}, "connection lost"},
      {"the closing call reports", 1, {true}, "the closing call reported 1 failure(s) and 0 error(s)"},
      {"the closing call reports errors without rows", 1, {true}, "the closing call reported 0 failure(s) and 2 error(s)"},
      {"no tags", 0, {}, "nothing to run: no tags"},
      {"failing tags described like directives", 3, {false, false, false}, "-"},
      {"a failure and an error in one tag", 1, {false}, "-"},
      {"stopped by a signal", 3, {true, true, true}, "stopped by SIGTERM: 2 tags not run"},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.scenario);
    const Scenario& s = *std::find_if(Scenarios().begin(), Scenarios().end(),
                                      [&](const Scenario& x) { return QLatin1String(x.name) == QLatin1String(w.scenario); });
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    TapReportWriter writer(&out);
    Play(s, {&writer});
    const QJsonObject tap = CheckTap(out.data());
    EXPECT_EQ(tap["plan"].toInt(), w.plan);
    const QJsonArray points = tap["points"].toArray();
    ASSERT_EQ(points.size(), w.ok.size());
    for (int i = 0; i < points.size(); ++i) {
      EXPECT_EQ(points[i].toObject()["ok"].toBool(), w.ok[i]) << i;
      // Only the tags a stop left out are skips.
      const bool notRun = s.stopAfter >= 0 && i >= s.stopAfter;
      EXPECT_EQ(points[i].toObject()["directive"].toString().toStdString(), notRun ? "SKIP" : "")
          << i << ": no tag that ran is a to-do or a skip";
    }
    // The checker has to print an explicit null when there was no bail-out. A missing key is
    // undefined, not null, so an empty result from CheckTap fails here instead of passing as "-".
    EXPECT_EQ(tap["bailout"].isNull() ? QStringLiteral("-") : tap["bailout"].toString(), w.bailout);
  }
}

// No byte that a terminal acts on, other than the line ends and tabs the
// format itself writes.
void ExpectNothingActsOnATerminal(const QByteArray& out) {
  // Decoded first because the C1 range must be tested on characters, not bytes: U+00C0, an
  // ordinary letter, is C3 80 in UTF-8 and would be flagged by its second byte.
  const QString text = QString::fromUtf8(out);
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t u = text[i].unicode();
    // Rejects the C0 controls other than line feed and tab, then DELETE, then C1. A carriage
    // return is rejected too, since it lets later text overwrite a line.
    EXPECT_FALSE((u < 0x20 && u != u'\n' && u != u'\t') || u == 0x7F || (u >= 0x80 && u < 0xA0))
        << "character " << int(u) << " at " << i << " of\n" << out.toStdString();
  }
}

TEST(Reports, ServerTextIsShownNotActedOn) {
  const Scenario& s = Scenarios().back();
  // The scenario is taken by position, so this stops the test if another one has been added behind
  // it.
  ASSERT_EQ(QLatin1String(s.name), QLatin1String("server text that would act on the reader"));
  QBuffer out;
  out.open(QIODevice::WriteOnly);
  TapReportWriter tap(&out);
  QTemporaryDir dir;
  const QString xmlPath = dir.filePath(QStringLiteral("report.xml"));
  JUnitReportWriter junit(xmlPath, QStringLiteral("host"));
  QBuffer events;
  events.open(QIODevice::WriteOnly);
  JsonReportWriter json(&events);
  Play(s, {&tap, &junit, &json});

  ExpectNothingActsOnATerminal(out.data());
  ExpectNothingActsOnATerminal(events.data());
  for (const QByteArray& line : events.data().split('\n')) {
    if (line.isEmpty()) continue;
    QJsonParseError error;
    QJsonDocument::fromJson(line, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
  }
  // JSON allows U+009B to stand unescaped, so parsing alone would not prove this. The scenario
  // splits its literal after \x9b because the digits 31 would otherwise be read as part of the hex
  // escape.
  EXPECT_TRUE(events.data().contains("two\\u009b31m")) << events.data().toStdString();
  const QJsonObject parsed = CheckTap(out.data());
  const QJsonArray points = parsed["points"].toArray();
  // The scenario hides three lines of the form "ok 9 - forged" in a description, a failure row and
  // an error message. A line break let through could turn one into an extra point.
  ASSERT_EQ(points.size(), 2) << out.data().toStdString();  // no forged test point
  EXPECT_FALSE(points[0].toObject()["ok"].toBool());
  EXPECT_FALSE(points[1].toObject()["ok"].toBool());
  // The escape and bell characters come out as visible \x1b and \x07, and the line break becomes a
  // space, which keeps the forged "ok 7" inside the bail-out line.
  EXPECT_TRUE(out.data().contains("Bail out! lost\\x1b]0;owned\\x07 ok 7 - forged\n")) << out.data().toStdString();

  QFile xml(xmlPath);
  ASSERT_TRUE(xml.open(QIODevice::ReadOnly));
  const QByteArray doc = xml.readAll();
  // Well-formedness is not enough here, since XML 1.0 permits the C1 controls.
  ExpectNothingActsOnATerminal(doc);
  QXmlStreamReader reader(doc);
  while (!reader.atEnd()) reader.readNext();
  EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
}

TEST(TapReport, FailureRowsSurviveInTheYamlBlock) {
  QBuffer out;
  out.open(QIODevice::WriteOnly);
  TapReportWriter writer(&out);
  Play(Scenarios()[1], {&writer});
  const QJsonArray points = CheckTap(out.data())["points"].toArray();
  ASSERT_EQ(points.size(), 3);
  const QJsonObject first = points[0].toObject();
  EXPECT_EQ(first["description"].toString(), "T1^ZZA - one");
  // The number sign has to survive as part of the description, with the directive left empty.
  EXPECT_EQ(points[1].toObject()["description"].toString(), "T2^ZZA - two # not a directive");
  EXPECT_EQ(points[1].toObject()["directive"].toString(), "");
  const QJsonObject yaml = first["yaml"].toObject();
  EXPECT_EQ(yaml["severity"].toString(), "fail");
  EXPECT_EQ(yaml["tests"].toInt(), 2);
  EXPECT_EQ(yaml["failures"].toInt(), 1);
  const QJsonObject row = yaml["rows"].toArray()[0].toObject();
  EXPECT_EQ(row["tag"].toString(), "T1^ZZA");
  EXPECT_EQ(row["type"].toString(), "Failure");
  EXPECT_EQ(row["message"].toString(), "Expected <1> & got \"2\" - at line 3 \\ here");
  // Unlike the XML report, the YAML block can carry control characters in escaped form, so the row
  // comes back exactly as the server sent it.
  EXPECT_EQ(points[1].toObject()["yaml"].toObject()["rows"].toArray()[0].toObject()["message"].toString(),
            QStringLiteral("bell \x07 and tab\t, escape \x1b, unit separator \x1f"));
  EXPECT_EQ(points[1].toObject()["yaml"].toObject()["severity"].toString(), "error");
}

// A harness's own reading (TAP::Parser, as prove uses it): a failing tag
// whose description holds "# TODO" or "# SKIP" is a plain failure, never a
// to-do or skip a harness would count as passed.
TEST(TapReport, FailingTagsDescribedLikeDirectivesStayFailuresToAHarness) {
  const Scenario& s = *std::find_if(Scenarios().begin(), Scenarios().end(), [](const Scenario& x) {
    return QLatin1String(x.name) == QLatin1String("failing tags described like directives");
  });
  QBuffer out;
  out.open(QIODevice::WriteOnly);
  TapReportWriter writer(&out, 13);
  Play(s, {&writer});
  QProcess harness;
  // Merged so that anything perl complains about, such as a module it cannot load, appears in the
  // text compared below.
  harness.setProcessChannelMode(QProcess::MergedChannels);
  // Clearing $/ makes the one read take all of standard input. The parser fills its lists of
  // failed, to-do and skipped points only as next() is called, so the loop must run to the end
  // before they are printed.
  harness.start(QStringLiteral("perl"), {"-MTAP::Parser", "-e", R"(
      local $/; my $p = TAP::Parser->new({tap => scalar <STDIN>});
      1 while $p->next;
      print "failed ", join(",", $p->failed), "; todo ", join(",", $p->todo),
            "; skipped ", join(",", $p->skipped), "; ", ($p->has_problems ? "red" : "green"), "\n";)"});
  harness.write(out.data());
  harness.closeWriteChannel();
  ASSERT_TRUE(harness.waitForFinished(30000) && harness.exitStatus() == QProcess::NormalExit)
      << "perl did not run: " << harness.errorString().toStdString();
  EXPECT_EQ(harness.readAll().trimmed().toStdString(), "failed 1,2,3; todo ; skipped ; red")
      << out.data().toStdString();
}

// The name must be one in the table, since the result of the search is dereferenced directly.
const Scenario& Named(const char* name) {
  return *std::find_if(Scenarios().begin(), Scenarios().end(),
                       [&](const Scenario& x) { return QLatin1String(x.name) == QLatin1String(name); });
}

// The attributes the strict JUnit consumers allow, and what a tag with both
// kinds of rows and the count of tests become.
TEST(JUnitReport, StrictAttributesErrorsWinAndTheTestCountIsInSystemOut) {
  JUnitReportWriter writer(QStringLiteral("/nonexistent/never-written.xml"), QStringLiteral("host"));
  auto played = Play(Named("a failure and an error in one tag"), {});
  const QByteArray xml = writer.Render(*played->run, played->end);
  QXmlStreamReader r(xml);
  while (!r.atEnd()) {
    r.readNext();
    if (!r.isStartElement()) continue;
    QStringList names;
    for (const QXmlStreamAttribute& a : r.attributes()) names << a.name().toString();
    // Attribute order means nothing in XML, so the names are sorted before the comparison. The
    // lists are exact: an additional attribute fails the test as much as a missing one.
    names.sort();
    if (r.name() == QLatin1String("testsuites")) {
      EXPECT_EQ(names, QStringList({"errors", "failures", "name", "tests", "time"}));
    } else if (r.name() == QLatin1String("testcase")) {
      EXPECT_EQ(names, QStringList({"classname", "name", "time"}));
    }
  }
  const XmlSeen seen = ReadJUnit(xml);
  ASSERT_EQ(seen.cases.size(), 1);
  EXPECT_EQ(seen.cases[0].problem, "error");
  EXPECT_EQ(seen.cases[0].type, "Error");
  // The error row decides the message although the failure row comes first in the reply.
  EXPECT_EQ(seen.cases[0].message, "UNDEF - at X+2");
  // The element's text keeps both rows, one per line, so the failure is not lost when the error
  // wins.
  EXPECT_EQ(seen.cases[0].text, "T1^ZZA  Failure  first\nT1^ZZA  Error  UNDEF - at X+2");
  EXPECT_EQ(seen.cases[0].systemOut, "tests: 2");
}

TEST(JUnitReport, WritesToADeviceWhole) {
  QBuffer out;
  out.open(QIODevice::WriteOnly);
  JUnitReportWriter writer(&out, QStringLiteral("host"));
  auto played = Play(Named("all pass"), {&writer});
  // Renders a second time after the run has ended. The two agree only as long as the document
  // depends on the run, its end and what the writer stored, not on the time of rendering.
  EXPECT_EQ(out.data(), writer.Render(*played->run, played->end));
}

TEST(TapReport, PassingPointsCarryTheirTimeAndAStoppedRunSkipsTheRest) {
  QBuffer out;
  out.open(QIODevice::WriteOnly);
  TapReportWriter writer(&out);
  Play(Named("stopped by a signal"), {&writer});
  const QJsonObject tap = CheckTap(out.data());
  EXPECT_EQ(tap["version"].toInt(), 13);
  const QJsonArray points = tap["points"].toArray();
  ASSERT_EQ(points.size(), 3);
  // A scripted call counts as 10 ms. It is given here as text with three decimals, and as 0.01
  // seconds in the JSON report.
  EXPECT_EQ(points[0].toObject()["yaml"].toObject()["duration_ms"].toString(), "10.000");
  EXPECT_EQ(points[0].toObject()["directive"].toString(), "");
  for (int i : {1, 2}) {
    EXPECT_EQ(points[i].toObject()["directive"].toString(), "SKIP") << i;
    EXPECT_EQ(points[i].toObject()["reason"].toString(), "not run: the run was stopped by SIGTERM") << i;
  }
  EXPECT_EQ(points[2].toObject()["description"].toString(), "T3^ZZB - three");
}

// Splits the stream into one object per line. The line end after the last event leaves an empty
// piece, which is passed over. A line that does not parse is reported and still adds an empty
// object, so the positions of later events hold.
QVector<QJsonObject> Events(const QByteArray& lines) {
  QVector<QJsonObject> events;
  for (const QByteArray& line : lines.split('\n')) {
    if (line.isEmpty()) continue;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
    events << doc.object();
  }
  return events;
}

TEST(JsonReport, OneObjectPerEvent) {
  struct Want {
    const char* scenario;
    QStringList events;
    QJsonObject end;  // fields of run-end that must match
  };
  // The first entry adds up the replies "2^1^0", "1^0^1" and "1^2^0": 4 tests, 3 failures, 1
  // error, but 2 failed tags and 1 errored tag. In the run that stops at a failed call, the lost
  // T2 counts as errored and belongs to neither tagsRun nor notRun, which stand for T1 and T3.
  const std::vector<Want> wants = {
      {"failures and errors with awkward text",
       {"run-start", "tag-start", "tag-result", "tag-start", "tag-result", "tag-start", "tag-result", "run-end"},
       {{"tags", 3}, {"tagsRun", 3}, {"failed", 2}, {"errored", 1}, {"tests", 4}, {"failures", 3}, {"errors", 1}}},
      {"the run stops at a failed call",
       {"run-start", "tag-start", "tag-result", "tag-start", "run-end"},
       {{"tagsRun", 1}, {"notRun", 1}, {"errored", 1}, {"error", "connection lost"}}},
      {"the closing call reports", {"run-start", "tag-start", "tag-result", "closing-call", "run-end"}, {{"passed", 1}}},
      {"stopped by a signal", {"run-start", "tag-start", "tag-result", "run-end"},
       {{"tagsRun", 1}, {"notRun", 2}, {"withoutTests", 0}, {"stoppedBy", "SIGTERM"}}},
      {"no tags", {"run-start", "run-end"}, {{"tags", 0}}},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.scenario);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    JsonReportWriter writer(&out);
    Play(Named(w.scenario), {&writer});
    const QVector<QJsonObject> events = Events(out.data());
    ASSERT_FALSE(events.isEmpty());
    QStringList names;
    for (const QJsonObject& e : events) names << e["event"].toString();
    EXPECT_EQ(names, w.events);
    const QJsonObject end = events.last();
    // Walks the wanted fields only, so run-end may hold more than the table names.
    for (auto it = w.end.begin(); it != w.end.end(); ++it) EXPECT_EQ(end[it.key()], it.value()) << it.key().toStdString();
  }
  // A row keeps its message and its extra text apart.
  QBuffer out;
  out.open(QIODevice::WriteOnly);
  JsonReportWriter writer(&out);
  Play(Named("failures and errors with awkward text"), {&writer});
  // Index 2 is the first tag-result, after run-start and the first tag-start.
  const QJsonObject first = Events(out.data())[2];
  EXPECT_EQ(first["event"].toString(), "tag-result");
  QStringList verdicts;
  for (const QJsonObject& e : Events(out.data()))
    if (e["event"] == "tag-result") verdicts << e["verdict"].toString();
  // The third verdict rests on the counts alone, because T3 reported two failures without sending
  // rows.
  EXPECT_EQ(verdicts, QStringList({"failed", "errored", "failed"}));
  EXPECT_EQ(first["seconds"].toDouble(), 0.01);
  const QJsonObject row = first["rows"].toArray()[0].toObject();
  EXPECT_EQ(row["message"].toString(), "Expected <1> & got \"2\"");
  EXPECT_EQ(row["extra"].toString(), "at line 3 \\ here");
}

}  // namespace
}  // namespace quillet
