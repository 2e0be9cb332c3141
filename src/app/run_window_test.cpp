// The runner window while and after it runs, on the offscreen platform against
// quillet-devserver: Stop and the input handled between calls, Exit and the
// close box during a run, the bar of a big run, Enter after retyping, run
// selected and rerun failed, the filter and search, durations, the failure
// detail and copying, remembered settings, Save Results, keys and names.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QClipboard>
#include <QDir>
#include <QComboBox>
#include <QCompleter>
#include <QStringListModel>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeView>

#include "app/internal/failure_model.h"
#include "app/internal/main_form.h"
#include "app/internal/progress_image.h"
#include "app/main_form_testing.h"
#include "broker/rpc_broker.h"
#include "platform/exception.h"
#include "testsupport/qt_print.h"
#include "testsupport/test_files.h"

namespace quillet::apptest {
namespace {

// Makes the window's calls through the broker, and records them; a tag named
// in `slow` reports that much more call time.
struct CountingCaller : TagCaller {
  explicit CountingCaller(TRPCBroker& broker) : inner(broker) {}
  CallReply CallNext(const QString& argument, const QString& delimiter) override {
    arguments << argument;
    CallReply reply = inner.CallNext(argument, delimiter);
    reply.elapsedNanoseconds += slow.value(argument, 0);
    return reply;
  }
  BrokerTagCaller inner;
  QStringList arguments;
  QHash<QString, qint64> slow;
};

QJsonArray ManyTags(int n, int tests = 1) {
  QJsonArray tags;
  for (int i = 0; i < n; ++i) tags.append(Tag(QStringLiteral("T%1").arg(i), QStringLiteral("test %1").arg(i), tests));
  return tags;
}

// Every "utQUILLET-TEST NEXT" answers after `ms` milliseconds.
QJsonArray SlowNext(int ms) { return {QJsonObject{{"procedure", "utQUILLET-TEST NEXT"}, {"delayMs", ms}}}; }

QJsonObject Mixed() {
  QJsonArray routines = MixedRoutines("Undefined variable at UNDEF+3^QDERROR");
  routines.append(Routine("ZZUTX", "one empty", {Tag("NONE", "runs no test", 0), Tag("ONE", "runs one", 1)}));
  return Config(routines, "~~^~~");
}

QStringList Visible(const TForm1& f) {
  QStringList shown;
  const QAbstractItemModel* m = f.TreeView1->model();
  for (int r = 0; r < m->rowCount(); ++r) {
    const QModelIndex routine = m->index(r, 0);
    if (f.TreeView1->isRowHidden(r, {})) continue;
    shown << routine.data().toString().section(" - ", 0, 0);
    for (int t = 0; t < m->rowCount(routine); ++t)
      if (!f.TreeView1->isRowHidden(t, routine)) shown << "  " + m->index(t, 0, routine).data().toString().section(" - ", 0, 0);
  }
  return shown;
}

class RunWindowTest : public MainFormTest {
 protected:
  // A window connected and listed, its calls counted.
  std::unique_ptr<TForm1> Listed(const QJsonObject& config, const QString& routine) {
    EXPECT_TRUE(StartServer(config));
    auto f = MakeForm();
    List(*f, routine);
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('|').toStdString();
    Count(*f);
    return f;
  }
  void Count(TForm1& f) {
    caller_ = std::make_unique<CountingCaller>(*f.RPCBroker1);
    f.SetTagCaller(caller_.get());
  }
  // Runs `act` once, from the event loop, as soon as `calls` calls are made.
  void DuringTheRun(TForm1& f, int calls, std::function<void()> act) {
    f.onCallShown = [this, &f, calls, act] {
      if (caller_->arguments.size() != calls) return;
      QTimer::singleShot(0, &f, act);
    };
  }
  std::unique_ptr<CountingCaller> caller_;
};

// ---------------------------------------------------------------- during a run

TEST_F(RunWindowTest, StopEndsTheRunAfterTheCallInProgressWithTheClosingCall) {
  struct Case {
    const char* how;
    std::function<void(TForm1&)> stop;
  } cases[] = {
      {"the Stop button", [](TForm1& f) { QTest::mouseClick(f.btnStop, Qt::LeftButton); }},
      {"Escape", [](TForm1& f) { QTest::keyClick(f.TreeView1, Qt::Key_Escape); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    server_.Stop();
    auto f = Listed(Config({Routine("ZZUTX", "many", ManyTags(40, 2))}, "^", SlowNext(20)), "ZZUTX");
    f->show();
    f->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.get()));
    bool enabledDuring = true;
    DuringTheRun(*f, 3, [&] {
      enabledDuring = f->btnRun->isEnabled() || f->btnList->isEnabled() || f->btnConnect->isEnabled() ||
                      f->btnSelectGroup->isEnabled() || f->btnSelectServer->isEnabled() || !f->btnStop->isEnabled();
      c.stop(*f);
    });
    f->btnRun->click();
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('|').toStdString();
    EXPECT_FALSE(enabledDuring);
    const QStringList calls = caller_->arguments;
    ASSERT_GE(calls.size(), 4);
    EXPECT_LE(calls.size(), 8) << "the run went on after Stop";
    EXPECT_EQ(calls.last(), "");  // the closing call
    EXPECT_EQ(calls.count(""), 1);
    EXPECT_EQ(f->lblRunState->text(), "Stopped");
    EXPECT_EQ(f->lblTestValue->text(), QString::number(2 * (calls.size() - 1)));
    EXPECT_LT(f->Image1->Width(), 494);
    EXPECT_TRUE(f->lblSummary->text().startsWith(QString::number(calls.size() - 1) + " tags, ")) << f->lblSummary->text();
    EXPECT_TRUE(f->btnRun->isEnabled());
    EXPECT_FALSE(f->btnStop->isEnabled());
  }
}

TEST_F(RunWindowTest, InputDuringARunIsHandledThenAndNotReplayedAfterIt) {
  auto f = Listed(Config({Routine("ZZUTX", "many", ManyTags(25))}, "^", SlowNext(10)), "ZZUTX");
  f->show();
  QWidget* pageDuringRun = nullptr;
  DuringTheRun(*f, 3, [&] {
    QTest::mouseClick(f->btnRun, Qt::LeftButton);  // disabled: no second run, now or later
    QTest::keyClick(f->TreeView1, Qt::Key_F5);
    QTabBar* tabs = f->PageControl1->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    pageDuringRun = f->PageControl1->currentWidget();
  });
  f->btnRun->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(pageDuringRun, f->tsFailuresErrors);
  EXPECT_EQ(caller_->arguments.size(), 26);  // one run: 25 tags and the closing call
  EXPECT_EQ(f->lblRunState->text(), "");
}

TEST_F(RunWindowTest, ExitOrTheCloseBoxDuringARunStopsItThenEnds) {
  for (const bool closeBox : {false, true}) {
    SCOPED_TRACE(closeBox ? "close box" : "Exit");
    server_.Stop();
    auto f = Listed(Config({Routine("ZZUTX", "many", ManyTags(40))}, "^", SlowNext(20)), "ZZUTX");
    f->show();
    struct End {
      int code = -1;
      bool connected = true;
      int calls = 0;
    } end;
    const TForm1::ProgramEnd previous = TForm1::SetProgramEnd([&](int code) {
      end = {code, f->RPCBroker1->Connected(), int(caller_->arguments.size())};
    });
    DuringTheRun(*f, 2, [&] { closeBox ? (void)f->close() : f->actExit->trigger(); });
    f->btnRun->click();
    TForm1::SetProgramEnd(previous);
    EXPECT_LE(caller_->arguments.size(), 6);
    EXPECT_EQ(caller_->arguments.last(), "");
    if (closeBox) {
      EXPECT_FALSE(f->isVisible());
      EXPECT_EQ(end.code, -1);
    } else {
      EXPECT_EQ(end.code, 0);
      EXPECT_FALSE(end.connected);
      EXPECT_EQ(end.calls, caller_->arguments.size());  // the run had ended before the program did
    }
  }
}

TEST_F(RunWindowTest, TheBarOfABigRunGrowsWhileItRuns) {
  // 2,501 nodes: the step per call rounds to 0.
  auto f = Listed(Config({Routine("ZZBIG", "many", ManyTags(2500))}), "ZZBIG");
  double atHalf = -1;
  f->onCallShown = [&] {
    if (caller_->arguments.size() == 1250) atHalf = f->Image1->Length();
  };
  f->btnRun->click();
  EXPECT_EQ(f->ProgressStep(), 0);
  EXPECT_NEAR(atHalf, 1250 * 494.0 / 2501, 0.01);
  EXPECT_EQ(f->Image1->Width(), 494);
}

// ---------------------------------------------------------------- Enter

TEST_F(RunWindowTest, EnterListsWhatIsTypedAndRunsAfterSelectGroup) {
  FakeGroupLookUp::Answer answer{true, "8", "JUST A"};
  UseFakeLookUp(&answer);
  auto f = Listed(WithGroups(Mixed(), {{8, "JUST A", {"ZZUTA"}}}), "ZZUTA");
  f->show();
  ASSERT_EQ(f->DefaultButton(), f->btnRun);
  f->edtPrimaryTestRoutine->setFocus();
  f->edtPrimaryTestRoutine->selectAll();
  QTest::keyClicks(f->edtPrimaryTestRoutine, "ZZUTB");
  EXPECT_EQ(f->DefaultButton(), f->btnList);  // the look follows what Enter does
  QTest::keyClick(f->edtPrimaryTestRoutine, Qt::Key_Return);
  EXPECT_EQ(f->Listing().routines.value(0).name(), "ZZUTB");
  EXPECT_EQ(f->DefaultButton(), f->btnRun);
  EXPECT_TRUE(caller_->arguments.isEmpty());

  QTest::mouseClick(f->btnSelectGroup, Qt::LeftButton);
  ASSERT_EQ(Caption(f->btnSelectGroup), "Clear Group");
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : f.get(), Qt::Key_Return);
  EXPECT_EQ(Caption(f->btnSelectGroup), "Clear Group");  // not cleared
  EXPECT_EQ(f->lblTestValue->text(), "1");               // run instead
}

// ---------------------------------------------------------------- run selected, rerun failed

TEST_F(RunWindowTest, RerunFailedCallsOnlyTheTagsThatFailedAndRunSelectedOnlyThoseChosen) {
  FakeGroupLookUp::Answer answer{true, "7", "ALL"};
  UseFakeLookUp(&answer);
  ASSERT_TRUE(StartServer(WithGroups(Mixed(), {{7, "ALL", {"ZZUTA", "ZZUTB", "ZZUTC"}}})));
  auto f = MakeForm();
  f->btnSelectGroup->click();
  ASSERT_EQ(f->TagCount(), 6) << errors_.join('|').toStdString();
  Count(*f);
  EXPECT_FALSE(f->btnRerunFailed->isEnabled());
  f->btnRun->click();
  ASSERT_EQ(caller_->arguments.size(), 7);
  EXPECT_TRUE(f->btnRerunFailed->isEnabled());

  caller_->arguments.clear();
  f->btnRerunFailed->click();
  EXPECT_EQ(caller_->arguments, (QStringList{"FAIL^ZZUTB", "ERR2^ZZUTC", "BOTH^ZZUTC", ""}));
  EXPECT_EQ(Totals(*f).mid(1), (QStringList{"11", "2", "3"}));
  EXPECT_EQ(f->Image1->Width(), 494);

  // One tag and one routine selected in the tree: those tags, in tree order.
  caller_->arguments.clear();
  const QModelIndex routineA = f->TreeModel->RoutineIndex(0);
  const QModelIndex late = f->TreeModel->TagIndex(1, 2);
  f->TreeView1->selectionModel()->select(late, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  f->TreeView1->selectionModel()->select(routineA, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  ASSERT_TRUE(f->btnRunSelected->isEnabled());
  f->btnRunSelected->click();
  EXPECT_EQ(caller_->arguments, (QStringList{"OK1^ZZUTA", "LATE^ZZUTB", ""}));
  EXPECT_EQ(Totals(*f).mid(1), (QStringList{"2", "0", "0"}));
  // Marks of tags outside that run stay as the last run left them.
  EXPECT_EQ(f->Listing().routines[2].tags[0].imageIndex, kImageErrored);
}

// ---------------------------------------------------------------- finding, reading, copying

TEST_F(RunWindowTest, FilterAndSearchNarrowTheTreeAndTheFailureList) {
  auto f = Listed(Mixed(), "ZZUTB");
  f->btnRun->click();
  EXPECT_EQ(Visible(*f), (QStringList{"ZZUTB", "  PASS", "  FAIL", "  LATE"}));
  EXPECT_EQ(f->PageControl1->tabText(1), "Failures/Errors (1)");
  f->cboShow->setCurrentIndex(1);
  EXPECT_EQ(Visible(*f), (QStringList{"ZZUTB", "  FAIL"}));
  f->cboShow->setCurrentIndex(0);
  struct Case {
    QString find;
    QStringList shown;
  } cases[] = {
      {"after", {"ZZUTB", "  LATE"}},       // a description
      {"pass", {"ZZUTB", "  PASS", "  LATE"}},  // a name or a description, any case
      {"mixed", {"ZZUTB", "  PASS", "  FAIL", "  LATE"}},  // the routine's own text keeps all its tags
      {"nothing like it", {}},
  };
  for (const Case& c : cases) {
    f->edtSearch->setText(c.find);
    EXPECT_EQ(Visible(*f), c.shown) << c.find.toStdString();
  }
  f->edtSearch->setText("line 3");
  EXPECT_EQ(f->ListView1->model()->rowCount(), 1);
  f->edtSearch->setText("no such row");
  EXPECT_EQ(f->ListView1->model()->rowCount(), 0);
  EXPECT_EQ(f->PageControl1->tabText(1), "Failures/Errors");
}

TEST_F(RunWindowTest, DurationsShowPerTagAndTheSlowestSortToTheTopAndTheSummaryFollowsTheRun) {
  auto f = Listed(Mixed(), "ZZUTB");
  caller_->slow.insert("LATE^ZZUTB", qint64(5) * 1000 * 1000 * 1000);
  f->btnRun->click();
  const QModelIndex routine = f->TreeModel->RoutineIndex(0);
  for (int t = 0; t < 3; ++t) {
    const QString time = f->TreeModel->index(t, TestTreeModel::kTimeColumn, routine).data().toString();
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d{3}$").match(time).hasMatch()) << time.toStdString();
  }
  EXPECT_EQ(f->TreeModel->index(1, TestTreeModel::kResultColumn, routine).data().toString(), "\u2717 Failed");
  f->TreeView1->header()->sectionClicked(TestTreeModel::kTimeColumn);
  EXPECT_TRUE(f->TreeModel->index(0, 0, routine).data().toString().startsWith("LATE"));
  // Marks still land on the right rows once sorted.
  EXPECT_EQ(f->TreeModel->TagIndex(0, 1).data(kImageIndexRole).toInt(), kImageFailed);
  f->TreeView1->header()->sectionClicked(TestTreeModel::kTextColumn);
  EXPECT_TRUE(f->TreeModel->index(0, 0, routine).data().toString().startsWith("PASS"));
  EXPECT_TRUE(QRegularExpression("^3 tags, 7 tests, 1 failed, 0 errors in 5\\.\\d{3} s$")
                  .match(f->lblSummary->text()).hasMatch())
      << f->lblSummary->text().toStdString();

  // Tags in which the server counted no test are told apart.
  List(*f, "ZZUTX");
  f->btnRun->click();
  EXPECT_TRUE(f->lblSummary->text().endsWith("; 1 of the tags ran no test")) << f->lblSummary->text().toStdString();
}

TEST_F(RunWindowTest, PickingAFailureShowsItWholeWithItsMPlaceAndCopyTakesTheRows) {
  auto f = Listed(Mixed(), "ZZUTB");
  f->show();
  f->btnRun->click();
  EXPECT_FALSE(f->memDetail->isVisible());
  // A failed tag in the tree shows its rows.
  f->TreeView1->setCurrentIndex(f->TreeModel->TagIndex(0, 1));
  EXPECT_TRUE(f->memDetail->isVisible());
  EXPECT_TRUE(f->memDetail->toPlainText().contains("Expected 1 got 2 - at line 3")) << f->memDetail->toPlainText().toStdString();

  struct Case {
    QString message;
    QString place;
  } places[] = {
      {"Undefined variable at UNDEF+3^QDERROR", "UNDEF+3^QDERROR"},
      {"<UNDEFINED>ERR+12^%ZTEST *X", "ERR+12^%ZTEST"},
      {"error at ^ZZROU", "^ZZROU"},
      {"Expected 1 got 2", ""},
  };
  for (const Case& c : places) EXPECT_EQ(TForm1::MPlaceIn(c.message), c.place) << c.message.toStdString();

  List(*f, "ZZUTC");
  f->btnRun->click();
  f->ListView1->setCurrentIndex(f->ListView1->model()->index(0, 0));
  EXPECT_EQ(f->memDetail->property("quilletPlace").toString(), "UNDEF+3^QDERROR");
  EXPECT_TRUE(f->memDetail->toHtml().contains("underline")) << "the place is picked out";

  f->ListView1->selectAll();
  f->ListView1->setFocus();
  f->actCopy->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), "ERR2^ZZUTC\tError\tUndefined variable at UNDEF+3^QDERROR");
  f->actCopyAll->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), f->FailureText(false));
  EXPECT_EQ(f->FailureText(false).count('\n'), 0);
}

