// quillet-cli end to end, against quillet-devserver on loopback.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QXmlStreamReader>
#include <csignal>
#include <functional>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "broker/rpc_broker.h"
#include "platform/registry.h"
#include "testsupport/devserver_process.h"
#include "testsupport/free_port.h"
#include "testsupport/ssh_server.h"
#include "testsupport/small_disk.h"
#include "testsupport/test_files.h"

namespace quillet {
namespace {

using testsupport::DevServer;

using testsupport::SourcePath;

// Outcome of one finished run. The exit code stays -1 for a process that crashed or was killed by
// a signal, a value no test expects, so such an end can't be mistaken for one of the program's own
// statuses. Both streams are held as decoded UTF-8 text.
struct CliResult {
  int exitCode = -1;
  QString out;
  QString err;
};

// Runs quillet-cli with standard input closed (not a terminal), the demo
// user's codes in the environment unless `codes` is false, and `extraEnv`;
// `whileRunning` gets the process once it is started.
CliResult RunCli(const QStringList& args, bool codes = true, const QByteArray& input = {},
                 const QMap<QString, QString>& extraEnv = {}, const QString& stdoutFile = {},
                 const std::function<void(QProcess&)>& whileRunning = {}) {
  // The environment is built in three steps whose order matters: the inherited one with this
  // program's own variables taken out, then the demo codes, then the test's own values.
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The inherited environment may carry a developer's own server, port or codes. Left in, they
  // could send a run to another server or sign on where a test expects a refusal, and an inherited
  // NO_COLOR would change the colour cases.
  for (const char* name : {"QUILLET_ACCESS", "QUILLET_VERIFY", "QUILLET_SERVER", "QUILLET_PORT", "NO_COLOR"})
    env.remove(QString::fromLatin1(name));
  if (codes) {
    env.insert(QStringLiteral("QUILLET_ACCESS"), QStringLiteral("DEMO"));
    env.insert(QStringLiteral("QUILLET_VERIFY"), QStringLiteral("DEMO1!"));
  }
  // Inserted last, so a test's value replaces a demo code of the same name. With QUILLET_VERIFY
  // set to WRONG1! in `extraEnv`, the process sees WRONG1! and not DEMO1!, although `codes` is
  // true.
  for (auto it = extraEnv.begin(); it != extraEnv.end(); ++it) env.insert(it.key(), it.value());
  p.setProcessEnvironment(env);
  // When output is redirected the process writes straight to that file, so nothing arrives on the
  // pipe and `out` in the result is empty. Tests that use this judge the run by its status and
  // standard error.
  if (!stdoutFile.isEmpty()) p.setStandardOutputFile(stdoutFile);
  p.start(QStringLiteral(QUILLET_BIN_DIR "/quillet-cli"), args);
  // The bytes are queued and the channel closes once they are written. The child then reads end of
  // file instead of waiting for input that would never come.
  p.write(input);
  p.closeWriteChannel();
  // Runs on the test's own thread between start and wait, so the callback may poll files or send
  // signals. The time it takes is not part of the 60 seconds allowed below.
  if (whileRunning) whileRunning(p);
  // An EXPECT and not an ASSERT, because gtest's fatal assertions return without a value and can't
  // be used in a function that returns a result. A time-out is recorded as a failure and the
  // caller still gets a result to check.
  EXPECT_TRUE(p.waitForFinished(60000)) << args.join(' ').toStdString();
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
          QString::fromUtf8(p.readAllStandardError())};
}

// Returns the flags that point a run at the given test server. Callers put them after the
// subcommand, as in `run --server HOST --port N --routine ZZUTDEMO`, so that neither the
// environment nor a settings file is needed to find the server.
QStringList Connection(const DevServer& server) {
  return {QStringLiteral("--server"), server.Host(), QStringLiteral("--port"), QString::number(server.Port())};
}

// Feeds the stream to a Python checker on its standard input and returns the JSON object the
// checker prints, from which tests read the plan, the test points and the bail-out. If the checker
// prints no JSON the object is empty, so a plan reads as 0 and the points as an empty array.
QJsonObject CheckTap(const QString& stream) {
  QProcess check;
  check.start(QStringLiteral("python3"), {SourcePath("src/runner/testdata/tap14_check.py")});
  check.write(stream.toUtf8());
  check.closeWriteChannel();
  // Running and judging are told apart: this fails when python3 could not be started, took over 30
  // seconds or crashed, while the exit code checked next is the checker's verdict on the stream.
  EXPECT_TRUE(check.waitForFinished(30000) && check.exitStatus() == QProcess::NormalExit)
      << "python3 did not run: " << check.errorString().toStdString();
  EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardError().toStdString() << stream.toStdString();
  return QJsonDocument::fromJson(check.readAllStandardOutput()).object();
}

// Returns an empty text when the file can't be opened, so a missing file and an empty one look
// alike. The polling loops rely on this: a file not yet created just does not contain the text
// they wait for.
QString ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The procedures (and first parameter) of the calls a trace shows, after sign-on.
QStringList CallsAfterSignOn(const QString& trace) {
  QStringList calls;
  bool signedOn = false;
  // A request line starts a call and gives the procedure name without its quotes. The parameter
  // pattern skips the kind word and captures the rest of the line, so quotes and wrappers such as
  // `(scrambled ...)` stay in the result.
  const QRegularExpression request(QStringLiteral(" request \"([^\"]*)\""));
  const QRegularExpression param0(QStringLiteral("   param 0 \\w+ (.*)$"));
  for (const QString& line : trace.split(u'\n')) {
    // Calls made before this line belong to the sign-on and are dropped. The flag is never
    // cleared, so a trace without a sign-on line gives an empty list.
    if (line.contains(QLatin1String(" signed on, DUZ"))) signedOn = true;
    if (!signedOn) continue;
    // A request for utQUILLET-TEST NEXT followed by `param 0 literal "T1^ZZUTDEMO"` becomes the
    // one entry `utQUILLET-TEST NEXT "T1^ZZUTDEMO"`. Further parameters, such as the delimiter in
    // param 1, match neither pattern and are left out.
    if (auto m = request.match(line); m.hasMatch()) calls << m.captured(1);
    else if (auto m2 = param0.match(line); m2.hasMatch() && !calls.isEmpty()) calls.last() += u' ' + m2.captured(1);
  }
  return calls;
}

// The minimal config with its demo routine cut down to its first tag.
QJsonObject FirstDemoTagOnly() {
  // Each `toObject` and `toArray` gives a copy, so the change is made at the innermost level and
  // then every level is stored back into its parent. Leaving out one of the write-backs would lose
  // the change without an error.
  QJsonObject config = testsupport::MinimalConfig();
  QJsonObject engine = config["engine"].toObject();
  QJsonArray routines = engine["routines"].toArray();
  QJsonObject demo = routines[0].toObject();
  // What remains is T1, which passes and counts 2 tests. A run of ZZUTDEMO on this config
  // therefore exits 0 and reports 1 tag and 2 tests, which makes it the base for tests that need a
  // passing run.
  demo["tags"] = QJsonArray{demo["tags"].toArray()[0]};
  routines[0] = demo;
  engine["routines"] = routines;
  config["engine"] = engine;
  return config;
}

// The demo's config (its data file left out) with a test group of its own,
// record 3 named `group` with `groupRoutines` in order, and the scripted
// routines `more` added: ZZEMPTY, a routine without tags, always.
QJsonObject DemoWith(const QString& group, const QStringList& groupRoutines, const QJsonArray& more = {}) {
  QFile file(SourcePath("demo/demo.json"));
  // If the file can't be opened the test is marked failed here and the function goes on with an
  // empty config, since it must return one.
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
  QJsonObject config = QJsonDocument::fromJson(file.readAll()).object();
  QJsonObject ledgra = config["ledgra"].toObject();
  ledgra.remove("dataFile");
  // The first entry of the files is taken to be the one that holds the test groups. Reordering the
  // files in demo.json would put the new record into the wrong one.
  QJsonArray files = ledgra["files"].toArray();
  QJsonObject groups = files[0].toObject();
  QJsonArray records = groups["records"].toArray();
  QJsonArray routines;
  // Record numbers count from 1 in list order because the size is read before the append: ZZGONE1,
  // QDTEXT, ZZGONE2 become 1, 2 and 3. The names need not exist on the server, which is how tests
  // make a group with a missing routine.
  for (const QString& name : groupRoutines) routines.append(QJsonObject{{"ien", routines.size() + 1}, {".01", name}});
  // Record 3 is what tests select with `--group 3`, so the number has to stay free in demo.json.
  records.append(QJsonObject{{"ien", 3}, {".01", group}, {"1", routines}});
  groups["records"] = records;
  files[0] = groups;
  ledgra["files"] = files;
  config["ledgra"] = ledgra;
  QJsonObject engine = config["engine"].toObject();
  QJsonArray scripted = engine["routines"].toArray();
  scripted.append(QJsonObject{{"name", "ZZEMPTY"}, {"description", "Nothing yet"}, {"tags", QJsonArray{}}});
  // Added after the routines of demo.json and ZZEMPTY, so tests can bring routines of their own
  // without touching the shared file.
  for (const QJsonValue& routine : more) scripted.append(routine);
  engine["routines"] = scripted;
  config["engine"] = engine;
  return config;
}

// Two routines of three tags each; the tags named in `slow` take that long.
QJsonObject TwoRoutines(const QMap<QString, int>& slowMs = {}) {
  // The keys of the map are written as TAG^ROUTINE, for example `T2^ZZA`, and the values are
  // milliseconds.
  QJsonObject config = testsupport::MinimalConfig();
  QJsonObject engine = config["engine"].toObject();
  QJsonArray routines;
  for (const char* routine : {"ZZA", "ZZB"}) {
    QJsonArray tags;
    for (int i = 1; i <= 3; ++i) {
      const QString name = QStringLiteral("T%1").arg(i);
      // Tag number i counts i tests, so a routine has 1 + 2 + 3 = 6 and both together 12, the
      // total the closing-call test expects in its summary.
      QJsonObject tag{{"name", name}, {"description", QStringLiteral("tag %1").arg(i)}, {"tests", i}};
      // T2^ZZA is the one tag that fails. A run that leaves it out, or that takes ZZB alone, can
      // pass, and several tests depend on that.
      if (i == 2 && QLatin1String(routine) == QLatin1String("ZZA"))
        tag["rows"] = QJsonArray{QJsonObject{{"type", "Failure"}, {"message", "wrong"}, {"extra", "got 2"}}};
      // A tag that is not in the map gives 0, and then no delay is written into its config.
      const int delay = slowMs.value(name + u'^' + QLatin1String(routine));
      if (delay) tag["delayMs"] = delay;
      tags.append(tag);
    }
    routines.append(QJsonObject{{"name", routine}, {"description", QStringLiteral("Routine %1").arg(routine)}, {"tags", tags}});
  }
  engine["routines"] = routines;
  config["engine"] = engine;
  return config;
}

// The JUnit cases of a report as "TAG^ROUTINE outcome" (outcome: ok, failure,
// error, skipped), in order.
QStringList JUnitCases(const QString& xml) {
  // Goes through the XML as a stream and needs no valid document: reading stops at the first error
  // and the cases found so far are returned. Validity is checked apart from this, by the lint
  // helper.
  QStringList cases;
  QXmlStreamReader r(xml);
  while (!r.atEnd()) {
    r.readNext();
    if (!r.isStartElement()) continue;
    if (r.name() == QLatin1String("testcase")) {
      // Each case starts out as ok, since a JUnit case that passed has no element to say so. A
      // failure, error or skipped element inside it then changes the outcome.
      cases << r.attributes().value("name").toString() + u'^' + r.attributes().value("classname").toString() + " ok";
    } else if (!cases.isEmpty() && (r.name() == QLatin1String("failure") || r.name() == QLatin1String("error") ||
                                    r.name() == QLatin1String("skipped"))) {
      // Keeps the part before the first space and puts the element's name behind it: `T2^ZZA ok`
      // becomes `T2^ZZA failure`. This needs tag and routine names without spaces, which also
      // holds for the entry `(run)^(run)`.
      cases.last() = cases.last().section(u' ', 0, 0) + u' ' + r.name().toString();
    }
  }
  return cases;
}

// Gives each test a temporary directory of its own, removed with the fixture, so reports and
// traces of one test can't be read by another. Within a test the same names are often reused, and
// a later run then overwrites the file of the earlier one.
class CliRun : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  // Only builds the path. The file exists once the test or the program it runs has written it.
  QString File(const char* name) { return dir.filePath(QString::fromLatin1(name)); }
};

TEST_F(CliRun, DemoRunPrintsEveryTagReportsAndMakesTheWindowsCalls) {
  DevServer server;
  ASSERT_TRUE(server.Start(testsupport::MinimalConfig()));
  const CliResult r = RunCli(QStringList{"run"} + Connection(server) +
                             QStringList{"--routine", "ZZUTDEMO", "--junit", File("r.xml"), "--trace", File("t.log")});
  // Status 1 means that the run was carried out and something in it failed, here T2 and T3.
  // Troubles with the connection or the arguments have other statuses.
  EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
  const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
  // A fatal check, because the lines are read by index below and a shorter output would be read
  // past its end.
  ASSERT_EQ(lines.size(), 7) << r.out.toStdString();
  EXPECT_EQ(lines[0], "ZZUTDEMO - Demo tests");
  EXPECT_EQ(lines[1], "  ok    T1 - Passing test  (tests 2)");
  EXPECT_EQ(lines[2], "  FAIL  T2 - Failing test  (tests 1, failures 1)");
  EXPECT_EQ(lines[3], "        T2^ZZUTDEMO  Failure  Expected 1 got 2 - at line 3");  // values and place, without -v
  EXPECT_EQ(lines[4], "  ERROR T3 - Erroring test  (tests 1, errors 1)");
  // Tags and tests apart, as JUnit dashboards count them.
  EXPECT_TRUE(QRegularExpression("^3 tags, 4 tests, 1 failure, 1 error in \\d+\\.\\d{3} s "
                                 "\\(tags: 1 passed, 1 failed, 1 errored\\)$")
                  .match(lines[6]).hasMatch()) << lines[6].toStdString();

  EXPECT_EQ(testsupport::LintJUnit(File("r.xml")), "");
  const QString report = ReadFile(File("r.xml"));
  EXPECT_TRUE(report.contains("<testcase classname=\"ZZUTDEMO\" name=\"T2\"")) << report.toStdString();
  EXPECT_TRUE(report.contains("<failure message=\"Expected 1 got 2 - at line 3\""));

  // The calls of List then Run, in order, and no code in the trace.
  const QString trace = ReadFile(File("t.log"));
  // The whole list is compared, so an extra call, a missing one or a changed order fails. T2
  // failing and T3 erroring do not keep the later calls from being made.
  EXPECT_EQ(CallsAfterSignOn(trace), QStringList({"QNJ CREATE CONTEXT (scrambled \"QVQUILLET\")",
                                                  "utQUILLET-TEST LOAD \"ZZUTDEMO\"",
                                                  "utQUILLET-TEST NEXT \"T1^ZZUTDEMO\"",
                                                  "utQUILLET-TEST NEXT \"T2^ZZUTDEMO\"",
                                                  "utQUILLET-TEST NEXT \"T3^ZZUTDEMO\"",
                                                  "utQUILLET-TEST NEXT \"\""}));
  EXPECT_FALSE(trace.contains("DEMO1!", Qt::CaseInsensitive));
  // Shows that the trace did cover the call that carries the codes. Without this, the check above
  // would also pass on a trace that had left out the sign-on.
  EXPECT_TRUE(trace.contains("request \"QKL AV CODE\""));
}

