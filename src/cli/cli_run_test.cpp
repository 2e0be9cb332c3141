// quillet-cli end to end, against quillet-devserver on loopback.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "testsupport/devserver_process.h"

namespace quillet {
namespace {

using testsupport::DevServer;

QString SourcePath(const QString& relative) { return QStringLiteral(QUILLET_SOURCE_DIR "/") + relative; }

struct CliResult {
  int exitCode = -1;
  QString out;
  QString err;
};

// Runs quillet-cli with standard input closed (not a terminal), the demo
// user's codes in the environment unless `codes` is false.
CliResult RunCli(const QStringList& args, bool codes = true, const QByteArray& input = {}) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("QUILLET_ACCESS"));
  env.remove(QStringLiteral("QUILLET_VERIFY"));
  if (codes) {
    env.insert(QStringLiteral("QUILLET_ACCESS"), QStringLiteral("DEMO"));
    env.insert(QStringLiteral("QUILLET_VERIFY"), QStringLiteral("DEMO1!"));
  }
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(QUILLET_BIN_DIR "/quillet-cli"), args);
  p.write(input);
  p.closeWriteChannel();
  EXPECT_TRUE(p.waitForFinished(60000)) << args.join(' ').toStdString();
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
          QString::fromUtf8(p.readAllStandardError())};
}

QStringList Connection(const DevServer& server) {
  return {QStringLiteral("--server"), server.Host(), QStringLiteral("--port"), QString::number(server.Port())};
}

QString Lint(const QString& xmlPath) {
  QProcess lint;
  lint.setProcessChannelMode(QProcess::MergedChannels);
  lint.start(QStringLiteral("xmllint"), {"--noout", "--schema", SourcePath("src/runner/testdata/junit.xsd"), xmlPath});
  if (!lint.waitForFinished(30000) || lint.exitStatus() != QProcess::NormalExit)
    return QStringLiteral("xmllint did not run: ") + lint.errorString();
  return lint.exitCode() == 0 ? QString() : QString::fromUtf8(lint.readAll());
}

QJsonObject CheckTap(const QString& stream) {
  QProcess check;
  check.start(QStringLiteral("python3"), {SourcePath("src/runner/testdata/tap14_check.py")});
  check.write(stream.toUtf8());
  check.closeWriteChannel();
  EXPECT_TRUE(check.waitForFinished(30000) && check.exitStatus() == QProcess::NormalExit)
      << "python3 did not run: " << check.errorString().toStdString();
  EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardError().toStdString() << stream.toStdString();
  return QJsonDocument::fromJson(check.readAllStandardOutput()).object();
}

QString ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The procedures (and first parameter) of the calls a trace shows, after sign-on.
QStringList CallsAfterSignOn(const QString& trace) {
  QStringList calls;
  bool signedOn = false;
  const QRegularExpression request(QStringLiteral(" request \"([^\"]*)\""));
  const QRegularExpression param0(QStringLiteral("   param 0 \\w+ (.*)$"));
  for (const QString& line : trace.split(u'\n')) {
    if (line.contains(QLatin1String(" signed on, DUZ"))) signedOn = true;
    if (!signedOn) continue;
    if (auto m = request.match(line); m.hasMatch()) calls << m.captured(1);
    else if (auto m2 = param0.match(line); m2.hasMatch() && !calls.isEmpty()) calls.last() += u' ' + m2.captured(1);
  }
  return calls;
}

// The minimal config with its demo routine cut down to its first tag.
QJsonObject FirstDemoTagOnly() {
  QJsonObject config = testsupport::MinimalConfig();
  QJsonObject engine = config["engine"].toObject();
  QJsonArray routines = engine["routines"].toArray();
  QJsonObject demo = routines[0].toObject();
  demo["tags"] = QJsonArray{demo["tags"].toArray()[0]};
  routines[0] = demo;
  engine["routines"] = routines;
  config["engine"] = engine;
  return config;
}

class CliRun : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString File(const char* name) { return dir.filePath(QString::fromLatin1(name)); }
};

