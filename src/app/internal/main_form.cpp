#include "app/internal/main_form.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTreeView>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>

#include "app/internal/about_form.h"
#include "app/internal/drop_down_click.h"
#include "app/internal/failure_model.h"
#include "app/internal/group_look_up.h"
#include "app/internal/main_form_parts.h"
#include "app/internal/progress_image.h"
#include "app/internal/run_loop.h"
#include "app/internal/test_tree_filter.h"
#include "app/internal/user_context.h"
#include "broker/contextor.h"
#include "broker/rpc_broker.h"
#include "platform/exception.h"
#include "serverlist/ui/select_server.h"
#include "signon_ui/signon_values.h"
#include "widgets/application_state.h"
#include "wire/broker_error.h"

namespace quillet {

using form::ConnectionWords;
using form::kClGreen;
using form::kClRed;
using form::Plain;

QString TForm1::ResultDelimiter;

namespace {

TForm1::ProgramEnd& ProgramEndHandler() {
  static TForm1::ProgramEnd end;
  return end;
}

void EndProgramNow(int code) {
  if (ProgramEndHandler()) {
    ProgramEndHandler()(code);
    return;
  }
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

TForm1::TForm1(const QStringList& arguments, QWidget* parent)
    : QMainWindow(parent),
      RPCBroker1(new TRPCBroker(this)),
      arguments_(arguments),
      lister_(*RPCBroker1),
      sourceReader_(*RPCBroker1),
      changes_(*RPCBroker1),
      changeTimer_(new QTimer(this)),
      caller_(*RPCBroker1),
      runLoop_(new RunLoop(this)) {
  setObjectName(QStringLiteral("Form1"));
  setProperty("quilletMainWindow", true);
  setWindowTitle(kMainCaption);

  RPCBroker1->setObjectName(QStringLiteral("RPCBroker1"));
  RPCBroker1->SetClearParameters(true);
  RPCBroker1->SetClearResults(true);
  RPCBroker1->SetListenerPort(0);
  RPCBroker1->SetRpcVersion(QStringLiteral("0"));
  RPCBroker1->SetKernelLogIn(true);
  RPCBroker1->LogIn().SetMode(lmAVCodes);
  RPCBroker1->LogIn().SetPromptDivision(false);
  RPCBroker1->SetOldConnectionOnly(false);
  RPCBroker1->SetUseSecureConnection(secureNone);
  RPCBroker1->SetSSHHide(false);
  LedgraLookUp1 = MakeTestGroupLookUp(*RPCBroker1, this);

  runLoop_->setObjectName(QStringLiteral("RunLoop"));
  connect(runLoop_, &RunLoop::CallWaiting, this, &TForm1::ShowCallWaiting);
  runLoop_->onCallDone = [this](const TagOutcome& outcome) { ShowCallDone(outcome); };
  connect(runLoop_, &RunLoop::Tick, this, &TForm1::ShowElapsedNow);
  CreateControls();
  ComputeScale();
  PlaceControls();
  SetTabOrder();
  edtPrimaryTestRoutine->setFocus();
  connect(qApp, &QApplication::focusChanged, this, [this] { ShowDefaultLook(); });

  FormCreate();
  // On request only (key "CCOW" or the user setting): the shared user context.
  contextor_ = JoinUserContext(arguments_, this);
  RPCBroker1->SetContextor(contextor_.get());
}

TForm1::~TForm1() {
  // Focus moves while the child widgets go; by then this is no TForm1 to show
  // a look on.
  disconnect(qApp, &QApplication::focusChanged, this, nullptr);
  // Hidden while the listing and run its views read are still here (a window
  // destroyed while shown would lay its tree out again from freed rows).
  hide();
  // The look-up may hold on to the broker; it goes first.
  LedgraLookUp1.reset();
  RPCBroker1->SetContextor(nullptr);
}

void TForm1::ConnectControls() {
  // What the controls do: the models behind the tree and the list, the
  // actions and menus, and the buttons' handlers.
  splPages->setChildrenCollapsible(false);
  PageControl1->setTabPosition(QTabWidget::South);
  cboShow->addItems({QStringLiteral("Show all"), QStringLiteral("Failed and errored only")});
  edtSearch->setClearButtonEnabled(true);
  TreeModel = new TestTreeModel(ImageList1, this);
  TreeModel->setObjectName(QStringLiteral("TreeModel"));
  TreeModel->SetListing(&listing_);
  TreeFilter = new TestTreeFilter(TreeModel, this);
  TreeFilter->setObjectName(QStringLiteral("TreeFilter"));
  TreeView1->setModel(TreeFilter);
  TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TreeView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  TreeView1->setUniformRowHeights(true);
  TreeView1->setIconSize(QSize(TestImageList::kSize, TestImageList::kSize));
  TreeView1->setContextMenuPolicy(Qt::ActionsContextMenu);
  TreeView1->header()->setStretchLastSection(false);
  TreeView1->header()->setSectionResizeMode(TestTreeModel::kTextColumn, QHeaderView::Stretch);
  TreeView1->header()->setSortIndicatorShown(true);
  TreeView1->header()->setSectionsClickable(true);
  connect(TreeView1->header(), &QHeaderView::sectionClicked, this, [this](int column) {
    // The time column sorts the slowest tags to the top; the others give the tree order back.
    TreeModel->sort(column, Qt::DescendingOrder);
    TreeView1->header()->setSortIndicator(column == TestTreeModel::kTimeColumn ? column : -1, Qt::DescendingOrder);
  });
  // Which routines are open is kept apart from the view, so a routine the
  // filter hides and shows again comes back as it was.
  const auto remember = [this](const QModelIndex& index, bool open) {
    const auto [r, t] = TreeFilter->NodeOf(index);
    if (t < 0 && r >= 0 && r < routineOpen_.size()) routineOpen_[r] = open;
  };
  connect(TreeView1, &QTreeView::expanded, this, [remember](const QModelIndex& i) { remember(i, true); });
  connect(TreeView1, &QTreeView::collapsed, this, [remember](const QModelIndex& i) { remember(i, false); });
  connect(TreeView1->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current, const QModelIndex&) {
            if (current.isValid()) TreeView1->expand(current.siblingAtColumn(0));
            ShowDetail(current);
          });
  connect(TreeView1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { ShowRunSelected(); });
  auto* findRow = new QHBoxLayout;
  findRow->setContentsMargins(2, 2, 2, 0);
  findRow->addWidget(cboShow);
  findRow->addWidget(edtSearch, 1);
  auto* treeLayout = new QVBoxLayout(tsTestHierarchy);
  treeLayout->setContentsMargins(0, 0, 0, 0);
  treeLayout->setSpacing(2);
  treeLayout->addLayout(findRow);
  auto* hiddenRow = new QHBoxLayout;
  hiddenRow->setContentsMargins(2, 0, 2, 0);
  hiddenRow->addWidget(lblHidden, 1);
  hiddenRow->addWidget(btnShowAll);
  treeLayout->addLayout(hiddenRow);
  treeLayout->addWidget(TreeView1, 1);
  lblHidden->hide();
  btnShowAll->hide();
  connect(btnShowAll, &QPushButton::clicked, this, [this] {
    cboShow->setCurrentIndex(0);
    edtSearch->clear();
    ApplyTreeFilter();
  });
  connect(cboShow, &QComboBox::currentIndexChanged, this, [this] { ApplyTreeFilter(); });
  connect(edtSearch, &QLineEdit::textChanged, this, [this](const QString& text) {
    ApplyTreeFilter();
    FailureView->setFilterFixedString(text);
    ShowFailureCount();
  });

  FailureRows = new FailureModel(this);
  FailureRows->setObjectName(QStringLiteral("FailureRows"));
  FailureView = new QSortFilterProxyModel(this);
  FailureView->setObjectName(QStringLiteral("FailureView"));
  FailureView->setSourceModel(FailureRows);
  FailureView->setFilterKeyColumn(-1);
  FailureView->setFilterCaseSensitivity(Qt::CaseInsensitive);
  ListView1->setModel(FailureView);
  ListView1->setRootIsDecorated(false);
  ListView1->setItemsExpandable(false);
  ListView1->setUniformRowHeights(true);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ListView1->setContextMenuPolicy(Qt::ActionsContextMenu);
  ListView1->header()->setStretchLastSection(false);
  connect(ListView1->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current, const QModelIndex&) { ShowDetail(current); });
  auto* listLayout = new QVBoxLayout(tsFailuresErrors);
  listLayout->setContentsMargins(0, 0, 0, 0);
  listLayout->addWidget(ListView1);
  HistoryRows = new QStandardItemModel(0, 8, this);
  HistoryRows->setObjectName(QStringLiteral("HistoryRows"));
  HistoryRows->setHorizontalHeaderLabels({QStringLiteral("Started"), QStringLiteral("What"), QStringLiteral("Tags"),
                                          QStringLiteral("Failed"), QStringLiteral("Errors"), QStringLiteral("Not run"),
                                          QStringLiteral("Time (s)"), QStringLiteral("Changes")});
  lvHistory->setModel(HistoryRows);
  lvHistory->setRootIsDecorated(false);
  lvHistory->setUniformRowHeights(true);
  lvHistory->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvHistory->setSelectionBehavior(QAbstractItemView::SelectRows);
  auto* historyLayout = new QVBoxLayout(tsHistory);
  historyLayout->setContentsMargins(0, 0, 0, 0);
  historyLayout->addWidget(lvHistory);
  PageControl1->setCurrentWidget(tsTestHierarchy);
  connect(FailureView, &QAbstractItemModel::rowsInserted, this, [this] { ShowFailureCount(); });
  connect(FailureView, &QAbstractItemModel::modelReset, this, [this] { ShowFailureCount(); });

