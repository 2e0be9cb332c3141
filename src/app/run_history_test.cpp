// Run history: the window keeps its last runs and says per tag what changed
// since the previous run of it, Rerun Failed marks the rows it did not call as
// an earlier run's, and the history outlives the window; on the offscreen
// platform against quillet-devserver (the listing) with scripted outcomes.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QFile>
#include <QTabWidget>
#include <QTreeView>

#include "app/internal/main_form.h"
#include "app/internal/run_history.h"
#include "app/internal/test_tree_model.h"
#include "app/main_form_testing.h"
#include "testsupport/qt_print.h"

namespace quillet::apptest {
namespace {

// Answers each tag as the current round says: "pass", "fail", or "slow" (a
// pass that took 400 ms where the others take 10 ms).
struct RoundCaller : TagCaller {
  QHash<QString, QString> round;
  QStringList arguments;
  CallReply CallNext(const QString& argument, const QString&) override {
    arguments << argument;
    const QString how = round.value(argument, QStringLiteral("pass"));
    const qint64 ms = how == QLatin1String("slow") ? 400 : 10;
    if (how == QLatin1String("fail"))
      return {{QStringLiteral("1^1^0"), argument + QStringLiteral("^Failure^Expected 1 got 2")}, ms * 1000000};
    return {{QStringLiteral("1^0^0")}, ms * 1000000};
  }
};

QString Cell(const QAbstractItemModel* m, int row, int column, const QModelIndex& parent = {}) {
  return m->index(row, column, parent).data().toString();
}

TEST_F(MainFormTest, TheHistoryKeepsTheLastRunsAndSaysWhatChangedPerTag) {
  ASSERT_TRUE(StartServer(Config({Routine("ZZH", "history", {Tag("T1", "one"), Tag("T2", "two"), Tag("T3", "three")})})));
  RoundCaller caller;
  {
    auto f = MakeForm();
    List(*f, "ZZH");
    f->SetTagCaller(&caller);
    const QHash<QString, QString> rounds[] = {
        {{"T2^ZZH", "fail"}},
        {{"T1^ZZH", "fail"}, {"T3^ZZH", "slow"}},
        {{"T1^ZZH", "fail"}},
    };
    for (const auto& round : rounds) {
      caller.round = round;
      Button(*f, "btnRun")->click();
    }
    const QAbstractItemModel* tree = TreeModel(*f);
    const QModelIndex routine = tree->index(0, 0);
    EXPECT_EQ(tree->headerData(TestTreeModel::kChangeColumn, Qt::Horizontal).toString(), "Change");
    // Against the second run: T1 still failing; T2 (fixed in the second) and
    // T3 (slower in the second) are as before.
    EXPECT_EQ(Cell(tree, 0, TestTreeModel::kChangeColumn, routine), "still failing");
    EXPECT_EQ(Cell(tree, 1, TestTreeModel::kChangeColumn, routine), "");
    EXPECT_EQ(Cell(tree, 2, TestTreeModel::kChangeColumn, routine), "");

    // The History page: newest first, with what changed in each run.
    auto* pages = Pages(*f);
    ASSERT_EQ(pages->tabText(2), "History (3)");
    const QAbstractItemModel* history = Control<QTreeView>(*f, "lvHistory")->model();
    ASSERT_EQ(history->rowCount(), 3);
    EXPECT_EQ(Cell(history, 0, 1), "ZZH");
    EXPECT_EQ((QStringList{Cell(history, 0, 2), Cell(history, 0, 3), Cell(history, 0, 7)}), (QStringList{"3", "1", ""}));
    EXPECT_EQ(Cell(history, 1, 7), "1 newly failing, 1 fixed");
    EXPECT_EQ(Cell(history, 2, 3), "1");
    pages->setCurrentIndex(2);
    f->show();
    SaveScreenshot(*f, "history-of-three-runs.png");
    pages->setCurrentIndex(0);

    // Rerun Failed calls T1 alone; T2 and T3 keep the third run's marks,
    // shown as that run's, dimmed.
    caller.arguments.clear();
    caller.round = {};
    Button(*f, "btnRerunFailed")->click();
    EXPECT_EQ(caller.arguments, (QStringList{"T1^ZZH", ""}));
    EXPECT_EQ(Cell(tree, 0, TestTreeModel::kChangeColumn, routine), "fixed");
    const QString third = f->History().runs().value(2).started.toString("HH:mm:ss");
    EXPECT_EQ(Cell(tree, 1, TestTreeModel::kChangeColumn, routine), "from the run of " + third);
    EXPECT_EQ(tree->index(1, 0, routine).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::gray));
    EXPECT_FALSE(tree->index(0, 0, routine).data(Qt::ForegroundRole).isValid());
    f->close();
  }
  // The next window has the four runs from the disk.
  auto g = MakeForm();
  ASSERT_EQ(g->History().runs().size(), 4);
  EXPECT_EQ(g->History().runs().last().tags.size(), 1);
  EXPECT_EQ(Pages(*g)->tabText(2), "History (4)");
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join('|').toStdString();
}

TEST(RunHistoryFile, KeepsTheLastTenAndSkipsWhatItCannotRead) {
  TestListing listing = ReadTestListReply({"ZZK^^k", "ZZK^T1^one"});
  RunHistory history;
  history.Clear();
  QFile::remove(RunHistory::FilePath());
  history.Load();
  EXPECT_TRUE(history.runs().isEmpty());
  struct One : TagCaller {
    CallReply CallNext(const QString&, const QString&) override { return {{QStringLiteral("1^0^0")}, 1000}; }
  } one;
  for (int i = 0; i < 12; ++i) {
    TestRun run(listing, QStringLiteral("^"));
    ASSERT_TRUE(run.RunAll(one));
    history.Add(run, QDateTime::currentDateTime().addSecs(i), QStringLiteral("run %1").arg(i));
  }
  ASSERT_EQ(history.runs().size(), RunHistory::kKeptRuns);
  EXPECT_EQ(history.runs().first().what, "run 2");
  QString error;
  ASSERT_TRUE(history.Save(&error)) << error.toStdString();
  RunHistory read;
  read.Load();
  ASSERT_EQ(read.runs().size(), RunHistory::kKeptRuns);
  EXPECT_EQ(read.runs().last().what, "run 11");
  EXPECT_EQ(read.runs().last().tags.value(0).argument, "T1^ZZK");

  QFile file(RunHistory::FilePath());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write("{\"runs\":[{\"started\":\"not a time\"},{\"started\":\"2027-01-04T10:00:00.000\",\"tags\":[[\"T1^ZZK\",7,1]]}]}");
  file.close();
  read.Load();
  ASSERT_EQ(read.runs().size(), 1);  // the run without a time is left out
  EXPECT_TRUE(read.runs()[0].tags.isEmpty());  // and so is a tag with no outcome known
  QFile::remove(RunHistory::FilePath());
}

}  // namespace
}  // namespace quillet::apptest
