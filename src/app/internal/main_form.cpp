#include "app/internal/main_form.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>

#include "app/internal/about_form.h"
#include "app/internal/group_look_up.h"
#include "app/internal/progress_image.h"
#include "app/internal/user_context.h"
#include "broker/contextor.h"
#include "broker/rpc_broker.h"
#include "platform/exception.h"
#include "runner/run_display.h"
#include "serverlist/ui/select_server.h"
#include "widgets/application_state.h"
#include "signon_ui/signon_values.h"

namespace quillet {

QString TForm1::ResultDelimiter;

namespace {

// The client area in base pixels.
constexpr int kDesignWidth = 532;
constexpr int kDesignHeight = 545;

const QColor kClGreen(0, 128, 0);
const QColor kClRed(255, 0, 0);

QString Plain(const QString& caption) {
  QString text = caption;
  text.remove(QLatin1Char('&'));
  return text;
}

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
      caller_(*RPCBroker1) {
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

  CreateControls();
  ComputeScale();
  PlaceControls();
  SetTabOrder();
  edtPrimaryTestRoutine->setFocus();

  FormCreate();
  // On request only (key "CCOW" or the user setting): the shared user context.
  contextor_ = JoinUserContext(arguments_, this);
  RPCBroker1->SetContextor(contextor_.get());
}

TForm1::~TForm1() {
  // The look-up may hold on to the broker; it goes first.
  LedgraLookUp1.reset();
  RPCBroker1->SetContextor(nullptr);
}

// ---------------------------------------------------------------- controls

void TForm1::CreateControls() {
  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("ClientArea"));
  setCentralWidget(client);

  QFont bold = font();
  bold.setBold(true);

  const auto label = [&](QLabel*& l, const char* name, const QString& text, bool isBold = false) {
    l = new QLabel(text, client);
    l->setObjectName(QString::fromLatin1(name));
    if (isBold) l->setFont(bold);
  };
  const auto edit = [&](QLineEdit*& e, const char* name) {
    e = new QLineEdit(client);
    e->setObjectName(QString::fromLatin1(name));
  };
  const auto button = [&](QPushButton*& b, const char* name, const QString& text) {
    b = new QPushButton(text, client);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
  };

  label(lblServer, "lblServer", QStringLiteral("Server:"));
  label(lblPort, "lblPort", QStringLiteral("Port:"));
  label(lbl1, "lbl1", QStringLiteral("1."));
  edit(edtServer, "edtServer");
  edit(edtPort, "edtPort");
  button(btnSelectServer, "btnSelectServer", QStringLiteral("Select Server"));
  button(btnConnect, "btnConnect", QStringLiteral("Connect"));
  label(lbl2, "lbl2", QStringLiteral("2."));
  label(lblPrimaryTestRoutine, "lblPrimaryTestRoutine", QStringLiteral("Primary Test Routine: "));
  edit(edtPrimaryTestRoutine, "edtPrimaryTestRoutine");
  button(btnSelectGroup, "btnSelectGroup", QStringLiteral("Select Group"));
  label(lbl3, "lbl3", QStringLiteral("3."));
  button(btnList, "btnList", QStringLiteral("List"));
  label(lblConnected, "lblConnected", QStringLiteral("Disconnected"));
  // 10 points beside the window's 8: the same proportion of the font in use.
  QFont connectedFont = bold;
  if (font().pointSizeF() > 0)
    connectedFont.setPointSizeF(font().pointSizeF() * 10.0 / 8.0);
  else
    connectedFont.setPixelSize(qRound(font().pixelSize() * 10.0 / 8.0));
  lblConnected->setFont(connectedFont);
  SetConnectedLabel(false);
  label(lbl4, "lbl4", QStringLiteral("4."));
  button(btnRun, "btnRun", QStringLiteral("Run"));
  btnRun->setEnabled(false);

