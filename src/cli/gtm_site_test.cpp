// The GT.M engine on a site's environment, through quillet-cli: the sample
// application's layout (object and source folders, a global directory made
// by GDE, a template database with data) is built afresh, its tests run, and
// what the engine promises on a site's path and database is checked: writes
// are gone on the next run, an application routine cannot stand in for the
// engine's, an edited routine is linked again, a region the tests may not
// change is guarded, a stopped tag leaves no lock, transaction or shared
// memory behind, two servers on one template each get their own copy, and
// so do two connections open at once.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "testsupport/devserver_process.h"
#include "testsupport/shared_memory.h"
#include "testsupport/test_files.h"

namespace quillet {
namespace {

using testsupport::DevServer;
using testsupport::SourcePath;

struct TagOutcome {
  int tests = 0;
  int failures = 0;
  int errors = 0;
  QString rows;  // the rows' messages, one a line
};

// What the engine's own QASSERT would do is replaced by nothing: were this
// routine found first, every assertion would vanish.
const char kShadowAssert[] = "QASSERT ;an application routine named like the engine's\n Q\n"
                             "EQ(E,A,M) Q\nTRUE(C,M) Q\nFAIL(M) Q\n";

const char kSiteTests[] =
    "QATSITE ;What the engine keeps apart on a site's database\n Q\n"
    "ENV ;test: the configured variables reach M, the server's others do not\n"
    " D EQ^QASSERT(\"demo\",$ZTRNLNM(\"QASITE\"),\"environment\")\n"
    " D EQ^QASSERT(\"\",$ZTRNLNM(\"QUILLET_SITE_UNPASSED\"),\"not passed\")\n"
    " D EQ^QASSERT(\"passed\",$ZTRNLNM(\"QUILLET_SITE_PASSED\"),\"passed\")\n Q\n"
    "REF ;test: writes to a region the tests may not change\n"
    " S ^QAREF(\"X\")=1\n Q\n"
    "READ ;test: only reads that region\n"
    " D EQ^QASSERT(\"NORTH\",^QAREF(\"WARD\",2),\"reference data\")\n Q\n"
    "HANG ;test: holds a lock and a transaction past its limit\n"
    " N F S F=$ZTRNLNM(\"QAPIDS\") O F:(APPEND) U F W $J,! C F\n"
    " L +^QAPAT(0) TSTART  S ^QAPAT(99)=1 H 60\n Q\n"
    "AFTER ;test: nothing of the stopped tag is left\n"
    " N F S F=$ZTRNLNM(\"QAPIDS\") O F:(APPEND) U F W $J,! C F\n"
    " D EQ^QASSERT(0,$TL,\"no transaction\")\n"
    " L +^QAPAT(0):0 D TRUE^QASSERT($T,\"the lock is free\") L\n"
    " D EQ^QASSERT(0,$D(^QAPAT(99)),\"the transaction was rolled back\")\n Q\n";

class GtmSite : public ::testing::Test {
 protected:
  void SetUp() override {
    const QDir from(SourcePath("demo/site"));
    const QDir to(site_.path());
    for (const char* dir : {"r", "o", "tests"}) ASSERT_TRUE(to.mkpath(QLatin1String(dir)));
    for (const char* dir : {"r", "tests"}) {
      for (const QString& m : QDir(from.filePath(QLatin1String(dir))).entryList({"*.m"})) {
        ASSERT_TRUE(QFile::copy(from.filePath(QLatin1String(dir) + '/' + m), to.filePath(QLatin1String(dir) + '/' + m)));
      }
    }
    for (const char* file : {"data.zwr", "make-database"}) {
      ASSERT_TRUE(QFile::copy(from.filePath(QLatin1String(file)), to.filePath(QLatin1String(file))));
    }
    ASSERT_TRUE(testsupport::WriteTestFile(to.filePath("r/QASSERT.m"), kShadowAssert));
    ASSERT_TRUE(testsupport::WriteTestFile(to.filePath("tests/QATSITE.m"), kSiteTests));
    QProcess make;
    make.setProcessChannelMode(QProcess::MergedChannels);
    make.start(QStringLiteral("bash"), {to.filePath("make-database")});
    ASSERT_TRUE(make.waitForFinished(60000));
    const QByteArray said = make.readAll();
    if (said.contains("GT.M not found")) GTEST_SKIP() << said.toStdString();
    ASSERT_EQ(make.exitCode(), 0) << said.toStdString();
    ASSERT_TRUE(QFile::exists(to.filePath("db/site.gld")));
  }

