// quillet-cli run --shard and --durations, and quillet-cli merge-reports, end
// to end against quillet-devserver on loopback: the parts of a run together
// make the whole run, an empty part passes, earlier times move routines
// between parts, and the shipped GitLab pipeline's shards joined again give
// the unsharded run's report; --jobs over several servers, one of them
// killed mid-run.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QElapsedTimer>
#include <QThread>
#include <csignal>
#include <memory>

#include "testsupport/devserver_process.h"
#include "testsupport/free_port.h"
#include "testsupport/test_files.h"

namespace quillet {
namespace {

using testsupport::DevServer;

// Holds what one finished process left behind. A status of -1 stands for a process that did not
// exit normally, so a crash can never match an exit code that a test expects.
struct Cli {
  int status = -1;
  QString out;
  QString err;
};

// The demo codes and `env`, with no CI system's variables of its own.
QProcessEnvironment Environment(const QMap<QString, QString>& env) {
  // The tests run under CI themselves, so the host's shard, pipeline and server variables are
  // taken out first. Otherwise `--shard auto` or the default server could come from the machine
  // that runs the tests.
  QProcessEnvironment e = testsupport::DemoCodesEnvironment();
  for (const char* name : {"CI_NODE_INDEX", "CI_NODE_TOTAL", "CI_PIPELINE_ID", "GITHUB_RUN_ID", "BUILD_TAG",
                           "QUILLET_SERVER", "QUILLET_PORT"})
    e.remove(QString::fromLatin1(name));
  // Inserting after the removal lets a test set one of the removed names itself, as the `--shard
  // auto` test does with CI_NODE_INDEX.
  for (auto it = env.begin(); it != env.end(); ++it) e.insert(it.key(), it.value());
  return e;
}

// Blocks for up to 60 seconds, then collects status and both output streams. A timeout is recorded
// with EXPECT, since ASSERT cannot be used in a function that returns a value.
Cli Finish(QProcess& p) {
  EXPECT_TRUE(p.waitForFinished(60000));
  // exitCode() means something only after a normal exit, so any other end is mapped to -1.
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
          QString::fromUtf8(p.readAllStandardError())};
}

Cli Quillet(const QStringList& args, const QMap<QString, QString>& env = {}) {
  QProcess p;
  p.setProcessEnvironment(Environment(env));
  p.start(QStringLiteral(QUILLET_BIN_DIR "/quillet-cli"), args);
  // Closing the child's standard input gives it end-of-file at once, so a command that reads input
  // cannot hang until the timeout.
  p.closeWriteChannel();
  return Finish(p);
}

// Runs `quillet-cli run` against one server, named by explicit options. `args` come after these,
// so callers pass just the routines or tests and the options under test.
Cli RunCli(const DevServer& server, const QStringList& args, const QMap<QString, QString>& env = {}) {
  return Quillet(QStringList{"run", "--server", server.Host(), "--port", QString::number(server.Port())} + args, env);
}

// Routines ZZS1.. with the given numbers of tags; T2 of every routine fails.
QJsonObject Routines(const QVector<int>& tags, const QMap<QString, int>& delayMs = {}) {
  // Everything in the minimal configuration is kept except the engine's routines. For example, {3,
  // 1} gives ZZS1 with T1 to T3 and ZZS2 with T1 alone; ZZS2 then has no failing tag, because it
  // has no T2.
  QJsonObject config = testsupport::MinimalConfig();
  QJsonObject engine = config["engine"].toObject();
  QJsonArray routines;
  for (int r = 1; r <= tags.size(); ++r) {
    const QString routine = QStringLiteral("ZZS%1").arg(r);
    QJsonArray list;
    for (int t = 1; t <= tags[r - 1]; ++t) {
      const QString name = QStringLiteral("T%1").arg(t);
      QJsonObject tag{{"name", name}, {"description", "tag"}, {"tests", 1}};
      if (t == 2) tag["rows"] = QJsonArray{QJsonObject{{"type", "Failure"}, {"message", "wrong"}}};
      // Delays are keyed "TAG^ROUTINE", such as "T1^ZZS1". A key that is not in the map yields 0,
      // and the tag then gets no delayMs at all.
      if (int d = delayMs.value(name + u'^' + routine)) tag["delayMs"] = d;
      list.append(tag);
    }
    routines.append(QJsonObject{{"name", routine}, {"description", "shard test routine"}, {"tags", list}});
  }
  // toObject() returned a copy, so the changed engine has to be stored back into the configuration
  // or the routines would be lost.
  engine["routines"] = routines;
  config["engine"] = engine;
  return config;
}

// Names ZZS1 to ZZSn in order, each behind its own --routine: 2 gives `--routine ZZS1 --routine
// ZZS2`. To select everything a server offers, n must equal the size of the vector given to
// Routines().
QStringList RoutineArgs(int n) {
  QStringList args;
  for (int r = 1; r <= n; ++r) args << "--routine" << QStringLiteral("ZZS%1").arg(r);
  return args;
}

// A file that cannot be opened reads as empty and is no test failure, so a caller can poll for a
// file that is still to be written.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// "TAG^ROUTINE outcome" for each JUnit case, in order.
QStringList Cases(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
  QStringList cases;
  QXmlStreamReader r(&f);
  // The reader also reports atEnd() after an XML error, so a broken report ends the loop and
  // returns the cases found up to there.
  while (!r.atEnd()) {
    r.readNext();
    if (!r.isStartElement()) continue;
    // A case starts as "ok" and is corrected by a child element that follows it: T2 of ZZS1 is
    // first "T2^ZZS1 ok", then "T2^ZZS1 failure". Only the part before the space is kept when
    // correcting, so with several such children the last one decides and nothing piles up.
    if (r.name() == QLatin1String("testcase"))
      cases << r.attributes().value("name").toString() + u'^' + r.attributes().value("classname").toString() + " ok";
    else if (!cases.isEmpty() && (r.name() == QLatin1String("failure") || r.name() == QLatin1String("error") ||
                                  r.name() == QLatin1String("skipped")))
      cases.last() = cases.last().section(u' ', 0, 0) + u' ' + r.name().toString();
  }
  return cases;
}

TEST(CliShard, PartsTogetherRunEveryTagOnceAndAnEmptyPartPasses) {
  DevServer server;
  // These are 3 + 1 + 2 + 4 + 1 = 11 tags. ZZS1, ZZS3 and ZZS4 are long enough to have the failing
  // T2, which is why the whole run must end with status 1.
  ASSERT_TRUE(server.Start(Routines({3, 1, 2, 4, 1})));
  QTemporaryDir dir;
  const Cli whole = RunCli(server, RoutineArgs(5) + QStringList{"--junit", dir.filePath("whole.xml")});
  ASSERT_EQ(whole.status, 1) << whole.err.toStdString();
  const QStringList all = Cases(dir.filePath("whole.xml"));
  ASSERT_EQ(all.size(), 11);

  for (bool split : {false, true}) {
    SCOPED_TRACE(split ? "split routines" : "whole routines");
    QStringList joined;
    for (int k = 1; k <= 3; ++k) {
      const QString report = dir.filePath(QStringLiteral("part%1.xml").arg(k));
      QStringList args = RoutineArgs(5) + QStringList{"--shard", QStringLiteral("%1/3").arg(k), "--junit", report};
      if (split) args << "--split-routines";
      const Cli part = RunCli(server, args);
      // A part ends 1 if it drew a failing T2 and 0 if it did not; either is fine here, while
      // other statuses mean that the run itself went wrong.
      EXPECT_TRUE(part.status == 0 || part.status == 1) << part.err.toStdString();
      const QStringList cases = Cases(report);
      EXPECT_FALSE(cases.isEmpty());
      joined << cases;
    }
    // Parts are joined in shard order, which need not be the listing's order, so both sides are
    // sorted. Sorting keeps duplicates, so a tag run by two parts shows up just as a lost one
    // does.
    QStringList sortedAll = all, sortedJoined = joined;
    sortedAll.sort();
    sortedJoined.sort();
    EXPECT_EQ(sortedJoined, sortedAll);
  }

  // Seven parts of five routines: two are empty, pass, and say why.
  int empty = 0;
  // With `auto` the part comes from CI_NODE_INDEX and CI_NODE_TOTAL; the message checked below
  // must name the same k/7.
  for (int k = 1; k <= 7; ++k) {
    const Cli part = RunCli(server, RoutineArgs(5) + QStringList{"--shard", "auto", "--junit", dir.filePath("p.xml")},
                            {{"CI_NODE_INDEX", QString::number(k)}, {"CI_NODE_TOTAL", "7"}});
    if (!part.err.contains(QLatin1String("has no tags to run"))) continue;
    ++empty;
    EXPECT_EQ(part.status, 0) << part.err.toStdString();
    EXPECT_TRUE(part.err.contains(QStringLiteral("shard %1/7 has no tags to run").arg(k))) << part.err.toStdString();
    // Every round writes p.xml again, so it must be looked at before the next run. Cases() also
    // fails if the file cannot be opened, so an empty part still has to write its report.
    EXPECT_TRUE(Cases(dir.filePath("p.xml")).isEmpty());
    // The same part is asked for again by number, now with TAP output, where the plan "1..0"
    // announces zero tests and "Bail out!" would report an aborted run.
    const Cli tap = RunCli(server, RoutineArgs(5) + QStringList{"--shard", QStringLiteral("%1/7").arg(k), "--tap"});
    EXPECT_EQ(tap.status, 0);
    EXPECT_TRUE(tap.out.contains(QLatin1String("1..0"))) << tap.out.toStdString();
    EXPECT_FALSE(tap.out.contains(QLatin1String("Bail out!"))) << tap.out.toStdString();
  }
  // Whole routines are not split here, so five routines fill at most five of the seven parts.
  EXPECT_EQ(empty, 2);

  // A listing of a shard shows only its tags; a wrong shard is a usage error.
  const Cli listed = RunCli(server, RoutineArgs(5) + QStringList{"--shard", "1/2", "--list"});
  EXPECT_EQ(listed.status, 0) << listed.err.toStdString();
  EXPECT_TRUE(listed.out.contains(QLatin1String("ZZS4"))) << listed.out.toStdString();
  EXPECT_FALSE(listed.out.contains(QLatin1String("ZZS1 "))) << listed.out.toStdString();
  const Cli wrong = RunCli(server, RoutineArgs(5) + QStringList{"--shard", "4/3"});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_TRUE(wrong.err.contains(QLatin1String("--shard 4/3 is no part of a whole"))) << wrong.err.toStdString();
  // A routine that is not there is still a mistake on every shard.
  const Cli missing = RunCli(server, QStringList{"--routine", "ZZNONE", "--shard", "1/2"});
  EXPECT_EQ(missing.status, 4) << missing.err.toStdString();
}

// An earlier run's report puts the one slow routine alone in a part, where
// counting tags would pair it with another.
TEST(CliShard, EarlierDurationsMoveRoutinesBetweenParts) {
  DevServer server;
  // ZZS1 has the fewest tags but takes the longest, 400 ms for its T1, so dividing by count and
  // dividing by time must give different parts.
  ASSERT_TRUE(server.Start(Routines({1, 3, 3}, {{"T1^ZZS1", 400}})));
  QTemporaryDir dir;
  for (const char* format : {"--junit", "--json"}) {
    SCOPED_TRACE(format);
    // mid(2) drops the dashes, so the files are called "junit" and "json" and have no extension
    // for --durations to go by.
    const QString earlier = dir.filePath(QString::fromLatin1(format).mid(2));
    // Status 1 is expected, as T2 of ZZS2 and ZZS3 fails; a run with failures must still serve as
    // a source of durations.
    ASSERT_EQ(RunCli(server, RoutineArgs(3) + QStringList{format, earlier}).status, 1);
    const Cli byCount = RunCli(server, RoutineArgs(3) + QStringList{"--shard", "1/2", "--list"});
    const Cli byTime = RunCli(server, RoutineArgs(3) + QStringList{"--shard", "1/2", "--list", "--durations", earlier});
    EXPECT_EQ(byTime.status, 0) << byTime.err.toStdString();
    // The listing indents tags by two spaces, so counting "  T" counts tags. By count, part 1
    // holds a routine of three tags and the one of a single tag, 3 + 1 = 4; by time it holds only
    // T1 of ZZS1.
    EXPECT_EQ(byCount.out.count(QLatin1String("  T")), 4) << byCount.out.toStdString();
    EXPECT_EQ(byTime.out.count(QLatin1String("  T")), 1) << byTime.out.toStdString();
    EXPECT_TRUE(byTime.out.startsWith(QLatin1String("ZZS1"))) << byTime.out.toStdString();
  }
  QFile bad(dir.filePath("bad.xml"));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("<testsuites><testsuite");
  // Closing flushes the cut-off XML to disk before the child process reads it.
  bad.close();
  const Cli refused = RunCli(server, RoutineArgs(3) + QStringList{"--durations", bad.fileName()});
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(refused.err.contains(QLatin1String("is not a JUnit report"))) << refused.err.toStdString();
}

// The bits of a GitLab CI file the shard-and-merge flow needs: the global
// variables, and each job's parallel: and script: lines.
struct GitLabFile {
  // All three maps are filled by ReadGitLabFile(). `variables` goes by variable name, with
  // surrounding quotes removed; `scripts` and `parallel` go by job name, and a job without such a
  // line has no entry.
  QMap<QString, QString> variables;
  QMap<QString, QStringList> scripts;
  QMap<QString, int> parallel;
};

// Goes by indentation and is no YAML parser: column 0 opens a section or job, two spaces a key in
// it, and four spaces with a dash an item of that key's list. Script lines must therefore be
// single-line items in this layout to be picked up whole.
GitLabFile ReadGitLabFile(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
  GitLabFile file;
  QString top, key;
  // The value is matched lazily up to the end of the line, so an optional closing quote falls
  // outside the capture: `  NAME: "a b"` gives NAME and a b.
  static const QRegularExpression pair(QStringLiteral("^  (\\w+): \"?(.*?)\"?$"));
  for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n')) {
    if (line.startsWith(u'#') || line.trimmed().isEmpty()) continue;
    if (!line.startsWith(u' ')) {
      top = line.section(u':', 0, 0);
      // Without this, list items under a new top-level entry could still count as script lines,
      // because `key` would hold the last job's key.
      key.clear();
      continue;
    }
    if (top == QLatin1String("variables")) {
      if (auto m = pair.match(line); m.hasMatch()) file.variables.insert(m.captured(1), m.captured(2));
    } else if (line.startsWith(QLatin1String("  parallel: "))) {
      // Stored under the job that `top` names. toInt() gives 0 for anything but a plain number,
      // which the test's check for 4 would catch.
      file.parallel.insert(top, line.section(u':', 1).trimmed().toInt());
    } else if (line.startsWith(QLatin1String("  ")) && !line.startsWith(QLatin1String("   "))) {
      // Exactly two spaces mark a key of the current job. It stays current until the next such
      // key, so only the items listed under script: are collected below.
      key = line.trimmed().section(u':', 0, 0);
    } else if (key == QLatin1String("script") && line.startsWith(QLatin1String("    - "))) {
      // Six characters, the indent and "- ", are cut off, leaving the bare shell line.
      file.scripts[top] << line.mid(6);
    }
  }
  return file;
}