TEST_F(CliRun, DemoConfigGroupsAndRoutines) {
  DevServer server;
  ASSERT_TRUE(server.StartDemo());
  // One row of the table below: the selection flags, the start of the summary and one failure row
  // that must come out unbroken.
  struct Case {
    QStringList args;
    const char* summary;
    const char* row;  // a failure row that must be printed whole
  };
  // In the last row QDMATH is named directly and is also in group 2, which has 8 tags. Counted
  // once, with the 3 tags of QDERROR, that makes 11; counted twice it would be 15. The 12 tests of
  // group 2 become 15 in the same way.
  const std::vector<Case> cases = {
      {{"--group", "1"}, "11 tags, 15 tests, 2 failures, 2 errors", "UNDEF^QDERROR  Error  UNDEF+3^QDERROR,"},
      {{"--group", "2"}, "8 tags, 12 tests, 2 failures, 0 errors",
       "CARET^QDTEXT  Failure  fields 1 to 2 of a^b^c - expected a^b, got a^b^c"},
      {{"--routine", "QDMATH"}, "4 tags, 7 tests, 1 failure, 0 errors",
       "DIVIDE^QDMATH  Failure  7\\2 rounds down - expected 3, got 3.5"},
      // Several routines and groups in one run, each routine once.
      {{"--routine", "QDMATH", "--group", "2", "--routine", "QDERROR"}, "11 tags, 15 tests, 2 failures, 2 errors",
       "DIVZERO^QDERROR  Error  HALF+1^QDERROR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    // Every case writes the same r.xml, so the report has to be linted inside the loop, before the
    // next case replaces it.
    const CliResult r =
        RunCli(QStringList{"run", "-v"} + Connection(server) + c.args + QStringList{"--junit", File("r.xml")});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QLatin1String(c.summary))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QLatin1String(c.row))) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(u'~')) << "a description the list line could not carry: " << r.out.toStdString();
    EXPECT_EQ(testsupport::LintJUnit(File("r.xml")), "");
  }
}

TEST_F(CliRun, TapStreamOnStandardOutput) {
  DevServer server;
  ASSERT_TRUE(server.Start(testsupport::MinimalConfig()));
  const CliResult r = RunCli(QStringList{"run"} + Connection(server) + QStringList{"--routine", "ZZUTDEMO", "--tap"});
  EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
  // The whole of standard output goes to the checker, so a stray line of text between the TAP
  // lines would count against the run.
  const QJsonObject tap = CheckTap(r.out);
  EXPECT_EQ(tap["plan"].toInt(), 3);
  const QJsonArray points = tap["points"].toArray();
  ASSERT_EQ(points.size(), 3);
  EXPECT_TRUE(points[0].toObject()["ok"].toBool());
  EXPECT_FALSE(points[1].toObject()["ok"].toBool());
  EXPECT_EQ(points[1].toObject()["description"].toString(), "T2^ZZUTDEMO - Failing test");
  // The failure's message travels in the YAML block under the test point, not in the description,
  // which carries the tag and its own description.
  EXPECT_EQ(points[1].toObject()["yaml"].toObject()["rows"].toArray()[0].toObject()["message"].toString(),
            "Expected 1 got 2 - at line 3");
  // TAP itself knows just ok and not ok. The severity in the YAML block is what lets a reader tell
  // an errored tag such as T3 from a failed one.
  EXPECT_EQ(points[2].toObject()["yaml"].toObject()["severity"].toString(), "error");
}

// Perl's prove (TAP::Harness 3) refuses a version 14 stream even when every
// test passed; version 13, the default, is for it. 14 stays on request.
TEST_F(CliRun, ProveReadsTheDefaultVersion13Stream) {
  if (QStandardPaths::findExecutable(QStringLiteral("prove")).isEmpty()) GTEST_SKIP() << "prove is not installed";
  // The config with the single passing tag is used because prove exits with a failure when any
  // test point fails, which would hide whether it understood the stream.
  const QJsonObject config = FirstDemoTagOnly();
  DevServer server;
  ASSERT_TRUE(server.Start(config));
  // Here `--tap-version` is given without `--tap` and still selects TAP output. Only the head of
  // this stream is looked at; prove is given the version 13 one.
  const CliResult v14 =
      RunCli(QStringList{"run"} + Connection(server) + QStringList{"--routine", "ZZUTDEMO", "--tap-version", "14"});
  EXPECT_TRUE(v14.out.startsWith("TAP version 14\n1..1\n")) << v14.out.toStdString();
  const CliResult r = RunCli(QStringList{"run"} + Connection(server) + QStringList{"--routine", "ZZUTDEMO", "--tap"});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_TRUE(r.out.startsWith("TAP version 13\n1..1\n")) << r.out.toStdString();
  // prove reads test programs from files, so the captured output is saved first and closed to make
  // sure that all of it is on disk.
  QFile tap(File("run.tap"));
  ASSERT_TRUE(tap.open(QIODevice::WriteOnly));
  tap.write(r.out.toUtf8());
  tap.close();
  QProcess prove;
  prove.setProcessChannelMode(QProcess::MergedChannels);
  // `-e cat` names cat as the interpreter, so prove runs `cat run.tap` and parses what it prints
  // instead of treating the file as a Perl script.
  prove.start(QStringLiteral("prove"), {"-e", "cat", tap.fileName()});
  ASSERT_TRUE(prove.waitForFinished(30000));
  const QString said = QString::fromUtf8(prove.readAll());
  EXPECT_EQ(prove.exitCode(), 0) << said.toStdString();
  EXPECT_TRUE(said.contains("Result: PASS")) << said.toStdString();
}

TEST_F(CliRun, ACallFailingMidRunEndsWithStatus3KeepingWhatCameBefore) {
  QJsonObject config = testsupport::MinimalConfig();
  // The first NEXT call, for T1, is answered. At the second, for T2, the server drops the
  // connection, so T3 is not reached. This gives one tag of each kind: finished, broken and not
  // run.
  config["faults"] = QJsonArray{QJsonObject{{"procedure", "utQUILLET-TEST NEXT"}, {"skip", 1}, {"drop", true}}};
  DevServer server;
  ASSERT_TRUE(server.Start(config));
  // The same broken run is made with text and with TAP on standard output. The JUnit report has to
  // say the same both times, so its checks come after the branch.
  for (bool tap : {false, true}) {
    SCOPED_TRACE(tap ? "tap" : "text");
    QStringList args = QStringList{"run"} + Connection(server) + QStringList{"--routine", "ZZUTDEMO", "--junit", File("r.xml")};
    if (tap) args << "--tap";
    const CliResult r = RunCli(args);
    EXPECT_EQ(r.exitCode, 3) << r.out.toStdString() << r.err.toStdString();
    EXPECT_FALSE(r.err.trimmed().isEmpty());
    if (tap) {
      const QJsonObject parsed = CheckTap(r.out);
      EXPECT_FALSE(parsed["bailout"].isNull());
      const QJsonArray points = parsed["points"].toArray();
      // T1 passed and T2, whose call broke, is not ok. T3 has no point of its own; it is the
      // bail-out that tells a reader the stream ended early.
      ASSERT_EQ(points.size(), 2);
      EXPECT_TRUE(points[0].toObject()["ok"].toBool());
      EXPECT_FALSE(points[1].toObject()["ok"].toBool());
    } else {
      EXPECT_TRUE(r.out.contains("  ok    T1 - Passing test")) << r.out.toStdString();
      EXPECT_TRUE(r.out.contains("  ERROR T2 - Failing test  (the call failed)")) << r.out.toStdString();
      EXPECT_FALSE(r.out.contains("T3 - Erroring test"));
      // T1 brought the 2 tests. T2 got no reply, so it adds nothing to the counts of tests and
      // errors and shows up just in the brackets, as an errored tag.
      EXPECT_TRUE(r.out.contains("1 tag, 2 tests, 0 failures, 0 errors in ")) << r.out.toStdString();
      EXPECT_TRUE(r.out.endsWith(" s (tags: 1 passed, 1 errored, 1 not run)  (stopped: a call failed)\n"))
          << r.out.toStdString();
    }
    EXPECT_EQ(testsupport::LintJUnit(File("r.xml")), "");
    const QString report = ReadFile(File("r.xml"));
    EXPECT_TRUE(report.contains("name=\"T1\" time=")) << report.toStdString();
    EXPECT_TRUE(report.contains("type=\"call failed\""));
    EXPECT_TRUE(report.contains("<skipped message=\"not run: the run ended early\"/>"));
  }
}

TEST_F(CliRun, ExitStatuses) {
  QJsonObject passing = FirstDemoTagOnly();
  QJsonObject closingError = passing;
  QJsonObject engine = closingError["engine"].toObject();
  // The closing call gets counts of its own from the engine. Here they report an error though the
  // single tag passes, which separates the outcome of the closing call from that of the tags.
  engine["closing"] = QJsonObject{{"errors", 1}};
  closingError["engine"] = engine;
  // A failure row under counts that say nothing failed.
  QJsonObject uncountedFailure = passing;
  // Read again from `uncountedFailure`, since the variable still holds the engine with the closing
  // error. Reusing that one would mix the two cases.
  engine = uncountedFailure["engine"].toObject();
  QJsonArray routines = engine["routines"].toArray();
  QJsonObject demoRoutine = routines[0].toObject();
  QJsonObject firstTag = demoRoutine["tags"].toArray()[0].toObject();
  // The reply has a failure row while its count of failures says 0. The run has to end with status
  // 1, so the row counts whatever the totals say.
  firstTag["rows"] = QJsonArray{QJsonObject{{"type", "Failure"}, {"message", "Expected 1 got 2"}}};
  firstTag["failures"] = 0;
  demoRoutine["tags"] = QJsonArray{firstTag};
  routines[0] = demoRoutine;
  engine["routines"] = routines;
  uncountedFailure["engine"] = engine;
  // Four servers side by side, one for each config, so the table can choose one per case. Each one
  // listens on a port of its own, which `Connection` reads.
  DevServer demo, clean, closing, uncounted;
  ASSERT_TRUE(demo.Start(testsupport::MinimalConfig()));
  ASSERT_TRUE(clean.Start(passing));
  ASSERT_TRUE(closing.Start(closingError));
  ASSERT_TRUE(uncounted.Start(uncountedFailure));
  // Cut short before its end tags: a report that cannot be read whole is refused.
  ASSERT_TRUE(testsupport::WriteTestFile(File("cut.xml"), "<testsuites><testsuite name=\"ZZUTDEMO\"><testcase "
                                                         "name=\"T2\" classname=\"ZZUTDEMO\"><failure/>"));
  struct Case {
    const char* what;
    QStringList args;
    bool codes;
    int status;
    const char* onStderr;
    // The default lets most rows leave the field out. The rows that set it use /dev/full, a Linux
    // device on which writes fail for lack of space.
    const char* stdoutFile = "";  // where standard output goes, when not to the test
  };
  // The statuses used here are 0 for a pass, 1 for a failure in the tests, 2 for arguments, codes
  // or files that can't be used and 4 for a run refused because there is nothing to run. In the
  // rows for unwritable output all tags pass, so the 2 can come from the output alone.
  const std::vector<Case> cases = {
      {"every tag passes", QStringList{"run"} + Connection(clean) + QStringList{"--routine", "ZZUTDEMO"}, true, 0, ""},
      {"a routine the server does not have", QStringList{"run"} + Connection(demo) + QStringList{"--routine", "ZZNOPE"},
       true, 4, "quillet-cli: nothing to run: routine ZZNOPE was not found"},
      {"one routine of two not found",
       QStringList{"run"} + Connection(clean) + QStringList{"--routine", "ZZUTDEMO", "--routine", "ZZNOPE"}, true, 4,
       "routine ZZNOPE was not found"},
      {"a group without routines", QStringList{"run"} + Connection(demo) + QStringList{"--group", "999"}, true, 4,
       "quillet-cli: nothing to run: group 999 has no routines"},
      {"patterns that choose nothing",
       QStringList{"run"} + Connection(demo) + QStringList{"--routine", "ZZUTDEMO", "--tag", "NOSUCH*"}, true, 4,
       "quillet-cli: --tag NOSUCH* matches no tag\nquillet-cli: nothing to run: the patterns choose no tag"},
      {"a plain tag name for a pattern",
       QStringList{"run"} + Connection(demo) + QStringList{"--routine", "ZZUTDEMO", "--tag", "T1"}, true, 4,
       "quillet-cli: --tag T1 matches no tag (patterns match TAG^ROUTINE, as in 'T1^*')\n"},
      {"everything excluded",
       QStringList{"run"} + Connection(demo) + QStringList{"--routine", "ZZUTDEMO", "--exclude", "*"}, true, 4,
       "the patterns choose no tag"},
      {"a failing tag left out", QStringList{"run"} + Connection(demo) + QStringList{"--routine", "ZZUTDEMO", "--tag", "T1^*"},
       true, 0, ""},
      {"a failure row under counts of no failure",
       QStringList{"run"} + Connection(uncounted) + QStringList{"--routine", "ZZUTDEMO"}, true, 1, ""},
      {"every tag passes and the closing call reports an error",
       QStringList{"run"} + Connection(closing) + QStringList{"--routine", "ZZUTDEMO"}, true, 1, ""},
      {"every tag passes but the report on standard output cannot be written",
       QStringList{"run"} + Connection(clean) + QStringList{"--routine", "ZZUTDEMO", "--junit", "-"}, true, 2,
       "cannot write the JUnit report to standard output", "/dev/full"},
      {"every tag passes but the TAP stream cannot be written",
       QStringList{"run"} + Connection(clean) + QStringList{"--routine", "ZZUTDEMO", "--tap"}, true, 2,
       "cannot write the TAP stream", "/dev/full"},
      {"every tag passes but the JSON events cannot be written",
       QStringList{"run"} + Connection(clean) + QStringList{"--routine", "ZZUTDEMO", "--json", "/dev/full"}, true, 2,
       "cannot write the JSON events"},
      {"a listing only", QStringList{"run", "--list"} + Connection(demo) + QStringList{"--routine", "ZZUTDEMO"}, true, 0, ""},
      {"an unreadable earlier report", QStringList{"run"} + Connection(demo) + QStringList{"--rerun-failed", "/nonexistent/r.xml"},
       true, 2, "cannot read the report /nonexistent/r.xml"},
      {"an earlier report cut short", QStringList{"run"} + Connection(demo) + QStringList{"--rerun-failed", File("cut.xml")},
       true, 2, "is not a JUnit report"},
      {"no codes and no terminal", QStringList{"run"} + Connection(demo) + QStringList{"--routine", "ZZUTDEMO"}, false,
       2, "QUILLET_ACCESS"},
      {"a usage error", QStringList{"run"} + Connection(demo), true, 2, "--routine"},
      {"an unwritable report", QStringList{"run"} + Connection(demo) + QStringList{"--routine", "ZZUTDEMO", "--junit", "/nonexistent/r.xml"},
       true, 2, "quillet-cli: cannot write /nonexistent/r.xml"},
      {"an unwritable event file", QStringList{"run"} + Connection(demo) + QStringList{"--routine", "ZZUTDEMO", "--json", "/nonexistent/e.json"},
       true, 2, "quillet-cli: cannot write /nonexistent/e.json"},
      {"an unwritable trace", QStringList{"run"} + Connection(demo) + QStringList{"--routine", "ZZUTDEMO", "--trace", "/nonexistent/t.log"},
       true, 2, "quillet-cli: cannot write the trace /nonexistent/t.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No input and no extra environment are given. For rows that redirect standard output, the
    // result holds just what was said on standard error.
    const CliResult r = RunCli(c.args, c.codes, {}, {}, QString::fromLatin1(c.stdoutFile));
    EXPECT_EQ(r.exitCode, c.status) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String(c.onStderr))) << r.err.toStdString();
    if (c.status == 3) {
      EXPECT_FALSE(r.err.trimmed().isEmpty());
    }
    // The broker's message lines are lines, not escapes.
    EXPECT_FALSE(r.err.contains("\\x0d") || r.err.contains("\\x0a")) << r.err.toStdString();
  }
}