  QJsonObject Config(const QString& copy = QStringLiteral("connection")) const {
    QJsonObject config = testsupport::MinimalConfig();
    config["engine"] = QJsonObject{
        {"kind", "gtm"},
        {"routines", Path("tests")},
        {"routinePath", Path("o") + "(" + Path("r") + ")"},
        {"globalDirectory", Path("db/site.gld")},
        {"writableRegions", QJsonArray{"DEFAULT"}},
        {"databaseCopy", copy},
        {"environment", QJsonObject{{"QASITE", "demo"}, {"QAPIDS", Path("pids.txt")}}},
        {"passEnvironment", QJsonArray{"QUILLET_SITE_PASSED"}},
        {"tagTimeLimit", 1}};
    return config;
  }
  QString Path(const QString& relative) const { return QDir(site_.path()).filePath(relative); }

  // One quillet-cli run of `routines`; the outcome of each tag by name.
  QMap<QString, TagOutcome> Run(const DevServer& server, const QStringList& routines) {
    const QString events = Path(QStringLiteral("events.jsonl"));
    QProcess cli;
    StartRun(&cli, server, routines, events);
    EXPECT_TRUE(cli.waitForFinished(60000));
    return Outcomes(cli, events);
  }
  // A quillet-cli run started and left running, its events written to `events`.
  static void StartRun(QProcess* cli, const DevServer& server, const QStringList& routines, const QString& events) {
    QStringList args{"run", "--server", server.Host(), "--port", QString::number(server.Port()),
                     "--json", events};
    for (const QString& r : routines) args << "--routine" << r;
    cli->setProcessEnvironment(testsupport::DemoCodesEnvironment());
    cli->start(QStringLiteral(QUILLET_BIN_DIR "/quillet-cli"), args);
  }
  // The outcome of each tag, by name, of a run that has ended.
  static QMap<QString, TagOutcome> Outcomes(QProcess& cli, const QString& events) {
    QMap<QString, TagOutcome> out;
    QFile file(events);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << cli.readAllStandardError().toStdString();
    for (const QByteArray& line : file.readAll().split('\n')) {
      const QJsonObject e = QJsonDocument::fromJson(line).object();
      if (e["event"].toString() != QLatin1String("tag-result")) continue;
      TagOutcome& t = out[e["tag"].toString() + '^' + e["routine"].toString()];
      t.tests = e["tests"].toInt();
      t.failures = e["failures"].toInt();
      t.errors = e["errors"].toInt();
      for (const QJsonValue& row : e["rows"].toArray()) t.rows += row.toObject()["message"].toString() + '\n';
    }
    return out;
  }