// Runs a job's script lines in `dir` as GitLab does, one shell per job; each
// job's lines with `env`. Returns each job's status.
QVector<int> RunJobs(const QStringList& lines, const QString& dir, const QVector<QMap<QString, QString>>& envs) {
  // Every job is started before the first is waited for, so the shards really do run at the same
  // time. They are held by pointer because a QProcess can be neither copied nor moved.
  std::vector<std::unique_ptr<QProcess>> jobs;
  for (const QMap<QString, QString>& env : envs) {
    auto p = std::make_unique<QProcess>();
    QMap<QString, QString> all = env;
    // The build's own directory comes first in PATH, so a script that calls quillet-cli by name
    // gets the binary under test and not an installed one.
    all.insert("PATH", QStringLiteral(QUILLET_BIN_DIR ":") + qEnvironmentVariable("PATH"));
    p->setProcessEnvironment(Environment(all));
    p->setWorkingDirectory(dir);
    // One shell receives all the lines joined by newlines, so a variable set or a directory
    // changed in one line still holds in the next.
    p->start(QStringLiteral("bash"), {QStringLiteral("-c"), lines.join(u'\n')});
    jobs.push_back(std::move(p));
  }
  QVector<int> statuses;
  for (auto& p : jobs) {
    const Cli r = Finish(*p);
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.err.toStdString();
    statuses << r.status;
  }
  return statuses;
}