  label(lblRun, "lblRun", QStringLiteral("Tags: "));
  label(lblTagValue, "lblTagValue", QStringLiteral("lblTagValue"), true);
  label(lblTests, "lblTests", QStringLiteral("Tests:"));
  label(lblTestValue, "lblTestValue", QStringLiteral("lblTestValue"), true);
  label(lblErrors, "lblErrors", QStringLiteral("Errors:"));
  label(lblErrorsValue, "lblErrorsValue", QStringLiteral("lblErrorsValue"), true);
  label(lblFailed, "lblFailed", QStringLiteral("Failed:"));
  label(lblFailedValue, "lblFailedValue", QStringLiteral("lblFailedValue"), true);
  label(lblElapsed, "lblElapsed", QStringLiteral("Elapsed"));
  label(lblElapsedValue, "lblElapsedValue", QStringLiteral("lblElapsedValue"), true);

  Image1 = new ProgressImage(client);
  Image1->setObjectName(QStringLiteral("Image1"));

  PageControl1 = new QTabWidget(client);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  PageControl1->setTabPosition(QTabWidget::South);

  tsTestHierarchy = new QWidget;
  tsTestHierarchy->setObjectName(QStringLiteral("tsTestHierarchy"));
  TreeView1 = new QTreeView(tsTestHierarchy);
  TreeView1->setObjectName(QStringLiteral("TreeView1"));
  TreeModel = new TestTreeModel(ImageList1, this);
  TreeModel->setObjectName(QStringLiteral("TreeModel"));
  TreeModel->SetListing(&listing_);
  TreeView1->setModel(TreeModel);
  TreeView1->setHeaderHidden(true);
  TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TreeView1->setUniformRowHeights(true);
  TreeView1->setIconSize(QSize(TestImageList::kSize, TestImageList::kSize));
  connect(TreeView1->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current, const QModelIndex&) {
            if (current.isValid()) TreeView1->expand(current);
          });
  auto* treeLayout = new QVBoxLayout(tsTestHierarchy);
  treeLayout->setContentsMargins(0, 0, 0, 0);
  treeLayout->addWidget(TreeView1);
  PageControl1->addTab(tsTestHierarchy, QStringLiteral("Test Hierarchy"));

  tsFailuresErrors = new QWidget;
  tsFailuresErrors->setObjectName(QStringLiteral("tsFailuresErrors"));
  ListView1 = new QTreeWidget(tsFailuresErrors);
  ListView1->setObjectName(QStringLiteral("ListView1"));
  ListView1->setColumnCount(3);
  ListView1->setHeaderLabels(
      {QStringLiteral("TAG^ROUTINE"), QStringLiteral("Error Type"), QStringLiteral("Message")});
  ListView1->setRootIsDecorated(false);
  ListView1->setItemsExpandable(false);
  ListView1->setUniformRowHeights(true);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->header()->setStretchLastSection(false);
  auto* listLayout = new QVBoxLayout(tsFailuresErrors);
  listLayout->setContentsMargins(0, 0, 0, 0);
  listLayout->addWidget(ListView1);
  PageControl1->addTab(tsFailuresErrors, QStringLiteral("Failures/Errors"));
  PageControl1->setCurrentWidget(tsTestHierarchy);

  actExit = new QAction(QStringLiteral("E&xit"), this);
  actExit->setObjectName(QStringLiteral("actExit"));
  connect(actExit, &QAction::triggered, this, [this] { RunGuarded(this, [this] { actExitExecute(); }); });
  button(Button1, "Button1", actExit->text());
  connect(Button1, &QPushButton::clicked, actExit, &QAction::trigger);

  File1 = menuBar()->addMenu(QStringLiteral("&File"));
  File1->setObjectName(QStringLiteral("File1"));
  File1->addAction(actExit);
  Help1 = menuBar()->addMenu(QStringLiteral("&Help"));
  Help1->setObjectName(QStringLiteral("Help1"));
  About2 = Help1->addAction(QStringLiteral("&About"));
  About2->setObjectName(QStringLiteral("About2"));
  connect(About2, &QAction::triggered, this, [this] { RunGuarded(this, [this] { About2Click(); }); });

  Guard(btnConnect, &TForm1::btnConnectClick);
  Guard(btnSelectServer, &TForm1::btnSelectServerClick);
  Guard(btnSelectGroup, &TForm1::btnSelectGroupClick);
  Guard(btnList, &TForm1::btnListClick);
  Guard(btnRun, &TForm1::btnRunClick);
}

void TForm1::Guard(QPushButton* button, void (TForm1::*handler)()) {
  connect(button, &QPushButton::clicked, this, [this, handler] { RunGuarded(this, [this, handler] { (this->*handler)(); }); });
}

