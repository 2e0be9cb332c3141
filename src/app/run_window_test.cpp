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
#include "testsupport/event_loop.h"
#include "testsupport/qt_print.h"
#include "testsupport/test_files.h"

namespace quillet::apptest {
namespace {

// Makes the window's calls through the broker, and records them; a tag named
// in `slow` reports that much more call time.
struct CountingCaller : TagCaller {
  explicit CountingCaller(TRPCBroker& broker) : inner(broker) {}
  // The argument is noted before the broker is asked, so the list counts a call from the moment it
  // starts, and the empty argument of the closing call is noted like a tag's.
  CallReply CallNext(const QString& argument, const QString& delimiter) override {
    arguments << argument;
    CallReply reply = inner.CallNext(argument, delimiter);
    // Only the reported time grows; nothing waits. A tag that is not in the table gets 0 added.
    reply.elapsedNanoseconds += slow.value(argument, 0);
    return reply;
  }
  BrokerTagCaller inner;
  QStringList arguments;
  // Keyed by the whole argument, such as LATE^ZZUTB, with nanoseconds as the value.
  QHash<QString, qint64> slow;
};

// Tags are named T0 to T(n-1), and each reports `tests` tests, so a total can be worked out from
// the number of calls made.
QJsonArray ManyTags(int n, int tests = 1) {
  QJsonArray tags;
  for (int i = 0; i < n; ++i) tags.append(Tag(QStringLiteral("T%1").arg(i), QStringLiteral("test %1").arg(i), tests));
  return tags;
}

// Every "utQUILLET-TEST NEXT" answers after `ms` milliseconds.
QJsonArray SlowNext(int ms) { return {QJsonObject{{"procedure", "utQUILLET-TEST NEXT"}, {"delayMs", ms}}}; }

// ZZUTX is added for the summary's closing remark: its tag NONE counts no test while ONE counts
// one, so exactly one of its two tags ran nothing.
QJsonObject Mixed() {
  QJsonArray routines = MixedRoutines("Undefined variable at UNDEF+3^QDERROR");
  routines.append(Routine("ZZUTX", "one empty", {Tag("NONE", "runs no test", 0), Tag("ONE", "runs one", 1)}));
  return Config(routines, "~~^~~");
}

// The names of the nodes the tree view shows, tags indented.
QStringList Visible(const TForm1& f) {
  // Reads the view's own model, so rows that a filter or search hides are absent and the order is
  // the one on screen.
  QStringList shown;
  const QAbstractItemModel* m = Tree(f)->model();
  for (int r = 0; r < m->rowCount(); ++r) {
    const QModelIndex routine = m->index(r, 0);
    // Keeps what stands before the first " - ", so a node shown as a name, a dash and a
    // description gives the name alone.
    shown << routine.data().toString().section(" - ", 0, 0);
    for (int t = 0; t < m->rowCount(routine); ++t)
      shown << "  " + m->index(t, 0, routine).data().toString().section(" - ", 0, 0);
  }
  return shown;
}

// Windows connected and listed, their calls counted.
class RunWindowTest : public ListedFormTest<CountingCaller> {
 protected:
  // Runs `act` once, from the event loop, as soon as `calls` calls are made.
  void DuringTheRun(TForm1& f, int calls, std::function<void()> act) {
    // The lambda outlives this function, so `calls` and `act` are copied into it, while `f` is
    // held by reference and must still exist when a call is shown. The action is posted with a
    // zero timer instead of being called here: it then runs when the run next handles events, as a
    // user's input would. A window that is destroyed first cancels the timer.
    f.onCallShown = [this, &f, calls, act] {
      // Compared for equality, so that later calls, which make the list longer, do not start the
      // action again.
      if (caller_->arguments.size() != calls) return;
      QTimer::singleShot(0, &f, act);
    };
  }
};

// ---------------------------------------------------------------- during a run

TEST_F(RunWindowTest, StopEndsTheRunAfterTheCallInProgressWithTheClosingCall) {
  struct Case {
    const char* how;
    std::function<void(TForm1&)> stop;
  } cases[] = {
      {"the Stop button", [](TForm1& f) { QTest::mouseClick(Button(f, "btnStop"), Qt::LeftButton); }},
      {"Escape", [](TForm1& f) { QTest::keyClick(Tree(f), Qt::Key_Escape); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // Every case hands its own configuration to Listed, so the server of the case before is
    // stopped first.
    server_.Stop();
    // Forty calls of 20 ms or more make a run of at least 800 ms, long enough for a stop after the
    // third call to cut it visibly short.
    auto f = Listed(Config({Routine("ZZUTX", "many", ManyTags(40, 2))}, "^", SlowNext(20)), "ZZUTX");
    f->show();
    f->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.get()));
    // Starts as true so that the check below also fails if the action never ran.
    bool enabledDuring = true;
    DuringTheRun(*f, 3, [&] {
      // Becomes false only if all five buttons that could start something else are disabled and
      // Stop is enabled.
      enabledDuring = Button(*f, "btnRun")->isEnabled() || Button(*f, "btnList")->isEnabled() ||
                      Button(*f, "btnConnect")->isEnabled() || Button(*f, "btnSelectGroup")->isEnabled() ||
                      Button(*f, "btnSelectServer")->isEnabled() || !Button(*f, "btnStop")->isEnabled();
      c.stop(*f);
    });
    // The click returns once the run has ended, with events handled between its calls; that is why
    // the results can be read on the next lines without waiting.
    Button(*f, "btnRun")->click();
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('|').toStdString();
    EXPECT_FALSE(enabledDuring);
    const QStringList calls = caller_->arguments;
    // Three calls were made before the stop was posted, and the closing call follows it, which
    // gives at least four. The upper limit of eight leaves room for a few calls made before the
    // input is handled.
    ASSERT_GE(calls.size(), 4);
    EXPECT_LE(calls.size(), 8) << "the run went on after Stop";
    EXPECT_EQ(calls.last(), "");  // the closing call
    // The closing call is the one with an empty argument. It must come last and once, also when
    // the run is stopped early.
    EXPECT_EQ(calls.count(""), 1);
    EXPECT_EQ(Label(*f, "lblRunState")->text(), "Stopped");
    // Each tag counts 2 tests and the closing call none: with 5 calls made, 4 tags ran and the
    // label reads 8.
    EXPECT_EQ(Label(*f, "lblTestValue")->text(), QString::number(2 * (calls.size() - 1)));
    // 494 is the width of the bar after a complete run, so a stopped run must stay below it.
    EXPECT_LT(Bar(*f)->Width(), 494);
    EXPECT_TRUE(Label(*f, "lblSummary")->text().startsWith(QString::number(calls.size() - 1) + " tags, "))
        << Label(*f, "lblSummary")->text();
    EXPECT_TRUE(Button(*f, "btnRun")->isEnabled());
    EXPECT_FALSE(Button(*f, "btnStop")->isEnabled());
  }
}

TEST_F(RunWindowTest, InputDuringARunIsHandledThenAndNotReplayedAfterIt) {
  auto f = Listed(Config({Routine("ZZUTX", "many", ManyTags(25))}, "^", SlowNext(10)), "ZZUTX");
  f->show();
  // Stays null if the action never ran, which the comparison with the failures page then reports.
  QWidget* pageDuringRun = nullptr;
  DuringTheRun(*f, 3, [&] {
    QTest::mouseClick(Button(*f, "btnRun"), Qt::LeftButton);  // disabled: no second run, now or later
    QTest::keyClick(Tree(*f), Qt::Key_F5);
    QTabBar* tabs = Pages(*f)->tabBar();
    // The page must change while the run goes on: the current page is read right after the click,
    // inside the action.
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    pageDuringRun = Pages(*f)->currentWidget();
  });
  Button(*f, "btnRun")->click();
  // Gives any input still queued after the run its chance to act, so that a second run started by
  // it would show in the count of calls below.
  QCoreApplication::processEvents();
  EXPECT_EQ(pageDuringRun, Control<QWidget>(*f, "tsFailuresErrors"));
  EXPECT_EQ(caller_->arguments.size(), 26);  // one run: 25 tags and the closing call
  EXPECT_EQ(Label(*f, "lblRunState")->text(), "");
}

TEST_F(RunWindowTest, ExitOrTheCloseBoxDuringARunStopsItThenEnds) {
  for (const bool closeBox : {false, true}) {
    SCOPED_TRACE(closeBox ? "close box" : "Exit");
    server_.Stop();
    auto f = Listed(Config({Routine("ZZUTX", "many", ManyTags(40))}, "^", SlowNext(20)), "ZZUTX");
    f->show();
    struct End {
      // -1 stands for a program end that was not asked for, since Exit passes 0. The other two
      // fields are read at the moment of the end, to show what had already finished by then.
      int code = -1;
      bool connected = true;
      int calls = 0;
    } end;
    // Replaces what ends the program, which would otherwise take the test with it, and keeps the
    // earlier handler. The lambda refers to locals of this loop, so the earlier handler is put
    // back as soon as the run returns.
    const TForm1::ProgramEnd previous = TForm1::SetProgramEnd([&](int code) {
      end = {code, Broker(*f)->Connected(), int(caller_->arguments.size())};
    });
    // close() returns a bool and trigger() nothing; the cast gives both branches of the
    // conditional the same type.
    DuringTheRun(*f, 2, [&] { closeBox ? (void)f->close() : Control<QAction>(*f, "actExit")->trigger(); });
    Button(*f, "btnRun")->click();
    TForm1::SetProgramEnd(previous);
    EXPECT_LE(caller_->arguments.size(), 6);
    EXPECT_EQ(caller_->arguments.last(), "");
    // The close box hides the window and leaves the program's end uncalled here, while Exit calls
    // it with 0 after the connection has been dropped.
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
  // A value no bar can have, so a run that never reaches call 1250 fails the check instead of
  // passing by chance.
  double atHalf = -1;
  f->onCallShown = [&] {
    if (caller_->arguments.size() == 1250) atHalf = Bar(*f)->Length();
  };
  Button(*f, "btnRun")->click();
  EXPECT_EQ(f->ProgressStep(), 0);
  // 2,500 tags and their routine make 2,501 nodes, so 1,250 calls give 1250 * 494 / 2501, about
  // 246.9. Adding up the rounded step of 0 would leave the bar empty at this point.
  EXPECT_NEAR(atHalf, 1250 * 494.0 / 2501, 0.01);
  EXPECT_EQ(Bar(*f)->Width(), 494);
}

// ---------------------------------------------------------------- Enter

TEST_F(RunWindowTest, EnterListsWhatIsTypedAndRunsAfterSelectGroup) {
  // Passed on by address, so it is declared before the window and outlives it.
  FakeGroupLookUp::Answer answer{true, "8", "JUST A"};
  UseFakeLookUp(&answer);
  auto f = Listed(WithGroups(Mixed(), {{8, "JUST A", {"ZZUTA"}}}), "ZZUTA");
  f->show();
  ASSERT_EQ(f->DefaultButton(), Button(*f, "btnRun"));
  Edit(*f, "edtPrimaryTestRoutine")->setFocus();
  Edit(*f, "edtPrimaryTestRoutine")->selectAll();
  QTest::keyClicks(Edit(*f, "edtPrimaryTestRoutine"), "ZZUTB");
  EXPECT_EQ(f->DefaultButton(), Button(*f, "btnList"));  // the look follows what Enter does
  QTest::keyClick(Edit(*f, "edtPrimaryTestRoutine"), Qt::Key_Return);
  EXPECT_EQ(f->Listing().routines.value(0).name(), "ZZUTB");
  EXPECT_EQ(f->DefaultButton(), Button(*f, "btnRun"));
  // Enter has listed the routine but run nothing: no call has been made yet.
  EXPECT_TRUE(caller_->arguments.isEmpty());

  // A routine picked from the box's list of recent ones (ZZUTB, ZZUTA) is
  // listed by Enter as well.
  QLineEdit* box = Edit(*f, "edtPrimaryTestRoutine");
  QTest::keyClick(box, Qt::Key_Down);
  QTest::keyClick(box, Qt::Key_Down);
  EXPECT_EQ(box->text(), "ZZUTA");
  EXPECT_EQ(f->DefaultButton(), Button(*f, "btnList"));
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_EQ(f->Listing().routines.value(0).name(), "ZZUTA");
  // What is typed is listed as typed: neither completed from the list nor
  // put in the case of a remembered routine.
  for (const QString typed : {"ZZU", "zzutb"}) {
    // "ZZU" begins both remembered names and "zzutb" differs from one of them in case alone, so
    // completion or a match that ignores case would change the text before Enter reads it.
    box->selectAll();
    QTest::keyClicks(box, typed);
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(box->text(), typed);
    EXPECT_EQ(f->Listing().routines.value(0).name(), typed);
  }
  EXPECT_TRUE(caller_->arguments.isEmpty());

  QTest::mouseClick(Button(*f, "btnSelectGroup"), Qt::LeftButton);
  ASSERT_EQ(Caption(Button(*f, "btnSelectGroup")), "Clear Group");
  // The key goes to whatever has the focus, or to the window if nothing has. The group button was
  // just clicked and now reads Clear Group, so an Enter that pressed it would undo the choice.
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : f.get(), Qt::Key_Return);
  EXPECT_EQ(Caption(Button(*f, "btnSelectGroup")), "Clear Group");  // not cleared
  // The group holds ZZUTA alone, and its one tag counts one test.
  EXPECT_EQ(Label(*f, "lblTestValue")->text(), "1");                // run instead
}

// ---------------------------------------------------------------- run selected, rerun failed

TEST_F(RunWindowTest, RerunFailedCallsOnlyTheTagsThatFailedAndRunSelectedOnlyThoseChosen) {
  FakeGroupLookUp::Answer answer{true, "7", "ALL"};
  UseFakeLookUp(&answer);
  ASSERT_TRUE(StartServer(WithGroups(Mixed(), {{7, "ALL", {"ZZUTA", "ZZUTB", "ZZUTC"}}})));
  auto f = MakeForm();
  Button(*f, "btnSelectGroup")->click();
  ASSERT_EQ(f->TagCount(), 6) << errors_.join('|').toStdString();
  InstallCaller(*f);
  EXPECT_FALSE(Button(*f, "btnRerunFailed")->isEnabled());
  Button(*f, "btnRun")->click();
  // Six tags and the closing call.
  ASSERT_EQ(caller_->arguments.size(), 7);
  EXPECT_TRUE(Button(*f, "btnRerunFailed")->isEnabled());

  caller_->arguments.clear();
  Button(*f, "btnRerunFailed")->click();
  // The tags with a failure or an error from the run before, in tree order, then the closing call.
  // Passing tags are not called again.
  EXPECT_EQ(caller_->arguments, (QStringList{"FAIL^ZZUTB", "ERR2^ZZUTC", "BOTH^ZZUTC", ""}));
  EXPECT_EQ(Totals(*f).mid(1), (QStringList{"11", "2", "3"}));
  EXPECT_EQ(Bar(*f)->Width(), 494);

  // One tag and one routine selected in the tree: those tags, in tree order.
  caller_->arguments.clear();
  // The later tag is selected first and the routine second, so calls made in the order of
  // selection would come out reversed. A selected routine stands for its tags, here OK1.
  const QModelIndex routineA = Shown(*f, 0);
  const QModelIndex late = Shown(*f, 1, 2);
  Tree(*f)->selectionModel()->select(late, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  Tree(*f)->selectionModel()->select(routineA, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  ASSERT_TRUE(Button(*f, "btnRunSelected")->isEnabled());
  EXPECT_TRUE(Control<QAction>(*f, "actRunSelected")->isEnabled()) << "the tree's menu offers it as the button does";
  Button(*f, "btnRunSelected")->click();
  EXPECT_EQ(caller_->arguments, (QStringList{"OK1^ZZUTA", "LATE^ZZUTB", ""}));
  // The totals start anew with each run: the two tags chosen give 2 tests, with nothing carried
  // over from the 11 of the rerun.
  EXPECT_EQ(Totals(*f).mid(1), (QStringList{"2", "0", "0"}));
  // Marks of tags outside that run stay as the last run left them.
  EXPECT_EQ(f->Listing().routines[2].tags[0].imageIndex, kImageErrored);
}

// ---------------------------------------------------------------- finding, reading, copying

TEST_F(RunWindowTest, FilterAndSearchNarrowTheTreeAndTheFailureList) {
  auto f = Listed(Mixed(), "ZZUTB");
  Button(*f, "btnRun")->click();
  EXPECT_EQ(Visible(*f), (QStringList{"ZZUTB", "  PASS", "  FAIL", "  LATE"}));
  // The number in brackets counts the rows of the list. With no rows the caption has no brackets,
  // as the last check of this test shows.
  EXPECT_EQ(Pages(*f)->tabText(1), "Failures/Errors (1)");
  // Entry 1 keeps the tags that failed and the routine above them; entry 0 shows everything again.
  Control<QComboBox>(*f, "cboShow")->setCurrentIndex(1);
  EXPECT_EQ(Visible(*f), (QStringList{"ZZUTB", "  FAIL"}));
  Control<QComboBox>(*f, "cboShow")->setCurrentIndex(0);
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
    Edit(*f, "edtSearch")->setText(c.find);
    EXPECT_EQ(Visible(*f), c.shown) << c.find.toStdString();
  }
  // A routine the search hid comes back as open as it was.
  Edit(*f, "edtSearch")->clear();
  // The last search matched nothing and so removed the routine from the view; its open state has
  // to survive that.
  EXPECT_TRUE(Tree(*f)->isExpanded(Shown(*f, 0)));
  // These words occur in the failure's message and not in a tag's name, so the match shows that
  // the same search box also narrows the failure list.
  Edit(*f, "edtSearch")->setText("line 3");
  EXPECT_EQ(FailureList(*f)->model()->rowCount(), 1);
  Edit(*f, "edtSearch")->setText("no such row");
  EXPECT_EQ(FailureList(*f)->model()->rowCount(), 0);
  EXPECT_EQ(Pages(*f)->tabText(1), "Failures/Errors");
}

TEST_F(RunWindowTest, DurationsShowPerTagAndTheSlowestSortToTheTopAndTheSummaryFollowsTheRun) {
  auto f = Listed(Mixed(), "ZZUTB");
  // Five seconds in nanoseconds, reported and not waited for. The qint64 comes first because the
  // product does not fit in an int.
  caller_->slow.insert("LATE^ZZUTB", qint64(5) * 1000 * 1000 * 1000);
  Button(*f, "btnRun")->click();
  // The first routine's tags as the tree shows them (indexes are read anew
  // after each sort).
  const QAbstractItemModel* shown = Tree(*f)->model();
  // Row and column are looked up under the first routine on every use, so the lambda stays valid
  // after a sort moves the rows.
  const auto cell = [shown](int row, int column) {
    return shown->index(row, column, shown->index(0, 0)).data().toString();
  };
  for (int t = 0; t < 3; ++t) {
    const QString time = cell(t, TestTreeModel::kTimeColumn);
    // Seconds with three decimals, such as 0.004. Only the form is checked, as the real durations
    // vary.
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d{3}$").match(time).hasMatch()) << time.toStdString();
  }
  EXPECT_EQ(cell(1, TestTreeModel::kResultColumn), "\u2717 Failed");
  // Emits the header's own signal, as a click on the column would. One click on the time column
  // puts the longest time on top.
  Tree(*f)->header()->sectionClicked(TestTreeModel::kTimeColumn);
  EXPECT_TRUE(cell(0, 0).startsWith("LATE"));
  // Marks still land on the right rows once sorted.
  EXPECT_EQ(Shown(*f, 0, 1).data(kImageIndexRole).toInt(), kImageFailed);
  Tree(*f)->header()->sectionClicked(TestTreeModel::kTextColumn);
  EXPECT_TRUE(cell(0, 0).startsWith("PASS"));
  // The total adds up the reported call times: it comes to 5 seconds and a fraction although the
  // test itself takes far less, because of the time added to LATE.
  EXPECT_TRUE(QRegularExpression("^3 tags, 7 tests, 1 failed, 0 errors in 5\\.\\d{3} s$")
                  .match(Label(*f, "lblSummary")->text())
                  .hasMatch())
      << Label(*f, "lblSummary")->text().toStdString();

  // Tags in which the server counted no test are told apart.
  List(*f, "ZZUTX");
  // NONE reports 0 tests and ONE reports 1, hence "1 of the tags".
  Button(*f, "btnRun")->click();
  EXPECT_TRUE(Label(*f, "lblSummary")->text().endsWith("; 1 of the tags ran no test"))
      << Label(*f, "lblSummary")->text().toStdString();
}

TEST_F(RunWindowTest, PickingAFailureShowsItWholeWithItsMPlaceAndCopyTakesTheRows) {
  auto f = Listed(Mixed(), "ZZUTB");
  f->show();
  Button(*f, "btnRun")->click();
  // A finished run with a failure does not open the detail by itself; it appears once a failed row
  // is picked.
  EXPECT_FALSE(Control<QTextBrowser>(*f, "memDetail")->isVisible());
  // A failed tag in the tree shows its rows.
  Tree(*f)->setCurrentIndex(Shown(*f, 0, 1));
  EXPECT_TRUE(Control<QTextBrowser>(*f, "memDetail")->isVisible());
  EXPECT_TRUE(Control<QTextBrowser>(*f, "memDetail")->toPlainText().contains("Expected 1 got 2 - at line 3"))
      << Control<QTextBrowser>(*f, "memDetail")->toPlainText().toStdString();

  struct Case {
    QString message;
    QString place;
  } places[] = {
      {"Undefined variable at UNDEF+3^QDERROR", "UNDEF+3^QDERROR"},
      {"<UNDEFINED>ERR+12^%ZTEST *X", "ERR+12^%ZTEST"},
      {"error at ^ZZROU", "^ZZROU"},
      {"Expected 1 got 2", ""},
      // A failed assertion's place ends its text: it wins over values and
      // over the test's own words that look like a place.
      {"fields of a^b - Expected: a^b, Actual: a^b^c at CARET+1^QDTEXT", "CARET+1^QDTEXT"},
      {"no node at ^TMP - Expected: 1, Actual: 0 at SAVE+3^QDX", "SAVE+3^QDX"},
  };
  // `at` receives the offset of the place within the message. In "<UNDEFINED>ERR+12^%ZTEST *X" the
  // place starts at 11, after the eleven characters of "<UNDEFINED>", and taking the place's
  // length from there must give the place again. With no place found the offset is not checked.
  for (const Case& c : places) {
    qsizetype at = -1;
    EXPECT_EQ(TForm1::MPlaceIn(c.message, &at), c.place) << c.message.toStdString();
    if (!c.place.isEmpty()) {
      EXPECT_EQ(c.message.mid(at, c.place.size()), c.place) << c.message.toStdString();
    }
  }

  List(*f, "ZZUTC");
  Button(*f, "btnRun")->click();
  FailureList(*f)->setCurrentIndex(FailureList(*f)->model()->index(0, 0));
  // The place is also kept as a property of the detail box, so it can be read without searching
  // the formatted text.
  EXPECT_EQ(Control<QTextBrowser>(*f, "memDetail")->property("quilletPlace").toString(), "UNDEF+3^QDERROR");
  // Picked out in bold, and plain text that copies: no link that leads nowhere.
  EXPECT_FALSE(Control<QTextBrowser>(*f, "memDetail")->toHtml().contains("underline"));

  FailureList(*f)->selectAll();
  FailureList(*f)->setFocus();
  Control<QAction>(*f, "actCopy")->trigger();
  // One line for each row, with tag, kind and message separated by tabs.
  EXPECT_EQ(QApplication::clipboard()->text(), "ERR2^ZZUTC\tError\tUndefined variable at UNDEF+3^QDERROR");
  Control<QAction>(*f, "actCopyAll")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), f->FailureText(false));
  // The list has a single row, so a line break here would mean one was added after the last row.
  EXPECT_EQ(f->FailureText(false).count('\n'), 0);
}

// ---------------------------------------------------------------- memory, export

TEST_F(RunWindowTest, TheLastChoicesAndThePlaceAreRememberedAcrossTwoWindows) {
  ASSERT_TRUE(StartServer(Mixed()));
  QSize size;
  {
    auto f = MakeForm();
    List(*f, "ZZUTB");
    EXPECT_TRUE(Label(*f, "lblStatus")->text().contains("Signed on as"))
        << Label(*f, "lblStatus")->text().toStdString();
    EXPECT_TRUE(Label(*f, "lblStatus")->text().contains("port " + QString::number(server_.Port())));
    // Listed after ZZUTB, so the second window must offer ZZUTA first and ZZUTB second, and fill
    // in ZZUTA.
    List(*f, "ZZUTA");
    f->show();
    // Moves the size away from the one the window opened with, so that a second window that merely
    // used its default would not match.
    f->resize(f->width() + 40, f->height() - 30);
    size = f->size();
    FailureList(*f)->setColumnWidth(1, 111);
    f->close();
  }
  // Built only after the first window has been closed and destroyed at the end of the block, so
  // what it shows comes from the saved settings.
  TForm1 g;
  EXPECT_EQ(g.size(), size);
  EXPECT_EQ(Edit(g, "edtServer")->text(), server_.Host());
  EXPECT_EQ(Edit(g, "edtPort")->text(), QString::number(server_.Port()));
  EXPECT_EQ(Edit(g, "edtPrimaryTestRoutine")->text(), "ZZUTA");
  EXPECT_EQ(FailureList(g)->columnWidth(1), 111);
  const QComboBox* recent = Control<QComboBox>(g, "cboPrimaryTestRoutine");
  ASSERT_EQ(recent->count(), 2);
  EXPECT_EQ((QStringList{recent->itemText(0), recent->itemText(1)}), (QStringList{"ZZUTA", "ZZUTB"}));
  // The server and port are filled in, but opening the window does not connect.
  EXPECT_FALSE(Broker(g)->Connected());
}

TEST_F(RunWindowTest, SaveResultsWritesTheRunAsJUnitThatTheSchemaTakes) {
  auto f = Listed(Mixed(), "ZZUTB");
  EXPECT_THROW(f->SaveResults("/nonexistent/x.xml"), Exception);  // no run yet
  Button(*f, "btnRun")->click();
  EXPECT_TRUE(Control<QAction>(*f, "actSaveResults")->isEnabled());
  QTemporaryDir dir;
  const QString path = dir.filePath("results.xml");
  f->SaveResults(path);
  // An empty answer means the checker found nothing to complain about.
  EXPECT_EQ(testsupport::LintJUnit(path), "");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString xml = QString::fromUtf8(file.readAll());
  EXPECT_TRUE(xml.contains("name=\"FAIL\"")) << xml.toStdString();
  EXPECT_TRUE(xml.contains("Expected 1 got 2 - at line 3"));
  // A run exists by now, so this exception comes from the path: the folder is not there, and the
  // caller has to hear of it.
  EXPECT_THROW(f->SaveResults("/nonexistent/folder/x.xml"), Exception);
}

// ---------------------------------------------------------------- keys, names, size

TEST_F(RunWindowTest, KeysListRunAndSwitchPagesAndEveryButtonHasAMnemonic) {
  auto f = Listed(Mixed(), "ZZUTA");
  f->show();
  f->activateWindow();
  // Shortcuts reach a window only while it is active, so the keys must wait for this.
  ASSERT_TRUE(QTest::qWaitForWindowActive(f.get()));
  Edit(*f, "edtPrimaryTestRoutine")->setText("ZZUTB");
  QTest::keyClick(Edit(*f, "edtPrimaryTestRoutine"), Qt::Key_L, Qt::ControlModifier);
  EXPECT_EQ(f->Listing().routines.value(0).name(), "ZZUTB");
  QTest::keyClick(Tree(*f), Qt::Key_F5);
  // F5 pressed in the tree runs the three tags of ZZUTB and makes the closing call.
  EXPECT_EQ(caller_->arguments.size(), 4);
  const int page = Pages(*f)->currentIndex();
  QTest::keyClick(Tree(*f), Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_NE(Pages(*f)->currentIndex(), page);
  for (QPushButton* b : f->centralWidget()->findChildren<QPushButton*>())
    EXPECT_TRUE(b->text().contains('&')) << b->objectName().toStdString();
}

// The click that closes the routine box's drop-down (its list of recent
// routines, or the suggestions while typing) presses what it lands on; one
// on the box itself only closes the list.
TEST_F(RunWindowTest, TheClickThatClosesTheRoutineBoxDropDownPressesList) {
  auto f = Listed(Mixed(), "ZZUTB");
  f->show();
  f->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(f.get()));
  QComboBox* box = Control<QComboBox>(*f, "cboPrimaryTestRoutine");
  QLineEdit* edit = Edit(*f, "edtPrimaryTestRoutine");
  // The box gets a different routine than the one listed, so that pressing List afterwards has a
  // visible effect.
  const auto openList = [box, edit] {
    edit->setText("ZZUTB");
    box->showPopup();
  };
  // Sends real key strokes, because a completer reacts to typing and not to text set by the
  // program.
  const auto typeSuggested = [edit] {
    edit->setFocus();
    edit->clear();
    QTest::keyClicks(edit, "ZZUTB");
  };
  struct Case {
    const char* name;
    std::function<void()> dropDown;
    QWidget* clicked;
    const char* listedAfter;
  } cases[] = {
      {"list, then List", openList, Button(*f, "btnList"), "ZZUTB"},
      {"suggestions, then List", typeSuggested, Button(*f, "btnList"), "ZZUTB"},
      {"list, then the box", openList, box, "ZZUTA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts with ZZUTA listed. ZZUTB afterwards proves that List was pressed; ZZUTA
    // still there, although the box reads ZZUTB, proves that the click only closed the list.
    List(*f, "ZZUTA");
    c.dropDown();
    ASSERT_TRUE(testsupport::RunEventsUntil([] { return QApplication::activePopupWidget() != nullptr; }, 2000));
    // Sent to the native window and not to the button, so that Qt routes it past the open popup as
    // it does a real click. The button's centre is therefore converted to the window's
    // coordinates.
    QTest::mouseClick(f->windowHandle(), Qt::LeftButton, {}, c.clicked->mapTo(f.get(), c.clicked->rect().center()));
    EXPECT_TRUE(testsupport::RunEventsUntil([] { return QApplication::activePopupWidget() == nullptr; }, 2000));
    EXPECT_EQ(f->Listing().routines.value(0).name(), QString::fromLatin1(c.listedAfter));
  }
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join('|').toStdString();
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
    // Unnamed widgets and those Qt names with "qt_" belong to the inside of a larger control,
    // which is checked under its own name.
    if (w->objectName().isEmpty() || w->objectName().startsWith("qt_")) continue;  // parts of a control
    if (w == Control<QWidget>(f, "tsTestHierarchy") || w == Control<QWidget>(f, "tsFailuresErrors") ||
        w == Control<QWidget>(f, "tsHistory") ||
        w == Control<QSplitter>(f, "splPages"))
      continue;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    // Ends the test here if there is no interface, since the next line uses the pointer.
    ASSERT_NE(a, nullptr) << w->objectName().toStdString();
    EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << w->objectName().toStdString();
  }
  EXPECT_EQ(QAccessible::queryAccessibleInterface(Edit(f, "edtServer"))->text(QAccessible::Name), "Server");
  EXPECT_EQ(Label(f, "lblServer")->buddy(), Edit(f, "edtServer"));
  EXPECT_EQ(Label(f, "lblPrimaryTestRoutine")->buddy(), Edit(f, "edtPrimaryTestRoutine"));
}

TEST_F(RunWindowTest, TheWindowCanBeMadeSmallerThanItsBaseSizeWithoutOverlaps) {
  TForm1 f;
  f.show();
  // Read before the window shrinks, to show below that the pages give up height and yet do not
  // vanish.
  const int basePages = Control<QSplitter>(f, "splPages")->height();
  f.resize(f.minimumSizeHint());
  // Lets the layout react to the new size before any position is read.
  QCoreApplication::processEvents();
  EXPECT_LT(f.centralWidget()->height(), qRound(545 * f.DesignScale()));
  EXPECT_LT(Control<QSplitter>(f, "splPages")->height(), basePages);
  EXPECT_GT(Control<QSplitter>(f, "splPages")->height(), 0);
  // From top to bottom the order is bar, pages, summary. QRect::bottom() is the last row inside
  // the rectangle, so a widget 10 high at 0 ends at 9 and parts that touch pass.
  EXPECT_LE(Bar(f)->geometry().bottom(), Control<QSplitter>(f, "splPages")->y());
  EXPECT_LE(Control<QSplitter>(f, "splPages")->geometry().bottom(), Label(f, "lblSummary")->y());
  EXPECT_LE(Label(f, "lblSummary")->geometry().bottom(), f.centralWidget()->height());
  EXPECT_LE(Button(f, "btnConnect")->geometry().right(), f.centralWidget()->width());
}

// Pictures for a person to look at: a 2,500-tag run stopped half-way, the
// failures filtered, a failure's detail shown. Run it on a real display (Xvfb)
// at QT_SCALE_FACTOR 1 and 2 with QUILLET_SCREENSHOT_DIR set.
TEST_F(RunWindowTest, Screenshot) {
  // Without the variable the test is skipped, so an ordinary test run writes no pictures.
  const QString dir = qEnvironmentVariable("QUILLET_SCREENSHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "set QUILLET_SCREENSHOT_DIR to save pictures of the window";
  QJsonArray tags;
  for (int i = 0; i < 2500; ++i) {
    QJsonObject tag = Tag(QStringLiteral("T%1").arg(i), QStringLiteral("test number %1").arg(i), 3);
    // Gives 26 failing tags, from T13 on in steps of 97. T13 reads "Expected 13 got 14 at
    // CHECK+6^ZZBIG", as 13 % 7 is 6.
    if (i % 97 == 13)
      tag.insert("rows", QJsonArray{Row("Failure", QStringLiteral("Expected %1 got %2 at CHECK+%3^ZZBIG").arg(i).arg(i + 1).arg(i % 7))});
    // Gives seven tags with an error, the first being T200. None of them is also one of the
    // failing tags above, so this row replaces no other.
    if (i % 331 == 200) {
      tag.insert("errors", 1);
      tag.insert("rows", QJsonArray{Row("Error", "<UNDEFINED>UNDEF+3^ZZBIG *X")});
    }
    tags.append(tag);
  }
  auto f = Listed(Config({Routine("ZZBIG", "two and a half thousand tags", tags)}, "~~^~~"), "ZZBIG");
  f->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
  // Stops at call 1,200 of 2,500, when the failures from T13 on and the errors from T200 on are
  // already in the list.
  DuringTheRun(*f, 1200, [&] { Button(*f, "btnStop")->click(); });
  Button(*f, "btnRun")->click();
  ASSERT_EQ(Label(*f, "lblRunState")->text(), "Stopped");
  const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", "1");
  const auto save = [&](const QString& name) {
    QCoreApplication::processEvents();
    // Leaves the window a moment to finish painting before the picture is taken.
    QTest::qWait(100);
    const QString path = QDir(dir).filePath(QStringLiteral("run-window-x%1-%2.png").arg(scale, name));
    EXPECT_TRUE(f->grab().save(path)) << path.toStdString();
    // An extra picture of the whole screen, window frame included where there is one. Its result
    // is not checked; the grab of the window above is the one that counts.
    if (QScreen* screen = f->screen())
      screen->grabWindow(0).save(QDir(dir).filePath(QStringLiteral("screen-x%1-%2.png").arg(scale, name)));
    std::cout << "screenshot: " << path.toStdString() << std::endl;
  };
  save("stopped");
  Control<QComboBox>(*f, "cboShow")->setCurrentIndex(1);
  // T13 is the first tag that failed, so it is still in the tree with the filter on, and its row
  // fills the detail.
  Tree(*f)->setCurrentIndex(Shown(*f, 0, 13));
  save("failed-only-detail");
  Pages(*f)->setCurrentWidget(Control<QWidget>(*f, "tsFailuresErrors"));
  FailureList(*f)->setCurrentIndex(FailureList(*f)->model()->index(2, 0));
  save("failures-detail");
}

}  // namespace
}  // namespace quillet::apptest