// Each failure is one line: "quillet-cli: ", what happened, where, and what to
// check; the broker's codes follow with -v only.
TEST_F(CliRun, FailuresAreOneLineSayingWhereAndWhatToCheck) {
  // The two handshake configs lead to different messages. The reply `(connection lost)` is
  // reported as a busy server that turned each try away, while another unexpected reply, here the
  // word busy, is reported as a port that may not be an M broker listener.
  QJsonObject handshakeRefused = testsupport::MinimalConfig();
  handshakeRefused["listener"] = QJsonObject{{"handshakeReply", "(connection lost)"}};
  QJsonObject busy = testsupport::MinimalConfig();
  busy["listener"] = QJsonObject{{"handshakeReply", "busy"}};
  QJsonObject dropAtSignOn = testsupport::MinimalConfig();
  // Dropping at this call cuts the connection during the sign-on, and the config after it cuts it
  // at the second NEXT. The messages must tell the two apart: one says `while signing on`, the
  // other names the tag, T2^ZZUTDEMO.
  dropAtSignOn["faults"] = QJsonArray{QJsonObject{{"procedure", "QKL SIGNON SETUP"}, {"drop", true}}};
  QJsonObject dropMidRun = testsupport::MinimalConfig();
  dropMidRun["faults"] = QJsonArray{QJsonObject{{"procedure", "utQUILLET-TEST NEXT"}, {"skip", 1}, {"drop", true}}};
  DevServer demo, refused, notAccepted, lostAtSignOn, lostMidRun;
  ASSERT_TRUE(demo.Start(testsupport::MinimalConfig()));
  ASSERT_TRUE(refused.Start(handshakeRefused));
  ASSERT_TRUE(notAccepted.Start(busy));
  ASSERT_TRUE(lostAtSignOn.Start(dropAtSignOn));
  ASSERT_TRUE(lostMidRun.Start(dropMidRun));
  const QStringList routine{"--routine", "ZZUTDEMO"};
  struct Case {
    const char* what;
    const DevServer* server;  // its host and port go first; %1 in `line` is its port
    QStringList args;
    QMap<QString, QString> env;
    const char* line;  // all of standard error
    int status;
  };
  // Port 1 on loopback is taken to have no listener, so the connection is refused at once instead
  // of running into a time limit.
  const QStringList nobody{"--server", "127.0.0.1", "--port", "1"};
  // The pair of rows with and without -v has the same text up to the bracket with the broker's
  // codes. Changing a message means changing its row here word for word.
  const std::vector<Case> cases = {
      {"nobody listening", nullptr, nobody + routine, {},
       "quillet-cli: cannot connect to 127.0.0.1, port 1: nothing is listening there; check --server and --port", 3},
      {"nobody listening, with -v", nullptr, nobody + routine + QStringList{"-v"}, {},
       "quillet-cli: cannot connect to 127.0.0.1, port 1: nothing is listening there; check --server and --port "
       "(WSAECONNREFUSED, 10061, at connect)", 3},
      {"an unknown host", nullptr, QStringList{"--server", "nosuchhost.invalid", "--port", "1"} + routine, {},
       "quillet-cli: cannot connect to nosuchhost.invalid, port 1: the host name is not known; check --server", 3},
      {"the listener refuses the handshake", &refused, routine, {},
       "quillet-cli: the server is busy: 127.0.0.1, port %1, turned the connection away each time it was tried; "
       "try again later", 3},
      {"the listener answers the handshake wrongly", &notAccepted, routine, {},
       "quillet-cli: 127.0.0.1, port %1, did not take the connect message; check that --port is an M broker listener", 3},
      {"the connection dropped during the sign-on", &lostAtSignOn, routine, {},
       "quillet-cli: the connection to 127.0.0.1, port %1, was lost while signing on: the server closed the "
       "connection; check that --port is an M broker listener", 3},
      {"the server gone mid-run", &lostMidRun, routine, {},
       "quillet-cli: the connection to 127.0.0.1, port %1, was lost during T2^ZZUTDEMO: the server closed the "
       "connection", 3},
      {"wrong codes", &demo, routine, {{"QUILLET_VERIFY", "WRONG1!"}},
       "quillet-cli: the sign-on to 127.0.0.1, port %1, was refused: the access or verify code is not right; check "
       "QUILLET_ACCESS and QUILLET_VERIFY", 3},
      {"only the access code set", &demo, routine, {{"QUILLET_VERIFY", ""}},
       "quillet-cli: set QUILLET_VERIFY (or QUILLET_VERIFY_FILE): there is no terminal to ask on", 2},
      {"no codes at all", &demo, routine, {{"QUILLET_VERIFY", ""}, {"QUILLET_ACCESS", ""}},
       "quillet-cli: set QUILLET_ACCESS (or QUILLET_ACCESS_FILE) and QUILLET_VERIFY (or QUILLET_VERIFY_FILE): there "
       "is no terminal to ask on", 2},
      {"a group that is not a number", &demo, QStringList{"--group", "ABC"}, {},
       "quillet-cli: --group takes a group's record number (such as 12), not 'ABC'\nTry 'quillet-cli run --help'.", 2},
      {"-q and -v", &demo, routine + QStringList{"-q", "-v"}, {},
       "quillet-cli: -q and -v do not go together\nTry 'quillet-cli run --help'.", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QStringList args = QStringList{"run"} + (c.server ? Connection(*c.server) : QStringList()) + c.args;
    const CliResult r = RunCli(args, true, {}, c.env);
    EXPECT_EQ(r.exitCode, c.status) << r.err.toStdString();
    // Puts the server's port in the place of %1, since it is not known before the server has
    // started. Rows without a %1 are left as they are by Qt, which just logs a warning about the
    // unused argument.
    const QString line = QString::fromUtf8(c.line).arg(c.server ? c.server->Port() : 0);
    // Standard error is compared whole, with one line end added, so a second message or a stray
    // warning from the program fails the row too.
    EXPECT_EQ(r.err.toStdString(), (line + u'\n').toStdString());
    if (c.server == &lostMidRun) {
      // The reports carry the same line, a line.
      EXPECT_TRUE(r.out.contains("(stopped: a call failed)")) << r.out.toStdString();
    }
  }

  // The other programs' usage errors.
  struct Program {
    const char* what;
    const char* program;
    QStringList args;
    const char* line;  // the first line of standard error
    int status;
  };
  const std::vector<Program> programs = {
      {"a listener port out of range", "quillet-devserver",
       {"--config", SourcePath("demo/demo.json"), "--listen", "127.0.0.1:99999"},
       "quillet-devserver: --listen: the port 99999 is out of range (0 to 65535; 0 for a free one)", 2},
      {"the window without a display", "quillet", {},
       "quillet: there is no display (DISPLAY and WAYLAND_DISPLAY are not set); run it in a desktop session, or on a "
       "virtual one (xvfb-run quillet), or run the tests without a window with quillet-cli", 2},
  };
  for (const Program& c : programs) {
    SCOPED_TRACE(c.what);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes as well as the two display variables: it can choose a Qt platform that
    // needs no display, and the window program might then start instead of refusing.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QUILLET_BIN_DIR "/") + QString::fromLatin1(c.program), c.args);
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, c.status);
    // Just the first line is compared, so these programs may print more below it, unlike the runs
    // above, whose whole standard error is fixed.
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardError()).section(u'\n', 0, 0).toStdString(), c.line);
  }

  // Something that is not a broker listener: it takes the connection and closes it.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  // A plain socket is used because the test server speaks the broker's protocol, while this case
  // needs a listener that says nothing at all.
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in the address is still 0, so the kernel picks a free one at bind. It has to be read
  // back with getsockname before it can be passed to the program.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);
  // Connections are taken on a thread of their own because RunCli blocks this one. Each is closed
  // as soon as it is accepted, however often the client tries again.
  std::thread closer([listener] {
    // The loop ends when accept reports an error, which the shutdown of the listening socket
    // brings about.
    for (int c; (c = accept(listener, nullptr, nullptr)) >= 0;) close(c);
  });
  const CliResult r = RunCli({"run", "--server", "127.0.0.1", "--port", QString::number(port), "--routine", "ZZ"});
  // The order of these three steps matters. The shutdown wakes the thread from accept, without
  // which the join would wait for ever, and the descriptor is closed after the join so that its
  // number can't be reused while the thread still holds it.
  shutdown(listener, SHUT_RDWR);  // ends the accept
  closer.join();
  close(listener);
  EXPECT_EQ(r.exitCode, 3);
  // The same wording as for the server that drops the connection during the sign-on: the client
  // can't tell a foreign listener from a lost broker, so the message asks to check the port.
  EXPECT_EQ(r.err.toStdString(), QStringLiteral("quillet-cli: the connection to 127.0.0.1, port %1, was lost while "
                                                "signing on: the server closed the connection; check that --port is an "
                                                "M broker listener\n").arg(port).toStdString());
}

TEST_F(CliRun, ConnectionStyleFlagsReachTheTransport) {
  QJsonObject config = testsupport::MinimalConfig();
  // The listener takes just the older callback style of connection, so each flag's effect shows in
  // whether the run gets through.
  config["listener"] = QJsonObject{{"callbackOnly", true}};
  DevServer callbackOnly;
  ASSERT_TRUE(callbackOnly.Start(config));
  struct Case {
    const char* what;
    QStringList flags;
    int status;
    const char* onStderr;
  };
  // With no flag the client falls back to the callback style by itself. `--old-connection-only`
  // uses that style, and `--not-backwards-compatible` forbids the fall-back, so the connection
  // fails with status 3.
  const std::vector<Case> cases = {
      {"falls back to the callback style", {}, 1, ""},
      {"callback style only", {"--old-connection-only"}, 1, ""},
      {"no fall-back allowed", {"--not-backwards-compatible"}, 3, "Broker requires a UCX or single connection protocol"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CliResult r = RunCli(QStringList{"run"} + Connection(callbackOnly) + QStringList{"--routine", "ZZUTDEMO"} + c.flags);
    EXPECT_EQ(r.exitCode, c.status) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String(c.onStderr))) << r.err.toStdString();
    // Here status 1 is the sign of success: it comes from the failing tags of the demo routine, so
    // the connection was made and all three tags were called.
    if (c.status == 1) {
      EXPECT_TRUE(r.out.contains("3 tags, 4 tests")) << r.out.toStdString();
    }
  }
}

