// The main window's Run: the run buttons, the loop's signals shown in the
// window (the tag in progress, the ticking time, the marks, totals and bar
// after each call), Stop acknowledged at once, and how a run ends: through,
// stopped, timed out, with the connection lost, or failed.
#include "app/internal/main_form.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>
#include <QStandardItemModel>
#include <QTreeView>
#include <poll.h>

#include <algorithm>

#include "app/internal/failure_model.h"
#include "app/internal/main_form_parts.h"
#include "app/internal/progress_image.h"
#include "app/internal/run_loop.h"
#include "app/internal/test_tree_filter.h"
#include "broker/rpc_broker.h"
#include "platform/exception.h"
#include "platform/safe_text.h"
#include "runner/run_display.h"
#include "runner/run_report.h"
#include "widgets/application_state.h"
#include "wire/broker_error.h"
#include "wire/qnj_winsock.h"

namespace quillet {

namespace {

// The bar is painted at once after a call at most this often.
constexpr qint64 kPaintEveryNanoseconds = 10 * 1000 * 1000;

const QString kStoppingText = QStringLiteral("Stopping after the test in progress\u2026");

QString Plural(qsizetype n, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(n).arg(QString::fromLatin1(n == 1 ? one : many));
}

}  // namespace

// ---------------------------------------------------------------- step 4

void TForm1::btnRunClick() { RunTags({}); }

void TForm1::btnRunSelectedClick() {
  const QVector<std::pair<int, int>> chosen = SelectedTags();
  if (!chosen.isEmpty()) RunTags(chosen);
}

void TForm1::btnRerunFailedClick() {
  const QVector<std::pair<int, int>> failed = FailedTags();
  if (!failed.isEmpty()) RunTags(failed);
}

void TForm1::btnStopClick() {
  if (runLoop_->RequestStop()) ShowStopping();
}

void TForm1::ShowStopping() {
  // Said at once, though the call in progress may go on for a while.
  lblRunState->setText(kStoppingText);
  lblStatus->setText(kStoppingText);
  btnStop->setEnabled(false);
  actStop->setEnabled(false);
}

void TForm1::SetRunOnChange(bool on) {
  changeTimer_->stop();
  if (!on) return;
  if (RPCBroker1->Connected() && !LateReplyOwed()) {
    if (!changes_.Offered()) {
      actRunOnChange->setChecked(false);
      lblStatus->setText(QStringLiteral("This server cannot tell which routines changed"));
      return;
    }
    changes_.Start();
  }
  changeTimer_->start();
}

void TForm1::RunChangedRoutines() {
  if (running_ || !RPCBroker1->Connected() || LateReplyOwed() || listing_.routines.isEmpty()) return;
  // Not while a window over this one is open (the group editor, a message):
  // its own calls come first, and the run waits until it closes.
  if (QApplication::activeModalWidget()) return;
  if (!changes_.Offered()) return;
  if (!changes_.Started()) {
    changes_.Start();  // a connection made since: changes count from now
    return;
  }
  const QStringList changed = changes_.Changed(0);
  if (changed.isEmpty()) return;
  // The changed routines' tags as they are now, unless the box names another routine.
  if (edtPrimaryTestRoutine->text() == listedText_) btnListClick();
  QVector<std::pair<int, int>> only;
  for (const QString& name : changed) {
    int r = 0;
    while (r < listing_.routines.size() && listing_.routines[r].name() != name) ++r;
    if (r == listing_.routines.size()) {
      only.clear();  // not a listed routine: every routine runs
      break;
    }
    for (int t = 0; t < listing_.routines[r].tags.size(); ++t) only.append({r, t});
  }
  std::sort(only.begin(), only.end());
  lblStatus->setText(QStringLiteral("Changed: %1").arg(SafeText(changed.join(QStringLiteral(", ")))));
  RunTags(only);
}

QVector<std::pair<int, int>> TForm1::SelectedTags() const {
  QVector<std::pair<int, int>> chosen;
  for (const QModelIndex& i : TreeView1->selectionModel()->selectedRows(0)) {
    const auto [r, t] = TreeFilter->NodeOf(i);
    if (r < 0) continue;
    if (t >= 0) {
      chosen.append({r, t});
    } else {
      for (int k = 0; k < listing_.routines[r].tags.size(); ++k) chosen.append({r, k});
    }
  }
  return chosen;
}

QVector<std::pair<int, int>> TForm1::FailedTags() const {
  QVector<std::pair<int, int>> failed;
  if (!run_) return failed;
  for (int r = 0; r < listing_.routines.size(); ++r) {
    const RoutineNode& routine = listing_.routines[r];
    for (int t = 0; t < routine.tags.size(); ++t) {
      const int image = routine.tags[t].imageIndex;
      if (FailedOrErrored(image)) failed.append({r, t});
    }
  }
  return failed;
}

void TForm1::ShowRunSelected() {
  const bool canSelect = !running_ && btnRun->isEnabled() && !SelectedTags().isEmpty();
  btnRunSelected->setEnabled(canSelect);
  actRunSelected->setEnabled(canSelect);
}

void TForm1::SetRunning(bool running) {
  running_ = running;
  TreeModel->SetRunGoing(running);
  for (QWidget* w : {static_cast<QWidget*>(btnList), static_cast<QWidget*>(btnConnect),
                     static_cast<QWidget*>(btnSelectGroup), static_cast<QWidget*>(btnSelectServer)})
    w->setEnabled(!running);
  btnRun->setEnabled(!running && TagCount() > 0);
  btnStop->setEnabled(running);
  actStop->setEnabled(running);
  actList->setEnabled(!running);
  actRun->setEnabled(btnRun->isEnabled());
  actSaveResults->setEnabled(!running && run_ != nullptr);
  const bool anyFailed = !running && !FailedTags().isEmpty();
  btnRerunFailed->setEnabled(anyFailed);
  actRerunFailed->setEnabled(anyFailed);
  ShowRunSelected();
  if (running) lblRunState->setText(QStringLiteral("Running"));
  if (!running) ShowStatus();
  ShowDefaultLook();
}

bool TForm1::Reconnect() {
  // After a lost connection (or a Disconnect) the tree stays; Run connects,
  // signs on and sets the context again before its first call.
  if (!OpenConnection()) return false;
  RPCBroker1->CreateContext(kTestContext);
  return true;
}

bool TForm1::LateReplyOwed() const {
  // A call that ran out of time leaves its reply owed; the transport drains
  // it before the next request, but only briefly. Not here yet, it could be
  // read as the next tag's reply: the connection is then opened anew.
  TQNJWinsock& transport = RPCBroker1->QNJWinsock();
  if (!transport.xFlush() || transport.Socket() <= 0) return false;
  pollfd p{transport.Socket(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

void TForm1::ConnectionLost(const EBrokerError& e) {
  try {
    RPCBroker1->SetConnected(false);
  } catch (const std::exception&) {
    // The connection is gone already; closing what is left may fail too.
  }
  ShowConnection(false);
  lblRunState->setText(QStringLiteral("Incomplete"));
  ShowPlainMessage(QStringLiteral("The connection to %1, port %2, was lost: %3.\r\n"
                                  "The run is incomplete. Run connects again and runs the tests.")
                       .arg(RPCBroker1->Server())
                       .arg(RPCBroker1->ListenerPort())
                       .arg(form::ConnectionWords(e)),
                   this);
}

void TForm1::CallTimedOut(const QString& argument) {
  // The connection stays: the broker still has it, and the next Run goes on.
  lblRunState->setText(QStringLiteral("Incomplete"));
  ShowStatus();
  const QString what = argument.isEmpty() ? QStringLiteral("The closing call") : QStringLiteral("The tag %1").arg(argument);
  ShowPlainMessage(QStringLiteral("%1 took longer than the call limit of %2 s (the broker's RPCTimeLimit).\r\n"
                                  "The run is incomplete; the connection to %3, port %4, is kept.")
                       .arg(what)
                       .arg(RPCBroker1->RPCTimeLimit())
                       .arg(RPCBroker1->Server())
                       .arg(RPCBroker1->ListenerPort()),
                   this);
}

void TForm1::RunTags(const QVector<std::pair<int, int>>& only) {
  if (running_) return;  // one run at a time; a second Run press is not kept for later
  for (QLabel* l : {lblTestValue, lblErrorsValue, lblFailedValue}) l->setText(QStringLiteral("0"));
  FailureRows->SetRows(nullptr);
  memDetail->clear();
  memDetail->hide();
  if (TagCount() <= 0) {
    NoTagsMesssage();
    return;
  }
  if (RPCBroker1->Connected() && LateReplyOwed()) RPCBroker1->SetConnected(false);
  if (!RPCBroker1->Connected() && !Reconnect()) return;

  auto run = std::make_unique<TestRun>(listing_, ResultDelimiter);
  TreeModel->SetHistory(nullptr);
  TreeView1->viewport()->update();  // the marks the run resets, and the history gone
  if (!run->Start(only)) return;
  run_ = std::move(run);
  FailureRows->SetRows(&run_->rows());
  TreeModel->SetRunShown(true);
  runStartedAt_ = QDateTime::currentDateTime();
  runError_.clear();
  routinesShown_ = 0;
  routineImageShown_.fill(-2, listing_.routines.size());
  Image1->SetWidth(0);
  Image1->SetIncomplete(false);
  lblSummary->clear();

  SetRunning(true);
  try {
    runLoop_->Go(*run_, *tagCaller_, *RPCBroker1);
  } catch (const EBrokerError& e) {
    const QString argument = run_->nextArgument();
    EndBrokenRun(ExceptionText(e));
    switch (runLoop_->ending()) {
      case RunLoop::Ending::ConnectionLost: ConnectionLost(e); break;
      case RunLoop::Ending::TimedOut: CallTimedOut(argument); break;
      default: throw;
    }
  } catch (const std::exception& e) {
    EndBrokenRun(ExceptionText(e));
    throw;
  }
  if (running_) {
    TreeModel->SetRunningNode(-1, -1);
    SetRunning(false);
    lblRunState->setText(run_->stopped() ? QStringLiteral("Stopped") : QString());
    Image1->SetLength(run_->barLength());
    if (!run_->stopped()) Image1->SetWidth(kProgressBarWidth);
    OpenRoutines([this](int r) { return run_->isExpandedAfterRun(r); });
    ShowRunEnd();
    RecordRun();
  }
  if (exitRequested_) {
    exitRequested_ = false;
    actExitExecute();
  } else if (closeRequested_) {
    closeRequested_ = false;
    close();
  }
}

void TForm1::EndBrokenRun(const QString& error) {
  runError_ = error;
  TreeModel->SetRunningNode(-1, -1);
  // The routine reached is marked before its first call; the tree shows it.
  ShowMarks(run_->nextCall().first, -1);
  SetRunning(false);
  lblRunState->setText(QStringLiteral("Incomplete"));
  ShowRunEnd();
  RecordRun();
}

void TForm1::RecordRun() {
  history_.Add(*run_, runStartedAt_, listedText_);
  TreeModel->SetHistory(&history_);
  TreeView1->viewport()->update();
  ShowHistory();
}

void TForm1::ShowHistory() {
  HistoryRows->removeRows(0, HistoryRows->rowCount());
  const QVector<HistoryRun>& runs = history_.runs();
  for (qsizetype i = runs.size() - 1; i >= 0; --i) {
    const HistoryRun& r = runs[i];
    QStringList changes;
    if (r.newlyFailing > 0) changes << QStringLiteral("%1 newly failing").arg(r.newlyFailing);
    if (r.fixed > 0) changes << QStringLiteral("%1 fixed").arg(r.fixed);
    QList<QStandardItem*> row;
    for (const QString& text : {r.started.toString(QStringLiteral("MM-dd HH:mm:ss")), SafeText(r.what),
                                QString::number(r.tags.size()), QString::number(r.failed), QString::number(r.errored),
                                QString::number(r.notRun), FormatElapsed(r.nanoseconds), changes.join(QStringLiteral(", "))})
      row << new QStandardItem(text);
    HistoryRows->appendRow(row);
  }
  const int page = PageControl1->indexOf(tsHistory);
  const QString title = runs.isEmpty() ? QStringLiteral("History") : QStringLiteral("History (%1)").arg(runs.size());
  if (PageControl1->tabText(page) != title) PageControl1->setTabText(page, title);
}

void TForm1::ShowRunEnd() {
  // Marks of routines the run reached, the filter over them, and the summary.
  ShowMarks(-1, -1);
  ApplyTreeFilter();
  ShowFailureCount();
  const RunTotals& totals = run_->totals();
  const RunReport report = CollectRunReport(*run_);
  QString summary = QStringLiteral("%1, %2, %3 failed, %4 in %5 s")
                        .arg(Plural(report.tagsRun, "tag", "tags"), Plural(totals.tests, "test", "tests"))
                        .arg(totals.failures)
                        .arg(Plural(totals.errors, "error", "errors"))
                        .arg(run_->elapsedText());
  if (report.tags.withoutTests > 0)
    summary += QStringLiteral("; %1 of the tags ran no test").arg(report.tags.withoutTests);
  // What the run did not do is said as plainly as what it did: tags a stop
  // or an error left out, and routines a group names that the server does
  // not have.
  const int notRun = run_->tagsNotRun();
  const QStringList missing = run_->missingRoutines();
  QStringList short_;
  if (notRun > 0) short_ << QStringLiteral("%1 not run").arg(Plural(notRun, "tag", "tags"));
  if (!missing.isEmpty())
    short_ << QStringLiteral("%1 not found: %2")
                  .arg(missing.size() == 1 ? QStringLiteral("routine") : QStringLiteral("routines"), missing.join(QStringLiteral(", ")));
  if (!short_.isEmpty()) summary += QStringLiteral("; ") + short_.join(QStringLiteral("; "));
  lblSummary->setText(summary);
  const bool incomplete = notRun > 0 || run_->ending() == RunEnding::Broken;
  Image1->SetIncomplete(incomplete);
  // The run's last call painted the bar already, unless its colour changed since.
  if (Image1->Color() != BarColor()) Image1->Paint(BarColor());
  QString description = QStringLiteral("%1 percent, %2")
                            .arg(qRound(run_->barLength() * 100 / kProgressBarWidth))
                            .arg(BarColor() == form::kClRed ? QStringLiteral("failures seen") : QStringLiteral("all passed"));
  if (incomplete) description += QStringLiteral(", run incomplete");
  if (!short_.isEmpty()) description += QStringLiteral(": ") + short_.join(QStringLiteral("; "));
  Image1->setAccessibleDescription(description);
}

void TForm1::ShowCallWaiting(int routine, int tag) {
  // A call that takes its time shows as running, in view, with the time
  // ticking; a quick one is over before this could be seen.
  if (routine < 0) return;
  TreeModel->SetRunningNode(routine, tag);
  const QModelIndex shown = TreeFilter->mapFromSource(TreeModel->TagIndex(routine, tag));
  if (shown.isValid()) TreeView1->scrollTo(shown);
}

void TForm1::ShowElapsedNow() { lblElapsedValue->setText(FormatElapsed(runLoop_->ElapsedNow())); }

void TForm1::ShowCallDone(const TagOutcome& outcome) {
  TreeModel->SetRunningNode(-1, -1);
  ShowMarks(outcome.isClosingCall() ? -1 : outcome.routineIndex, outcome.tagIndex);

  lblElapsedValue->setText(run_->elapsedText());
  const RunTotals& totals = run_->totals();
  lblTestValue->setText(QString::number(totals.tests));
  lblFailedValue->setText(QString::number(totals.failures));
  lblErrorsValue->setText(QString::number(totals.errors));
  if (!outcome.result.rows.isEmpty()) FailureRows->RowsAppended();

  // The step as ProgressStep computes it while it is a pixel or more; below
  // that the exact share of the calls made, so a big run shows progress.
  if (ProgressStep() >= 1)
    Image1->SetWidth(Image1->Width() + ProgressStep());
  else
    Image1->SetLength(run_->barLength());
  ShowProgressNow();
  if (onCallShown) onCallShown();
}

void TForm1::OpenRoutines(const std::function<bool(int routine)>& open) {
  // Tags have no children: opening every routine expands every node. (The
  // view's own expand-all remembers each of many thousand leaves as well.)
  // The view follows in ApplyTreeFilter, which each caller runs next.
  routineOpen_.resize(listing_.routines.size());
  for (int r = 0; r < listing_.routines.size(); ++r) routineOpen_[r] = open(r);
}

void TForm1::ShowMarks(int routineIndex, int tagIndex) {
  // Routines up to the one reached (all of them after the closing call, or
  // with routineIndex -1) may have been reset by the run; each is told to the
  // tree only when its mark changed.
  const int routines = int(listing_.routines.size());
  const int last = routineIndex < 0 ? routines - 1 : routineIndex;
  for (int r = std::max(0, routinesShown_ - 1); r <= last && r < routines; ++r) {
    const int image = listing_.routines[r].imageIndex;
    if (routineImageShown_.value(r, -2) == image) continue;
    if (r < routineImageShown_.size()) routineImageShown_[r] = image;
    TreeModel->NodeChanged(r);
  }
  routinesShown_ = std::max(routinesShown_, last + 1);
  if (routineIndex >= 0 && tagIndex >= 0) TreeModel->NodeChanged(routineIndex, tagIndex);
}

void TForm1::ShowProgressNow() {
  // Painting the bar at once also paints whatever else changed since the
  // last call (totals, the tree's marks, new failure rows), in the same pass.
  // A run of quick calls is painted at most every few milliseconds (and at
  // its last call): faster than a screen shows it, and without the window
  // costing more than the calls.
  static QElapsedTimer clock;
  if (!clock.isValid()) clock.start();
  const qint64 now = clock.nsecsElapsed();
  const bool last = run_ && run_->AtEnd();
  const QColor color = BarColor();
  if (last || color != Image1->Color() || now - lastPainted_ >= kPaintEveryNanoseconds) {
    lastPainted_ = now;
    Image1->Paint(color);
  } else {
    Image1->update();
  }
}

}  // namespace quillet