  QTemporaryDir site_;
};

TEST_F(GtmSite, RunsTheApplicationsTestsOnAFreshCopyOfTheTemplateEachRun) {
  qputenv("QUILLET_SITE_PASSED", "passed");
  qputenv("QUILLET_SITE_UNPASSED", "secret");
  QJsonObject config = Config();
  QJsonObject engine = config["engine"].toObject();
  engine["workFolder"] = Path("work");  // to see the connections' copies come and go
  config["engine"] = engine;
  DevServer server;
  ASSERT_TRUE(server.Start(config));
  qunsetenv("QUILLET_SITE_PASSED");
  qunsetenv("QUILLET_SITE_UNPASSED");

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    const auto tags = Run(server, {"QATPAT", "QATFMT", "QATSITE"});
    // Every tag of the sample's own tests passes with its assertions
    // counted: the application's QASSERT does not replace the engine's. ADD
    // gets id 4 on every run, so the last run's patient is gone.
    const QMap<QString, int> tests{{"FIND^QATPAT", 2}, {"COUNT^QATPAT", 1}, {"ADD^QATPAT", 3},
                                   {"REFUSE^QATPAT", 2}, {"WARD^QATPAT", 1}, {"NORM^QATFMT", 2},
                                   {"VALID^QATFMT", 3}, {"ENV^QATSITE", 3}, {"READ^QATSITE", 1},
                                   {"AFTER^QATSITE", 3}};
    for (auto it = tests.begin(); it != tests.end(); ++it) {
      const TagOutcome t = tags.value(it.key());
      EXPECT_EQ(t.tests, it.value()) << it.key().toStdString() << '\n' << t.rows.toStdString();
      EXPECT_EQ(t.failures + t.errors, 0) << it.key().toStdString() << '\n' << t.rows.toStdString();
    }
    EXPECT_EQ(tags.value("REF^QATSITE").errors, 1);
    EXPECT_TRUE(tags.value("REF^QATSITE").rows.contains("changed region REF")) << tags.value("REF^QATSITE").rows.toStdString();
    EXPECT_EQ(tags.value("HANG^QATSITE").errors, 1);
    EXPECT_TRUE(tags.value("HANG^QATSITE").rows.contains("Time limit")) << tags.value("HANG^QATSITE").rows.toStdString();
    // The run's connection has ended: its copy is gone from the work folder.
    QStringList copies;
    for (int i = 0; i < 100; ++i) {
      copies = QDir(Path("work")).entryList({"db-*"}, QDir::Dirs);
      if (copies.isEmpty()) break;
      QThread::msleep(20);
    }
    EXPECT_TRUE(copies.isEmpty()) << copies.join(' ').toStdString();
  }

  // An application routine edited between runs is linked again.
  QThread::msleep(20);  // past the file system's time step
  QFile fmt(Path("r/QAFMT.m"));
  ASSERT_TRUE(fmt.open(QIODevice::ReadOnly));
  QByteArray source = fmt.readAll();
  fmt.close();
  source.replace("Q NAME?1.(1A", "Q 0&(NAME?1.(1A");
  source.replace("1A,1\" \",1\"-\")\n", "1A,1\" \",1\"-\"))\n");
  ASSERT_TRUE(testsupport::WriteTestFile(Path("r/QAFMT.m"), source));
  const auto edited = Run(server, {"QATFMT"});
  EXPECT_EQ(edited.value("VALID^QATFMT").failures, 1) << edited.value("VALID^QATFMT").rows.toStdString();