TEST_F(CliRun, DemoRunPrintsEveryTagReportsAndMakesTheWindowsCalls) {
  DevServer server;
  ASSERT_TRUE(server.Start(testsupport::MinimalConfig()));
  const CliResult r = RunCli(QStringList{"run"} + Connection(server) +
                             QStringList{"--routine", "ZZUTDEMO", "--junit", File("r.xml"), "--trace", File("t.log")});
  EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
  const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 7) << r.out.toStdString();
  EXPECT_EQ(lines[0], "ZZUTDEMO - Demo tests");
  EXPECT_TRUE(lines[1].startsWith("  ok    T1 - Passing test  (tests 2,")) << lines[1].toStdString();
  EXPECT_TRUE(lines[2].startsWith("  FAIL  T2 - Failing test  (tests 1, failures 1,")) << lines[2].toStdString();
  EXPECT_EQ(lines[3], "        T2^ZZUTDEMO  Failure  Expected 1 got 2 - at line 3");
  EXPECT_TRUE(lines[4].startsWith("  ERROR T3 - Erroring test  (tests 1, errors 1,")) << lines[4].toStdString();
  EXPECT_TRUE(QRegularExpression("^Tags: 3  Tests: 4  Failures: 1  Errors: 1  Elapsed: \\d+\\.\\d{3} s$")
                  .match(lines[6]).hasMatch()) << lines[6].toStdString();

  EXPECT_EQ(Lint(File("r.xml")), "");
  const QString report = ReadFile(File("r.xml"));
  EXPECT_TRUE(report.contains("<testcase classname=\"ZZUTDEMO\" name=\"T2\"")) << report.toStdString();
  EXPECT_TRUE(report.contains("<failure message=\"Expected 1 got 2 - at line 3\""));

  // The calls of List then Run, in order, and no code in the trace.
  const QString trace = ReadFile(File("t.log"));
  EXPECT_EQ(CallsAfterSignOn(trace), QStringList({"QNJ CREATE CONTEXT (scrambled \"QVQUILLET\")",
                                                  "utQUILLET-TEST LOAD \"ZZUTDEMO\"",
                                                  "utQUILLET-TEST NEXT \"T1^ZZUTDEMO\"",
                                                  "utQUILLET-TEST NEXT \"T2^ZZUTDEMO\"",
                                                  "utQUILLET-TEST NEXT \"T3^ZZUTDEMO\"",
                                                  "utQUILLET-TEST NEXT \"\""}));
  EXPECT_FALSE(trace.contains("DEMO1!", Qt::CaseInsensitive));
  EXPECT_TRUE(trace.contains("request \"QKL AV CODE\""));
}

