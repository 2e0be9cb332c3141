// quillet-cli run --shard and --durations end to end, against
// quillet-devserver on loopback: the parts of a run together make the whole
// run, an empty part passes, and earlier times move routines between parts.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include "testsupport/devserver_process.h"

namespace quillet {
namespace {

using testsupport::DevServer;

// Runs quillet-cli as a child process and judges it from outside, by exit status, output and
// report files. Each test builds a server configuration with Routines, starts one server on it and
// then calls RunCli repeatedly, naming the same routines through RoutineArgs so that only the
// sharding options differ. Cases reduces a JUnit report to sortable strings, which lets the
// reports of several parts be joined and compared with that of one whole run. The server must be
// started before RunCli asks it for host and port.
struct Cli {
  int status = -1;
  QString out;
  QString err;
};

Cli RunCli(const DevServer& server, const QStringList& args, const QMap<QString, QString>& env = {}) {
  // The CI variables are removed first and the caller's added after, so values from a CI job
  // running this test don't reach quillet-cli, while a test can still set CI_NODE_INDEX itself.
  QProcessEnvironment e = testsupport::DemoCodesEnvironment();
  for (const char* name : {"CI_NODE_INDEX", "CI_NODE_TOTAL", "CI_PIPELINE_ID", "GITHUB_RUN_ID", "BUILD_TAG"})
    e.remove(QString::fromLatin1(name));
  for (auto it = env.begin(); it != env.end(); ++it) e.insert(it.key(), it.value());
  QProcess p;
  p.setProcessEnvironment(e);
  p.start(QStringLiteral(QUILLET_BIN_DIR "/quillet-cli"),
          QStringList{"run", "--server", server.Host(), "--port", QString::number(server.Port())} + args);
  // Gives the child end of input at once, so it cannot wait on standard input.
  p.closeWriteChannel();
  EXPECT_TRUE(p.waitForFinished(60000));
  // A crash becomes -1, which no expected status matches.
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
          QString::fromUtf8(p.readAllStandardError())};
}

// Routines ZZS1.. with the given numbers of tags; T2 of every routine fails.
QJsonObject Routines(const QVector<int>& tags, const QMap<QString, int>& delayMs = {}) {
  // Sizes are in routine order: {3, 1, 2} gives ZZS1 three tags, ZZS2 one and ZZS3 two. A routine
  // with a single tag has no T2 and so passes.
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
      // Delays are keyed like "T1^ZZS1"; an absent key yields 0 and the tag gets no delayMs.
      if (int d = delayMs.value(name + u'^' + routine)) tag["delayMs"] = d;
      list.append(tag);
    }
    routines.append(QJsonObject{{"name", routine}, {"description", "shard test routine"}, {"tags", list}});
  }
  // toObject() returned a copy, so the changed engine has to be put back into config.
  engine["routines"] = routines;
  config["engine"] = engine;
  return config;
}

QStringList RoutineArgs(int n) {
  QStringList args;
  for (int r = 1; r <= n; ++r) args << "--routine" << QStringLiteral("ZZS%1").arg(r);
  return args;
}