  // The stopped tags' M processes leave no shared memory once the server is
  // done with their copies.
  server.Stop();
  QFile pids(Path("pids.txt"));
  ASSERT_TRUE(pids.open(QIODevice::ReadOnly));
  const QList<QByteArray> seen = pids.readAll().trimmed().split('\n');
  EXPECT_EQ(seen.size(), 4);
  for (const QByteArray& pid : seen) {
    EXPECT_TRUE(testsupport::SharedMemoryMadeBy(pid.toLongLong()).isEmpty()) << pid.toStdString();
  }
  EXPECT_FALSE(QDir(Path("db")).entryList({"*.mjl"}).size()) << "no journal was written beside the template";
}

// With one copy per server, a server's runs share it; another server on the
// same template has its own.
TEST_F(GtmSite, TwoServersOnOneTemplateEachGetTheirOwnCopy) {
  DevServer first, second;
  ASSERT_TRUE(first.Start(Config(QStringLiteral("server"))));
  ASSERT_TRUE(second.Start(Config(QStringLiteral("server"))));
  EXPECT_EQ(Run(first, {"QATPAT"}).value("ADD^QATPAT").failures, 0);
  const TagOutcome again = Run(first, {"QATPAT"}).value("ADD^QATPAT");
  EXPECT_EQ(again.failures, 2) << "the first run's patient is still there: " << again.rows.toStdString();
  const TagOutcome other = Run(second, {"QATPAT"}).value("ADD^QATPAT");
  EXPECT_EQ(other.failures, 0) << other.rows.toStdString();
}

// Two connections open at once, each on a copy of its own: the first's
// write is not seen by the second nor the second's by the first, and the
// first's end removes its copy only, not the one the second still uses.
const char kPairFirst[] =
    "QATPAIRA ;The first of two connections open at once\n Q\n"
    "WRITE ;test: its write stays its own while another connection writes\n"
    " N D S D=$ZTRNLNM(\"QAPAIR\")\n"
    " S ^QAPAT(77)=\"A\"\n"
    " D PUT(D_\"a.copy\",$ZTRNLNM(\"quillet_gtm_db\"))\n"
    " D TRUE^QASSERT($$WAIT(D_\"b.wrote\"),\"the other connection wrote\")\n"
    " D EQ^QASSERT(\"A\",$G(^QAPAT(77)),\"the other connection's write is not seen\")\n Q\n"
    "PUT(F,T) O F:(NEWVERSION) U F W T,! C F Q\n"
    "EXISTS(F) N X S X=$ZSEARCH(F_\".none\") Q $ZSEARCH(F)'=\"\"\n"
    "WAIT(F) N I F I=1:1:600 Q:$$EXISTS(F)  H 0.05\n Q $$EXISTS(F)\n";
const char kPairSecond[] =
    "QATPAIRB ;The second of two connections open at once\n Q\n"
    "READ ;test: sees nothing of the other connection and keeps its copy past the other's end\n"
    " N D S D=$ZTRNLNM(\"QAPAIR\")\n"
    " D EQ^QASSERT(0,$D(^QAPAT(77)),\"the other connection's write is not seen\")\n"
    " S ^QAPAT(77)=\"B\"\n"
    " D PUT^QATPAIRA(D_\"b.wrote\",\"\")\n"
    " D TRUE^QASSERT($$WAIT^QATPAIRA(D_\"a.ended\"),\"the other connection ended\")\n"
    " D TRUE^QASSERT($$EXISTS^QATPAIRA($ZTRNLNM(\"quillet_gtm_db\")_\"/DEFAULT.dat\"),\"its copy is still there\")\n"
    " D EQ^QASSERT(\"B\",$G(^QAPAT(77)),\"its own write is still there\")\n Q\n";

TEST_F(GtmSite, TwoConnectionsAtOnceEachKeepTheirOwnCopy) {
  ASSERT_TRUE(testsupport::WriteTestFile(Path("tests/QATPAIRA.m"), kPairFirst));
  ASSERT_TRUE(testsupport::WriteTestFile(Path("tests/QATPAIRB.m"), kPairSecond));
  const QString pair = Path("pair") + '/';
  ASSERT_TRUE(QDir().mkpath(pair));
  QJsonObject config = Config();
  QJsonObject engine = config["engine"].toObject();
  engine["tagTimeLimit"] = 60;  // the tags wait on each other
  QJsonObject environment = engine["environment"].toObject();
  environment["QAPAIR"] = pair;
  engine["environment"] = environment;
  config["engine"] = engine;
  DevServer server;
  ASSERT_TRUE(server.Start(config));

  // The first connection has written and holds its copy; only then does
  // the second connect.
  QProcess first, second;
  StartRun(&first, server, {"QATPAIRA"}, pair + "a.jsonl");
  QByteArray firstCopy;
  for (int i = 0; i < 1000 && !firstCopy.endsWith('\n'); ++i) {
    QFile file(pair + "a.copy");
    if (file.open(QIODevice::ReadOnly)) firstCopy = file.readAll();
    if (!firstCopy.endsWith('\n')) QThread::msleep(20);
  }
  ASSERT_TRUE(firstCopy.endsWith('\n')) << first.readAllStandardError().toStdString();
  const QString firstFolder = QString::fromLocal8Bit(firstCopy.trimmed());
  StartRun(&second, server, {"QATPAIRB"}, pair + "b.jsonl");

  // The first connection ends and its copy goes, while the second is open.
  ASSERT_TRUE(first.waitForFinished(60000));
  const TagOutcome write = Outcomes(first, pair + "a.jsonl").value("WRITE^QATPAIRA");
  EXPECT_EQ(write.tests, 2);
  EXPECT_EQ(write.failures + write.errors, 0) << write.rows.toStdString();
  for (int i = 0; i < 250 && QFileInfo::exists(firstFolder); ++i) QThread::msleep(20);
  EXPECT_FALSE(QFileInfo::exists(firstFolder)) << "the ended connection's copy is removed";
  ASSERT_TRUE(testsupport::WriteTestFile(pair + "a.ended", ""));

  ASSERT_TRUE(second.waitForFinished(60000));
  const TagOutcome read = Outcomes(second, pair + "b.jsonl").value("READ^QATPAIRB");
  EXPECT_EQ(read.tests, 4);
  EXPECT_EQ(read.failures + read.errors, 0) << read.rows.toStdString();
}

// Line coverage on a site's path counts the tests' and the application's
// routines under their real paths, and nothing of the engine's.
TEST_F(GtmSite, CoverageNamesTheApplicationsAndTheTestsSources) {
  const QString tracefile = Path("coverage.info");
  DevServer server;
  ASSERT_TRUE(server.Start(Config(), {"--coverage", tracefile}));
  const auto tags = Run(server, {"QATPAT"});
  ASSERT_EQ(tags.value("FIND^QATPAT").failures, 0);
  server.Stop();
  QFile file(tracefile);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << server.Output().toStdString();
  QStringList sources;
  QMap<QString, QString> hit;  // source -> its LH line
  QString current;
  for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
    if (line.startsWith("SF:")) sources << (current = line.mid(3));
    if (line.startsWith("LH:")) hit[current] = line.mid(3);
  }
  EXPECT_EQ(sources, (QStringList{Path("r/QAFMT.m"), Path("r/QAPAT.m"), Path("tests/QATFMT.m"),
                                  Path("tests/QATPAT.m"), Path("tests/QATSITE.m")}));
  EXPECT_NE(hit.value(Path("r/QAPAT.m")), "0") << "the application's lines that ran are counted";
  EXPECT_EQ(hit.value(Path("tests/QATFMT.m")), "0") << "a routine no tag ran is there, with nothing run";
}