  memDetail->setOpenLinks(false);
  memDetail->setLineWrapMode(QTextEdit::WidgetWidth);
  memDetail->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  memDetail->setMinimumHeight(QFontMetrics(memDetail->font()).height() * 2);
  memDetail->hide();  // until a failure is picked
  splPages->setStretchFactor(0, 1);
  splPages->setStretchFactor(1, 0);

  actExit = new QAction(QStringLiteral("E&xit"), this);
  actExit->setObjectName(QStringLiteral("actExit"));
  connect(actExit, &QAction::triggered, this, [this] { RunGuarded(this, [this] { actExitExecute(); }); });
  connect(Button1, &QPushButton::clicked, actExit, &QAction::trigger);

  const auto action = [this](QAction*& a, const char* name, const QString& text, const QKeySequence& keys,
                             std::function<void()> body) {
    a = new QAction(text, this);
    a->setObjectName(QString::fromLatin1(name));
    if (!keys.isEmpty()) a->setShortcut(keys);
    connect(a, &QAction::triggered, this, [this, body] { RunGuarded(this, body); });
  };
  const auto handler = [this](void (TForm1::*h)()) { return [this, h] { (this->*h)(); }; };
  action(actSaveResults, "actSaveResults", QStringLiteral("&Save Results..."), QKeySequence::Save, [this] {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save Results"),
                                                      QStringLiteral("quillet-results.xml"),
                                                      QStringLiteral("JUnit XML (*.xml)"));
    if (!path.isEmpty()) SaveResults(path);
  });
  File1 = menuBar()->addMenu(QStringLiteral("&File"));
  File1->setObjectName(QStringLiteral("File1"));
  File1->addAction(actSaveResults);
  File1->addSeparator();
  File1->addAction(actExit);
  Help1 = menuBar()->addMenu(QStringLiteral("&Help"));
  Help1->setObjectName(QStringLiteral("Help1"));
  About2 = Help1->addAction(QStringLiteral("&About"));
  About2->setObjectName(QStringLiteral("About2"));
  connect(About2, &QAction::triggered, this, [this] { RunGuarded(this, [this] { About2Click(); }); });