// ---------------------------------------------------------------- memory, export

TEST_F(RunWindowTest, TheLastChoicesAndThePlaceAreRememberedAcrossTwoWindows) {
  ASSERT_TRUE(StartServer(Mixed()));
  QSize size;
  {
    auto f = MakeForm();
    List(*f, "ZZUTB");
    EXPECT_TRUE(f->lblStatus->text().contains("Signed on as")) << f->lblStatus->text().toStdString();
    EXPECT_TRUE(f->lblStatus->text().contains("port " + QString::number(server_.Port())));
    List(*f, "ZZUTA");
    f->show();
    f->resize(f->width() + 40, f->height() - 30);
    size = f->size();
    f->ListView1->setColumnWidth(1, 111);
    f->close();
  }
  TForm1 g;
  EXPECT_EQ(g.size(), size);
  EXPECT_EQ(g.edtServer->text(), server_.Host());
  EXPECT_EQ(g.edtPort->text(), QString::number(server_.Port()));
  EXPECT_EQ(g.edtPrimaryTestRoutine->text(), "ZZUTA");
  EXPECT_EQ(g.ListView1->columnWidth(1), 111);
  auto* recent = qobject_cast<QStringListModel*>(g.edtPrimaryTestRoutine->completer()->model());
  ASSERT_NE(recent, nullptr);
  EXPECT_EQ(recent->stringList(), (QStringList{"ZZUTA", "ZZUTB"}));
  EXPECT_FALSE(g.RPCBroker1->Connected());
}