TEST_F(CliRun, WrongCodesFailTheSignOnWithItsReason) {
  QJsonObject config = testsupport::MinimalConfig();
  QJsonArray users = config["users"].toArray();
  // A second user whose codes are right but whose verify code has expired. The sign-on is refused
  // for both users, so the test can check that the reason and the advice differ.
  users.append(testsupport::ConfigUser("7", "OLD,USER", "OLDCODE", "OLDVERIFY1!",
                                       QJsonObject{{"options", QJsonArray{"QVQUILLET"}}, {"verifyExpired", true}}));
  config["users"] = users;
  DevServer server;
  ASSERT_TRUE(server.Start(config));
  struct Case {
    const char* access;
    const char* verify;
    const char* reason;
    const char* hint;
  };
  const std::vector<Case> cases = {
      {"DEMO", "WRONG1!", "was refused: the access or verify code is not right", "check QUILLET_ACCESS"},
      {"OLDCODE", "OLDVERIFY1!", "was refused: the verify code has expired",
       "change it by signing on once in the Quillet window"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUILLET_ACCESS", c.access);
    env.insert("QUILLET_VERIFY", c.verify);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QUILLET_BIN_DIR "/quillet-cli"),
            QStringList{"run"} + Connection(server) + QStringList{"--routine", "ZZUTDEMO"});
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 3);
    EXPECT_TRUE(err.contains(c.reason)) << err.toStdString();
    EXPECT_TRUE(err.contains(c.hint)) << err.toStdString();
    // The verify code must not be repeated in the message. The search ignores case so that a code
    // changed to upper or lower case before sending is found too.
    EXPECT_FALSE(err.contains(c.verify, Qt::CaseInsensitive));
  }
}

TEST_F(CliRun, CodesDoNotStayInTheProcessEnvironment) {
  QJsonObject config = testsupport::MinimalConfig();
  // The second NEXT call, the one for T2, is held back for 2 seconds, and just once. This keeps
  // the process alive and signed on long enough to look at its environment.
  config["faults"] = QJsonArray{QJsonObject{{"procedure", "utQUILLET-TEST NEXT"}, {"skip", 1}, {"times", 1}, {"delayMs", 2000}}};
  DevServer server;
  ASSERT_TRUE(server.Start(config));
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QUILLET_ACCESS", "DEMO");
  env.insert("QUILLET_VERIFY", "DEMO1!");
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(QUILLET_BIN_DIR "/quillet-cli"), QStringList{"run"} + Connection(server) + QStringList{"--routine", "ZZUTDEMO"});
  p.closeWriteChannel();
  // Output is gathered until T1's line appears, which shows that the sign-on is done and the codes
  // have been used. Each wait ends after 20 seconds at most, and the check below then fails with
  // what was read.
  QByteArray out;
  while (!out.contains("T1 - Passing test") && p.waitForReadyRead(20000)) out += p.readAllStandardOutput();
  ASSERT_TRUE(out.contains("T1 - Passing test")) << out.toStdString();  // signed on, waiting for T2
  // On Linux this file shows the memory that held the environment at the start of the program.
  // Removing a variable through the library does not clear those bytes, so the checks below pass
  // only if the program has overwritten them.
  QFile environ(QStringLiteral("/proc/%1/environ").arg(p.processId()));
  ASSERT_TRUE(environ.open(QIODevice::ReadOnly));
  const QByteArray block = environ.readAll();
  EXPECT_FALSE(block.contains("DEMO1!"));
  // Searched with the variable's name, because the access code alone is a short common word that
  // other variables or paths might hold.
  EXPECT_FALSE(block.contains("QUILLET_ACCESS=DEMO"));
  ASSERT_TRUE(p.waitForFinished(60000));
  // The run goes on normally after the codes are gone and ends with the demo routine's usual
  // status 1.
  EXPECT_EQ(p.exitCode(), 1);
}

TEST_F(CliRun, WideDelimiterKeepsCaretsInMessages) {
  QJsonObject config = testsupport::MinimalConfig();
  QJsonObject engine = config["engine"].toObject();
  // With the usual single caret the message `got a^b` would be split in two at its caret. The
  // longer delimiter is what keeps it whole in the row checked below.
  engine["delimiter"] = "~~^~~";
  engine["routines"] = QJsonArray{QJsonObject{
      {"name", "ZZW"},
      {"description", "Wide"},
      {"tags", QJsonArray{QJsonObject{{"name", "T1"}, {"description", "caret"}, {"tests", 1},
                                      {"rows", QJsonArray{QJsonObject{{"type", "Failure"}, {"message", "got a^b"}}}}}}}}};
  config["engine"] = engine;
  DevServer server;
  ASSERT_TRUE(server.Start(config));
  const CliResult r = RunCli(QStringList{"run"} + Connection(server) + QStringList{"--routine", "ZZW", "--trace", File("t.log")});
  EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
  EXPECT_TRUE(r.out.contains("        T1^ZZW  Failure  got a^b\n")) << r.out.toStdString();
  // The trace shows the delimiter going out as the second parameter of a call, so it is the client
  // that names it to the server.
  EXPECT_TRUE(ReadFile(File("t.log")).contains("param 1 literal \"~~^~~\""));
}

TEST_F(CliRun, DivisionForAUserWithSeveral) {
  QJsonObject config = testsupport::MinimalConfig();
  QJsonArray users = config["users"].toArray();
  QJsonObject user = users[0].toObject();
  // The user gets two divisions, with the first one marked as default. A user with a choice makes
  // the client send a division during the sign-on, and that call is what the trace is searched
  // for.
  user["divisions"] = QJsonArray{QJsonObject{{"ien", "1"}, {"name", "MAIN"}, {"id", "500"}, {"default", true}},
                                 QJsonObject{{"ien", "2"}, {"name", "NORTH"}, {"id", "600"}}};
  users[0] = user;
  config["users"] = users;
  DevServer server;
  ASSERT_TRUE(server.Start(config));
  const QStringList run = QStringList{"run"} + Connection(server) + QStringList{"--routine", "ZZUTDEMO"};

  // Without a terminal the server's default; --division or QUILLET_DIVISION
  // pick one; one the user does not have is a usage error naming those there are.
  struct Case {
    const char* what;
    QStringList args;
    QMap<QString, QString> env;
    int status;
    const char* divisionSet;  // the division sent, or the line on standard error
  };
  // The rows fix the order in which a division is found: the flag, then the variable, then the
  // server's default. A name is accepted as well as a number and without regard to case, as
  // `north` gives 600. A refusal names the flag or the variable the value came from.
  const std::vector<Case> cases = {
      {"none named", {}, {}, 1, "500"},
      {"--division", {"--division", "600"}, {}, 1, "600"},
      {"--division by name", {"--division", "north"}, {}, 1, "600"},
      {"QUILLET_DIVISION", {}, {{"QUILLET_DIVISION", "600"}}, 1, "600"},
      {"--division before QUILLET_DIVISION", {"--division", "500"}, {{"QUILLET_DIVISION", "600"}}, 1, "500"},
      {"one the user does not have", {"--division", "999"}, {}, 2,
       "quillet-cli: --division 999 is not one of this user's divisions: 500 MAIN (default), 600 NORTH (on 127.0.0.1, "
       "port %1)\n"},
      {"QUILLET_DIVISION the user does not have", {}, {{"QUILLET_DIVISION", "7"}}, 2,
       "quillet-cli: QUILLET_DIVISION 7 is not one of this user's divisions: 500 MAIN (default), 600 NORTH (on "
       "127.0.0.1, port %1)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CliResult r = RunCli(run + c.args + QStringList{"--trace", File("t.log")}, true, {}, c.env);
    EXPECT_EQ(r.exitCode, c.status) << r.err.toStdString();
    if (c.status == 1) {
      EXPECT_TRUE(r.out.contains("3 tags"));
      const QString trace = ReadFile(File("t.log"));
      // Finds the call that sets the division and then looks for the quoted number in the 200
      // characters from there. The limit keeps a number elsewhere in the trace from counting.
      const qsizetype set = trace.indexOf("request \"QKL DIVISION SET\"");
      ASSERT_GE(set, 0) << trace.toStdString();
      EXPECT_TRUE(trace.mid(set, 200).contains(QStringLiteral("\"%1\"").arg(c.divisionSet))) << trace.mid(set, 200).toStdString();
    } else {
      EXPECT_EQ(r.err.toStdString(), QString::fromUtf8(c.divisionSet).arg(server.Port()).toStdString());
    }
  }

  // A user with several divisions and no default: name one.
  user["divisions"] = QJsonArray{QJsonObject{{"ien", "1"}, {"name", "MAIN"}, {"id", "500"}},
                                 QJsonObject{{"ien", "2"}, {"name", "NORTH"}, {"id", "600"}}};
  users[0] = user;
  config["users"] = users;
  // The changed config needs a server of its own, because the first one was started with the
  // default in place.
  DevServer noDefault;
  ASSERT_TRUE(noDefault.Start(config));
  const CliResult none = RunCli(QStringList{"run"} + Connection(noDefault) + QStringList{"--routine", "ZZUTDEMO"});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_EQ(none.err.toStdString(), QStringLiteral("quillet-cli: this user has several divisions and none is the "
                                                   "default; name one with --division: 500 MAIN, 600 NORTH (on "
                                                   "127.0.0.1, port %1)\n").arg(noDefault.Port()).toStdString());
}

TEST_F(CliRun, RoutinesWithoutTagsAreShownInTheirPlace) {
  DevServer server;
  // The group has two unknown routines with a known one between them, so the test can see that the
  // order of the group is kept and that one missing routine is enough to refuse the whole group.
  ASSERT_TRUE(server.Start(DemoWith("QA MISSING ROUTINES", {"ZZGONE1", "QDTEXT", "ZZGONE2"})));

  // A group naming routines the server does not have is refused like
  // --routine with a typo, the routines still shown in their place.
  const CliResult group = RunCli(QStringList{"run"} + Connection(server) + QStringList{"--group", "3"});
  EXPECT_EQ(group.exitCode, 4) << group.err.toStdString();
  EXPECT_TRUE(group.err.contains("quillet-cli: nothing to run: routines ZZGONE1, ZZGONE2 of group 3 were not found"))
      << group.err.toStdString();
  const QStringList lines = group.out.split(u'\n', Qt::SkipEmptyParts);
  ASSERT_GE(lines.size(), 4) << group.out.toStdString();
  EXPECT_EQ(lines.first(), "ZZGONE1 - ROUTINE NAME NOT FOUND");
  EXPECT_EQ(lines[1], "QDTEXT - Demo: string functions");
  // The last line is the summary, so the one before it must be the heading of the second missing
  // routine. Counting from the end avoids depending on how many lines QDTEXT takes up.
  EXPECT_EQ(lines[lines.size() - 2], "ZZGONE2 - ROUTINE NAME NOT FOUND");
  // QDTEXT exists and has tags, yet none is counted: the run is refused before any tag is called.
  EXPECT_TRUE(lines.last().startsWith("0 tags, 0 tests")) << lines.last().toStdString();

  // With TAP on standard output they are named on standard error, and the
  // stream bails out.
  const CliResult tap = RunCli(QStringList{"run"} + Connection(server) + QStringList{"--group", "3", "--tap"});
  EXPECT_EQ(tap.exitCode, 4);
  EXPECT_EQ(CheckTap(tap.out)["bailout"].toString(),
            "nothing to run: routines ZZGONE1, ZZGONE2 of group 3 were not found");
  // Compared whole: with TAP on standard output the routines' headings have no place there, so
  // this one line has to name both missing routines.
  EXPECT_EQ(tap.err, "quillet-cli: nothing to run: routines ZZGONE1, ZZGONE2 of group 3 were not found\n");

  const CliResult alone = RunCli(QStringList{"run"} + Connection(server) + QStringList{"--routine", "ZZGONE1"});
  EXPECT_EQ(alone.exitCode, 4);
  EXPECT_EQ(alone.out, "ZZGONE1 - ROUTINE NAME NOT FOUND\n0 tags, 0 tests, 0 failures, 0 errors in 0.000 s\n");
  EXPECT_TRUE(alone.err.contains("quillet-cli: nothing to run: routine ZZGONE1 was not found")) << alone.err.toStdString();

  // A routine the server has, without a tag, is not said to be missing.
  const CliResult empty = RunCli(QStringList{"run"} + Connection(server) + QStringList{"--routine", "ZZEMPTY"});
  EXPECT_EQ(empty.exitCode, 4);
  EXPECT_EQ(empty.out.section(u'\n', 0, 0), "ZZEMPTY - Nothing yet") << empty.out.toStdString();
  EXPECT_TRUE(empty.err.contains("quillet-cli: nothing to run: routine ZZEMPTY has no tags")) << empty.err.toStdString();
}

TEST_F(CliRun, WhereToConnectAndTheCodesComeFromTheEnvironmentSettingsAndFiles) {
  DevServer server;
  ASSERT_TRUE(server.Start(FirstDemoTagOnly()));
  const QString port = QString::number(server.Port());
  // Makes the directories the file needs and returns true just when all bytes were taken, so that
  // a failed setup shows up in the ASSERT around it and not as a puzzling run later.
  auto write = [](const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
  };
  // The port is known only now that the server is up, so both settings files are written by the
  // test. The user's file names the server in its [cli] section, and the machine's file holds it
  // as an entry `host,port` in the list of servers.
  ASSERT_TRUE(write(File("user/settings.ini"), "[cli]\nserver=127.0.0.1\nport=" + port.toLatin1() + "\n"));
  ASSERT_TRUE(write(File("machine/settings.ini"),
                    "[Software\\Tamsel\\Broker\\Servers]\n127.0.0.1," + port.toLatin1() + "=\n"));
  ASSERT_TRUE(write(File("access"), "DEMO\n"));
  // One code file ends in a line feed and this one in a carriage return and line feed. The sign-on
  // works with both, so neither line end is taken as part of the code.
  ASSERT_TRUE(write(File("verify"), "DEMO1!\r\n"));
  // Cases point the settings directories they don't test to this empty one. Real settings of the
  // user or the machine could otherwise supply a server and make a case pass for the wrong reason.
  const QString empty = File("empty");
  QDir().mkpath(empty);
  struct Case {
    const char* what;
    QMap<QString, QString> env;
    bool codes;
    int status;
    const char* onStderr;
  };
  // The rows with code files run without the codes in the environment, so a sign-on there proves
  // that the files were read.
  const std::vector<Case> cases = {
      {"from the environment",
       {{"QUILLET_SERVER", "127.0.0.1"}, {"QUILLET_PORT", port}, {"QUILLET_USER_CONFIG_DIR", empty},
        {"QUILLET_MACHINE_CONFIG_DIR", empty}}, true, 0, ""},
      {"from the [cli] section", {{"QUILLET_USER_CONFIG_DIR", File("user")}, {"QUILLET_MACHINE_CONFIG_DIR", empty}},
       true, 0, ""},
      {"from the server list", {{"QUILLET_USER_CONFIG_DIR", empty}, {"QUILLET_MACHINE_CONFIG_DIR", File("machine")}},
       true, 0, ""},
      {"a port that is no port", {{"QUILLET_SERVER", "127.0.0.1"}, {"QUILLET_PORT", "http"}}, true, 2,
       "quillet-cli: the port 'http' from QUILLET_SERVER / QUILLET_PORT is not a number from 1 to 65535"},
      {"codes from files",
       {{"QUILLET_SERVER", "127.0.0.1"}, {"QUILLET_PORT", port}, {"QUILLET_ACCESS_FILE", File("access")},
        {"QUILLET_VERIFY_FILE", File("verify")}}, false, 0, ""},
      {"a code file missing",
       {{"QUILLET_SERVER", "127.0.0.1"}, {"QUILLET_PORT", port}, {"QUILLET_ACCESS_FILE", File("access")},
        {"QUILLET_VERIFY_FILE", File("nothing-here")}}, false, 2, "cannot read QUILLET_VERIFY_FILE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No `Connection` flags here: where to connect must come from the source under test.
    const CliResult r = RunCli({"run", "--routine", "ZZUTDEMO"}, c.codes, {}, c.env);
    EXPECT_EQ(r.exitCode, c.status) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String(c.onStderr))) << r.err.toStdString();
    if (c.status == 0) {
      EXPECT_TRUE(r.out.contains("1 tag, 2 tests")) << r.out.toStdString();
    }
  }
}