  // Keys of the window: they do what the buttons do, and only while the
  // buttons can be pressed.
  action(actList, "actList", QStringLiteral("List"), QKeySequence(Qt::CTRL | Qt::Key_L), handler(&TForm1::btnListClick));
  action(actRun, "actRun", QStringLiteral("Run"), QKeySequence(Qt::Key_F5), handler(&TForm1::btnRunClick));
  action(actStop, "actStop", QStringLiteral("Stop"), QKeySequence(Qt::Key_Escape), handler(&TForm1::btnStopClick));
  action(actRunSelected, "actRunSelected", QStringLiteral("Run Selected"), {}, handler(&TForm1::btnRunSelectedClick));
  action(actRerunFailed, "actRerunFailed", QStringLiteral("Rerun Failed"), {}, handler(&TForm1::btnRerunFailedClick));
  action(actRunOnChange, "actRunOnChange", QStringLiteral("Run on C&hange"), {}, [this] {
    SetRunOnChange(actRunOnChange->isChecked());
  });
  actRunOnChange->setCheckable(true);
  changeTimer_->setInterval(1000);
  connect(changeTimer_, &QTimer::timeout, this, [this] { RunGuarded(this, [this] { RunChangedRoutines(); }); });
  for (QAction* a : {actList, actRun, actStop}) addAction(a);
  auto* nextPage = new QAction(this);
  nextPage->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab));
  connect(nextPage, &QAction::triggered, this,
          [this] { PageControl1->setCurrentIndex((PageControl1->currentIndex() + 1) % PageControl1->count()); });
  addAction(nextPage);
  action(actCopy, "actCopy", QStringLiteral("&Copy"), QKeySequence::Copy,
         [this] { QApplication::clipboard()->setText(FailureText(true)); });
  actCopy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  action(actCopyAll, "actCopyAll", QStringLiteral("Copy &all failures"), {},
         [this] { QApplication::clipboard()->setText(FailureText(false)); });
  ListView1->addActions({actCopy, actCopyAll});
  TreeView1->addActions({actRunSelected, actRerunFailed, actRunOnChange});

  Guard(btnConnect, &TForm1::btnConnectClick);
  Guard(btnSelectServer, &TForm1::btnSelectServerClick);
  Guard(btnSelectGroup, &TForm1::btnSelectGroupClick);
  Guard(btnList, &TForm1::btnListClick);
  Guard(btnRun, &TForm1::btnRunClick);
  Guard(btnStop, &TForm1::btnStopClick);
  Guard(btnRunSelected, &TForm1::btnRunSelectedClick);
  Guard(btnRerunFailed, &TForm1::btnRerunFailedClick);

  // The routine box offers the routines listed lately, and keeps what is
  // typed as typed: routine names are case-sensitive, and nothing completes
  // itself into the box (a suggestion shows below it until picked).
  auto* recent = new QCompleter(cboPrimaryTestRoutine->model(), cboPrimaryTestRoutine);
  recent->setCaseSensitivity(Qt::CaseSensitive);
  cboPrimaryTestRoutine->setCompleter(recent);
  LetClicksThroughDropDowns(cboPrimaryTestRoutine);
  // A routine typed or picked anew is listed by Enter, not run under the old listing.
  const auto retyped = [this](const QString& text) {
    if (text != listedText_ && btnList->isEnabled()) MakeDefault(btnList);
  };
  connect(edtPrimaryTestRoutine, &QLineEdit::textEdited, this, [this, retyped](const QString& text) {
    // Typing over a group's name starts a routine entry; the group stays stored
    // until a routine is listed.
    if (!groupNumber_.isEmpty()) LeaveGroupMode();
    retyped(text);
  });
  connect(cboPrimaryTestRoutine, &QComboBox::textActivated, this, retyped);
  SetRunning(false);  // nothing to run or stop yet
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (running_) {
    // The run stops after the call in progress, then the window closes.
    if (runLoop_->RequestStop()) ShowStopping();
    closeRequested_ = true;
    event->ignore();
    return;
  }
  SaveSettingsOrSaySo();
  QMainWindow::closeEvent(event);
}