TEST_F(RunWindowTest, SaveResultsWritesTheRunAsJUnitThatTheSchemaTakes) {
  auto f = Listed(Mixed(), "ZZUTB");
  EXPECT_THROW(f->SaveResults("/nonexistent/x.xml"), Exception);  // no run yet
  f->btnRun->click();
  EXPECT_TRUE(f->actSaveResults->isEnabled());
  QTemporaryDir dir;
  const QString path = dir.filePath("results.xml");
  f->SaveResults(path);
  EXPECT_EQ(testsupport::LintJUnit(path), "");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString xml = QString::fromUtf8(file.readAll());
  EXPECT_TRUE(xml.contains("name=\"FAIL\"")) << xml.toStdString();
  EXPECT_TRUE(xml.contains("Expected 1 got 2 - at line 3"));
  EXPECT_THROW(f->SaveResults("/nonexistent/folder/x.xml"), Exception);
}

// ---------------------------------------------------------------- keys, names, size

TEST_F(RunWindowTest, KeysListRunAndSwitchPagesAndEveryButtonHasAMnemonic) {
  auto f = Listed(Mixed(), "ZZUTA");
  f->show();
  f->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(f.get()));
  f->edtPrimaryTestRoutine->setText("ZZUTB");
  QTest::keyClick(f->edtPrimaryTestRoutine, Qt::Key_L, Qt::ControlModifier);
  EXPECT_EQ(f->Listing().routines.value(0).name(), "ZZUTB");
  QTest::keyClick(f->TreeView1, Qt::Key_F5);
  EXPECT_EQ(caller_->arguments.size(), 4);
  const int page = f->PageControl1->currentIndex();
  QTest::keyClick(f->TreeView1, Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_NE(f->PageControl1->currentIndex(), page);
  for (QPushButton* b : f->centralWidget()->findChildren<QPushButton*>())
    EXPECT_TRUE(b->text().contains('&')) << b->objectName().toStdString();
}