TEST_F(CliRun, TagPatternsMakeOnlyTheChosenCalls) {
  DevServer server;
  ASSERT_TRUE(server.Start(TwoRoutines()));
  struct Case {
    QStringList choice;
    QStringList nextCalls;  // after the listing calls, the closing call last
  };
  // Several --tag patterns add to each other and --exclude takes away from the choice. With
  // `*^ZZB` chosen and `T2^*` excluded, T1 and T3 of ZZB remain. The third row shows a character
  // set and that tags keep the routine's order.
  const std::vector<Case> cases = {
      {{"--tag", "T1^*"}, {"T1^ZZA", "T1^ZZB", ""}},
      {{"--tag", "*^ZZB", "--exclude", "T2^*"}, {"T1^ZZB", "T3^ZZB", ""}},
      {{"--tag", "T[13]^ZZA", "--tag", "T3^ZZB"}, {"T1^ZZA", "T3^ZZA", "T3^ZZB", ""}},
      {{"--exclude", "*^ZZA", "--exclude", "T?^ZZB"}, {}},  // nothing: no NEXT call at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice.join(' ').toStdString());
    const CliResult r = RunCli(QStringList{"run"} + Connection(server) +
                               QStringList{"--routine", "ZZA", "--routine", "ZZB", "--trace", File("t.log")} + c.choice);
    // None of the choices includes T2^ZZA, the one failing tag, so a run that has something to
    // call passes. The row that chooses nothing is refused with 4.
    EXPECT_EQ(r.exitCode, c.nextCalls.isEmpty() ? 4 : 0) << r.out.toStdString() << r.err.toStdString();
    QStringList next;
    // Takes the text between the first pair of quotes: `utQUILLET-TEST NEXT "T1^ZZA"` gives
    // `T1^ZZA`. The closing call is in the list too, so the expected lists end with its entry.
    for (const QString& call : CallsAfterSignOn(ReadFile(File("t.log"))))
      if (call.startsWith("utQUILLET-TEST NEXT")) next << call.section(u'"', 1, 1);
    EXPECT_EQ(next, c.nextCalls);
  }
  // --list makes no NEXT call and prints what a run would call.
  const CliResult list = RunCli(QStringList{"run", "--list"} + Connection(server) +
                                QStringList{"--routine", "ZZA", "--tag", "T2*", "--trace", File("t.log")});
  EXPECT_EQ(list.exitCode, 0) << list.err.toStdString();
  EXPECT_EQ(list.out, "ZZA - Routine ZZA\n  T2^ZZA - tag 2\n");
  EXPECT_FALSE(ReadFile(File("t.log")).contains("utQUILLET-TEST NEXT"));
}

// A report the disk cannot take: exit 2, the reason said, the last report kept.
TEST_F(CliRun, AReportOnAFullDiskExitsTwoAndKeepsTheOldOne) {
  testsupport::SmallDisk disk(64);
  if (!disk.available()) GTEST_SKIP() << disk.why().toStdString();
  DevServer clean;
  ASSERT_TRUE(clean.Start(FirstDemoTagOnly()));
  const QString report = disk.path() + "/r.xml";
  const QStringList run = QStringList{"run"} + Connection(clean) + QStringList{"--routine", "ZZUTDEMO", "--junit", report};
  // This first run writes the report that has to survive. It must pass, since otherwise there
  // would be nothing to compare with later.
  ASSERT_EQ(RunCli(run).exitCode, 0);
  const QString before = ReadFile(report);
  ASSERT_TRUE(disk.Fill());
  const CliResult full = RunCli(run);
  EXPECT_EQ(full.exitCode, 2);
  EXPECT_TRUE(full.err.contains("cannot write " + report + ": No space left on device")) << full.err.toStdString();
  // The old report is unchanged to the last character, so the new one must not be written over it
  // before it is known to fit.
  EXPECT_EQ(ReadFile(report), before);
}

// The events and the trace are flushed to the disk as the run ends: a disk
// that took the writes but cannot keep them makes the run exit 2, with the
// file and the reason said, as for a report that cannot be written; so does
// a job's trace.
TEST_F(CliRun, EventsAndTraceTheDiskCannotKeepExitTwo) {
  testsupport::UnflushableDisk disk;
  if (!disk.available()) GTEST_SKIP() << disk.why().toStdString();
  DevServer clean;
  ASSERT_TRUE(clean.Start(FirstDemoTagOnly()));
  // Both files lie on the disk that fails when flushed, so the single write calls may succeed and
  // the trouble shows only at the end of the run.
  const QString events = disk.path() + "/e.jsonl", trace = disk.path() + "/t.log";
  struct Case {
    // With --jobs each job has a trace of its own, named after the given path with `.job1` and so
    // on added. The message has to name that file and not the path from the command line.
    const char* what;
    QStringList args;
    QString unwritten;  // the file said on standard error
  } cases[] = {
      {"the JSON events", {"--json", events}, events},
      {"the trace", {"--trace", trace}, trace},
      {"a job's trace", {"--jobs", "2", "--trace", trace}, trace + ".job1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CliResult r = RunCli(QStringList{"run"} + Connection(clean) + QStringList{"--routine", "ZZUTDEMO"} + c.args);
    EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("quillet-cli: cannot write " + c.unwritten + ": No space left on device"))
        << r.err.toStdString();
  }
  // The same run, with its events and trace where the disk keeps them, passes.
  const CliResult kept = RunCli(QStringList{"run"} + Connection(clean) +
                                QStringList{"--routine", "ZZUTDEMO", "--json", File("e.jsonl"), "--trace", File("t.log")});
  // The counterpart on a normal disk: same server, same kinds of output, status 0. It shows that
  // the 2 above comes from the disk and not from the flags.
  EXPECT_EQ(kept.exitCode, 0) << kept.err.toStdString();
  EXPECT_TRUE(ReadFile(File("e.jsonl")).contains("\"run-end\""));
}

TEST_F(CliRun, RerunFailedRunsWhatFailedInAnEarlierReport) {
  DevServer server;
  ASSERT_TRUE(server.Start(testsupport::MinimalConfig()));
  // T1 passes, T2 fails and T3 errors, so this report has one case of each kind for the reruns
  // below to choose from.
  const CliResult first = RunCli(QStringList{"run"} + Connection(server) + QStringList{"--routine", "ZZUTDEMO", "--junit", File("first.xml")});
  ASSERT_EQ(first.exitCode, 1);
  // The routine comes from the report; T1 passed and is left out.
  const CliResult again = RunCli(QStringList{"run"} + Connection(server) +
                                 QStringList{"--rerun-failed", File("first.xml"), "--junit", File("again.xml")});
  EXPECT_EQ(again.exitCode, 1) << again.err.toStdString();
  EXPECT_EQ(JUnitCases(ReadFile(File("again.xml"))), QStringList({"T2^ZZUTDEMO failure", "T3^ZZUTDEMO error"}));
  // With a pattern too, both must choose a tag.
  const CliResult narrowed = RunCli(QStringList{"run"} + Connection(server) +
                                    QStringList{"--rerun-failed", File("first.xml"), "--tag", "T3*", "--junit", File("n.xml")});
  // The report offers T2 and T3, and the pattern T3* offers T3. Only the tag that both agree on is
  // run.
  EXPECT_EQ(JUnitCases(ReadFile(File("n.xml"))), QStringList({"T3^ZZUTDEMO error"}));
  // A report with nothing failed: nothing to rerun, and the step passes
  // without connecting (nobody listens on port 1).
  DevServer clean;
  ASSERT_TRUE(clean.Start(FirstDemoTagOnly()));
  ASSERT_EQ(RunCli(QStringList{"run"} + Connection(clean) + QStringList{"--routine", "ZZUTDEMO", "--junit", File("ok.xml")}).exitCode, 0);
  // The report is read before a connection is tried: with nobody on port 1 an attempt to connect
  // would end in status 3, not 0.
  const CliResult none =
      RunCli({"run", "--server", "127.0.0.1", "--port", "1", "--rerun-failed", File("ok.xml"), "--junit", File("r.xml")});
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(none.err.toStdString(), "quillet-cli: nothing failed in " + File("ok.xml").toStdString() + "; nothing to rerun\n");
  // No run took place, so no new report is written either, and a later step must not count on
  // finding one.
  EXPECT_FALSE(QFileInfo::exists(File("r.xml")));
}

// A CI time-out: the call in progress ends, the closing call is made, the
// reports are whole with the tags not run skipped, the status is 128 + 15.
TEST_F(CliRun, SigtermMidRunKeepsAValidReport) {
  DevServer server;
  // T2 of both routines is slow, so the signal arrives while a call is in progress and T3 of each
  // is still to come.
  ASSERT_TRUE(server.Start(TwoRoutines({{"T2^ZZA", 1500}, {"T2^ZZB", 1500}})));
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(std::string("jobs ") + jobs);
    QProcess p;
    p.setProcessEnvironment(testsupport::DemoCodesEnvironment());
    p.start(QStringLiteral(QUILLET_BIN_DIR "/quillet-cli"),
            QStringList{"run", "--jobs", jobs} + Connection(server) +
                QStringList{"--routine", "ZZA", "--routine", "ZZB", "--junit", File("r.xml"), "--json", File("e.jsonl"),
                            "--trace", File("t.log")});
    p.closeWriteChannel();
    const bool one = QLatin1String(jobs) == QLatin1String("1");
    QByteArray out;
    // With one job the order of calls is fixed, so the test can wait for the event that announces
    // T2, for up to 400 times 25 ms or 10 seconds. This happens in the first pass, when no e.jsonl
    // of an earlier pass can exist.
    if (one) {
      // The event before T2^ZZA's call: the call is made now whatever comes.
      for (int i = 0; i < 400 && !ReadFile(File("e.jsonl")).contains("\"tag\":\"T2\""); ++i) QThread::msleep(25);
      ASSERT_TRUE(ReadFile(File("e.jsonl")).contains("\"tag\":\"T2\""));
    } else {
      // T2 of both routines is on its way, or about to be.
      while (!out.contains("T1 - tag 1") && p.waitForReadyRead(20000)) out += p.readAllStandardOutput();
      ASSERT_TRUE(out.contains("T1 - tag 1")) << out.toStdString();
    }
    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(30000));
    out += p.readAllStandardOutput();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    // The program ends by itself with 128 + 15 = 143, which is why the check above expects a
    // normal exit. Letting the signal kill it would leave the reports unwritten.
    EXPECT_EQ(p.exitCode(), 143) << out.toStdString() << p.readAllStandardError().toStdString();
    EXPECT_TRUE(out.contains("(stopped by SIGTERM)")) << out.toStdString();
    // Acknowledged once, by the runner alone (its jobs say nothing of it).
    const QByteArray err = p.readAllStandardError();
    EXPECT_EQ(err.count("stopping after the tag in progress; press Ctrl-C again to end now\n"), 1) << err.toStdString();
    EXPECT_EQ(testsupport::LintJUnit(File("r.xml")), "");
    const QStringList cases = JUnitCases(ReadFile(File("r.xml")));
    // Two routines of three tags give six cases, and one more stands for the run itself. Its error
    // is what makes a report fail in which no called tag may have failed.
    ASSERT_EQ(cases.size(), 7) << cases.join(", ").toStdString();
    EXPECT_EQ(cases[0], "T1^ZZA ok");
    EXPECT_EQ(cases[6], "(run)^(run) error");  // the stop itself
    // With two jobs it depends on timing whether T2^ZZA had begun when the signal came, so its
    // outcome is checked for one job alone. Cases 3 and 4, of routine ZZB, are left unchecked as
    // well.
    if (one) {
      EXPECT_EQ(cases[1], "T2^ZZA failure");  // the call in progress was let finish
    }
    EXPECT_EQ(cases[2], "T3^ZZA skipped");
    EXPECT_EQ(cases[5], "T3^ZZB skipped");
    EXPECT_TRUE(ReadFile(File("r.xml")).contains("not run: the run was stopped by SIGTERM"));
    const QString events = ReadFile(File("e.jsonl"));
    // The last line of the event file is the end of the run, and it names the signal.
    EXPECT_TRUE(events.trimmed().section(u'\n', -1).contains("\"stoppedBy\":\"SIGTERM\"")) << events.toStdString();
    // With two jobs the calls are spread over one trace for each job, so the order can be checked
    // in a single file just for one.
    if (QLatin1String(jobs) == QLatin1String("1")) {
      const QStringList calls = CallsAfterSignOn(ReadFile(File("t.log")));
      EXPECT_FALSE(calls.contains("utQUILLET-TEST NEXT \"T3^ZZA\""));
      EXPECT_EQ(calls.last(), "utQUILLET-TEST NEXT \"\"");  // the closing call
    }
  }
}