// ---------------------------------------------------------------- start-up

void TForm1::FormCreate() {
  FailureRows->SetRows(nullptr);
  ClearList();
  LoadSettings();
  history_.Load();
  ShowHistory();

  for (const QString& argument : arguments_) {
    const QString upper = argument.toUpper();
    const QString value = argument.mid(argument.indexOf(QLatin1Char('=')) + 1);
    if (upper.contains(QLatin1String("P=")) || upper.contains(QLatin1String("PORT="))) {
      int port = 0;
      try {
        port = StrToInt(value);
      } catch (const std::exception&) {
        // Shown like any error of a handler; the arguments after it are not read.
        HandleApplicationException(
            this, EGeneralError(QStringLiteral("%1: '%2' is not a port number; P= (or PORT=) takes the server's port, "
                                               "such as P=9200.")
                                    .arg(argument, value)));
        break;
      }
      RPCBroker1->SetListenerPort(port);
      edtPort->setText(QString::number(port));
    }
    if (upper.contains(QLatin1String("S=")) || upper.contains(QLatin1String("SERVER="))) {
      RPCBroker1->SetServer(value);
      edtServer->setText(RPCBroker1->Server());
    }
  }
  LoadGroupSetting();
  FitOnScreen();
}

// ---------------------------------------------------------------- step 2