// "TAG^ROUTINE outcome" for each JUnit case, in order.
QStringList Cases(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
  QStringList cases;
  QXmlStreamReader r(&f);
  while (!r.atEnd()) {
    r.readNext();
    if (!r.isStartElement()) continue;
    // A case counts as ok until a child element says otherwise: "T2^ZZS1 ok" is cut at its first
    // space and becomes "T2^ZZS1 failure". Malformed XML ends the loop with the cases read so far.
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
  ASSERT_TRUE(server.Start(Routines({3, 1, 2, 4, 1})));
  QTemporaryDir dir;
  const Cli whole = RunCli(server, RoutineArgs(5) + QStringList{"--junit", dir.filePath("whole.xml")});
  ASSERT_EQ(whole.status, 1) << whole.err.toStdString();
  const QStringList all = Cases(dir.filePath("whole.xml"));
  // 3 + 1 + 2 + 4 + 1 tags.
  ASSERT_EQ(all.size(), 11);

  for (bool split : {false, true}) {
    SCOPED_TRACE(split ? "split routines" : "whole routines");
    QStringList joined;
    for (int k = 1; k <= 3; ++k) {
      const QString report = dir.filePath(QStringLiteral("part%1.xml").arg(k));
      QStringList args = RoutineArgs(5) + QStringList{"--shard", QStringLiteral("%1/3").arg(k), "--junit", report};
      if (split) args << "--split-routines";
      const Cli part = RunCli(server, args);
      // Either status is right here, depending on whether the part was given a failing T2.
      EXPECT_TRUE(part.status == 0 || part.status == 1) << part.err.toStdString();
      const QStringList cases = Cases(report);
      EXPECT_FALSE(cases.isEmpty());
      joined << cases;
    }
    // Parts finish in their own order, so both lists are sorted. Duplicates stay in, so a tag run
    // twice shows up just as a lost one does, and so does a changed outcome.
    QStringList sortedAll = all, sortedJoined = joined;
    sortedAll.sort();
    sortedJoined.sort();
    EXPECT_EQ(sortedJoined, sortedAll);
  }

  // Seven parts of five routines: two are empty, pass, and say why.
  int empty = 0;
  for (int k = 1; k <= 7; ++k) {
    const Cli part = RunCli(server, RoutineArgs(5) + QStringList{"--shard", "auto", "--junit", dir.filePath("p.xml")},
                            {{"CI_NODE_INDEX", QString::number(k)}, {"CI_NODE_TOTAL", "7"}});
    // Parts with work are skipped; the count after the loop proves that the checks below ran for
    // exactly two.
    if (!part.err.contains(QLatin1String("has no tags to run"))) continue;
    ++empty;
    EXPECT_EQ(part.status, 0) << part.err.toStdString();
    EXPECT_TRUE(part.err.contains(QStringLiteral("shard %1/7 has no tags to run").arg(k))) << part.err.toStdString();
    // p.xml is shared by all seven runs, so an empty part must write its own report, or an earlier
    // part's cases would be read here.
    EXPECT_TRUE(Cases(dir.filePath("p.xml")).isEmpty());
    const Cli tap = RunCli(server, RoutineArgs(5) + QStringList{"--shard", QStringLiteral("%1/7").arg(k), "--tap"});
    EXPECT_EQ(tap.status, 0);
    // 1..0 is the TAP plan for no tests.
    EXPECT_TRUE(tap.out.contains(QLatin1String("1..0"))) << tap.out.toStdString();
    EXPECT_FALSE(tap.out.contains(QLatin1String("Bail out!"))) << tap.out.toStdString();
  }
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
  // Status 4 keeps this apart from an empty part, which passes with 0.
  EXPECT_EQ(missing.status, 4) << missing.err.toStdString();
}

// An earlier run's report puts the one slow routine alone in a part, where
// counting tags would pair it with another.
TEST(CliShard, EarlierDurationsMoveRoutinesBetweenParts) {
  DevServer server;
  ASSERT_TRUE(server.Start(Routines({1, 3, 3}, {{"T1^ZZS1", 400}})));
  QTemporaryDir dir;
  for (const char* format : {"--junit", "--json"}) {
    SCOPED_TRACE(format);
    const QString earlier = dir.filePath(QString::fromLatin1(format).mid(2));
    // The run ends with 1 because T2 fails in ZZS2 and ZZS3; its report must still be usable as
    // durations.
    ASSERT_EQ(RunCli(server, RoutineArgs(3) + QStringList{format, earlier}).status, 1);
    const Cli byCount = RunCli(server, RoutineArgs(3) + QStringList{"--shard", "1/2", "--list"});
    const Cli byTime = RunCli(server, RoutineArgs(3) + QStringList{"--shard", "1/2", "--list", "--durations", earlier});
    EXPECT_EQ(byTime.status, 0) << byTime.err.toStdString();
    // By count, 1, 3 and 3 tags split into 3 + 1 and 3, so part 1 lists four. By time, the 400 ms
    // of ZZS1 outweigh the other two routines together, so it is listed alone with its one tag.
    EXPECT_EQ(byCount.out.count(QLatin1String("  T")), 4) << byCount.out.toStdString();
    EXPECT_EQ(byTime.out.count(QLatin1String("  T")), 1) << byTime.out.toStdString();
    EXPECT_TRUE(byTime.out.startsWith(QLatin1String("ZZS1"))) << byTime.out.toStdString();
  }
  QFile bad(dir.filePath("bad.xml"));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  // The text stops inside a tag, so it is not well-formed XML.
  bad.write("<testsuites><testsuite");
  bad.close();
  const Cli refused = RunCli(server, RoutineArgs(3) + QStringList{"--durations", bad.fileName()});
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(refused.err.contains(QLatin1String("is not a JUnit report"))) << refused.err.toStdString();
}

}  // namespace
}  // namespace quillet