// (routine, tag, verdict) of each tag-result, and the run-end's counts.
QStringList TagResults(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
  QStringList out;
  // Each line is parsed as a JSON document of its own. A line that does not parse, such as the
  // empty one after the last newline, becomes an empty object whose event matches neither kind and
  // is passed over. Only verdicts and counts are taken, so two runs can be compared.
  for (const QByteArray& line : f.readAll().split('\n')) {
    const QJsonObject e = QJsonDocument::fromJson(line).object();
    const QString kind = e["event"].toString();
    if (kind == QLatin1String("tag-result"))
      out << e["tag"].toString() + u'^' + e["routine"].toString() + u' ' + e["verdict"].toString();
    else if (kind == QLatin1String("run-end"))
      for (const char* key : {"tags", "tagsRun", "passed", "failed", "errored", "tests", "failures", "errors"})
        out << QStringLiteral("%1=%2").arg(QLatin1String(key)).arg(e[QLatin1String(key)].toInt());
  }
  return out;
}

// The GitLab pipeline of docs/ci as it stands: four shard jobs against one
// server at once, then the merge job; the merged report has the cases of an
// unsharded run, in its order, and passes the JUnit schema.
TEST(CliMerge, TheGitLabPipelinesShardsMergeIntoTheUnshardedRunsReport) {
  const GitLabFile gitlab = ReadGitLabFile(testsupport::SourcePath("docs/ci/.gitlab-ci.yml"));
  // A name that is not in the file yields 0 or an empty list, so these checks stop the test early
  // if the pipeline's jobs are renamed instead of running empty scripts.
  ASSERT_EQ(gitlab.parallel.value("m-tests"), 4);
  ASSERT_FALSE(gitlab.scripts.value("m-tests").isEmpty());
  ASSERT_FALSE(gitlab.scripts.value("merge-reports").isEmpty());
  DevServer server;
  ASSERT_TRUE(server.StartWithFile(testsupport::SourcePath("demo/demo.json")));
  QTemporaryDir dir;
  // The pipeline's own variables go in first; the inserts that follow replace any of the same
  // name, so the jobs reach this test's server.
  QMap<QString, QString> env = gitlab.variables;
  env.insert("QUILLET_SERVER", server.Host());
  env.insert("QUILLET_PORT", QString::number(server.Port()));
  // All shards and the merge job share one pipeline number, as merge-reports refuses reports of
  // different runs.
  env.insert("CI_PIPELINE_ID", "4711");
  env.insert("CI_NODE_TOTAL", "4");
  QVector<QMap<QString, QString>> shards;
  for (int k = 1; k <= 4; ++k) {
    shards << env;
    shards.last().insert("CI_NODE_INDEX", QString::number(k));
  }
  const QVector<int> statuses = RunJobs(gitlab.scripts.value("m-tests"), dir.path(), shards);
  EXPECT_TRUE(statuses.contains(0)) << "no shard was left empty, or an empty one failed";
  // The merge runs in the directory where the shards left their reports, and it must end 0 even
  // though the merged run contains failures.
  EXPECT_EQ(RunJobs(gitlab.scripts.value("merge-reports"), dir.path(), {env}), QVector<int>{0});

  // The unsharded run takes its selection from the pipeline file too, so both sides cover the same
  // tests even when that file changes.
  const QString tests = gitlab.variables.value("QUILLET_TESTS");
  const Cli whole = RunCli(server, tests.split(u' ') + QStringList{"--junit", dir.filePath("whole.xml")});
  ASSERT_EQ(whole.status, 1) << whole.err.toStdString();
  const QStringList wholeCases = Cases(dir.filePath("whole.xml"));
  // Two empty lists would also be equal, so a minimum size keeps the comparison below meaningful.
  ASSERT_GE(wholeCases.size(), 5);
  EXPECT_EQ(Cases(dir.filePath("report.xml")), wholeCases);
  EXPECT_EQ(testsupport::LintJUnit(dir.filePath("report.xml")), "");

  // The same shards' JSON events, joined.
  QStringList parts;
  for (int k = 1; k <= 4; ++k) {
    const QString part = dir.filePath(QStringLiteral("events-%1.json").arg(k));
    // The status is left unchecked, because a shard with failing tags ends 1 and what counts here
    // is the events file it writes.
    RunCli(server, tests.split(u' ') + QStringList{"--shard", QStringLiteral("%1/4").arg(k), "--json", part},
           {{"CI_PIPELINE_ID", "4711"}});
    parts << part;
  }
  const Cli merged = Quillet(QStringList{"merge-reports", dir.filePath("events.json")} + parts);
  EXPECT_EQ(merged.status, 0) << merged.err.toStdString();
  RunCli(server, tests.split(u' ') + QStringList{"--json", dir.filePath("whole.json")});
  // This compares the order and verdict of every tag and also the run-end counts, so the merge has
  // to add up the shards' totals and not just string the events together.
  EXPECT_EQ(TagResults(dir.filePath("events.json")), TagResults(dir.filePath("whole.json")));
}