TEST_F(CliRun, DemoConfigGroupsAndRoutines) {
  DevServer server;
  ASSERT_TRUE(server.StartWithFile(SourcePath("demo/demo.json")));
  struct Case {
    QStringList args;
    const char* summary;
    const char* row;  // a failure row that must be printed whole
  };
  const std::vector<Case> cases = {
      {{"--group", "1"}, "Tags: 11  Tests: 15  Failures: 2  Errors: 2", "UNDEF^QDERROR  Error  UNDEF+3^QDERROR,"},
      {{"--group", "2"}, "Tags: 8  Tests: 12  Failures: 2  Errors: 0",
       "CARET^QDTEXT  Failure  fields 1 to 2 of a^b^c - expected a^b, got a^b^c"},
      {{"--routine", "QDMATH"}, "Tags: 4  Tests: 7  Failures: 1  Errors: 0",
       "DIVIDE^QDMATH  Failure  7\\2 rounds down - expected 3, got 3.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const CliResult r = RunCli(QStringList{"run"} + Connection(server) + c.args + QStringList{"--junit", File("r.xml")});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QLatin1String(c.summary))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QLatin1String(c.row))) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(u'~')) << "a description the list line could not carry: " << r.out.toStdString();
    EXPECT_EQ(Lint(File("r.xml")), "");
  }
}

TEST_F(CliRun, TapStreamOnStandardOutput) {
  DevServer server;
  ASSERT_TRUE(server.Start(testsupport::MinimalConfig()));
  const CliResult r = RunCli(QStringList{"run"} + Connection(server) + QStringList{"--routine", "ZZUTDEMO", "--tap"});
  EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
  const QJsonObject tap = CheckTap(r.out);
  EXPECT_EQ(tap["plan"].toInt(), 3);
  const QJsonArray points = tap["points"].toArray();
  ASSERT_EQ(points.size(), 3);
  EXPECT_TRUE(points[0].toObject()["ok"].toBool());
  EXPECT_FALSE(points[1].toObject()["ok"].toBool());
  EXPECT_EQ(points[1].toObject()["description"].toString(), "T2^ZZUTDEMO - Failing test");
  EXPECT_EQ(points[1].toObject()["yaml"].toObject()["rows"].toArray()[0].toObject()["message"].toString(),
            "Expected 1 got 2 - at line 3");
  EXPECT_EQ(points[2].toObject()["yaml"].toObject()["severity"].toString(), "error");
}

// Perl's prove (TAP::Harness 3) refuses a version 14 stream even when every
// test passed; the version 13 heading is for it.
TEST_F(CliRun, ProveReadsTheVersion13Stream) {
  if (QStandardPaths::findExecutable(QStringLiteral("prove")).isEmpty()) GTEST_SKIP() << "prove is not installed";
  const QJsonObject config = FirstDemoTagOnly();
  DevServer server;
  ASSERT_TRUE(server.Start(config));
  const CliResult r =
      RunCli(QStringList{"run"} + Connection(server) + QStringList{"--routine", "ZZUTDEMO", "--tap-version", "13"});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_TRUE(r.out.startsWith("TAP version 13\n1..1\n")) << r.out.toStdString();
  QFile tap(File("run.tap"));
  ASSERT_TRUE(tap.open(QIODevice::WriteOnly));
  tap.write(r.out.toUtf8());
  tap.close();
  QProcess prove;
  prove.setProcessChannelMode(QProcess::MergedChannels);
  prove.start(QStringLiteral("prove"), {"-e", "cat", tap.fileName()});
  ASSERT_TRUE(prove.waitForFinished(30000));
  const QString said = QString::fromUtf8(prove.readAll());
  EXPECT_EQ(prove.exitCode(), 0) << said.toStdString();
  EXPECT_TRUE(said.contains("Result: PASS")) << said.toStdString();
}

TEST_F(CliRun, ACallFailingMidRunEndsWithStatus3KeepingWhatCameBefore) {
  QJsonObject config = testsupport::MinimalConfig();
  config["faults"] = QJsonArray{QJsonObject{{"procedure", "utQUILLET-TEST NEXT"}, {"skip", 1}, {"drop", true}}};
  DevServer server;
  ASSERT_TRUE(server.Start(config));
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
      ASSERT_EQ(points.size(), 2);
      EXPECT_TRUE(points[0].toObject()["ok"].toBool());
      EXPECT_FALSE(points[1].toObject()["ok"].toBool());
    } else {
      EXPECT_TRUE(r.out.contains("  ok    T1 - Passing test")) << r.out.toStdString();
      EXPECT_TRUE(r.out.contains("  ERROR T2 - Failing test  (the call failed)")) << r.out.toStdString();
      EXPECT_FALSE(r.out.contains("T3 - Erroring test"));
      EXPECT_TRUE(r.out.contains("Tags: 1  Tests: 2  Failures: 0  Errors: 0  Elapsed: "));
      EXPECT_TRUE(r.out.endsWith(" s  (stopped: a call failed)\n")) << r.out.toStdString();
    }
    EXPECT_EQ(Lint(File("r.xml")), "");
    const QString report = ReadFile(File("r.xml"));
    EXPECT_TRUE(report.contains("name=\"T1\" time=")) << report.toStdString();
    EXPECT_TRUE(report.contains("type=\"call failed\""));
    EXPECT_TRUE(report.contains("<skipped message=\"not run: the run ended early\"/>"));
  }
}