TEST_F(RunWindowTest, EveryControlHasAnAccessibleName) {
  TForm1 f;
  f.show();
  for (QWidget* w : f.centralWidget()->findChildren<QWidget*>()) {
    if (qobject_cast<QLabel*>(w) && !w->accessibleName().isEmpty()) continue;
    if (qobject_cast<QLabel*>(w) && static_cast<QLabel*>(w)->buddy()) continue;  // a caption: names its box
    if (qobject_cast<QLabel*>(w) && w->objectName().startsWith("lbl")) {
      // The step numbers and the captions beside the totals speak for themselves.
      EXPECT_FALSE(static_cast<QLabel*>(w)->text().isEmpty()) << w->objectName().toStdString();
      continue;
    }
    if (w->objectName().isEmpty() || w->objectName().startsWith("qt_")) continue;  // parts of a control
    if (w == f.tsTestHierarchy || w == f.tsFailuresErrors || w == f.splPages) continue;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(a, nullptr) << w->objectName().toStdString();
    EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << w->objectName().toStdString();
  }
  EXPECT_EQ(QAccessible::queryAccessibleInterface(f.edtServer)->text(QAccessible::Name), "Server");
  EXPECT_EQ(f.lblServer->buddy(), f.edtServer);
  EXPECT_EQ(f.lblPrimaryTestRoutine->buddy(), f.edtPrimaryTestRoutine);
}