TEST(CliMerge, ReportsThatAreNotOneRunsShardsAreRefused) {
  DevServer server;
  ASSERT_TRUE(server.Start(Routines({2, 2, 2})));
  QTemporaryDir dir;
  // Writes one report and returns its path. An empty `shard` leaves --shard out, and `pipeline`
  // decides which run the report belongs to. The status is ignored, since T2 fails in every
  // routine.
  auto part = [&](const char* name, const QString& shard, const char* pipeline, const char* format = "--junit") {
    QStringList args = RoutineArgs(3) + QStringList{format, dir.filePath(name)};
    if (!shard.isEmpty()) args << "--shard" << shard;
    RunCli(server, args, {{"CI_PIPELINE_ID", pipeline}});
    return dir.filePath(name);
  };
  const QString one = part("1.xml", "1/2", "7"), two = part("2.xml", "2/2", "7");
  const QString otherRun = part("other.xml", "2/2", "8"), plain = part("plain.xml", {}, "7");
  const QString events = part("1.json", "1/2", "7", "--json");
  // `said` must occur in the error output; an empty string is contained in any text, so the cases
  // that succeed check the status alone.
  struct Case {
    const char* what;
    QStringList inputs;
    bool mixed;
    int status;
    const char* said;
  };
  // Status 3 is for reports that can be read but do not belong together, status 2 for an input
  // that is missing or of the wrong format. The same pair, `one` and `otherRun`, appears twice to
  // show that --mixed-runs alone turns the refusal into success.
  const std::vector<Case> cases = {
      {"one run's shards", {one, two}, false, 0, ""},
      {"another pipeline's shard", {one, otherRun}, false, 3, "reports of different runs"},
      {"one shard twice", {one, one + ".copy"}, false, 3, "both shard 1/2"},
      {"a report written without --shard", {one, plain}, false, 3, "names no run"},
      {"mixed on request", {one, otherRun}, true, 0, ""},
      {"a JUnit report with JSON events", {one, events}, false, 2, "is no JUnit report"},
      {"a file that is not there", {one, dir.filePath("none.xml")}, false, 2, "cannot read"},
  };
  // The table above only names the copy; the file must exist before the loop runs. A copy under
  // another path shows that the shard is recognised by the report's content and not by its file
  // name.
  ASSERT_TRUE(QFile::copy(one, one + ".copy"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QStringList args{"merge-reports"};
    if (c.mixed) args << "--mixed-runs";
    const Cli r = Quillet(args + QStringList{dir.filePath("out.xml")} + c.inputs);
    EXPECT_EQ(r.status, c.status) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String(c.said))) << r.err.toStdString();
  }
  // Parts joined in any order come out in the listing's order.
  ASSERT_EQ(Quillet({"merge-reports", dir.filePath("out.xml"), two, one}).status, 0);
  EXPECT_EQ(Cases(dir.filePath("out.xml")), Cases(plain));
}