void TForm1::SetTabOrder() {
  const QList<QWidget*> order{edtPrimaryTestRoutine, btnList,         btnRun,         btnConnect,
                              edtServer,             edtPort,         btnSelectServer, btnSelectGroup,
                              PageControl1,          Button1};
  for (int i = 0; i + 1 < order.size(); ++i) setTabOrder(order[i], order[i + 1]);
}

int TForm1::S(int designPixels) const { return qRound(designPixels * scale_); }

void TForm1::ComputeScale() {
  // The base places and sizes give each text room for a small 8-point face.
  // Each text here gets that room; when the font in use needs more, every
  // place and size grows by the same factor.
  struct Room {
    QWidget* w;
    QString text;
    int designWidth;
    int padding;  // beside the text inside the control
  };
  const QFontMetrics normal(font());
  const QList<Room> rooms{
      {btnSelectServer, btnSelectServer->text(), 75, 12},
      {btnConnect, QStringLiteral("Disconnect"), 75, 12},
      {btnSelectGroup, QStringLiteral("Select Group"), 75, 12},
      {btnSelectGroup, QStringLiteral("Clear Group"), 75, 12},
      {btnList, btnList->text(), 75, 12},
      {btnRun, btnRun->text(), 75, 12},
      {Button1, Plain(Button1->text()), 75, 12},
      {lblServer, lblServer->text(), 256 - 40, 0},
      {lblPrimaryTestRoutine, lblPrimaryTestRoutine->text(), 152 - 40 - 2, 0},
      {lblPrimaryTestRoutine, QStringLiteral("Selected Test Group:"), 152 - 40 - 2, 0},
      {lblConnected, QStringLiteral("Disconnected"), 96, 0},
      {lbl1, QStringLiteral("4."), 40 - 16 - 2, 0},
      {lblRun, lblRun->text(), 72 - 40 - 1, 0},
      {lblTests, lblTests->text(), 165 - 128 - 2, 0},
      {lblErrors, lblErrors->text(), 256 - 216 - 2, 0},
      {lblFailed, lblFailed->text(), 344 - 304 - 2, 0},
      {lblElapsed, lblElapsed->text(), 440 - 392 - 2, 0},
      {lblTagValue, QStringLiteral("99999"), 128 - 72 - 2, 0},
      {lblTestValue, QStringLiteral("99999"), 216 - 165 - 2, 0},
      {lblErrorsValue, QStringLiteral("99999"), 304 - 256 - 2, 0},
      {lblFailedValue, QStringLiteral("99999"), 392 - 344 - 2, 0},
      {lblElapsedValue, QStringLiteral("99999.999"), kDesignWidth - 440 - 8, 0},
  };
  double scale = 1.0;
  for (const Room& r : rooms) {
    const int needed = QFontMetrics(r.w->font()).horizontalAdvance(r.text) + r.padding;
    scale = std::max(scale, static_cast<double>(needed) / r.designWidth);
  }
  // Edit boxes of 21 and buttons of 25 pixels must hold a line of text.
  scale = std::max(scale, (normal.height() + 8) / 21.0);
  scale = std::max(scale, (normal.height() + 10) / 25.0);
  // Labels sit 16 pixels above the boxes they name.
  scale = std::max(scale, QFontMetrics(lblConnected->font()).height() / 16.0);
  scale_ = scale;
}