TEST_F(RunWindowTest, TheWindowCanBeMadeSmallerThanItsBaseSizeWithoutOverlaps) {
  TForm1 f;
  f.show();
  const int basePages = f.splPages->height();
  f.resize(f.minimumSizeHint());
  QCoreApplication::processEvents();
  EXPECT_LT(f.centralWidget()->height(), qRound(545 * f.DesignScale()));
  EXPECT_LT(f.splPages->height(), basePages);
  EXPECT_GT(f.splPages->height(), 0);
  EXPECT_LE(f.Image1->geometry().bottom(), f.splPages->y());
  EXPECT_LE(f.splPages->geometry().bottom(), f.lblSummary->y());
  EXPECT_LE(f.lblSummary->geometry().bottom(), f.centralWidget()->height());
  EXPECT_LE(f.btnConnect->geometry().right(), f.centralWidget()->width());
}

// Pictures for a person to look at: a 2,500-tag run stopped half-way, the
// failures filtered, a failure's detail shown. Run it on a real display (Xvfb)
// at QT_SCALE_FACTOR 1 and 2 with QUILLET_SCREENSHOT_DIR set.
TEST_F(RunWindowTest, Screenshot) {
  const QString dir = qEnvironmentVariable("QUILLET_SCREENSHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "set QUILLET_SCREENSHOT_DIR to save pictures of the window";
  QJsonArray tags;
  for (int i = 0; i < 2500; ++i) {
    QJsonObject tag = Tag(QStringLiteral("T%1").arg(i), QStringLiteral("test number %1").arg(i), 3);
    if (i % 97 == 13)
      tag.insert("rows", QJsonArray{Row("Failure", QStringLiteral("Expected %1 got %2 at CHECK+%3^ZZBIG").arg(i).arg(i + 1).arg(i % 7))});
    if (i % 331 == 200) {
      tag.insert("errors", 1);
      tag.insert("rows", QJsonArray{Row("Error", "<UNDEFINED>UNDEF+3^ZZBIG *X")});
    }
    tags.append(tag);
  }
  auto f = Listed(Config({Routine("ZZBIG", "two and a half thousand tags", tags)}, "~~^~~"), "ZZBIG");
  f->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
  DuringTheRun(*f, 1200, [&] { f->btnStop->click(); });
  f->btnRun->click();
  ASSERT_EQ(f->lblRunState->text(), "Stopped");
  const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", "1");
  const auto save = [&](const QString& name) {
    QCoreApplication::processEvents();
    QTest::qWait(100);
    const QString path = QDir(dir).filePath(QStringLiteral("run-window-x%1-%2.png").arg(scale, name));
    EXPECT_TRUE(f->grab().save(path)) << path.toStdString();
    if (QScreen* screen = f->screen())
      screen->grabWindow(0).save(QDir(dir).filePath(QStringLiteral("screen-x%1-%2.png").arg(scale, name)));
    std::cout << "screenshot: " << path.toStdString() << std::endl;
  };
  save("stopped");
  f->cboShow->setCurrentIndex(1);
  f->TreeView1->setCurrentIndex(f->TreeModel->TagIndex(0, 13));
  save("failed-only-detail");
  f->PageControl1->setCurrentWidget(f->tsFailuresErrors);
  f->ListView1->setCurrentIndex(f->ListView1->model()->index(2, 0));
  save("failures-detail");
}

}  // namespace
}  // namespace quillet::apptest