TEST_F(CliRun, ExitStatuses) {
  QJsonObject passing = FirstDemoTagOnly();
  DevServer demo, clean;
  ASSERT_TRUE(demo.Start(testsupport::MinimalConfig()));
  ASSERT_TRUE(clean.Start(passing));
  struct Case {
    const char* what;
    QStringList args;
    bool codes;
    int status;
    const char* onStderr;
  };
  const std::vector<Case> cases = {
      {"every tag passes", QStringList{"run"} + Connection(clean) + QStringList{"--routine", "ZZUTDEMO"}, true, 0, ""},
      {"a routine the server does not have", QStringList{"run"} + Connection(demo) + QStringList{"--routine", "ZZNOPE"},
       true, 1, "There are no TAGS (i.e., tests) to be run in the selected routine(s)"},
      {"no codes and no terminal", QStringList{"run"} + Connection(demo) + QStringList{"--routine", "ZZUTDEMO"}, false,
       2, "QUILLET_ACCESS"},
      {"a usage error", QStringList{"run"} + Connection(demo), true, 2, "--routine"},
      {"an unwritable report", QStringList{"run"} + Connection(demo) + QStringList{"--routine", "ZZUTDEMO", "--junit", "/nonexistent/r.xml"},
       true, 2, "/nonexistent/r.xml"},
      {"nobody listening", QStringList{"run", "--server", "127.0.0.1", "--port", "1", "--routine", "ZZUTDEMO"}, true, 3,
       "Error was: WSAECONNREFUSED\nquillet-cli: nothing is listening on 127.0.0.1 port 1; check --server and --port."},
      {"an unknown host", QStringList{"run", "--server", "nosuchhost.invalid", "--port", "1", "--routine", "ZZUTDEMO"}, true,
       3, "the host name nosuchhost.invalid is not known"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CliResult r = RunCli(c.args, c.codes);
    EXPECT_EQ(r.exitCode, c.status) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String(c.onStderr))) << r.err.toStdString();
    if (c.status == 3) {
      EXPECT_FALSE(r.err.trimmed().isEmpty());
    }
    // The broker's message lines are lines, not escapes.
    EXPECT_FALSE(r.err.contains("\\x0d") || r.err.contains("\\x0a")) << r.err.toStdString();
  }
}

TEST_F(CliRun, RefusedConnectionsSayWhatToCheck) {
  struct Case {
    const char* what;
    QJsonObject listener;
    QJsonArray faults;
    const char* hint;  // %1: the server's port
  };
  const std::vector<Case> cases = {
      {"handshake refused", QJsonObject{{"handshakeReply", "(connection lost)"}}, {},
       "quillet-cli: 127.0.0.1 port %1 refused the connection (\"(connection lost)\")."},
      {"handshake not accepted", QJsonObject{{"handshakeReply", "busy"}}, {},
       "quillet-cli: 127.0.0.1 port %1 did not accept the connect message; check that it is an M broker listener."},
      {"dropped during the sign-on", {}, QJsonArray{QJsonObject{{"procedure", "QKL SIGNON SETUP"}, {"drop", true}}},
       "Sign-on was not completed.\nquillet-cli: the sign-on ended without a reason from the server; --trace FILE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QJsonObject config = testsupport::MinimalConfig();
    if (!c.listener.isEmpty()) config["listener"] = c.listener;
    if (!c.faults.isEmpty()) config["faults"] = c.faults;
    DevServer server;
    ASSERT_TRUE(server.Start(config));
    const CliResult r = RunCli(QStringList{"run"} + Connection(server) + QStringList{"--routine", "ZZUTDEMO"});
    EXPECT_EQ(r.exitCode, 3) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.hint).replace("%1", QString::number(server.Port()))))
        << r.err.toStdString();
  }

  // Something that is not a broker listener: it takes the connection and closes it.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);
  std::thread closer([listener] {
    for (int c; (c = accept(listener, nullptr, nullptr)) >= 0;) close(c);
  });
  const CliResult r = RunCli({"run", "--server", "127.0.0.1", "--port", QString::number(port), "--routine", "ZZ"});
  shutdown(listener, SHUT_RDWR);  // ends the accept
  closer.join();
  close(listener);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_TRUE(r.err.contains(QStringLiteral("quillet-cli: 127.0.0.1 port %1 closed the connection; check that it is an "
                                            "M broker listener.").arg(port)))
      << r.err.toStdString();
}