// The error messages of a JUnit report's cases, by TAG^ROUTINE.
QMap<QString, QString> ErrorMessages(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  QMap<QString, QString> out;
  QString current;
  QXmlStreamReader r(&f);
  // Only <error> elements are collected, not failures or skips, and each is filed under the last
  // <testcase> seen. If a case had several errors, the last message would replace the earlier
  // ones.
  while (!r.atEnd()) {
    r.readNext();
    if (!r.isStartElement()) continue;
    if (r.name() == QLatin1String("testcase"))
      current = r.attributes().value("name").toString() + u'^' + r.attributes().value("classname").toString();
    else if (r.name() == QLatin1String("error"))
      out.insert(current, r.attributes().value("message").toString());
  }
  return out;
}

// Four jobs over two servers, the second killed while its jobs are inside
// their routines: its jobs' tags not yet answered are errors that name it,
// the first server's jobs run every one of their tags, and the run ends 3.
TEST(CliServers, AServerKilledMidRunEndsOnlyItsOwnJobsTags) {
  // Each of the twelve tags takes 400 ms, so a routine lasts about 3 × 400 = 1200 ms. That leaves
  // time to kill the server after the first answer while later tags are still open.
  QMap<QString, int> slow;
  for (int r = 1; r <= 4; ++r)
    for (int t = 1; t <= 3; ++t) slow.insert(QStringLiteral("T%1^ZZS%2").arg(t).arg(r), 400);
  DevServer first, second;
  ASSERT_TRUE(first.Start(Routines({3, 3, 3, 3}, slow)));
  ASSERT_TRUE(second.Start(Routines({3, 3, 3, 3}, slow)));
  QTemporaryDir dir;
  const QString events = dir.filePath("events.json");
  // The process is started directly because Quillet() returns only when the command has ended, and
  // the kill has to come while it runs.
  QProcess cli;
  cli.setProcessEnvironment(Environment({}));
  cli.start(QStringLiteral(QUILLET_BIN_DIR "/quillet-cli"),
            QStringList{"run", "--jobs", "4", "--server", first.Host() + u':' + QString::number(first.Port()),
                        "--server", second.Host() + u':' + QString::number(second.Port()), "--junit",
                        dir.filePath("r.xml"), "--json", events, "-q"} +
                RoutineArgs(4));
  cli.closeWriteChannel();
  // Once the first tag has come back, every job is inside its routine.
  QElapsedTimer clock;
  clock.start();
  // Relies on the events file being written during the run. The 20 second limit turns a run that
  // never answers into a failure and not an endless loop.
  while (!QFile(events).exists() || !ReadAll(events).contains("tag-result")) {
    ASSERT_LT(clock.elapsed(), 20000) << "no tag came back";
    QThread::msleep(20);
  }
  ::kill(pid_t(second.ProcessId()), SIGKILL);
  const Cli r = Finish(cli);
  const QString failed = QStringLiteral("the server %1:%2 failed mid-run").arg(second.Host()).arg(second.Port());
  EXPECT_EQ(r.status, 3) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(failed)) << r.err.toStdString();
  // The surviving server must not be blamed; its port is enough to tell the two apart.
  EXPECT_FALSE(r.err.contains(QString::number(first.Port()))) << r.err.toStdString();

  const QStringList cases = Cases(dir.filePath("r.xml"));
  const QMap<QString, QString> errors = ErrorMessages(dir.filePath("r.xml"));
  // Four routines of three tags make twelve cases, so tags lost with the killed server must still
  // appear in the report.
  EXPECT_EQ(cases.size(), 12) << cases.join(", ").toStdString();
  EXPECT_EQ(cases.filter(QStringLiteral(" skipped")), QStringList()) << "a tag went unreported";
  EXPECT_GE(errors.size(), 2) << cases.join(", ").toStdString();
  for (auto it = errors.begin(); it != errors.end(); ++it)
    EXPECT_TRUE(it.value().contains(failed)) << it.key().toStdString() << ": " << it.value().toStdString();
  // The first server's two routines: all six tags ran (T2 fails by design).
  EXPECT_GE(cases.filter(QStringLiteral(" ok")).size() + cases.filter(QStringLiteral(" failure")).size(), 6)
      << cases.join(", ").toStdString();
  EXPECT_EQ(testsupport::LintJUnit(dir.filePath("r.xml")), "");
}