TEST_F(CliRun, QuietVerboseAndColour) {
  DevServer server;
  ASSERT_TRUE(server.Start(testsupport::MinimalConfig()));
  const QStringList run = QStringList{"run"} + Connection(server) + QStringList{"--routine", "ZZUTDEMO"};
  const CliResult quiet = RunCli(run + QStringList{"-q"});
  EXPECT_EQ(quiet.exitCode, 1);
  const QStringList q = quiet.out.split(u'\n', Qt::SkipEmptyParts);
  // Five lines are left: T2 and T3 with a row each, and the summary. The routine's heading and the
  // passing tag are gone.
  ASSERT_EQ(q.size(), 5) << quiet.out.toStdString();
  // Without a heading above it the tag's line has to name the routine itself, hence T2^ZZUTDEMO
  // where the normal output has just T2.
  EXPECT_EQ(q[0], "  FAIL  T2^ZZUTDEMO - Failing test  (tests 1, failures 1)");
  EXPECT_EQ(q[1], "        T2^ZZUTDEMO  Failure  Expected 1 got 2 - at line 3");
  EXPECT_EQ(q[2], "  ERROR T3^ZZUTDEMO - Erroring test  (tests 1, errors 1)");
  EXPECT_TRUE(q[4].startsWith("3 tags, 4 tests")) << q[4].toStdString();

  const CliResult verbose = RunCli(run + QStringList{"-v"});
  // The time is added in the bracket after the count of tests. It varies, so a pattern is used,
  // and the line ends in it keep a part of a longer line from matching.
  EXPECT_TRUE(QRegularExpression("\\n  ok    T1 - Passing test  \\(tests 2, \\d+\\.\\d{3} s\\)\\n").match(verbose.out).hasMatch())
      << verbose.out.toStdString();
  EXPECT_TRUE(verbose.out.contains("        T2^ZZUTDEMO  Failure  Expected 1 got 2 - at line 3\n"));

  // Not a terminal: colour only when asked for, by --color or FORCE_COLOR;
  // NO_COLOR turns FORCE_COLOR off, --color decides over both.
  struct Colour {
    // Flags and environment of one combination, and whether the output must then carry colour
    // codes.
    QStringList args;
    QMap<QString, QString> env;
    bool coloured;
  };
  const std::vector<Colour> colours = {
      {{}, {}, false},
      {{}, {{"FORCE_COLOR", "1"}}, true},
      {{}, {{"FORCE_COLOR", ""}}, false},
      {{}, {{"FORCE_COLOR", "1"}, {"NO_COLOR", "1"}}, false},
      {{"--color", "always"}, {{"NO_COLOR", "1"}}, true},
      {{"--color=never"}, {{"FORCE_COLOR", "1"}}, false},
      {{"--color", "auto"}, {}, false},
  };
  for (const Colour& c : colours) {
    const CliResult r = RunCli(run + c.args, true, {}, c.env);
    // Looks for the status word of T2 wrapped in the terminal codes for red and for reset. The
    // result is compared with the expected flag, so a row fails both when colour is missing and
    // when it is there unasked.
    EXPECT_EQ(r.out.contains("\x1b[31m  FAIL  \x1b[0m"), c.coloured) << c.args.join(' ').toStdString() << r.out.toStdString();
  }
}