void TForm1::ShowGroupMode(const QString& number, const QString& name) {
  groupNumber_ = number;
  edtPrimaryTestRoutine->setText(name);
  lblPrimaryTestRoutine->setText(QStringLiteral("Selected Test Group:"));
  btnSelectGroup->setText(QStringLiteral("Clear &Group"));
}

void TForm1::LeaveGroupMode() {
  groupNumber_.clear();
  lblPrimaryTestRoutine->setText(QStringLiteral("Primary Test Routine"));
  btnSelectGroup->setText(QStringLiteral("Select &Group"));
}

void TForm1::btnSelectGroupClick() {
  if (Plain(btnSelectGroup->text()) != QLatin1String("Select Group")) {
    LeaveGroupMode();
    edtPrimaryTestRoutine->clear();
    ClearList();
  } else {
    if (!RPCBroker1->Connected()) btnConnectClick();
    if (RPCBroker1->Connected()) {
      LedgraLookUp1->SetAllowNew(true);  // the group editor makes and changes groups
      bool isNew = false;
      if (LedgraLookUp1->Execute(isNew)) {
        const QString number = LedgraLookUp1->RecordNumber();
        ShowGroupMode(number, LedgraLookUp1->GroupName(number));
        ClearList();
        btnListClick();
      }
    }
  }
  PageControl1->setCurrentWidget(tsTestHierarchy);
  edtPrimaryTestRoutine->setFocus();
}

// ---------------------------------------------------------------- clearing

void TForm1::ClearRun() {
  // No run is shown from here on: its totals, time, rows, state, summary and
  // colour go, and there is nothing to save or rerun.
  for (QLabel* l : {lblTestValue, lblErrorsValue, lblFailedValue, lblElapsedValue, lblRunState, lblSummary}) l->clear();
  FailureRows->SetRows(nullptr);
  TreeModel->SetHistory(nullptr);
  TreeView1->viewport()->update();
  run_.reset();
  memDetail->clear();
  memDetail->hide();
  for (QAction* a : {actSaveResults, actRerunFailed}) a->setEnabled(false);
  btnRerunFailed->setEnabled(false);
  Image1->SetIncomplete(false);
  Image1->Fill(BarColor());
}

QColor TForm1::BarColor() const {
  // A call that failed is an error of the run, as every report counts it.
  if (run_ && run_->ending() == RunEnding::Broken) return kClRed;
  switch (run_ ? run_->barColor() : quillet::BarColor::Window) {
    case quillet::BarColor::Green: return kClGreen;
    case quillet::BarColor::Red: return kClRed;
    case quillet::BarColor::Window: break;
  }
  return palette().color(QPalette::Window);
}