TEST_F(CliRun, ConnectionStyleFlagsReachTheTransport) {
  QJsonObject config = testsupport::MinimalConfig();
  config["listener"] = QJsonObject{{"callbackOnly", true}};
  DevServer callbackOnly;
  ASSERT_TRUE(callbackOnly.Start(config));
  struct Case {
    const char* what;
    QStringList flags;
    int status;
    const char* onStderr;
  };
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
    if (c.status == 1) {
      EXPECT_TRUE(r.out.contains("Tags: 3  Tests: 4")) << r.out.toStdString();
    }
  }
}

TEST_F(CliRun, WrongCodesFailTheSignOnWithItsReason) {
  QJsonObject config = testsupport::MinimalConfig();
  QJsonArray users = config["users"].toArray();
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
      {"DEMO", "WRONG1!", "Invalid Access/Verify Codes", ""},
      {"OLDCODE", "OLDVERIFY1!", "Expired Verify Code", "the verify code has expired; change it by signing on once"},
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
    EXPECT_FALSE(err.contains(c.verify, Qt::CaseInsensitive));
  }
}

TEST_F(CliRun, CodesDoNotStayInTheProcessEnvironment) {
  QJsonObject config = testsupport::MinimalConfig();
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
  QByteArray out;
  while (!out.contains("T1 - Passing test") && p.waitForReadyRead(20000)) out += p.readAllStandardOutput();
  ASSERT_TRUE(out.contains("T1 - Passing test")) << out.toStdString();  // signed on, waiting for T2
  QFile environ(QStringLiteral("/proc/%1/environ").arg(p.processId()));
  ASSERT_TRUE(environ.open(QIODevice::ReadOnly));
  const QByteArray block = environ.readAll();
  EXPECT_FALSE(block.contains("DEMO1!"));
  EXPECT_FALSE(block.contains("QUILLET_ACCESS=DEMO"));
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 1);
}

TEST_F(CliRun, WideDelimiterKeepsCaretsInMessages) {
  QJsonObject config = testsupport::MinimalConfig();
  QJsonObject engine = config["engine"].toObject();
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
  EXPECT_TRUE(ReadFile(File("t.log")).contains("param 1 literal \"~~^~~\""));
}

TEST_F(CliRun, DivisionForAUserWithSeveral) {
  QJsonObject config = testsupport::MinimalConfig();
  QJsonArray users = config["users"].toArray();
  QJsonObject user = users[0].toObject();
  user["divisions"] = QJsonArray{QJsonObject{{"ien", "1"}, {"name", "MAIN"}, {"id", "500"}, {"default", true}},
                                 QJsonObject{{"ien", "2"}, {"name", "NORTH"}, {"id", "600"}}};
  users[0] = user;
  config["users"] = users;
  DevServer server;
  ASSERT_TRUE(server.Start(config));
  const QStringList run = QStringList{"run"} + Connection(server) + QStringList{"--routine", "ZZUTDEMO"};

  // Both failures name the divisions there are and the option that picks one.
  const char* hint = "this user has several divisions; name one with --division ID:\n  500  MAIN (default)\n  600  NORTH\n";
  const CliResult none = RunCli(run);
  EXPECT_EQ(none.exitCode, 3);
  EXPECT_TRUE(none.err.contains("No Division Selected")) << none.err.toStdString();
  EXPECT_TRUE(none.err.contains(hint)) << none.err.toStdString();

  const CliResult bad = RunCli(run + QStringList{"--division", "999"});
  EXPECT_EQ(bad.exitCode, 3);
  EXPECT_TRUE(bad.err.contains("Invalid Division")) << bad.err.toStdString();
  EXPECT_TRUE(bad.err.contains(hint)) << bad.err.toStdString();

  const CliResult good = RunCli(run + QStringList{"--division", "600", "--trace", File("t.log")});
  EXPECT_EQ(good.exitCode, 1) << good.err.toStdString();
  EXPECT_TRUE(good.out.contains("Tags: 3"));
  EXPECT_TRUE(ReadFile(File("t.log")).contains("request \"QKL DIVISION SET\" version \"0\""));
}