// --routine with a glob takes the routines the server lists that match, in
// name order; a server that cannot list them refuses it. --routines-from
// reads names (and globs) from a file.
TEST_F(CliRun, RoutinePatternsAndRoutineFiles) {
  QJsonObject config = testsupport::MinimalConfig();
  QJsonObject engine = config["engine"].toObject();
  QJsonArray routines = engine["routines"].toArray();
  // The copies are added out of name order on purpose. After ZZUTDEMO come ZZUTTWO, ZZOTHER and
  // ZZUTALPHA, so a pattern that returned the server's own order would not give the sorted list
  // the table expects.
  for (const char* name : {"ZZUTTWO", "ZZOTHER", "ZZUTALPHA"}) {
    QJsonObject copy = routines[0].toObject();
    copy["name"] = name;
    routines.append(copy);
  }
  engine["routines"] = routines;
  config["engine"] = engine;
  QJsonObject cannotList = config;
  // The call that lists routines answers with an M error, which makes this server one that can't
  // list. Its other calls work, so naming a routine in full still runs it there.
  cannotList["faults"] = QJsonArray{QJsonObject{{"procedure", "utQUILLET-DEV PROCEDURES"}, {"mError", "no such"}}};
  DevServer server, plain;
  ASSERT_TRUE(server.Start(config));
  ASSERT_TRUE(plain.Start(cannotList));
  // Covers the forms a line may take: a comment alone, a comment behind a name, an empty line,
  // leading spaces and a pattern. `ZZUT[AT]*` takes ZZUTALPHA and ZZUTTWO and leaves out ZZUTDEMO.
  ASSERT_TRUE(testsupport::WriteTestFile(File("names.txt"), "# the suite\nZZOTHER  # first\n\n  ZZUT[AT]*\n"));
  ASSERT_TRUE(testsupport::WriteTestFile(File("bad.txt"), "ZZOTHER\nZZ OTHER\n"));
  ASSERT_TRUE(testsupport::WriteTestFile(File("empty.txt"), "# nothing\n\n"));
  struct Case {
    const DevServer* on;
    QStringList args;
    int status;
    QStringList loaded;  // the routines listed, in order
    const char* err;     // all of standard error
  };
  // Patterns are expanded where they stand and just the matches of one pattern are sorted. In the
  // file ZZOTHER comes first because it is written first, not because of its name.
  const std::vector<Case> cases = {
      {&server, {"--routine", "ZZUT*"}, 1, {"ZZUTALPHA", "ZZUTDEMO", "ZZUTTWO"}, ""},
      {&server, {"--routine", "ZZOTHER", "--routine", "ZZUT?WO"}, 1, {"ZZOTHER", "ZZUTTWO"}, ""},
      {&server, {"--routines-from", File("names.txt")}, 1, {"ZZOTHER", "ZZUTALPHA", "ZZUTTWO"}, ""},
      {&server, {"--routine", "NO*"}, 4, {}, "quillet-cli: nothing to run: --routine NO* matches no routine of the server\n"},
      {&plain, {"--routine", "ZZUT*"}, 2, {},
       "quillet-cli: this server cannot list routines; name them (--routine with a pattern needs a server that lists "
       "its routines, such as quillet-devserver)\n"},
      {&plain, {"--routines-from", File("names.txt")}, 2, {}, nullptr},
      {&plain, {"--routine", "ZZOTHER"}, 1, {"ZZOTHER"}, ""},
      {&server, {"--routines-from", File("bad.txt")}, 2, {},
       "quillet-cli: %1/bad.txt, line 2: 'ZZ OTHER' is not a routine name\n"},
      {&server, {"--routines-from", File("empty.txt")}, 2, {},
       "quillet-cli: %1/empty.txt names no routine (one a line; # starts a comment)\n"},
      {&server, {"--routines-from", File("none.txt")}, 2, {}, "quillet-cli: cannot read %1/none.txt: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const CliResult r = RunCli(QStringList{"run"} + Connection(*c.on) + c.args + QStringList{"--trace", File("t.log")});
    EXPECT_EQ(r.exitCode, c.status) << r.err.toStdString();
    // A null text means that the row fixes the status but not the message.
    if (c.err) {
      // The temporary directory differs from run to run, so the messages hold %1 where its path
      // belongs.
      EXPECT_EQ(r.err.toStdString(), QString::fromUtf8(c.err).arg(QFileInfo(File("x")).path()).toStdString());
    }
    // A run that was refused has no LOAD calls to compare, so its trace is not read.
    if (c.loaded.isEmpty()) continue;
    QStringList loaded;
    for (const QString& call : CallsAfterSignOn(ReadFile(File("t.log"))))
      if (call.startsWith("utQUILLET-TEST LOAD ")) loaded << call.section(u'"', 1, 1);
    EXPECT_EQ(loaded, c.loaded);
  }
}

// -k chooses by text in TAG^ROUTINE or the description; --max-failures and -x
// stop after that many failed or errored tags, the rest reported not run.
TEST_F(CliRun, KeywordsAndMaxFailures) {
  // The tags' descriptions are Passing test, Failing test and Erroring test, and the keywords
  // below are chosen to match parts of them.
  DevServer server;
  ASSERT_TRUE(server.Start(testsupport::MinimalConfig()));
  const QStringList run = QStringList{"run"} + Connection(server) + QStringList{"--routine", "ZZUTDEMO"};
  struct Case {
    QStringList args;
    QStringList cases;  // the JUnit cases, with their outcome
    int status;
    const char* summaryEnd;
  };
  // `FAILING` finds `Failing test` and `t3^zzut` finds T3^ZZUTDEMO, so case does not matter in
  // either text. With --max-failures 2 the second bad tag is also the last one: nothing is left to
  // stop, so there is no skipped tag and no entry for the run.
  const std::vector<Case> cases = {
      {{"-k", "FAILING"}, {"T2^ZZUTDEMO failure"}, 1, "(tags: 1 failed)"},
      {{"-k", "t3^zzut"}, {"T3^ZZUTDEMO error"}, 1, "(tags: 1 errored)"},
      {{"-k", "test", "-k", "ing t", "--exclude", "T2*"}, {"T1^ZZUTDEMO ok", "T3^ZZUTDEMO error"}, 1,
       "(tags: 1 passed, 1 errored)"},
      {{"-x"}, {"T1^ZZUTDEMO ok", "T2^ZZUTDEMO failure", "T3^ZZUTDEMO skipped", "(run)^(run) error"}, 1,
       "(tags: 1 passed, 1 failed, 1 not run)  (stopped at the first failed tag)"},
      {{"--max-failures", "2"}, {"T1^ZZUTDEMO ok", "T2^ZZUTDEMO failure", "T3^ZZUTDEMO error"}, 1,
       "(tags: 1 passed, 1 failed, 1 errored)"},
      {{"--max-failures=1", "--tag", "T1*"}, {"T1^ZZUTDEMO ok"}, 0, "(tags: 1 passed)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const CliResult r = RunCli(run + c.args + QStringList{"--junit", File("r.xml"), "--trace", File("t.log")});
    EXPECT_EQ(r.exitCode, c.status) << r.err.toStdString();
    EXPECT_EQ(JUnitCases(ReadFile(File("r.xml"))), c.cases);
    EXPECT_TRUE(r.out.trimmed().endsWith(QLatin1String(c.summaryEnd))) << r.out.toStdString();
    // A tag left out or stopped before is never called; the closing call is.
    const QStringList calls = CallsAfterSignOn(ReadFile(File("t.log")));
    // Each case in the report was called, except in the -x row: there the skipped T3 and the entry
    // for the run itself were not, so 4 cases minus 2 leaves 2 calls.
    EXPECT_EQ(calls.filter(QRegularExpression("^utQUILLET-TEST NEXT \"T")).size(),
              c.cases.size() - 2 * (c.args == QStringList{"-x"}));
    // The closing call is made even when the run stops early, so the server sees every run ended
    // in the same way.
    EXPECT_EQ(calls.last(), "utQUILLET-TEST NEXT \"\"");
  }
  const CliResult stopped = RunCli(run + QStringList{"-x", "--junit", File("x.xml")});
  EXPECT_TRUE(ReadFile(File("x.xml")).contains("<skipped message=\"not run: the run stopped at the first failed tag\"/>"))
      << ReadFile(File("x.xml")).toStdString();
}

// -x over two jobs: once a tag fails no job begins another call. The call a
// job had in progress is reported as it came out; a tag reported not run was
// never called, as the jobs' traces and the server's log both show.
TEST_F(CliRun, MaxFailuresStopsEveryJobAfterItsCallInProgress) {
  DevServer server;
  // T2^ZZA fails after about 0.8 seconds while T1^ZZB needs 1.5, so the other job is sure to be
  // inside a call when the stop comes. `--verbose` makes the server log its calls, which the last
  // check counts.
  ASSERT_TRUE(server.Start(TwoRoutines({{"T2^ZZA", 800}, {"T1^ZZB", 1500}}), {"--verbose"}));
  const CliResult r = RunCli(QStringList{"run", "--jobs", "2", "-x"} + Connection(server) +
                             QStringList{"--routine", "ZZA", "--routine", "ZZB", "--junit", File("r.xml"), "--trace",
                                         File("t.log")});
  EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
  EXPECT_TRUE(r.out.trimmed().endsWith(QLatin1String("(stopped at the first failed tag)"))) << r.out.toStdString();
  const QStringList cases = JUnitCases(ReadFile(File("r.xml")));
  ASSERT_EQ(cases.size(), 7) << cases.join('\n').toStdString();
  // The failed tag's job may have begun its next tag before the stop came.
  EXPECT_TRUE(cases[2] == "T3^ZZA ok" || cases[2] == "T3^ZZA skipped") << cases[2].toStdString();
  // The other job was in the middle of its first tag: that reply is taken.
  EXPECT_EQ(cases.mid(3), QStringList({"T1^ZZB ok", "T2^ZZB skipped", "T3^ZZB skipped", "(run)^(run) error"}));

  // `called` comes from the traces and `expected` from the report. If they agree, no tag was
  // called and then reported as not run, and none was reported without a call.
  QStringList called, expected;
  int nextCalls = 0;
  for (const char* job : {".job1", ".job2"}) {
    const QStringList calls =
        CallsAfterSignOn(ReadFile(File("t.log") + QLatin1String(job))).filter(QStringLiteral("utQUILLET-TEST NEXT"));
    ASSERT_FALSE(calls.isEmpty()) << job;
    EXPECT_EQ(calls.last(), "utQUILLET-TEST NEXT \"\"") << job;  // each job still closes
    // Counts the closing calls too, because the server's log, with which the sum is compared, has
    // them as well.
    nextCalls += int(calls.size());
    for (const QString& call : calls.mid(0, calls.size() - 1)) called << call.section(u'"', 1, 1);
  }
  // The first six cases are the tags. The seventh is the entry for the run, which has no call
  // behind it.
  for (const QString& c : cases.mid(0, 6))
    if (!c.endsWith(QLatin1String(" skipped"))) expected << c.section(u' ', 0, 0);
  // The traces are read one job after the other while the report goes by routine, so both lists
  // are sorted and compared as sets.
  called.sort();
  expected.sort();
  EXPECT_EQ(called, expected);
  EXPECT_EQ(server.Output().count(QLatin1String(": call utQUILLET-TEST NEXT")), nextCalls) << server.Output().toStdString();
}

TEST_F(CliRun, ReportsOnStandardOutput) {
  DevServer server;
  ASSERT_TRUE(server.Start(testsupport::MinimalConfig()));
  const QStringList run = QStringList{"run"} + Connection(server) + QStringList{"--routine", "ZZUTDEMO"};
  // JUnit on standard output; the text goes to standard error.
  const CliResult junit = RunCli(run + QStringList{"--junit", "-"});
  EXPECT_EQ(junit.exitCode, 1);
  EXPECT_TRUE(junit.out.startsWith("<?xml")) << junit.out.toStdString();
  EXPECT_TRUE(junit.err.contains("3 tags, 4 tests")) << junit.err.toStdString();
  // The lint helper takes a file name, so the captured standard output is saved first.
  QFile xml(File("stdout.xml"));
  ASSERT_TRUE(xml.open(QIODevice::WriteOnly));
  xml.write(junit.out.toUtf8());
  xml.close();
  EXPECT_EQ(testsupport::LintJUnit(xml.fileName()), "");
  EXPECT_TRUE(junit.out.contains("<system-out>tests: 2</system-out>")) << junit.out.toStdString();

  // JSON events, one object a line.
  const CliResult json = RunCli(run + QStringList{"--json", "-"});
  // `last` is replaced at each line, so after the loop it holds the final event, whose totals are
  // checked below. Each line must parse by itself as a JSON document.
  QStringList events;
  QJsonObject last;
  for (const QString& line : json.out.split(u'\n', Qt::SkipEmptyParts)) {
    QJsonParseError error;
    last = QJsonDocument::fromJson(line.toUtf8(), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
    events << last["event"].toString();
  }
  // Each tag gives a start and a result with nothing between them, which holds because this run
  // uses one connection.
  EXPECT_EQ(events, QStringList({"run-start", "tag-start", "tag-result", "tag-start", "tag-result", "tag-start",
                                 "tag-result", "run-end"}));
  // The end event has 3 tags and 4 tests, as in the text summary. The fields `failed` and
  // `errored` count tags by outcome.
  EXPECT_EQ(last["tags"].toInt(), 3);
  EXPECT_EQ(last["tests"].toInt(), 4);
  EXPECT_EQ(last["failed"].toInt(), 1);
  EXPECT_EQ(last["errored"].toInt(), 1);
}

// The same reports whether one connection makes the calls or four.
TEST_F(CliRun, JobsGiveTheSameReportAsOneConnection) {
  QFile demo(SourcePath("demo/demo.json"));
  DevServer server;
  ASSERT_TRUE(server.StartDemo());
  QMap<QString, QString> outputs;
  for (const char* jobs : {"1", "4"}) {
    // Serves twice: as the number given to --jobs and as the key and file name under which this
    // run's reports are kept.
    const QString tag = QString::fromLatin1(jobs);
    const CliResult r = RunCli(QStringList{"run", "--jobs", tag} + Connection(server) +
                               QStringList{"--group", "1", "--routine", "QDTEXT", "--tap", "--junit", File("j" + tag.toLatin1() + ".xml")});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    // Times differ from run to run; nothing else may.
    const QRegularExpression times(QStringLiteral("time=\"[^\"]*\"|timestamp=\"[^\"]*\"|duration_ms: \\S+|elapsed \\S+"));
    // TAP and JUnit are joined into one text with each time replaced by the same letter. `replace`
    // changes the string it is called on, so it works on copies.
    outputs[tag] = QString(r.out).replace(times, QStringLiteral("T")) + QString(ReadFile(File("j" + tag.toLatin1() + ".xml"))).replace(times, QStringLiteral("T"));
  }
  EXPECT_EQ(outputs["1"], outputs["4"]);
  // Guards against two runs that agree because both are wrong: the failed division has to be
  // there, as test point 10.
  EXPECT_TRUE(outputs["1"].contains("not ok 10 - DIVZERO^QDERROR")) << outputs["1"].toStdString();
}

// What goes wrong inside a job reaches the run: a call that fails there ends
// the run with status 3, and the closing calls of all jobs count together.
TEST_F(CliRun, JobsPassOnFailedCallsAndEveryClosingReply) {
  struct Case {
    const char* what;
    QJsonValue faults;   // each job's connection: listing, then three tags and the closing call
    QJsonValue closing;  // each job's closing reply
    int status;
    const char* summary;  // a part of the last line
  };
  // Each job has one routine: NEXT calls 1 to 3 are its tags and the 4th closes. Skipping 2
  // therefore breaks the last tag, and skipping 3 the closing call. In the last row both jobs
  // close with one error, which gives the 2 errors, beside the 12 tests and the failure of T2^ZZA.
  const std::vector<Case> cases = {
      {"a job's last tag call fails",
       QJsonArray{QJsonObject{{"procedure", "utQUILLET-TEST NEXT"}, {"skip", 2}, {"drop", true}}}, {}, 3,
       "(stopped: a call failed)"},
      {"a job's closing call fails",
       QJsonArray{QJsonObject{{"procedure", "utQUILLET-TEST NEXT"}, {"skip", 3}, {"drop", true}}}, {}, 3,
       "(stopped: a call failed)"},
      {"every job's closing call reports an error", {}, QJsonObject{{"errors", 1}}, 1, "12 tests, 1 failure, 2 errors"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QJsonObject config = TwoRoutines();
    // Rows leave out what they don't need with `{}`, which makes a null JSON value, and the config
    // then keeps its defaults.
    if (!c.faults.isNull()) config["faults"] = c.faults;
    if (!c.closing.isNull()) {
      QJsonObject engine = config["engine"].toObject();
      engine["closing"] = c.closing;
      config["engine"] = engine;
    }
    DevServer server;
    ASSERT_TRUE(server.Start(config));
    const CliResult r =
        RunCli(QStringList{"run", "--jobs", "2"} + Connection(server) + QStringList{"--routine", "ZZA", "--routine", "ZZB"});
    EXPECT_EQ(r.exitCode, c.status) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.trimmed().section(u'\n', -1).contains(QLatin1String(c.summary))) << r.out.toStdString();
  }
}

// The processes `pid` started, as the kernel lists them.
QList<pid_t> ChildrenOf(qint64 pid) {
  // On Linux this file lists the children started by one thread, here the main thread, whose
  // number equals the process number. The single argument fills both places marked %1.
  QFile f(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
  QList<pid_t> children;
  // A process that has already ended gives an empty list, the same as one without children, so the
  // loops that wait for children need a time limit of their own.
  if (!f.open(QIODevice::ReadOnly)) return children;
  // Splitting an empty text gives one empty piece, which would otherwise be turned into process
  // number 0. To kill, 0 means the caller's whole process group, the test included.
  for (const QByteArray& p : f.readAll().simplified().split(' '))
    if (!p.isEmpty()) children << pid_t(p.toInt());
  return children;
}

// A job that dies (killed, out of memory) leaves its calls unanswered: the
// run ends with status 3, never with them passed over, the closing call too.
TEST_F(CliRun, AJobThatDiesEndsTheRunWithStatus3) {
  struct Case {
    const char* what;
    QJsonObject config;  // both jobs are inside a slow call 1.5 s after they start
    const char* said;
  };
  QJsonObject slowClosing = TwoRoutines();
  // Three NEXT calls go through and the fourth, the closing call, is held for 5 seconds. All tags
  // have been answered by then, so just the closing reply is missing when the job dies.
  slowClosing["faults"] = QJsonArray{QJsonObject{{"procedure", "utQUILLET-TEST NEXT"}, {"skip", 3}, {"delayMs", 5000}}};
  const std::vector<Case> cases = {
      {"in the middle of its tags", TwoRoutines({{"T2^ZZA", 5000}, {"T2^ZZB", 5000}}), "ended before calling it"},
      {"in its closing call", slowClosing, "ended before its closing call"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DevServer server;
    ASSERT_TRUE(server.Start(c.config));
    const CliResult r = RunCli(
        QStringList{"run", "--jobs", "2"} + Connection(server) + QStringList{"--routine", "ZZA", "--routine", "ZZB"},
        true, {}, {}, {}, [](QProcess& cli) {
          // Waits up to 10 seconds for both jobs to exist, then 1.5 seconds more so that they have
          // signed on and entered their slow call. That call lasts 5 seconds, which leaves ample
          // room before it would end.
          QElapsedTimer clock;
          clock.start();
          while (ChildrenOf(cli.processId()).size() < 2 && clock.elapsed() < 10000) QThread::msleep(20);
          QThread::msleep(1500);
          // SIGKILL can't be caught, so the job has no chance to report anything. The run has to
          // notice the loss by itself.
          for (pid_t job : ChildrenOf(cli.processId())) ::kill(job, SIGKILL);
        });
    EXPECT_EQ(r.exitCode, 3) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String(c.said))) << r.err.toStdString();
  }
}

// One row of the table of endings: how a run is made to end, and what it
// must say. Only a row with `pass` may read as a pass in any report.
struct Ending {
  const char* what;
  const DevServer* server;  // null: nothing listens on `port`
  QStringList args;
  // The expected exit status, from which the check also works out the word the end event must use.
  int status;
  bool pass;
  const char* onStderr;
  QMap<QString, QString> env = {};
  // The defaults of this and the field before it let most rows end after the text for standard
  // error.
  std::function<void(QProcess&)> whileRunning = {};
};

// Runs the row with every report at once: TAP on standard output (read by
// prove), JUnit (read by the schema check), JSON events (the run-end event).
void CheckEnding(const Ending& e, const QTemporaryDir& dir, int port) {
  SCOPED_TRACE(e.what);
  const QString junit = dir.filePath("r.xml"), json = dir.filePath("e.jsonl"), tap = dir.filePath("run.tap");
  // All rows share one directory. A report left by the row before could be taken for this one's,
  // and an old event file would make the row that waits for the second tag send its signal too
  // early.
  QFile::remove(junit);
  QFile::remove(json);
  const QStringList where = e.server ? Connection(*e.server)
                                     : QStringList{"--server", "127.0.0.1", "--port", QString::number(port)};
  const CliResult r = RunCli(QStringList{"run"} + where + e.args + QStringList{"--tap", "--junit", junit, "--json", json},
                             true, {}, e.env, {}, e.whileRunning);
  EXPECT_EQ(r.exitCode, e.status) << r.out.toStdString() << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QLatin1String(e.onStderr))) << r.err.toStdString();
  // A run refused says so once: one line for one mistake (with a --tag that
  // matches nothing named on a line of its own).
  if (e.status == 4) {
    // Takes the lines that name a pattern without a match off the count. For NOSUCH^* there are
    // two messages, one for the pattern and one for the refusal, so 2 - 1 = 1.
    EXPECT_EQ(r.err.count(QLatin1String("quillet-cli: ")) - r.err.count(QLatin1String(" matches no tag")), 1)
        << r.err.toStdString();
  }

  EXPECT_EQ(testsupport::LintJUnit(junit), "");
  // Reads on to the root element, whose attributes hold the totals. The body is empty because the
  // condition does the stepping, and an error in the XML ends the loop too.
  QXmlStreamReader xml(ReadFile(junit));
  while (!xml.atEnd() && !(xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("testsuites"))) {
  }
  const int problems = xml.attributes().value("failures").toInt() + xml.attributes().value("errors").toInt();
  // A row may be free of failures and errors exactly when it counts as a pass. This catches a
  // broken run whose report looks fine as well as a good run with a false alarm.
  EXPECT_EQ(problems == 0, e.pass) << ReadFile(junit).toStdString();

  // prove gets the stream as a file, and its own exit code must agree with the row: 0 for a pass
  // and something else for any other ending.
  ASSERT_TRUE(testsupport::WriteTestFile(tap, r.out.toUtf8()));
  QProcess prove;
  prove.setProcessChannelMode(QProcess::MergedChannels);
  prove.start(QStringLiteral("prove"), {"-e", "cat", tap});
  ASSERT_TRUE(prove.waitForFinished(30000)) << "prove did not run";
  EXPECT_EQ(prove.exitCode() == 0, e.pass) << prove.readAll().toStdString() << r.out.toStdString();

  // The end event is the last line of the file. The next check is fatal, since the fields read
  // after it would otherwise come from some other event and mean nothing.
  const QJsonObject end = QJsonDocument::fromJson(ReadFile(json).trimmed().section(u'\n', -1).toUtf8()).object();
  ASSERT_EQ(end["event"].toString(), "run-end") << ReadFile(json).toStdString();
  // A reader of the events may call the run a pass when it came to its end and each of the four
  // counts is 0. Looking at the counts alone would let a stopped run through.
  const bool readsAsPass = end["ending"].toString() == "complete" && end["failures"].toInt() == 0 &&
                           end["errors"].toInt() == 0 && end["failed"].toInt() == 0 && end["errored"].toInt() == 0;
  EXPECT_EQ(readsAsPass, e.pass) << ReadFile(json).toStdString();
  // The ending the README's table gives the row, which its exit status tells.
  const char* ending = e.status <= 1 ? "complete" : e.status == 3 ? "broken" : e.status == 4 ? "nothing" : "stopped";
  EXPECT_EQ(end["ending"].toString(), ending) << ReadFile(json).toStdString();
}

// Sends SIGTERM once the run's second tag is called.
void StopAtSecondTag(QProcess& cli, const QString& events) {
  // Polls for at most 400 times 25 ms, 10 seconds. The signal is sent even if the event has not
  // been seen by then, so the run ends in any case.
  for (int i = 0; i < 400 && !ReadFile(events).contains("\"index\":2"); ++i) QThread::msleep(25);
  ::kill(pid_t(cli.processId()), SIGTERM);
}

// Every row of the README's table of endings.
TEST_F(CliRun, EveryEndingReadsAsWhatItWasInEveryReport) {
  if (QStandardPaths::findExecutable(QStringLiteral("prove")).isEmpty()) GTEST_SKIP() << "prove is not installed";
  // Group 3 has a known routine and a misspelt one, QDMATX. ZZZERO has a tag that runs but counts
  // no tests, which must not be read as a pass.
  const QJsonObject demo =
      DemoWith("QA TYPO", {"QDMATH", "QDMATX"},
               {QJsonObject{{"name", "ZZZERO"}, {"description", "Counts nothing"},
                            {"tags", QJsonArray{QJsonObject{{"name", "T1"}, {"description", "x"}, {"tests", 0}}}}}});

  QJsonObject closingError = FirstDemoTagOnly();
  QJsonObject closingEngine = closingError["engine"].toObject();
  closingEngine["closing"] = QJsonObject{{"errors", 1}};
  closingError["engine"] = closingEngine;
  QJsonObject mError = testsupport::MinimalConfig();
  // Here the second tag's call is answered with an M error, while the config after it loses the
  // connection at the same place. Both are broken runs with status 3.
  mError["faults"] = QJsonArray{QJsonObject{{"procedure", "utQUILLET-TEST NEXT"}, {"skip", 1}, {"mError", "M ERROR=UNDEF"}}};
  QJsonObject dropped = testsupport::MinimalConfig();
  dropped["faults"] = QJsonArray{QJsonObject{{"procedure", "utQUILLET-TEST NEXT"}, {"skip", 1}, {"drop", true}}};

  DevServer groupsServer, clean, closing, failing, lost, slow, dying;
  ASSERT_TRUE(groupsServer.Start(demo));
  ASSERT_TRUE(clean.Start(FirstDemoTagOnly()));
  ASSERT_TRUE(closing.Start(closingError));
  ASSERT_TRUE(failing.Start(mError));
  ASSERT_TRUE(lost.Start(dropped));
  // T2^ZZB is slow enough for the signal to arrive during its call. ZZB has no failing tag, so the
  // stop is the one thing that can turn this row's reports bad.
  ASSERT_TRUE(slow.Start(TwoRoutines({{"T2^ZZB", 1500}})));
  ASSERT_TRUE(dying.Start(TwoRoutines({{"T2^ZZA", 5000}, {"T2^ZZB", 5000}})));
  // Has to be the path CheckEnding gives to --json, since the last row's callback reads the events
  // there while the run is going on.
  const QString events = File("e.jsonl");
  // Each row is judged by CheckEnding in all reports at once. A new way for a run to end belongs
  // here, with `pass` true only if nothing failed and nothing was left out against the user's
  // wish.
  const std::vector<Ending> rows = {
      {"every tag passes", &clean, {"--routine", "ZZUTDEMO"}, 0, true, ""},
      {"every tag passes over two jobs", &groupsServer, {"--group", "2", "--tag", "ADD^*", "--tag", "PIECE^*", "--jobs", "2"},
       0, true, ""},
      {"a tag fails or errors", &groupsServer, {"--routine", "QDERROR"}, 1, false, ""},
      {"the closing call reports an error", &closing, {"--routine", "ZZUTDEMO"}, 1, false, ""},
      {"nothing listed: a routine without tags", &groupsServer, {"--routine", "ZZEMPTY"}, 4, false,
       "nothing to run: routine ZZEMPTY has no tags"},
      {"a routine not found", &groupsServer, {"--routine", "QDMATX"}, 4, false, "nothing to run: routine QDMATX was not found"},
      {"a routine of a group not found", &groupsServer, {"--group", "3"}, 4, false,
       "nothing to run: routine QDMATX of group 3 was not found"},
      {"the same with a pattern that leaves it out", &groupsServer, {"--group", "3", "--tag", "ADD^*"}, 4, false,
       "routine QDMATX of group 3 was not found"},
      {"a group the server does not have", &groupsServer, {"--group", "999"}, 4, false,
       "nothing to run: there is no group 999 on this server"},
      {"nothing chosen by --tag", &groupsServer, {"--routine", "QDMATH", "--tag", "NOSUCH^*"}, 4, false,
       "nothing to run: the patterns choose no tag"},
      {"the server counts no test", &groupsServer, {"--routine", "ZZZERO"}, 4, false,
       "nothing tested: the server counted no test in 1 tag"},
      {"nothing listens", nullptr, {"--routine", "ZZUTDEMO"}, 3, false, "nothing is listening"},
      {"the sign-on is refused", &clean, {"--routine", "ZZUTDEMO"}, 3, false, "", {{"QUILLET_VERIFY", "WRONG1!"}}},
      {"a call fails", &failing, {"--routine", "ZZUTDEMO"}, 3, false, "UNDEF"},
      {"the connection is lost", &lost, {"--routine", "ZZUTDEMO"}, 3, false, ""},
      {"a job dies", &dying, {"--routine", "ZZA", "--routine", "ZZB", "--jobs", "2"}, 3, false, "ended before calling it",
       {}, [](QProcess& cli) {
         // Same timing as in the test of dying jobs: both children must exist and be inside their
         // 5 second call before they are killed.
         QElapsedTimer clock;
         clock.start();
         while (ChildrenOf(cli.processId()).size() < 2 && clock.elapsed() < 10000) QThread::msleep(20);
         QThread::msleep(1500);
         for (pid_t job : ChildrenOf(cli.processId())) ::kill(job, SIGKILL);
       }},
      // Every tag called passes: only the stop may fail the reports.
      {"a signal stops the run", &slow, {"--routine", "ZZB"}, 143, false, "",
       {}, [&events](QProcess& cli) { StopAtSecondTag(cli, events); }},
  };
  // One port for the row without a server. It is picked after the servers have started, so it
  // can't be one of theirs.
  const int nobody = testsupport::FreeLoopbackPort();
  for (const Ending& row : rows) CheckEnding(row, dir, nobody);
}

TEST_F(CliRun, JobsReportTheWallTimeAsTheRunsTimeAndEachTagItsOwn) {
  QMap<QString, int> slow;
  // With each tag at 0.4 seconds, one connection would need at least 2.4 seconds for the six and
  // two jobs at least 1.2. That gap makes wall time and summed time easy to tell apart.
  for (const char* tag : {"T1^ZZA", "T2^ZZA", "T3^ZZA", "T1^ZZB", "T2^ZZB", "T3^ZZB"}) slow[tag] = 400;
  DevServer server;
  ASSERT_TRUE(server.Start(TwoRoutines(slow)));
  const CliResult r = RunCli(QStringList{"run", "--jobs", "2"} + Connection(server) +
                             QStringList{"--routine", "ZZA", "--routine", "ZZB", "--junit", File("r.xml"), "--json",
                                         File("e.jsonl")});
  EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
  // The run's time starts at -1, so a missing end event fails the lower bound checked below.
  double tagSeconds = 0, runSeconds = -1;
  for (const QString& line : ReadFile(File("e.jsonl")).split(u'\n', Qt::SkipEmptyParts)) {
    const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
    if (event["event"] == "tag-result") tagSeconds += event["seconds"].toDouble();
    if (event["event"] == "run-end") runSeconds = event["seconds"].toDouble();
  }
  EXPECT_GE(tagSeconds, 2.4);  // six tags of 0.4 s each
  // Two jobs should need about half of the summed time. The limit of three quarters leaves room
  // for starting and signing on, yet fails if the run's time were the sum of its tags.
  EXPECT_LT(runSeconds, tagSeconds * 0.75) << "the tags ran side by side";
  EXPECT_GE(runSeconds, 1.2);  // one job's three tags at least
  // The same time, to the millisecond, in JUnit and in the summary.
  const auto near = [runSeconds](const QRegularExpression& re, const QString& text) {
    const QRegularExpressionMatch m = re.match(text);
    // The reports round to milliseconds, so values from the same clock may differ slightly. Up to
    // 2 ms is allowed, and a text without the time at all counts as not near.
    return m.hasMatch() && qAbs(m.captured(1).toDouble() - runSeconds) < 0.002;
  };
  EXPECT_TRUE(near(QRegularExpression("<testsuites name=\"quillet\" time=\"([0-9.]+)\""), ReadFile(File("r.xml"))))
      << runSeconds << ReadFile(File("r.xml")).toStdString();
  EXPECT_TRUE(near(QRegularExpression(" in ([0-9.]+) s"), r.out)) << runSeconds << r.out.toStdString();
}

// The table's time-out row on its own: it takes the shortest time limit, 30 s.
TEST_F(CliRun, ACallThatTimesOutReadsAsBrokenInEveryReport) {
  if (QStandardPaths::findExecutable(QStringLiteral("prove")).isEmpty()) GTEST_SKIP() << "prove is not installed";
  QJsonObject config = testsupport::MinimalConfig();
  // The second tag's reply is held for 60 seconds, twice the 30 second limit given below, so it is
  // the client that gives up. It does so within the 60 seconds RunCli waits.
  config["faults"] = QJsonArray{QJsonObject{{"procedure", "utQUILLET-TEST NEXT"}, {"skip", 1}, {"delayMs", 60000}}};
  DevServer server;
  ASSERT_TRUE(server.Start(config));
  // The port is not used here, because the row names a server.
  CheckEnding({"a call times out", &server, {"--routine", "ZZUTDEMO", "--timeout", "30"}, 3, false, ""}, dir, 0);
}

TEST_F(CliRun, CallPrintsTheReplyLines) {
  DevServer server;
  ASSERT_TRUE(server.Start(testsupport::MinimalConfig()));
  const CliResult r = RunCli(QStringList{"call"} + Connection(server) +
                             QStringList{"--context", "QVQUILLET", "utQUILLET-TEST NEXT", "--literal", "T2^ZZUTDEMO"});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  // The raw reply, not the text of a run: first the counts, which for T2 are 1 test, 1 failure and
  // 0 errors, then one row with tag, kind, message and place between carets.
  EXPECT_EQ(r.out, "1^1^0\nT2^ZZUTDEMO^Failure^Expected 1 got 2^at line 3\n");

  // The server refuses a context this user does not have. The message must name the context, since
  // that is what the caller has to correct.
  const CliResult denied = RunCli(QStringList{"call"} + Connection(server) +
                                  QStringList{"--context", "ZZNOTMINE", "QNJ IM HERE"});
  EXPECT_EQ(denied.exitCode, 3);
  EXPECT_TRUE(denied.err.contains("ZZNOTMINE")) << denied.err.toStdString();

  const CliResult failing = RunCli(QStringList{"call"} + Connection(server) + QStringList{"utQUILLET-TEST LOAD", "--literal", "ZZUTDEMO"});
  EXPECT_EQ(failing.exitCode, 3) << failing.out.toStdString();  // no context created
  EXPECT_FALSE(failing.err.trimmed().isEmpty());
}

// Through a real sshd (started by the test, throwaway keys): a passing run
// exits 0; a client refused by the server exits 3 with the client's reason.
TEST(CliTunnel, RunThroughPlink) {
  // Says what the machine lacks for an SSH server, so the test is skipped with that reason instead
  // of failing.
  const QString missing = testsupport::SshServer::Missing();
  if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
  DevServer server;
  testsupport::SshServer sshd;
  ASSERT_TRUE(server.Start(FirstDemoTagOnly()));
  ASSERT_TRUE(sshd.Start());
  const QString key = QString::fromLatin1(kBrokerRegistryKey);
  const QStringList run = QStringList{"run"} + Connection(server) +
                          QStringList{"--routine", "ZZUTDEMO", "--plink", "--ssh-user", sshd.User()};
  // The second pass differs only in a client that does not know the server's host key, so its
  // failure can't be blamed on the rest of the setup.
  for (bool known : {true, false}) {
    SCOPED_TRACE(known ? "host key known" : "host key not known");
    // The client program is looked up in the registry settings, not on the command line, so each
    // pass stores its own client there before the run starts.
    WriteRegistryText(RegistryRoot::LocalMachine, key, "PlinkProgram", sshd.PlinkClient(known, true));
    // A new local port for each run, so the second can't meet anything the first tunnel left on
    // its port.
    const CliResult r =
        RunCli(run + QStringList{"--ssh-port", QString::number(testsupport::FreeLoopbackPort())});
    if (known) {
      EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
      EXPECT_TRUE(r.out.contains("ok    T1 - Passing test")) << r.out.toStdString();
    } else {
      EXPECT_EQ(r.exitCode, 3) << r.err.toStdString();
      EXPECT_TRUE(r.err.contains("plink ended before the tunnel opened: FATAL ERROR: Cannot confirm a host key in batch mode"))
          << r.err.toStdString();
    }
  }
  // The setting outlives this test unless it is removed, and later runs through a tunnel would
  // start the wrong client.
  DeleteRegistryValue(RegistryRoot::LocalMachine, key, "PlinkProgram");
}

// A client that stays silent and never opens its forward: the tunnel is
// named, not the M server, which was listening all along.
TEST(CliTunnel, AForwardThatNeverOpensNamesTheTunnel) {
  DevServer server;
  ASSERT_TRUE(server.Start(FirstDemoTagOnly()));
  QTemporaryDir dir;
  const QString client = dir.filePath("ssh");
  // `exec` turns the shell into the sleep, so ending the client's process ends the sleep too and
  // leaves no child behind. The 30 seconds are well beyond the 5 the program waits for the tunnel.
  ASSERT_TRUE(testsupport::WriteTestFile(client, "#!/bin/sh\nexec sleep 30\n"));
  // The file is started as a program, which needs the owner's right to execute it.
  QFile::setPermissions(client, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QString key = QString::fromLatin1(kBrokerRegistryKey);
  WriteRegistryText(RegistryRoot::LocalMachine, key, "SSHProgram", client);
  const QString port = QString::number(testsupport::FreeLoopbackPort());
  const CliResult r = RunCli(QStringList{"run"} + Connection(server) +
                             QStringList{"--routine", "ZZUTDEMO", "--ssh", "--ssh-user", "me", "--ssh-port", port});
  // Taken out again as soon as the run is over, before any result is checked.
  DeleteRegistryValue(RegistryRoot::LocalMachine, key, "SSHProgram");
  EXPECT_EQ(r.exitCode, 3) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains("ssh did not open the SSH tunnel to 127.0.0.1 (local port " + port +
                             ") within 5 seconds; it printed nothing. Check that 127.0.0.1's host key is known, "
                             "the key or password of SSH user me, and that sshd runs on 127.0.0.1."))
      << r.err.toStdString();
  // The message for a port without a listener would send the user to look at the M server,
  // although it is the tunnel that did not open.
  EXPECT_FALSE(r.err.contains("nothing is listening")) << r.err.toStdString();
}

}  // namespace
}  // namespace quillet
