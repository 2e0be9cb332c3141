// The GT.M engine on a site's environment, through quillet-cli: the sample
// application's layout (object and source folders, a global directory made
// by GDE, a template database with data) is built afresh, its tests run, and
// what the engine promises on a site's path and database is checked: writes
// are gone on the next run, an application routine cannot stand in for the
// engine's, an edited routine is linked again, a region the tests may not
// change is guarded, a stopped tag leaves no lock, transaction or shared
// memory behind, and two servers on one template each get their own copy.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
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
    const QString events = QDir(site_.path()).filePath(QStringLiteral("events.jsonl"));
    QStringList args{"run", "--server", server.Host(), "--port", QString::number(server.Port()),
                     "--json", events};
    for (const QString& r : routines) args << "--routine" << r;
    QProcess cli;
    cli.setProcessEnvironment(testsupport::DemoCodesEnvironment());
    cli.start(QStringLiteral(QUILLET_BIN_DIR "/quillet-cli"), args);
    EXPECT_TRUE(cli.waitForFinished(60000));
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
