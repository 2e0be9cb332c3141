// quillet-cli run --watch on the GT.M engine: a routine edited on disk is run
// again with its new result, only it when it is a test routine, every test
// routine when it is an application routine they call; a stop ends the watch
// with the last run's reports; a server that cannot tell what changed is
// refused before anything runs.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

#include "testsupport/devserver_process.h"
#include "testsupport/test_files.h"

namespace quillet {
namespace {

using testsupport::DevServer;

QByteArray TestRoutine(const char* name, const char* expected) {
  return QByteArray(name) + " ;watched tests\n Q\nT1 ;test: the application's value\n D EQ^QASSERT(" + expected +
         ",$$VAL^ZZWAPP,\"value\")\n Q\n";
}

QByteArray AppRoutine(const char* value) { return QByteArray("ZZWAPP ;an application routine\n Q\nVAL() Q ") + value + "\n"; }

class CliWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QDir(dir_.path()).mkpath("tests"));
    ASSERT_TRUE(QDir(dir_.path()).mkpath("r"));
    ASSERT_TRUE(QDir(dir_.path()).mkpath("o"));
    Write("tests/ZZWTA.m", TestRoutine("ZZWTA", "1"));
    Write("tests/ZZWTB.m", TestRoutine("ZZWTB", "1"));
    Write("r/ZZWAPP.m", AppRoutine("1"));
  }
  void Write(const QString& relative, const QByteArray& text) {
    ASSERT_TRUE(testsupport::WriteTestFile(Path(relative), text));
  }
  QString Path(const QString& relative) const { return QDir(dir_.path()).filePath(relative); }

  // The GT.M engine on the tests' and the application's folders.
  QJsonObject GtmConfig() const {
    QJsonObject config = testsupport::MinimalConfig();
    config["engine"] = QJsonObject{
        {"kind", "gtm"}, {"routines", Path("tests")}, {"routinePath", Path("o") + "(" + Path("r") + ")"}};
    return config;
  }

  void StartWatch(QProcess& cli, const QStringList& more = {}) {
    cli.setProcessEnvironment(testsupport::DemoCodesEnvironment());
    cli.start(QStringLiteral(QUILLET_BIN_DIR "/quillet-cli"),
              QStringList{"run", "--watch", "--server", server_.Host(), "--port", QString::number(server_.Port()),
                          "--json", Path("e.jsonl"), "--junit", Path("r.xml")} +
                  more);
    cli.closeWriteChannel();
  }

  // The outcome of each tag of the events file once a run has ended there
  // that `done` accepts ("T1^ZZWTA 0" for a pass); empty after 20 s.
  QStringList WaitForRun(const std::function<bool(const QStringList&)>& done) {
    for (int i = 0; i < 800; ++i) {
      QFile file(Path("e.jsonl"));
      QStringList tags;
      bool ended = false;
      if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
          const QJsonObject e = QJsonDocument::fromJson(line).object();
          if (e["event"] == "tag-result")
            tags << e["tag"].toString() + '^' + e["routine"].toString() + ' ' +
                        QString::number(e["failures"].toInt() + e["errors"].toInt());
          ended = ended || e["event"] == "run-end";
        }
      }
      if (ended && done(tags)) return tags;
      QThread::msleep(25);
    }
    return {};
  }

  QTemporaryDir dir_;
  DevServer server_;
};

TEST_F(CliWatch, RunsAgainWhatChangedAndEndsOnAStopWithTheLastReports) {
  if (!server_.Start(GtmConfig())) {
    if (server_.Output().contains("GT.M not found")) GTEST_SKIP() << server_.Output().toStdString();
    FAIL() << server_.Output().toStdString();
  }
  QProcess cli;
  StartWatch(cli, {"--routine", "ZZWTA", "--routine", "ZZWTB"});
  const QStringList first = WaitForRun([](const QStringList& t) { return t.size() == 2; });
  ASSERT_EQ(first, (QStringList{"T1^ZZWTA 0", "T1^ZZWTB 0"})) << cli.readAllStandardError().toStdString();

  // A test routine changed: it alone runs again, with its new result.
  QThread::msleep(20);  // past the file system's time step
  Write("tests/ZZWTB.m", TestRoutine("ZZWTB", "2"));
  EXPECT_EQ(WaitForRun([](const QStringList& t) { return t.size() == 1; }), QStringList{"T1^ZZWTB 1"})
      << cli.readAllStandardError().toStdString();

  // An application routine changed: every test routine runs again.
  QThread::msleep(20);
  Write("r/ZZWAPP.m", AppRoutine("2"));
  EXPECT_EQ(WaitForRun([](const QStringList& t) { return t.size() == 2; }), (QStringList{"T1^ZZWTA 1", "T1^ZZWTB 0"}))
      << cli.readAllStandardError().toStdString();

  // Ctrl-C while waiting: the watch ends with the last run's status and reports.
  QThread::msleep(200);
  ::kill(pid_t(cli.processId()), SIGINT);
  ASSERT_TRUE(cli.waitForFinished(10000));
  EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(cli.exitCode(), 1);
  const QByteArray err = cli.readAllStandardError();
  EXPECT_TRUE(err.contains("changed: ZZWTB; running ZZWTB again")) << err.toStdString();
  EXPECT_TRUE(err.contains("changed: ZZWAPP; running every test routine again")) << err.toStdString();
  EXPECT_FALSE(err.contains("stopping after the tag in progress")) << err.toStdString();
  EXPECT_EQ(testsupport::LintJUnit(Path("r.xml")), "");
  QFile junit(Path("r.xml"));
  ASSERT_TRUE(junit.open(QIODevice::ReadOnly));
  const QByteArray xml = junit.readAll();
  EXPECT_TRUE(xml.contains("Expected: 1, Actual: 2 at T1+1~ZZWTA")) << xml.toStdString();
}

// A server without the procedure: a clear line and status 2, nothing run.
TEST_F(CliWatch, AServerThatCannotTellIsRefused) {
  QJsonObject config = testsupport::MinimalConfig();
  config["faults"] = QJsonArray{QJsonObject{{"procedure", "utQUILLET-DEV PROCEDURES"}, {"mError", "no such"}}};
  ASSERT_TRUE(server_.Start(config));
  QProcess cli;
  StartWatch(cli, {"--routine", "ZZUTDEMO"});
  ASSERT_TRUE(cli.waitForFinished(20000));
  EXPECT_EQ(cli.exitCode(), 2);
  const QByteArray err = cli.readAllStandardError();
  EXPECT_TRUE(err.contains("this server cannot tell which routines changed")) << err.toStdString();
  QFile events(Path("e.jsonl"));
  ASSERT_TRUE(events.open(QIODevice::ReadOnly));
  EXPECT_FALSE(events.readAll().contains("tag-result"));
}

}  // namespace
}  // namespace quillet