TEST_F(CliRun, RoutinesWithoutTagsAreShownInTheirPlace) {
  QFile demo(SourcePath("demo/demo.json"));
  ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
  QJsonObject config = QJsonDocument::fromJson(demo.readAll()).object();
  QJsonObject ledgra = config["ledgra"].toObject();
  QJsonArray files = ledgra["files"].toArray();
  QJsonObject groups = files[0].toObject();
  QJsonArray records = groups["records"].toArray();
  QJsonArray routines;
  for (const char* name : {"ZZGONE1", "QDTEXT", "ZZGONE2"})
    routines.append(QJsonObject{{"ien", routines.size() + 1}, {".01", name}});
  records.append(QJsonObject{{"ien", 3}, {".01", "QA MISSING ROUTINES"}, {"1", routines}});
  groups["records"] = records;
  files[0] = groups;
  ledgra["files"] = files;
  config["ledgra"] = ledgra;
  DevServer server;
  ASSERT_TRUE(server.Start(config));

  const CliResult group = RunCli(QStringList{"run"} + Connection(server) + QStringList{"--group", "3"});
  EXPECT_EQ(group.exitCode, 1) << group.err.toStdString();
  const QStringList lines = group.out.split(u'\n', Qt::SkipEmptyParts);
  ASSERT_GE(lines.size(), 4) << group.out.toStdString();
  EXPECT_EQ(lines.first(), "ZZGONE1 - ROUTINE NAME NOT FOUND");
  EXPECT_EQ(lines[1], "QDTEXT - Demo: string functions");
  EXPECT_EQ(lines[lines.size() - 2], "ZZGONE2 - ROUTINE NAME NOT FOUND");
  EXPECT_TRUE(lines.last().startsWith("Tags: 4  Tests: 5")) << lines.last().toStdString();

  // With TAP on standard output they are named on standard error.
  const CliResult tap = RunCli(QStringList{"run"} + Connection(server) + QStringList{"--group", "3", "--tap"});
  EXPECT_EQ(tap.exitCode, 1);
  EXPECT_EQ(CheckTap(tap.out)["plan"].toInt(), 4);
  EXPECT_TRUE(tap.err.contains("quillet-cli: no tags: ZZGONE1 - ROUTINE NAME NOT FOUND\n"
                               "quillet-cli: no tags: ZZGONE2 - ROUTINE NAME NOT FOUND\n")) << tap.err.toStdString();

  const CliResult alone = RunCli(QStringList{"run"} + Connection(server) + QStringList{"--routine", "ZZGONE1"});
  EXPECT_EQ(alone.exitCode, 1);
  EXPECT_EQ(alone.out, "ZZGONE1 - ROUTINE NAME NOT FOUND\nTags: 0  Tests: 0  Failures: 0  Errors: 0  Elapsed: 0.000 s\n");
}

TEST_F(CliRun, CallPrintsTheReplyLines) {
  DevServer server;
  ASSERT_TRUE(server.Start(testsupport::MinimalConfig()));
  const CliResult r = RunCli(QStringList{"call"} + Connection(server) +
                             QStringList{"--context", "QVQUILLET", "utQUILLET-TEST NEXT", "--literal", "T2^ZZUTDEMO"});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_EQ(r.out, "1^1^0\nT2^ZZUTDEMO^Failure^Expected 1 got 2^at line 3\n");

  const CliResult denied = RunCli(QStringList{"call"} + Connection(server) +
                                  QStringList{"--context", "ZZNOTMINE", "QNJ IM HERE"});
  EXPECT_EQ(denied.exitCode, 3);
  EXPECT_TRUE(denied.err.contains("ZZNOTMINE")) << denied.err.toStdString();

  const CliResult failing = RunCli(QStringList{"call"} + Connection(server) + QStringList{"utQUILLET-TEST LOAD", "--literal", "ZZUTDEMO"});
  EXPECT_EQ(failing.exitCode, 3) << failing.out.toStdString();  // no context created
  EXPECT_FALSE(failing.err.trimmed().isEmpty());
}

}  // namespace
}  // namespace quillet