void TForm1::PlaceControls() {
  const auto at = [&](QWidget* w, int x, int y, int width = -1, int height = -1) {
    if (width < 0) {
      w->adjustSize();
      w->move(S(x), S(y));
    } else {
      w->setGeometry(S(x), S(y), S(width), S(height));
    }
  };
  at(lblServer, 40, 0);
  at(lblPort, 256, 0);
  at(lbl1, 16, 24);
  at(edtServer, 40, 16, 209, 21);
  at(edtPort, 256, 16, 73, 21);
  at(btnSelectServer, 336, 16, 75, 25);
  at(btnConnect, 440, 16, 75, 25);
  at(lbl2, 16, 56);
  // Wide enough for either caption.
  at(lblPrimaryTestRoutine, 40, 56, 152 - 40 - 2, 16);
  at(edtPrimaryTestRoutine, 152, 48, 137, 21);
  at(btnSelectGroup, 296, 48, 75, 25);
  at(lbl3, 16, 88);
  at(btnList, 40, 80, 75, 25);
  at(lblConnected, 218, 80, 96, 16);
  at(lbl4, 16, 128);
  at(btnRun, 40, 120, 75, 25);
  at(Button1, 440, 112, 75, 25);
  at(lblRun, 40, 168);
  at(lblTagValue, 72, 168, 128 - 72 - 2, 16);
  at(lblTests, 128, 168);
  at(lblTestValue, 165, 168, 216 - 165 - 2, 16);
  at(lblErrors, 216, 168);
  at(lblErrorsValue, 256, 168, 304 - 256 - 2, 16);
  at(lblFailed, 304, 168);
  at(lblFailedValue, 344, 168, 392 - 344 - 2, 16);
  at(lblElapsed, 392, 168);
  at(lblElapsedValue, 440, 168, kDesignWidth - 440 - 8, 16);
  for (QLabel* l : {lblTagValue, lblTestValue, lblErrorsValue, lblFailedValue, lblElapsedValue})
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblPrimaryTestRoutine->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  TreeView1->setIndentation(S(19));
  ListView1->header()->setMinimumSectionSize(S(50));
  ListView1->setColumnWidth(0, S(130));
  ListView1->setColumnWidth(1, S(65));
  ListView1->setColumnWidth(2, S(2000));

  const QSize client(S(kDesignWidth), S(kDesignHeight));
  centralWidget()->setMinimumSize(client);
  // The menu bar sits above the client area, not inside it.
  resize(client.width(), client.height() + menuBar()->sizeHint().height());
  PlaceAnchored();
}

void TForm1::PlaceAnchored() {
  // Anchored left, top and right: the bar keeps its right margin (22).
  const QSize c = centralWidget()->size();
  Image1->setGeometry(S(16), S(192), std::max(0, c.width() - S(16) - S(22)), S(25));
  // Anchored on all four sides: margins 19 on the right, 35 at the bottom.
  PageControl1->setGeometry(S(16), S(232), std::max(0, c.width() - S(16) - S(19)),
                            std::max(0, c.height() - S(232) - S(35)));
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  PlaceAnchored();
}

QPushButton* TForm1::DefaultButton() const {
  for (QPushButton* b : {btnSelectServer, btnConnect, btnSelectGroup, btnList, btnRun, Button1})
    if (b->isDefault() && b->isEnabled()) return b;
  return nullptr;
}

void TForm1::keyPressEvent(QKeyEvent* event) {
  // Enter presses the button that has the focus, else the default button.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
    QPushButton* target = (focused && focused->window() == this && focused->isEnabled()) ? focused : DefaultButton();
    if (target) {
      target->click();
      event->accept();
      return;
    }
  }
  QMainWindow::keyPressEvent(event);
}

// ---------------------------------------------------------------- start-up

