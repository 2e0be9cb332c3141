// The window's Run on change against the GT.M engine: a routine saved on disk
// is listed and run again without a press, with its new result, once no
// window over it is open; a server
// that cannot tell what changed turns the switch off and says so.
#include <QAction>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "app/main_form_testing.h"
#include "testsupport/test_files.h"

namespace quillet::apptest {
namespace {

QByteArray Watched(const char* expected) {
  return QByteArray("ZZWWIN ;watched\n Q\nT1 ;test: one\n D EQ^QASSERT(1,1,\"one\")\n Q\n"
                    "T2 ;test: two\n D EQ^QASSERT(") +
         expected + ",1,\"two\")\n Q\n";
}

class RunOnChangeTest : public MainFormTest {};

TEST_F(RunOnChangeTest, ASavedRoutineRunsAgainWithItsNewResult) {
  QTemporaryDir dir;
  ASSERT_TRUE(testsupport::WriteTestFile(dir.filePath("ZZWWIN.m"), Watched("1")));
  QJsonObject config = Config({});
  config["engine"] = QJsonObject{{"kind", "gtm"}, {"routines", dir.path()}};
  if (!StartServer(config)) {
    if (server_.Output().contains("GT.M not found")) GTEST_SKIP() << server_.Output().toStdString();
    FAIL() << server_.Output().toStdString();
  }
  auto f = MakeForm();
  List(*f, "ZZWWIN");
  Button(*f, "btnRun")->click();
  ASSERT_EQ(Totals(*f), (QStringList{"2", "2", "0", "0"})) << errors_.join('|').toStdString();
  QAction* onChange = Control<QAction>(*f, "actRunOnChange");
  onChange->trigger();
  ASSERT_TRUE(onChange->isChecked());

  // While a window over it is open (the group editor, a message), nothing runs.
  QDialog over(f.get());
  over.setModal(true);
  over.show();
  QThread::msleep(20);  // past the file system's time step
  ASSERT_TRUE(testsupport::WriteTestFile(dir.filePath("ZZWWIN.m"), Watched("2")));
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 1500) QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(Totals(*f), (QStringList{"2", "2", "0", "0"}));
  over.close();
  waited.restart();
  while (Totals(*f)[2] != "1" && waited.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(Totals(*f), (QStringList{"2", "2", "1", "0"})) << errors_.join('|').toStdString();
  EXPECT_EQ(f->Listing().routines[0].tags[1].imageIndex, kImageFailed);
  EXPECT_TRUE(Label(*f, "lblSummary")->text().contains("1 failed")) << Label(*f, "lblSummary")->text().toStdString();
  SaveScreenshot(*f, "run-on-change.png");

  // Turned off: a save runs nothing.
  onChange->trigger();
  ASSERT_TRUE(testsupport::WriteTestFile(dir.filePath("ZZWWIN.m"), Watched("1")));
  waited.restart();
  while (waited.elapsed() < 1500) QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(Totals(*f)[2], "1");
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join('|').toStdString();
}

TEST_F(RunOnChangeTest, AServerThatCannotTellTurnsItOff) {
  ASSERT_TRUE(StartServer(Config({Routine("ZZUTA", "clean", {Tag("OK1", "passes", 1)})}, "^",
                                 {QJsonObject{{"procedure", "utQUILLET-DEV PROCEDURES"}, {"mError", "no such"}}})));
  auto f = MakeForm();
  List(*f, "ZZUTA");
  QAction* onChange = Control<QAction>(*f, "actRunOnChange");
  onChange->trigger();
  EXPECT_FALSE(onChange->isChecked());
  EXPECT_EQ(Label(*f, "lblStatus")->text(), "This server cannot tell which routines changed");
}

}  // namespace
}  // namespace quillet::apptest