TEST(CliServers, ServersFromTheEnvironmentAndWhatSeveralServersNeed) {
  DevServer server;
  ASSERT_TRUE(server.Start(Routines({2, 2})));
  // A free port has no listener, so connecting to it fails at once and plays the part of a server
  // that is down.
  const int nobody = testsupport::FreeLoopbackPort();
  // The list deliberately has a space after the comma, so the variable's parsing has to cope with
  // it.
  const QString servers = QStringLiteral("%1:%2, 127.0.0.1:%3").arg(server.Host()).arg(server.Port()).arg(nobody);
  const Cli r = Quillet(QStringList{"run", "--jobs", "2"} + RoutineArgs(2), {{"QUILLET_SERVERS", servers}});
  EXPECT_EQ(r.status, 3) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("the server 127.0.0.1:%1 failed mid-run: a job could not connect").arg(nobody)))
      << r.err.toStdString();
  // Which routine goes to the live server is not fixed, so the failing T2 of either one proves
  // that its job ran to the end.
  EXPECT_TRUE(r.out.contains(QLatin1String("T2^ZZS1")) || r.out.contains(QLatin1String("T2^ZZS2"))) << r.out.toStdString();

  struct Case {
    QStringList args;
    const char* said;
  };
  const std::vector<Case> cases = {
      {QStringList{"run", "--server", "a:1", "--server", "b:2"} + RoutineArgs(1), "2 servers need --jobs 2 or more"},
      {{"run", "--server", "a:x", "--routine", "R"}, "--server takes HOST or HOST:PORT"},
      {{"call", "--server", "a:1", "--server", "b:2", "P"}, "call takes one --server"},
      {QStringList{"run", "--jobs", "2"} + RoutineArgs(1), "QUILLET_SERVERS holds 'a:'"},
  };
  for (const Case& c : cases) {
    // The malformed "a:" is set for every case. The first three give --server and must get their
    // own message, so options are judged without the variable; only the last case, with no
    // --server, falls back to it and complains about it.
    const Cli u = Quillet(c.args, {{"QUILLET_SERVERS", "a:"}});
    EXPECT_EQ(u.status, 2) << c.said;
    EXPECT_TRUE(u.err.contains(QLatin1String(c.said))) << u.err.toStdString();
  }
}

}  // namespace
}  // namespace quillet
