// Line coverage of the GT.M engine against real M: the lines a tag ran, line
// by line in the lcov tracefile, genhtml taking the file, and two
// connections adding up in one report. These need GT.M (and genhtml, from
// lcov, for that one check) and are skipped, saying why, where it is missing.

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

#include "devserver/devserver_client_testing.h"
#include "devserver/gtm/gtm_engine.h"
#include "devserver/gtm/gtm_install.h"
#include "devserver/gtm/internal/gtm_coverage.h"
#include "devserver/gtm/internal/gtm_workspace.h"
#include "devserver/stop_signal.h"
#include "testsupport/devserver_process.h"
#include "testsupport/qt_print.h"
#include "testsupport/small_disk.h"
#include "testsupport/test_files.h"

namespace quillet::devserver {
namespace {

// Line numbers on the right: a branch each tag takes, comments, and code
// that no tag reaches.
const QByteArray kRoutine =
    "QCBRANCH ;coverage sample\n"                       // 1
    " Q\n"                                              // 2
    "PICK(X) ;returns which branch ran\n"               // 3
    " I X>0 D\n"                                        // 4
    " . S R=\"positive\"\n"                             // 5
    " E  D\n"                                           // 6
    " . S R=\"not positive\"\n"                         // 7
    " ; a comment runs nothing\n"                       // 8
    " Q R\n"                                            // 9
    "POS ;test: takes the first branch\n"               // 10
    " D EQ^QASSERT(\"positive\",$$PICK(1))\n"           // 11
    " Q\n"                                              // 12
    "NEG ;test: takes the other branch\n"               // 13
    " D EQ^QASSERT(\"not positive\",$$PICK(0))\n"       // 14
    " Q\n";                                             // 15

// The DA lines of one routine's record, "line,count" each, and its LF/LH.
struct Record {
  QStringList lines;
  QString found, hit;
};

// An SF: line switches the match on or off, and the lines up to the next SF: belong to it. A
// missing file or record gives an empty Record, so a test can call this repeatedly while it waits
// for the server to write.
Record RecordOf(const QString& tracefile, const QString& sourceFile) {
  QFile f(tracefile);
  Record r;
  if (!f.open(QIODevice::ReadOnly)) return r;
  bool inside = false;
  for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n')) {
    if (line.startsWith("SF:")) inside = line.mid(3) == sourceFile;
    if (!inside) continue;
    if (line.startsWith("DA:")) r.lines << line.mid(3);
    if (line.startsWith("LF:")) r.found = line.mid(3);
    if (line.startsWith("LH:")) r.hit = line.mid(3);
  }
  return r;
}

// Only answers whether GT.M is there; a test that needs the install itself calls FindGtm again.
bool HaveGtm(QString* why) {
  GtmInstall install;
  return FindGtm(QString(), &install, why);
}

// The tracefile on a full disk: the write says why and the last one stays.
TEST(GtmCoverage, AFullDiskKeepsTheLastTracefileAndSaysSo) {
  testsupport::SmallDisk disk(64);
  if (!disk.available()) GTEST_SKIP() << disk.why().toStdString();
  QTemporaryDir dir;
  // The coverage object is given a source folder and no executed lines, so this test needs no
  // GT.M.
  ASSERT_TRUE(testsupport::WriteTestFile(dir.filePath("QCIDLE.m"), "QCIDLE ;never run\n S X=1\n Q\n"));
  const QString tracefile = disk.path() + "/coverage.info";
  GtmCoverage coverage(QStringList{dir.path()}, tracefile);
  QString error;
  ASSERT_TRUE(coverage.Write(&error)) << error.toStdString();
  QFile file(tracefile);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray before = file.readAll();
  file.close();
  // Makes sure the first file has a real record; otherwise the comparison at the end could pass on
  // an empty file.
  ASSERT_TRUE(before.contains("SF:"));
  ASSERT_TRUE(disk.Fill());
  EXPECT_FALSE(coverage.Write(&error));
  // The system's own reason must come through, not just the fact that writing failed.
  EXPECT_EQ(error, "cannot write " + tracefile + ": No space left on device");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The failed write must neither shorten nor replace the earlier report.
  EXPECT_EQ(file.readAll(), before);
}

TEST(GtmCoverage, TheLinesATagRanAreInTheTracefileAndGenhtmlTakesIt) {
  QString error;
  if (!HaveGtm(&error)) GTEST_SKIP() << "GT.M is not installed here: " << error.toStdString();
  GtmInstall install;
  ASSERT_TRUE(FindGtm(QString(), &install, &error));
  QTemporaryDir dir;
  const QString routines = dir.filePath("routines");
  ASSERT_TRUE(QDir().mkpath(routines));
  ASSERT_TRUE(testsupport::WriteTestFile(routines + "/QCBRANCH.m", kRoutine));
  // A routine no tag runs is in the report too, with nothing run.
  ASSERT_TRUE(testsupport::WriteTestFile(routines + "/QCIDLE.m", "QCIDLE ;never run\n S X=1\n Q\n"));
  std::shared_ptr<const GtmWorkspace> workspace =
      GtmWorkspace::Create(install, routines, QString(), &error);
  ASSERT_TRUE(workspace) << error.toStdString();
  const QString tracefile = dir.filePath("coverage.info");
  // Takes the folders from the workspace, so the names in the report follow the workspace's paths,
  // which the lookups below use too.
  auto coverage = std::make_shared<GtmCoverage>(workspace->sourceFolders(), tracefile);
  StopSignal stop;
  {
    // The engine has its own scope, so it and its M process are gone before the report is written;
    // the counts live on in the shared coverage object.
    GtmEngine engine(workspace, std::chrono::seconds(20), &stop, coverage);
    const TagResult r = engine.Next("POS^QCBRANCH", true);
    ASSERT_EQ(r.tests, 1);
    ASSERT_EQ(r.failures + r.errors, 0);
  }
  ASSERT_TRUE(coverage->Write(&error)) << error.toStdString();

  const Record branch = RecordOf(tracefile, QDir(workspace->routinesDir()).filePath("QCBRANCH.m"));
  EXPECT_EQ(branch.lines, QStringList({"2,0", "3,1", "4,1", "5,1", "6,1", "7,0", "9,1", "11,1", "12,1",
                                       "14,0", "15,0"}));
  EXPECT_EQ(branch.found, "11");
  EXPECT_EQ(branch.hit, "7");
  const Record idle = RecordOf(tracefile, QDir(workspace->routinesDir()).filePath("QCIDLE.m"));
  // Lines with code are listed with a count of 0, so a routine that was never run lowers the total
  // instead of disappearing.
  EXPECT_EQ(idle.lines, QStringList({"2,0", "3,0"}));
  QFile file(tracefile);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  EXPECT_FALSE(text.contains("QASSERT")) << "the engine's own routines are left out";
  EXPECT_FALSE(text.contains("QDRIVER"));
  // The total adds up the routines: 7 + 0 lines run out of 11 + 2.
  EXPECT_EQ(coverage->Summary(),
            QStringList({"QCBRANCH: 7/11 lines", "QCIDLE: 0/2 lines", "all routines: 7/13 lines"}));

  const QString genhtml = QStandardPaths::findExecutable("genhtml");
  // Comes after the checks of the tracefile itself, so those are made even where genhtml is
  // missing.
  if (genhtml.isEmpty()) GTEST_SKIP() << "genhtml (Debian package lcov) is not installed here";
  QProcess html;
  // Puts error output into the same stream, so that the message of a failed check shows it.
  html.setProcessChannelMode(QProcess::MergedChannels);
  html.start(genhtml, {"--output-directory", dir.filePath("html"), tracefile});
  ASSERT_TRUE(html.waitForFinished(60000));
  EXPECT_EQ(html.exitCode(), 0) << html.readAll().toStdString();
  EXPECT_TRUE(QFile::exists(dir.filePath("html/index.html")));
}

TEST(GtmCoverage, TwoConnectionsAddUpInOneReportWrittenOnRequestAndAtTheEnd) {
  QString error;
  if (!HaveGtm(&error)) GTEST_SKIP() << "GT.M is not installed here: " << error.toStdString();
  QTemporaryDir dir;
  const QString routines = dir.filePath("routines");
  ASSERT_TRUE(QDir().mkpath(routines));
  ASSERT_TRUE(testsupport::WriteTestFile(routines + "/QCBRANCH.m", kRoutine));
  QJsonObject config = testsupport::MinimalConfig();
  config["engine"] = QJsonObject{{"kind", "gtm"}, {"routines", routines}};
  const QString tracefile = dir.filePath("merged.info");
  testsupport::DevServer server;
  // The tracefile is named on the command line here; the engine section has no "coverage" key.
  ASSERT_TRUE(server.Start(config, {"--coverage", tracefile}));

  testing::TestClient a, b;
  // Each client has a connection of its own, and so an engine and an M process of its own. Only
  // the coverage counts are shared.
  for (auto* c : {&a, &b}) {
    c->Connect(server.Port());
    ASSERT_EQ(c->SignOn().value(0), "1") << server.Output().toStdString();
    ASSERT_EQ(c->CreateContext("QVQUILLET"), "1");
  }
  EXPECT_EQ(a.Lines("utQUILLET-TEST NEXT", {"POS^QCBRANCH"}).value(0), "1^0^0");
  EXPECT_EQ(b.Lines("utQUILLET-TEST NEXT", {"NEG^QCBRANCH"}).value(0), "1^0^0");
  const QString source = QDir(routines).absolutePath() + "/QCBRANCH.m";
  const QStringList merged({"2,0", "3,2", "4,2", "5,1", "6,2", "7,1", "9,2", "11,1", "12,1", "14,1", "15,1"});

  // On request, while both connections stay open.
  ::kill(pid_t(server.ProcessId()), SIGUSR1);
  // The signal returns before the server has written anything, so the file is polled for up to 200
  // times 20 ms, about 4 seconds.
  for (int i = 0; i < 200 && RecordOf(tracefile, source).lines.isEmpty(); ++i) QThread::msleep(20);
  EXPECT_EQ(RecordOf(tracefile, source).lines, merged) << server.Output().toStdString();

  // A third run after the first report shows that writing does not reset the counts: each line of
  // the POS path must rise by one.
  EXPECT_EQ(a.Lines("utQUILLET-TEST NEXT", {"POS^QCBRANCH"}).value(0), "1^0^0");
  a.Disconnect();
  b.Disconnect();
  server.Stop();
  // Read only after Stop(), since the last report is written as the server ends.
  const Record end = RecordOf(tracefile, source);
  EXPECT_EQ(end.lines, QStringList({"2,0", "3,3", "4,3", "5,2", "6,3", "7,1", "9,3", "11,2", "12,2",
                                    "14,1", "15,1"}));
  EXPECT_EQ(end.hit, "10");
  EXPECT_TRUE(server.Output().contains("coverage: QCBRANCH: 10/11 lines")) << server.Output().toStdString();
}

}  // namespace
}  // namespace quillet::devserver