void TForm1::ClearList() {
  // The run goes first: it reads the listing that goes next. The tree is
  // gone; the tag count of the last listing stays, Run is disabled instead.
  ClearRun();
  TreeModel->SetListing(nullptr);
  listing_.routines.clear();
  routineOpen_.clear();
  TreeModel->SetListing(&listing_);
  MakeDefault(btnList);
  btnRun->setEnabled(false);
  actRun->setEnabled(false);
  btnRunSelected->setEnabled(false);
  actRunSelected->setEnabled(false);
  lblTagValue->clear();
}

// ---------------------------------------------------------------- step 3

void TForm1::NoTagsMesssage() { ShowPlainMessage(kNoTagsMessage, this); }

void TForm1::btnListClick() {
  if (running_) return;
  if (edtPrimaryTestRoutine->text().isEmpty()) {
    ShowPlainMessage(kEnterRoutineMessage, this);
    return;
  }
  if (!RPCBroker1->Connected()) btnConnectClick();
  if (!RPCBroker1->Connected()) return;

  TestListing listing = lister_.List(MakeListingRequest(edtPrimaryTestRoutine->text(), groupNumber_));
  ResultDelimiter = DecideResultDelimiter(ResultDelimiter, lister_.lastReply());
  if (!groupNumber_.isEmpty() && listing.routines.isEmpty()) {
    // The server knows no such group (a group of another server, or one
    // since removed): said as such, not as a listing without tags.
    ShowPlainMessage(QStringLiteral("The server %1, port %2, has no test group \"%3\" (record %4).\r\n"
                                    "Select a group of this server, or type a routine name.")
                         .arg(RPCBroker1->Server())
                         .arg(RPCBroker1->ListenerPort())
                         .arg(edtPrimaryTestRoutine->text(), groupNumber_),
                     this);
    return;
  }
  ShowListing(std::move(listing));
  RememberListed();
}

void TForm1::ShowListing(TestListing listing) {
  ClearRun();
  TreeModel->SetListing(nullptr);
  listing_ = std::move(listing);
  TreeModel->SetListing(&listing_);

  TreeView1->header()->setSortIndicator(-1, Qt::DescendingOrder);
  lblTagValue->setText(QString::number(TagCount()));
  // A new listing has no failures yet: the failed-only filter would hide it
  // all. The search text stays.
  {
    const QSignalBlocker quiet(cboShow);
    cboShow->setCurrentIndex(0);
  }

  btnRun->setEnabled(true);
  PageControl1->setCurrentWidget(tsTestHierarchy);
  OpenRoutines([](int) { return true; });
  ApplyTreeFilter();
  if (TagCount() > 0) {
    btnRun->setEnabled(true);
    MakeDefault(btnRun);
  } else {
    NoTagsMesssage();
    btnRun->setEnabled(false);
    // The listing marked every routine as not found already.
    TreeView1->viewport()->repaint();
  }
  actRun->setEnabled(btnRun->isEnabled());
}

// ---------------------------------------------------------------- menus

void TForm1::About2Click() { ShowAbout(); }

void TForm1::ShowAbout() {
  auto* box = new TfrmTamselAbout(this);
  box->exec();
  delete box;
}

void TForm1::actExitExecute() {
  if (running_) {
    // The run stops after the call in progress (with its closing call); then Exit.
    if (runLoop_->RequestStop()) ShowStopping();
    exitRequested_ = true;
    return;
  }
  SaveSettingsOrSaySo();
  RPCBroker1->SetConnected(false);
  EndProgramNow(0);
}

TForm1::ProgramEnd TForm1::SetProgramEnd(ProgramEnd end) {
  ProgramEnd previous = std::move(ProgramEndHandler());
  ProgramEndHandler() = std::move(end);
  return previous;
}

void TForm1::ResetProgramRunForTesting() { ResultDelimiter.clear(); }

}  // namespace quillet