void TForm1::FormCreate() {
  ListView1->clear();
  ClearList();

  for (const QString& argument : arguments_) {
    const QString upper = argument.toUpper();
    const QString value = argument.mid(argument.indexOf(QLatin1Char('=')) + 1);
    if (upper.contains(QLatin1String("P=")) || upper.contains(QLatin1String("PORT="))) {
      int port = 0;
      try {
        port = StrToInt(value);
      } catch (const std::exception& e) {
        // Shown like any error of a handler; the arguments after it are not read.
        HandleApplicationException(this, e);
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
}

// ---------------------------------------------------------------- step 1

void TForm1::SetConnectedLabel(bool connected) {
  lblConnected->setText(connected ? QStringLiteral("Connected") : QStringLiteral("Disconnected"));
  QPalette p = lblConnected->palette();
  p.setColor(QPalette::WindowText, connected ? kClGreen : kClRed);
  lblConnected->setPalette(p);
}

void TForm1::btnConnectClick() {
  if (btnConnect->text() != QLatin1String("Connect")) {
    RPCBroker1->SetConnected(false);
    SetConnectedLabel(false);
    btnConnect->setText(QStringLiteral("Connect"));
    return;
  }
  if (edtServer->text().isEmpty() || edtPort->text().isEmpty()) {
    ShowPlainMessage(kEnterServerMessage, this);
    return;
  }
  RPCBroker1->SetServer(edtServer->text().left(255));
  RPCBroker1->SetListenerPort(StrToInt(edtPort->text()));
  RPCBroker1->SetConnected(true);
  if (RPCBroker1->Connected()) {
    SetConnectedLabel(true);
    btnConnect->setText(QStringLiteral("Disconnect"));
    ClearRun();
    ClearList();
  } else {
    ShowPlainMessage(kCouldNotConnectMessage, this);
  }
}

void TForm1::btnSelectServerClick() {
  QString server;
  QString port;
  if (SelectServer(server, port, this) != 2) {
    edtServer->setText(server);
    edtPort->setText(port);
  }
}

// ---------------------------------------------------------------- step 2

void TForm1::btnSelectGroupClick() {
  if (btnSelectGroup->text() != QLatin1String("Select Group")) {
    GroupNumber.clear();
    edtPrimaryTestRoutine->clear();
    lblPrimaryTestRoutine->setText(QStringLiteral("Primary Test Routine"));
    btnSelectGroup->setText(QStringLiteral("Select Group"));
    ClearList();
    ClearRun();
  } else {
    if (!RPCBroker1->Connected()) btnConnectClick();
    if (RPCBroker1->Connected()) {
      LedgraLookUp1->SetAllowNew(false);
      bool isNew = false;
      if (LedgraLookUp1->Execute(isNew)) {
        const QString number = LedgraLookUp1->RecordNumber();
        edtPrimaryTestRoutine->setText(LedgraLookUp1->GroupName(number));
        lblPrimaryTestRoutine->setText(QStringLiteral("Selected Test Group:"));
        GroupNumber = number;
        btnSelectGroup->setText(QStringLiteral("Clear Group"));
        ClearList();
        ClearRun();
        btnListClick();
      }
    }
  }
  PageControl1->setCurrentWidget(tsTestHierarchy);
}

// ---------------------------------------------------------------- clearing

void TForm1::ClearRun() {
  for (QLabel* l : {lblTestValue, lblErrorsValue, lblFailedValue, lblElapsedValue}) l->clear();
  ElapsedTime = 0;
  ListView1->clear();
  BarColor = palette().color(QPalette::Window);
  Image1->Paint(BarColor);
}

void TForm1::ClearList() {
  run_.reset();
  // The tree is gone; the tag count of the last listing stays, Run is
  // disabled instead.
  TreeModel->SetListing(nullptr);
  listing_.routines.clear();
  TreeModel->SetListing(&listing_);
  ClearRun();
  btnList->setDefault(true);
  btnRun->setEnabled(false);
  btnRun->setDefault(false);
  for (QLabel* l : {lblTagValue, lblTestValue, lblErrorsValue, lblFailedValue, lblElapsedValue}) l->clear();
}

// ---------------------------------------------------------------- step 3

void TForm1::NoTagsMesssage() { ShowPlainMessage(kNoTagsMessage, this); }

void TForm1::btnListClick() {
  if (edtPrimaryTestRoutine->text().isEmpty()) {
    ShowPlainMessage(kEnterRoutineMessage, this);
    return;
  }
  if (!RPCBroker1->Connected()) btnConnectClick();
  if (!RPCBroker1->Connected()) return;

  TestListing listing = lister_.List(MakeListingRequest(edtPrimaryTestRoutine->text(), GroupNumber));
  ResultDelimiter = DecideResultDelimiter(ResultDelimiter, lister_.lastReply());
  ShowListing(std::move(listing));
}

void TForm1::ShowListing(TestListing listing) {
  run_.reset();
  TreeModel->SetListing(nullptr);
  listing_ = std::move(listing);
  TagCount = listing_.tagCount;
  TreeModel->SetListing(&listing_);
  lblTagValue->setText(QString::number(TagCount));

  btnRun->setEnabled(true);
  ClearRun();
  PageControl1->setCurrentWidget(tsTestHierarchy);
  ExpandAllNodes();
  if (TagCount > 0) {
    btnRun->setEnabled(true);
    btnRun->setDefault(true);
    btnList->setDefault(false);
  } else {
    NoTagsMesssage();
    btnRun->setEnabled(false);
    // The listing marked every routine as not found already.
    TreeView1->viewport()->repaint();
  }
}

// ---------------------------------------------------------------- step 4

void TForm1::btnRunClick() {
  FailureSeen = false;
  for (QLabel* l : {lblTestValue, lblErrorsValue, lblFailedValue}) l->setText(QStringLiteral("0"));
  ElapsedTime = 0;
  ListView1->clear();
  if (TagCount <= 0) {
    NoTagsMesssage();
    return;
  }

  run_ = std::make_unique<TestRun>(listing_, ResultDelimiter);
  run_->Start();
  routinesShown_ = 0;
  ProgressStep = run_->progressStep();
  Image1->SetWidth(0);

  while (!run_->AtEnd() && run_->nextCall().first >= 0) {
    const auto [r, t] = run_->nextCall();
    RunTag(listing_.routines[r].tags[t].name() + kCaretDelimiter + listing_.routines[r].name());
  }
  if (!run_->AtEnd()) RunTag(QString());

  Image1->SetWidth(kProgressBarWidth);
  TreeView1->collapseAll();
  if (BarColor == kClRed) {
    for (int r = 0; r < listing_.routines.size(); ++r)
      if (listing_.routines[r].imageIndex == kImageFailed) TreeView1->expand(TreeModel->RoutineIndex(r));
  } else {
    ExpandAllNodes();
  }
}

int TForm1::RunTag(const QString& argument) {
  const auto [r, t] = run_->nextCall();
  const QString expected =
      r < 0 ? QString() : listing_.routines[r].tags[t].name() + kCaretDelimiter + listing_.routines[r].name();
  if (argument != expected)
    throw EGeneralError(QStringLiteral("The run's next call is for \"%1\", not \"%2\".").arg(expected, argument));

  const TagOutcome* outcome = nullptr;
  try {
    outcome = &run_->Step(caller_);
  } catch (...) {
    // The routine reached is marked before its first call; the tree shows it.
    ShowMarks(r, -1);
    throw;
  }
  ShowMarks(r, t);

  ElapsedTime = run_->elapsedNanoseconds();
  lblElapsedValue->setText(run_->elapsedText());
  const RunTotals& totals = run_->totals();
  lblTestValue->setText(QString::number(totals.tests));
  lblFailedValue->setText(QString::number(totals.failures));
  lblErrorsValue->setText(QString::number(totals.errors));
  if (!outcome->result.rows.isEmpty()) {
    QList<QTreeWidgetItem*> rows;
    rows.reserve(outcome->result.rows.size());
    for (const FailureRow& row : outcome->result.rows)
      rows.append(new QTreeWidgetItem(QStringList{row.tagRoutine, row.errorType, row.message}));
    ListView1->addTopLevelItems(rows);
  }

  Image1->SetWidth(Image1->Width() + ProgressStep);
  FailureSeen = run_->failureSeen();
  BarColor = FailureSeen ? kClRed : kClGreen;
  ShowProgressNow();
  if (onCallShown) onCallShown();
  return outcome->result.verdict();
}

void TForm1::ExpandAllNodes() {
  // Tags have no children: expanding every routine expands every node. (The
  // view's own expand-all remembers each of many thousand leaves as well.)
  for (int r = 0; r < listing_.routines.size(); ++r) TreeView1->expand(TreeModel->RoutineIndex(r));
}

void TForm1::ShowMarks(int routineIndex, int tagIndex) {
  // Routines up to the one reached (all of them after the closing call) may
  // have been reset by the run.
  const int routines = int(listing_.routines.size());
  const int last = routineIndex < 0 ? routines - 1 : routineIndex;
  for (int r = std::max(0, routinesShown_ - 1); r <= last && r < routines; ++r) TreeModel->NodeChanged(r);
  routinesShown_ = std::max(routinesShown_, last + 1);
  if (routineIndex >= 0 && tagIndex >= 0) TreeModel->NodeChanged(routineIndex, tagIndex);
}

void TForm1::ShowProgressNow() {
  // No events are processed during a run. Painting the bar at once also
  // paints whatever else changed since the last call (totals, the tree's
  // marks, new failure rows), in the same pass.
  Image1->Paint(BarColor);
}

// ---------------------------------------------------------------- menus

void TForm1::About2Click() { ShowAbout(); }

void TForm1::ShowAbout() {
  auto* box = new TfrmTamselAbout(this);
  box->exec();
  delete box;
}

void TForm1::actExitExecute() {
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