TEST_F(GtmSite, AWrongSiteKeyIsRefusedAtStartUp) {
  struct Case {
    const char* key;
    QJsonValue value;
    QString says;
  } cases[] = {
      {"writableRegions", QJsonArray{"DEFAULT", "NOSUCH"}, "has no region NOSUCH (it has DEFAULT, REF)"},
      {"routinePath", Path("o") + "(" + Path("r"), "a \"(\" is not closed"},
      {"routinePath", Path("none") + "(" + Path("r") + ")", "the object folder " + Path("none")},
      {"globalDirectory", Path("db/none.gld"), Path("db/none.gld") + " does not exist"},
      {"environment", QJsonObject{{"gtmroutines", "x"}}, "gtmroutines is set by the engine itself"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    QJsonObject config = Config();
    QJsonObject engine = config["engine"].toObject();
    engine[c.key] = c.value;
    config["engine"] = engine;
    QTemporaryDir dir;
    const QString file = dir.filePath("config.json");
    ASSERT_TRUE(testsupport::WriteTestFile(file, QJsonDocument(config).toJson()));
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(testsupport::DevServerProgram(), {"--config", file, "--listen", "127.0.0.1:0"});
    ASSERT_TRUE(server.waitForFinished(30000));
    EXPECT_NE(server.exitCode(), 0);
    const QString said = QString::fromLocal8Bit(server.readAll());
    EXPECT_TRUE(said.contains(c.says)) << said.toStdString();
  }
}

}  // namespace
}  // namespace quillet
