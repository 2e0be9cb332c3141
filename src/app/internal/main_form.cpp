#include "app/internal/main_form.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHash>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTreeView>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <variant>

#include "app/internal/about_form.h"
#include "app/internal/failure_model.h"
#include "app/internal/group_look_up.h"
#include "app/internal/progress_image.h"
#include "app/internal/test_tree_filter.h"
#include "app/internal/value_label.h"
#include "app/internal/user_context.h"
#include "broker/contextor.h"
#include "broker/rpc_broker.h"
#include "platform/exception.h"
#include "platform/registry.h"
#include "platform/safe_text.h"
#include "runner/junit_report.h"
#include "runner/run_display.h"
#include "runner/run_report.h"
#include "wire/broker_error.h"
#include "serverlist/ui/select_server.h"
#include "widgets/application_state.h"
#include "signon_ui/signon_values.h"

namespace quillet {

QString TForm1::ResultDelimiter;

namespace {

// The client area in base pixels.
constexpr int kDesignWidth = 532;
constexpr int kDesignHeight = 545;
// The least the pages may shrink to, in base pixels.
constexpr int kLeastPagesHeight = 90;

const QColor kClGreen(0, 128, 0);
const QColor kClRed(255, 0, 0);

// Input is handled between calls at most this often, so a run of quick calls
// does not spend its time asking for events.
constexpr qint64 kAnswerEveryNanoseconds = 15 * 1000 * 1000;

constexpr int kRecentRoutines = 10;

// The bar is painted at once after a call at most this often.
constexpr qint64 kPaintEveryNanoseconds = 10 * 1000 * 1000;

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

QString Setting(const QString& name) { return ReadRegistryText(RegistryRoot::CurrentUser, kWindowSettingsKey, name); }
void Remember(const QString& name, const QString& value) {
  WriteRegistryText(RegistryRoot::CurrentUser, kWindowSettingsKey, name, value);
}

QString Widths(const QHeaderView* header) {
  QStringList widths;
  for (int c = 0; c < header->count(); ++c) widths << QString::number(header->sectionSize(c));
  return widths.join(QLatin1Char(','));
}
void SetWidths(QHeaderView* header, const QString& text) {
  const QStringList widths = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
  for (int c = 0; c < widths.size() && c < header->count(); ++c) {
    bool ok = false;
    const int w = widths[c].toInt(&ok);
    if (ok && w > 0) header->resizeSection(c, w);
  }
}

// What a socket failure means, in words.
QString ConnectionWords(const EBrokerError& e) {
  if (e.Action == QLatin1String("connection lost")) return QStringLiteral("the server closed the connection");
  switch (e.Code) {
    case 10053: return QStringLiteral("the connection was aborted on this computer");
    case 10054: return QStringLiteral("the server closed the connection");
    case 10057:
    case 10058: return QStringLiteral("the connection is no longer open");
    case 10060: return QStringLiteral("the server did not answer in time");
    case 10061: return QStringLiteral("the server refused the connection");
    case 10050:
    case 10051:
    case 10065: return QStringLiteral("the network or the server cannot be reached");
    case 11001: return QStringLiteral("the server's name is not known");
    default: return QStringLiteral("the connection failed (%1)").arg(e.Mnemonic.isEmpty() ? QString::number(e.Code) : e.Mnemonic);
  }
}

// A failure of the socket itself (the transport's 10004 to 11004).
bool IsSocketError(const EBrokerError& e) { return e.Code >= 10004 && e.Code <= 11004; }

// A socket failure, or one after which the broker counts itself disconnected.
bool IsConnectionGone(const EBrokerError& e, const TRPCBroker& broker) {
  return IsSocketError(e) || !broker.Connected();
}

// A list view that keeps its columns where they are when a row is clicked
// (a click on a wide message column would otherwise scroll sideways to it).
class FailureListView : public QTreeView {
 public:
  using QTreeView::QTreeView;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override {
    const int x = horizontalScrollBar()->value();
    QTreeView::scrollTo(index, hint);
    horizontalScrollBar()->setValue(x);
  }
};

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

// ---------------------------------------------------------------- controls

// One row per control of the window, in the order of the tab chain: top to
// bottom, and left to right on each line. The window makes each control from
// its row, names it, scales and places it, and chains the ones that take the
// focus in this order.
struct TForm1::ControlRow {
  enum class Kind {
    Label,     // a caption or a step number
    Value,     // a bold label named for the value it shows
    Status,    // the same, in the window's font
    Edit,      // an edit box; `text` is its hint while empty
    Button,    // a push button; Enter presses it while it is the default
    Bar,       // the progress bar
    Splitter,  // the pages above, the failure detail below
    Pages,     // the page control
    Page,      // a page of its parent; `text` is its tab's title
    Combo,     // a drop-down list
    Recent,    // an editable drop-down of the texts listed lately; its edit box is a row of its own
    Tree,      // the test tree
    List,      // the failure list
    Detail,    // the failure detail
  };
  enum Anchor { kLeft = 1, kTop = 2, kRight = 4, kBottom = 8 };
  using Slot = std::variant<QLabel* TForm1::*, QLineEdit* TForm1::*, QPushButton* TForm1::*, ProgressImage* TForm1::*,
                            QSplitter* TForm1::*, QTabWidget* TForm1::*, QWidget* TForm1::*, QComboBox* TForm1::*,
                            QTreeView* TForm1::*, QTextBrowser* TForm1::*>;

  const char* name;
  Slot slot;
  Kind kind;
  const char* text;
  // Place and size in base pixels of the 532 x 545 client area; empty for a
  // control its parent lays out. An anchored side keeps its distance to the
  // same side of the client area as the window's size changes.
  QRect place;
  int anchors = kLeft | kTop;
  const char* accessible = nullptr;  // the accessible name, where the text does not give one
  const char* longest = nullptr;     // a longer text the control shows at times, which must fit too
  const char* caption = nullptr;     // an edit box's caption (its buddy label)
  const char* parent = nullptr;      // the object name of the parent; none: the client area

  bool TakesFocus() const {
    return kind == Kind::Edit || kind == Kind::Button || kind == Kind::Combo || kind == Kind::Tree ||
           kind == Kind::List || kind == Kind::Detail;
  }
  static const ControlRow kTable[];
};

const TForm1::ControlRow TForm1::ControlRow::kTable[] = {
    {"lblServer", &TForm1::lblServer, Kind::Label, "Server:", {40, 0, 216, 16}},
    {"lblPort", &TForm1::lblPort, Kind::Label, "Port:", {256, 0, 73, 16}},
    {"lbl1", &TForm1::lbl1, Kind::Label, "1.", {16, 24, 22, 16}},
    {"edtServer", &TForm1::edtServer, Kind::Edit, "", {40, 16, 209, 21}, kLeft | kTop, "Server", nullptr, "lblServer"},
    {"edtPort", &TForm1::edtPort, Kind::Edit, "", {256, 16, 73, 21}, kLeft | kTop, "Port", nullptr, "lblPort"},
    {"btnSelectServer", &TForm1::btnSelectServer, Kind::Button, "Select Ser&ver", {336, 16, 75, 25}},
    {"btnConnect", &TForm1::btnConnect, Kind::Button, "&Connect", {440, 16, 75, 25}, kLeft | kTop, nullptr,
     "Disconnect"},
    {"lbl2", &TForm1::lbl2, Kind::Label, "2.", {16, 56, 22, 16}},
    {"lblPrimaryTestRoutine", &TForm1::lblPrimaryTestRoutine, Kind::Label, "Primary Test Routine: ", {40, 56, 110, 16},
     kLeft | kTop, nullptr, "Selected Test Group:"},
    {"cboPrimaryTestRoutine", &TForm1::cboPrimaryTestRoutine, Kind::Recent, "", {152, 48, 137, 21}, kLeft | kTop,
     "Recent routines"},
    {"edtPrimaryTestRoutine", &TForm1::edtPrimaryTestRoutine, Kind::Edit, "", {}, 0, "Primary Test Routine", nullptr,
     "lblPrimaryTestRoutine", "cboPrimaryTestRoutine"},
    {"btnSelectGroup", &TForm1::btnSelectGroup, Kind::Button, "Select &Group", {296, 48, 75, 25}, kLeft | kTop, nullptr,
     "Clear Group"},
    {"lbl3", &TForm1::lbl3, Kind::Label, "3.", {16, 88, 22, 16}},
    {"btnList", &TForm1::btnList, Kind::Button, "&List", {40, 80, 75, 25}},
    {"lblConnected", &TForm1::lblConnected, Kind::Value, "Disconnected", {218, 80, 96, 16}, kLeft | kTop, "Connection"},
    {"lbl4", &TForm1::lbl4, Kind::Label, "4.", {16, 128, 22, 16}},
    {"btnRun", &TForm1::btnRun, Kind::Button, "&Run", {40, 120, 75, 25}},
    {"btnStop", &TForm1::btnStop, Kind::Button, "&Stop", {120, 120, 75, 25}},
    {"btnRunSelected", &TForm1::btnRunSelected, Kind::Button, "Run Selec&ted", {200, 120, 75, 25}},
    {"btnRerunFailed", &TForm1::btnRerunFailed, Kind::Button, "Rerun F&ailed", {280, 120, 75, 25}},
    {"lblRunState", &TForm1::lblRunState, Kind::Status, "", {360, 124, 76, 16}, kLeft | kTop, "Run state",
     "Incomplete"},
    {"Button1", &TForm1::Button1, Kind::Button, "E&xit", {440, 112, 75, 25}},
    {"lblRun", &TForm1::lblRun, Kind::Label, "Tags: ", {40, 168, 31, 16}},
    {"lblTagValue", &TForm1::lblTagValue, Kind::Value, nullptr, {72, 168, 54, 16}, kLeft | kTop, "Tags", "99999"},
    {"lblTests", &TForm1::lblTests, Kind::Label, "Tests:", {128, 168, 35, 16}},
    {"lblTestValue", &TForm1::lblTestValue, Kind::Value, nullptr, {165, 168, 49, 16}, kLeft | kTop, "Tests", "99999"},
    {"lblErrors", &TForm1::lblErrors, Kind::Label, "Errors:", {216, 168, 38, 16}},
    {"lblErrorsValue", &TForm1::lblErrorsValue, Kind::Value, nullptr, {256, 168, 46, 16}, kLeft | kTop, "Errors",
     "99999"},
    {"lblFailed", &TForm1::lblFailed, Kind::Label, "Failed:", {304, 168, 38, 16}},
    {"lblFailedValue", &TForm1::lblFailedValue, Kind::Value, nullptr, {344, 168, 46, 16}, kLeft | kTop, "Failed",
     "99999"},
    {"lblElapsed", &TForm1::lblElapsed, Kind::Label, "Elapsed", {392, 168, 46, 16}},
    {"lblElapsedValue", &TForm1::lblElapsedValue, Kind::Value, nullptr, {440, 168, 84, 16}, kLeft | kTop,
     "Elapsed seconds", "99999.999"},
    {"Image1", &TForm1::Image1, Kind::Bar, "", {16, 192, 494, 25}, kLeft | kTop | kRight, "Progress"},
    {"splPages", &TForm1::splPages, Kind::Splitter, "", {16, 232, 497, 278}, kLeft | kTop | kRight | kBottom},
    {"PageControl1", &TForm1::PageControl1, Kind::Pages, "", {}, 0, "Pages", nullptr, nullptr, "splPages"},
    {"tsTestHierarchy", &TForm1::tsTestHierarchy, Kind::Page, "Test Hierarchy", {}, 0, nullptr, nullptr, nullptr,
     "PageControl1"},
    {"cboShow", &TForm1::cboShow, Kind::Combo, "", {}, 0, "Show", nullptr, nullptr, "tsTestHierarchy"},
    {"edtSearch", &TForm1::edtSearch, Kind::Edit, "Find a tag, routine or description", {}, 0, "Find", nullptr, nullptr,
     "tsTestHierarchy"},
    {"TreeView1", &TForm1::TreeView1, Kind::Tree, "", {}, 0, "Test hierarchy", nullptr, nullptr, "tsTestHierarchy"},
    {"tsFailuresErrors", &TForm1::tsFailuresErrors, Kind::Page, "Failures/Errors", {}, 0, nullptr, nullptr, nullptr,
     "PageControl1"},
    {"ListView1", &TForm1::ListView1, Kind::List, "", {}, 0, "Failures and errors", nullptr, nullptr,
     "tsFailuresErrors"},
    {"memDetail", &TForm1::memDetail, Kind::Detail, "", {}, 0, "Failure detail", nullptr, nullptr, "splPages"},
    {"lblSummary", &TForm1::lblSummary, Kind::Status, "", {16, 516, 497, 16}, kLeft | kRight | kBottom, "Summary"},
    {"lblStatus", &TForm1::lblStatus, Kind::Status, "Not connected", {}, 0, "Status", nullptr, nullptr, "StatusBar1"},
};

void TForm1::CreateControls() {
  using Row = ControlRow;
  using Kind = ControlRow::Kind;
  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("ClientArea"));
  setCentralWidget(client);
  statusBar()->setObjectName(QStringLiteral("StatusBar1"));

  QFont bold = font();
  bold.setBold(true);
  QHash<QString, QWidget*> made{{QString(), client}, {statusBar()->objectName(), statusBar()}};
  for (const Row& row : Row::kTable) {
    QWidget* parent = made.value(QString::fromLatin1(row.parent ? row.parent : ""));
    Q_ASSERT(parent);  // a parent comes before its children
    const QString text = QString::fromLatin1(row.text ? row.text : row.name);
    QWidget* w = nullptr;
    switch (row.kind) {
      case Kind::Label: w = new QLabel(text); break;
      case Kind::Value:
      case Kind::Status: {
        // Named for what it shows, so a screen reader says "Tests 12" rather than "12".
        auto* l = new ValueLabel(QString::fromLatin1(row.accessible));
        l->setText(text);
        if (row.kind == Kind::Value) l->setFont(bold);
        w = l;
        break;
      }
      case Kind::Edit: {
        auto* e = new QLineEdit;
        e->setPlaceholderText(text);
        if (row.caption) qobject_cast<QLabel*>(made.value(QString::fromLatin1(row.caption)))->setBuddy(e);
        w = e;
        break;
      }
      case Kind::Button: {
        auto* b = new QPushButton(text);
        b->setAutoDefault(false);
        // A click leaves the focus where it was, so Enter keeps meaning what the
        // default button says; Tab still reaches every button.
        b->setFocusPolicy(Qt::TabFocus);
        buttons_.append(b);
        w = b;
        break;
      }
      case Kind::Bar: w = new ProgressImage; break;
      case Kind::Splitter: w = new QSplitter(Qt::Vertical); break;
      case Kind::Pages: w = new QTabWidget; break;
      case Kind::Page: w = new QWidget; break;
      case Kind::Combo: w = new QComboBox; break;
      case Kind::Recent: {
        auto* c = new QComboBox;
        c->setEditable(true);
        c->setInsertPolicy(QComboBox::NoInsert);
        w = c;
        break;
      }
      case Kind::Tree: w = new QTreeView; break;
      case Kind::List: w = new FailureListView; break;
      case Kind::Detail: w = new QTextBrowser; break;
    }
    w->setObjectName(QString::fromLatin1(row.name));
    if (row.accessible && row.kind != Kind::Value && row.kind != Kind::Status)
      w->setAccessibleName(QString::fromLatin1(row.accessible));
    if (auto* l = qobject_cast<QLabel*>(w)) l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (auto* pages = qobject_cast<QTabWidget*>(parent))
      pages->addTab(w, text);
    else if (auto* splitter = qobject_cast<QSplitter*>(parent))
      splitter->addWidget(w);
    else if (auto* bar = qobject_cast<QStatusBar*>(parent))
      bar->addWidget(w, 1);
    else if (auto* box = qobject_cast<QComboBox*>(parent))
      box->setLineEdit(static_cast<QLineEdit*>(w));
    else
      w->setParent(parent);
    std::visit([&](auto member) { this->*member = static_cast<std::remove_reference_t<decltype(this->*member)>>(w); },
               row.slot);
    made.insert(w->objectName(), w);
  }

  // 10 points beside the window's 8: the same proportion of the font in use.
  QFont connectedFont = bold;
  if (font().pointSizeF() > 0)
    connectedFont.setPointSizeF(font().pointSizeF() * 10.0 / 8.0);
  else
    connectedFont.setPixelSize(qRound(font().pixelSize() * 10.0 / 8.0));
  lblConnected->setFont(connectedFont);
  SetConnectedLabel(false);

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
  treeLayout->addWidget(TreeView1, 1);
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
  TreeView1->addActions({actRunSelected, actRerunFailed});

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
  // A routine typed or picked anew is listed by Enter, not run under the old listing.
  const auto retyped = [this](const QString& text) {
    if (text != listedText_ && btnList->isEnabled()) MakeDefault(btnList);
  };
  connect(edtPrimaryTestRoutine, &QLineEdit::textEdited, this, retyped);
  connect(cboPrimaryTestRoutine, &QComboBox::textActivated, this, retyped);
  SetRunning(false);  // nothing to run or stop yet
}

void TForm1::Guard(QPushButton* button, void (TForm1::*handler)()) {
  connect(button, &QPushButton::clicked, this, [this, handler] { RunGuarded(this, [this, handler] { (this->*handler)(); }); });
}

QWidget* TForm1::ControlOf(const ControlRow& row) const {
  return std::visit([this](auto member) -> QWidget* { return this->*member; }, row.slot);
}

void TForm1::SetTabOrder() {
  QWidget* previous = nullptr;
  for (const ControlRow& row : ControlRow::kTable) {
    if (!row.TakesFocus()) continue;
    QWidget* w = ControlOf(row);
    while (w->focusProxy()) w = w->focusProxy();  // the routine box takes its edit box's place
    if (previous) setTabOrder(previous, w);
    previous = w;
  }
}

int TForm1::S(int designPixels) const { return qRound(designPixels * scale_); }

void TForm1::ComputeScale() {
  // The base places and sizes give each text room for a small 8-point face.
  // Each text of a row (and the longer one it shows at times) gets the width
  // of its row, a button's with a margin beside it, and each row's height
  // holds a line of its text (edit boxes and buttons with their frames); when
  // the font in use needs more, every place and size grows by the same factor.
  using Kind = ControlRow::Kind;
  double scale = 1.0;
  for (const ControlRow& row : ControlRow::kTable) {
    const bool text = row.kind == Kind::Label || row.kind == Kind::Value || row.kind == Kind::Status ||
                      row.kind == Kind::Button;
    if (row.place.isEmpty() || (!text && row.kind != Kind::Edit)) continue;
    const QFontMetrics metrics(ControlOf(row)->font());
    const int margin = row.kind == Kind::Button ? 12 : 0;
    for (const char* t : {row.text, row.longest})
      if (text && t && *t)
        scale = std::max(scale, double(metrics.horizontalAdvance(Plain(QString::fromLatin1(t))) + margin) /
                                    row.place.width());
    const int frame = row.kind == Kind::Edit ? 8 : row.kind == Kind::Button ? 10 : 0;
    scale = std::max(scale, double(metrics.height() + frame) / row.place.height());
  }
  scale_ = scale;
}

void TForm1::PlaceControls() {
  TreeView1->setIndentation(S(19));
  TreeView1->header()->resizeSection(TestTreeModel::kResultColumn, S(80));
  TreeView1->header()->resizeSection(TestTreeModel::kTimeColumn, S(60));
  ListView1->header()->setMinimumSectionSize(S(50));
  ListView1->setColumnWidth(0, S(130));
  ListView1->setColumnWidth(1, S(65));
  ListView1->setColumnWidth(2, S(2000));

  // The window may be made smaller than its base size: the pages give up height
  // first; the controls above them keep their places.
  const QSize client(S(kDesignWidth), S(kDesignHeight));
  centralWidget()->setMinimumSize(S(520), S(232 + kLeastPagesHeight + 35));
  resize(client.width(), client.height() + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
  if (layout()) layout()->activate();  // the client area takes its size now, not at the first show
  PlaceRows(false);
}

void TForm1::PlaceRows(bool anchoredOnly) {
  // Each row's base place, scaled; a side anchored to the right or the bottom
  // keeps its scaled distance to that side of the client area.
  const QSize c = centralWidget()->size();
  for (const ControlRow& row : ControlRow::kTable) {
    const QRect& p = row.place;
    const bool followsSize = row.anchors & (ControlRow::kRight | ControlRow::kBottom);
    if (p.isEmpty() || (anchoredOnly && !followsSize)) continue;
    int x = S(p.x()), y = S(p.y()), w = S(p.width()), h = S(p.height());
    const int right = S(kDesignWidth - p.x() - p.width()), bottom = S(kDesignHeight - p.y() - p.height());
    if (row.anchors & ControlRow::kRight) w = std::max(0, c.width() - x - right);
    if ((row.anchors & ControlRow::kBottom) && (row.anchors & ControlRow::kTop))
      h = std::max(0, c.height() - y - bottom);
    else if (row.anchors & ControlRow::kBottom)
      y = c.height() - bottom - h;
    ControlOf(row)->setGeometry(x, y, w, h);
  }
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  PlaceRows(true);
}

void TForm1::FitOnScreen() {
  // Never larger than the screen at start, whatever the scale factor: the
  // pages shrink instead.
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect room = screen->availableGeometry();
  const int frameW = std::max(0, frameGeometry().width() - geometry().width());
  const int frameH = std::max(0, frameGeometry().height() - geometry().height());
  const int w = std::min(width(), room.width() - frameW);
  const int h = std::min(height(), room.height() - frameH);
  if (w == width() && h == height()) return;
  resize(std::max(w, minimumSizeHint().width()), std::max(h, minimumSizeHint().height()));
  if (layout()) layout()->activate();
}

QPushButton* TForm1::DefaultButton() const {
  for (QPushButton* b : buttons_)
    if (b->isDefault() && b->isEnabled()) return b;
  return nullptr;
}

void TForm1::MakeDefault(QPushButton* button) {
  defaultButton_ = button;
  ShowDefaultLook();
}

void TForm1::ShowDefaultLook() {
  // Enter presses the button that has the focus, else the default button;
  // the button drawn as default is always the one Enter presses.
  auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
  QPushButton* target = (focused && focused->window() == this && focused->isEnabled()) ? focused : defaultButton_;
  for (QPushButton* b : buttons_)
    if (b->isDefault() != (b == target)) b->setDefault(b == target);
}

void TForm1::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    ShowDefaultLook();
    if (QPushButton* target = DefaultButton()) {
      target->click();
      event->accept();
      return;
    }
  }
  QMainWindow::keyPressEvent(event);
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (running_) {
    // The run stops after the call in progress, then the window closes.
    stopRequested_ = true;
    closeRequested_ = true;
    event->ignore();
    return;
  }
  SaveSettings(true);
  QMainWindow::closeEvent(event);
}

// ---------------------------------------------------------------- start-up

void TForm1::FormCreate() {
  FailureRows->SetRows(nullptr);
  ClearList();
  LoadSettings();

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
  FitOnScreen();
}

void TForm1::LoadSettings() {
  ShowRecentRoutines(Setting(QStringLiteral("RecentRoutines")).split(QLatin1Char('|'), Qt::SkipEmptyParts));
  const QString server = Setting(QStringLiteral("Server"));
  const QString port = Setting(QStringLiteral("Port"));
  if (!server.isEmpty()) edtServer->setText(server);
  if (!port.isEmpty()) edtPort->setText(port);
  const QString group = Setting(QStringLiteral("GroupNumber"));
  if (!group.isEmpty()) {
    groupNumber_ = group;
    edtPrimaryTestRoutine->setText(Setting(QStringLiteral("GroupName")));
    lblPrimaryTestRoutine->setText(QStringLiteral("Selected Test Group:"));
    btnSelectGroup->setText(QStringLiteral("Clear &Group"));
  } else {
    edtPrimaryTestRoutine->setText(Setting(QStringLiteral("Routine")));
  }
  const QStringList size = Setting(QStringLiteral("WindowSize")).split(QLatin1Char(','));
  if (size.size() == 2 && size[0].toInt() > 0 && size[1].toInt() > 0) resize(size[0].toInt(), size[1].toInt());
  SetWidths(TreeView1->header(), Setting(QStringLiteral("TreeColumns")));
  SetWidths(ListView1->header(), Setting(QStringLiteral("FailureColumns")));
}

void TForm1::SaveSettings(bool placeToo) const {
  Remember(QStringLiteral("Server"), edtServer->text());
  Remember(QStringLiteral("Port"), edtPort->text());
  if (!placeToo) return;
  Remember(QStringLiteral("WindowSize"), QStringLiteral("%1,%2").arg(width()).arg(height()));
  Remember(QStringLiteral("TreeColumns"), Widths(TreeView1->header()));
  Remember(QStringLiteral("FailureColumns"), Widths(ListView1->header()));
}

void TForm1::RememberListed() {
  listedText_ = edtPrimaryTestRoutine->text();
  Remember(QStringLiteral("GroupNumber"), groupNumber_);
  Remember(QStringLiteral("GroupName"), groupNumber_.isEmpty() ? QString() : listedText_);
  if (!groupNumber_.isEmpty()) return;
  Remember(QStringLiteral("Routine"), listedText_);
  QStringList recent{listedText_};
  for (int i = 0; i < cboPrimaryTestRoutine->count() && recent.size() < kRecentRoutines; ++i)
    if (cboPrimaryTestRoutine->itemText(i) != listedText_) recent << cboPrimaryTestRoutine->itemText(i);
  ShowRecentRoutines(recent);
  Remember(QStringLiteral("RecentRoutines"), recent.join(QLatin1Char('|')));
}

void TForm1::ShowRecentRoutines(const QStringList& recent) {
  // The list changes below the box; what the box says stays.
  const QString text = edtPrimaryTestRoutine->text();
  const QSignalBlocker quiet(cboPrimaryTestRoutine);
  cboPrimaryTestRoutine->clear();
  cboPrimaryTestRoutine->addItems(recent);
  cboPrimaryTestRoutine->setCurrentIndex(-1);
  edtPrimaryTestRoutine->setText(text);
}

void TForm1::ForgetWindowSettings() {
  for (const char* name : {"Server", "Port", "Routine", "GroupNumber", "GroupName", "RecentRoutines", "WindowSize",
                           "TreeColumns", "FailureColumns"})
    DeleteRegistryValue(RegistryRoot::CurrentUser, kWindowSettingsKey, QString::fromLatin1(name));
}

// ---------------------------------------------------------------- step 1

void TForm1::SetConnectedLabel(bool connected) {
  lblConnected->setText(connected ? QStringLiteral("Connected") : QStringLiteral("Disconnected"));
  QPalette p = lblConnected->palette();
  p.setColor(QPalette::WindowText, connected ? kClGreen : kClRed);
  lblConnected->setPalette(p);
}

void TForm1::ShowStatus() {
  if (!RPCBroker1->Connected()) {
    lblStatus->setText(QStringLiteral("Not connected"));
    return;
  }
  const TTamselUser& user = RPCBroker1->User();
  QStringList parts;
  parts << QStringLiteral("Signed on as %1").arg(user.Name.isEmpty() ? user.DUZ : user.Name);
  if (!user.Division.isEmpty()) parts << QStringLiteral("division %1").arg(user.Division);
  parts << QStringLiteral("server %1, port %2").arg(RPCBroker1->Server()).arg(RPCBroker1->ListenerPort());
  lblStatus->setText(parts.join(QStringLiteral("; ")));
}

void TForm1::ConnectBroker() {
  RPCBroker1->SetServer(edtServer->text().left(255));
  RPCBroker1->SetListenerPort(StrToInt(edtPort->text()));
  try {
    RPCBroker1->SetConnected(true);
  } catch (const EBrokerError& e) {
    // One message that says where and what: a cancelled sign-on or division
    // choice, or a connection that could not be made.
    const QString where = QStringLiteral("%1, port %2").arg(RPCBroker1->Server()).arg(RPCBroker1->ListenerPort());
    if (e.Code == 20004) {
      const QString reason = RPCBroker1->LogIn().ErrorText();
      throw EBrokerError(QStringLiteral("Sign-on to %1 was not completed%2.")
                             .arg(where, reason.isEmpty() ? QString() : QStringLiteral(": ") + reason),
                         e.Action, e.Code, e.Mnemonic);
    }
    if (IsSocketError(e))
      throw EBrokerError(QStringLiteral("Could not connect to %1: %2 (%3).").arg(where, ConnectionWords(e), e.Mnemonic),
                         e.Action, e.Code, e.Mnemonic);
    throw;
  } catch (const EContextorError& e) {
    // The shared context is gone: from now on this window signs on with codes.
    RPCBroker1->SetContextor(nullptr);
    contextor_.reset();
    throw EContextorError(e.message() + QStringLiteral("\n\nPress Connect again to sign on with codes."));
  }
}

void TForm1::btnConnectClick() {
  if (Plain(btnConnect->text()) != QLatin1String("Connect")) {
    RPCBroker1->SetConnected(false);
    ShowConnection(false);
    return;
  }
  if (!OpenConnection()) return;
  ClearList();
  SaveSettings(false);
  edtPrimaryTestRoutine->setFocus();
}

bool TForm1::OpenConnection() {
  if (edtServer->text().isEmpty() || edtPort->text().isEmpty()) {
    ShowPlainMessage(kEnterServerMessage, this);
    return false;
  }
  ConnectBroker();
  if (!RPCBroker1->Connected()) {
    ShowPlainMessage(kCouldNotConnectMessage, this);
    return false;
  }
  ShowConnection(true);
  return true;
}

void TForm1::ShowConnection(bool connected) {
  SetConnectedLabel(connected);
  btnConnect->setText(connected ? QStringLiteral("Dis&connect") : QStringLiteral("&Connect"));
  ShowStatus();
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
  if (Plain(btnSelectGroup->text()) != QLatin1String("Select Group")) {
    groupNumber_.clear();
    edtPrimaryTestRoutine->clear();
    lblPrimaryTestRoutine->setText(QStringLiteral("Primary Test Routine"));
    btnSelectGroup->setText(QStringLiteral("Select &Group"));
    ClearList();
  } else {
    if (!RPCBroker1->Connected()) btnConnectClick();
    if (RPCBroker1->Connected()) {
      LedgraLookUp1->SetAllowNew(false);
      bool isNew = false;
      if (LedgraLookUp1->Execute(isNew)) {
        const QString number = LedgraLookUp1->RecordNumber();
        edtPrimaryTestRoutine->setText(LedgraLookUp1->GroupName(number));
        lblPrimaryTestRoutine->setText(QStringLiteral("Selected Test Group:"));
        groupNumber_ = number;
        btnSelectGroup->setText(QStringLiteral("Clear &Group"));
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
  run_.reset();
  memDetail->clear();
  memDetail->hide();
  for (QAction* a : {actSaveResults, actRerunFailed}) a->setEnabled(false);
  btnRerunFailed->setEnabled(false);
  Image1->Paint(BarColor());
}

QColor TForm1::BarColor() const {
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
  if (running_) stopRequested_ = true;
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
  ShowDefaultLook();
}

void TForm1::KeepAnswering() {
  // The calls stay on this thread, one at a time; between two of them the
  // window handles what the user did meanwhile (Stop, Exit, the pages), at
  // most every few milliseconds.
  static QElapsedTimer clock;
  if (!clock.isValid()) clock.start();
  const qint64 now = clock.nsecsElapsed();
  if (now - lastAnswered_ < kAnswerEveryNanoseconds) return;
  lastAnswered_ = now;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool TForm1::Reconnect() {
  // After a lost connection (or a Disconnect) the tree stays; Run connects,
  // signs on and sets the context again before its first call.
  if (!OpenConnection()) return false;
  RPCBroker1->CreateContext(kTestContext);
  return true;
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
                       .arg(ConnectionWords(e)),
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
  if (!RPCBroker1->Connected() && !Reconnect()) return;

  auto run = std::make_unique<TestRun>(listing_, ResultDelimiter);
  if (!run->Start(only)) return;
  run_ = std::move(run);
  FailureRows->SetRows(&run_->rows());
  TreeModel->SetRunShown(true);
  runStartedAt_ = QDateTime::currentDateTime();
  runError_.clear();
  routinesShown_ = 0;
  routineImageShown_.fill(-2, listing_.routines.size());
  Image1->SetWidth(0);
  lblSummary->clear();

  stopRequested_ = false;
  SetRunning(true);
  lastAnswered_ = 0;
  try {
    while (!run_->AtEnd()) {
      if (stopRequested_) run_->Stop();
      RunTag(run_->nextArgument());
      KeepAnswering();
    }
  } catch (const EBrokerError& e) {
    runError_ = ExceptionText(e);
    SetRunning(false);
    ShowRunEnd();
    if (IsConnectionGone(e, *RPCBroker1)) {
      ConnectionLost(e);
    } else {
      lblRunState->setText(QStringLiteral("Incomplete"));
      throw;
    }
  } catch (const std::exception& e) {
    runError_ = ExceptionText(e);
    SetRunning(false);
    ShowRunEnd();
    lblRunState->setText(QStringLiteral("Incomplete"));
    throw;
  }
  if (running_) {
    SetRunning(false);
    lblRunState->setText(run_->stopped() ? QStringLiteral("Stopped") : QString());
    Image1->SetLength(run_->barLength());
    if (!run_->stopped()) Image1->SetWidth(kProgressBarWidth);
    OpenRoutines([this](int r) { return run_->isExpandedAfterRun(r); });
    ShowRunEnd();
  }
  if (exitRequested_) {
    exitRequested_ = false;
    actExitExecute();
  } else if (closeRequested_) {
    closeRequested_ = false;
    close();
  }
}

void TForm1::ShowRunEnd() {
  // Marks of routines the run reached, the filter over them, and the summary.
  ShowMarks(-1, -1);
  ApplyTreeFilter();
  ShowFailureCount();
  const RunTotals& totals = run_->totals();
  const RunReport report = CollectRunReport(*run_);
  QString summary = QStringLiteral("%1 tags, %2 tests, %3 failed, %4 errors in %5 s")
                        .arg(report.tagsRun)
                        .arg(totals.tests)
                        .arg(totals.failures)
                        .arg(totals.errors)
                        .arg(run_->elapsedText());
  if (report.tags.withoutTests > 0)
    summary += QStringLiteral("; %1 of the tags ran no test").arg(report.tags.withoutTests);
  lblSummary->setText(summary);
  Image1->setAccessibleDescription(QStringLiteral("%1 percent, %2")
                                       .arg(qRound(run_->barLength() * 100 / kProgressBarWidth))
                                       .arg(FailureSeen() ? QStringLiteral("failures seen") : QStringLiteral("all passed")));
}

int TForm1::RunTag(const QString& argument) {
  const auto [r, t] = run_->nextCall();
  const QString expected = run_->nextArgument();
  if (argument != expected)
    throw EGeneralError(QStringLiteral("The run's next call is for \"%1\", not \"%2\".").arg(expected, argument));

  const TagOutcome* outcome = nullptr;
  try {
    outcome = &run_->Step(*tagCaller_);
  } catch (...) {
    // The routine reached is marked before its first call; the tree shows it.
    ShowMarks(r, -1);
    throw;
  }
  ShowMarks(r, t);

  lblElapsedValue->setText(run_->elapsedText());
  const RunTotals& totals = run_->totals();
  lblTestValue->setText(QString::number(totals.tests));
  lblFailedValue->setText(QString::number(totals.failures));
  lblErrorsValue->setText(QString::number(totals.errors));
  if (!outcome->result.rows.isEmpty()) FailureRows->RowsAppended();

  // The step as ProgressStep computes it while it is a pixel or more; below
  // that the exact share of the calls made, so a big run shows progress.
  if (ProgressStep() >= 1)
    Image1->SetWidth(Image1->Width() + ProgressStep());
  else
    Image1->SetLength(run_->barLength());
  ShowProgressNow();
  if (onCallShown) onCallShown();
  return outcome->result.verdict();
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

// ---------------------------------------------------------------- finding and reading failures

void TForm1::ApplyTreeFilter() {
  TreeFilter->SetRule(cboShow->currentIndex() == 1, edtSearch->text());
  // Routines shown again open as they were before the filter hid them.
  for (int r = 0; r < routineOpen_.size(); ++r) {
    const QModelIndex shown = TreeFilter->RoutineIndex(r);
    if (shown.isValid()) TreeView1->setExpanded(shown, routineOpen_[r]);
  }
}

void TForm1::ShowFailureCount() {
  const int rows = FailureView->rowCount();
  const QString title = rows > 0 ? QStringLiteral("Failures/Errors (%1)").arg(rows) : QStringLiteral("Failures/Errors");
  const int page = PageControl1->indexOf(tsFailuresErrors);
  if (PageControl1->tabText(page) != title) PageControl1->setTabText(page, title);
}

QString TForm1::MPlaceIn(const QString& message, qsizetype* start) {
  // A place in M code: [label][+offset]^routine, as in UNDEF+3^QDERROR. The
  // last one that follows "at " (a failed assertion ends its text with the
  // line that made it) wins over a value that only looks like one
  // ("Expected: a^b ..."); else the first. With the "^" delimiter a server
  // sends the caret inside texts as "~", and no place is found.
  static const QString placeText = QStringLiteral(R"((?:[%A-Za-z][A-Za-z0-9]*)?(?:\+\d+)?\^%?[A-Za-z][A-Za-z0-9]*)");
  static const QRegularExpression place(placeText);
  static const QRegularExpression atPlace(QStringLiteral(R"(\bat ()") + placeText + QStringLiteral(")"));
  QRegularExpressionMatch found;
  for (QRegularExpressionMatchIterator it = atPlace.globalMatch(message); it.hasNext();) found = it.next();
  int group = 1;
  if (!found.hasMatch()) {
    found = place.match(message);
    group = 0;
  }
  if (!found.hasMatch()) return QString();
  if (start) *start = found.capturedStart(group);
  return found.captured(group);
}

void TForm1::ShowDetail(const QModelIndex& index) {
  QVector<FailureRow> rows;
  QString heading;
  if (index.model() == FailureView) {
    if (const FailureRow* row = FailureRows->Row(FailureView->mapToSource(index).row())) rows << *row;
  } else if (index.model() == TreeFilter && run_) {
    const auto [r, t] = TreeFilter->NodeOf(index);
    if (r >= 0 && t >= 0) {
      heading = listing_.routines[r].tags[t].text;
      for (const TagOutcome& o : run_->outcomes())
        if (o.routineIndex == r && o.tagIndex == t) rows += o.result.rows;
    }
  }
  if (rows.isEmpty()) {
    memDetail->clear();
    memDetail->hide();
    return;
  }
  QString html;
  if (!heading.isEmpty()) html += QStringLiteral("<p><b>%1</b></p>").arg(heading.toHtmlEscaped());
  QString firstPlace;
  bool first = true;
  for (const FailureRow& row : std::as_const(rows)) {
    qsizetype at = 0;
    const QString place = MPlaceIn(row.message, &at);
    if (first) firstPlace = place;
    first = false;
    QString message = row.message.toHtmlEscaped();
    if (!place.isEmpty()) {
      message = row.message.left(at).toHtmlEscaped() + QStringLiteral("<b><u>") + place.toHtmlEscaped() +
                QStringLiteral("</u></b>") + row.message.mid(at + place.size()).toHtmlEscaped();
    }
    html += QStringLiteral("<p><b>%1</b> %2<br/>%3</p>")
                .arg(row.tagRoutine.toHtmlEscaped(), row.errorType.toHtmlEscaped(), message);
  }
  memDetail->setHtml(html);
  memDetail->setProperty("quilletPlace", firstPlace);
  if (memDetail->isHidden()) {
    // A few lines, and never more than a quarter of the room: the list
    // above stays the larger part.
    memDetail->show();
    const int detail = std::min(S(70), splPages->height() / 4);
    splPages->setSizes({splPages->height() - detail, detail});
  }
}

QString TForm1::FailureText(bool onlySelected) const {
  QStringList lines;
  const auto line = [](const FailureRow& row) {
    return QStringList{row.tagRoutine, row.errorType, row.message}.join(QLatin1Char('\t'));
  };
  if (onlySelected) {
    QList<int> rows;
    for (const QModelIndex& i : ListView1->selectionModel()->selectedRows()) rows << FailureView->mapToSource(i).row();
    std::sort(rows.begin(), rows.end());
    for (int row : rows)
      if (const FailureRow* r = FailureRows->Row(row)) lines << line(*r);
  } else {
    for (int i = 0; i < FailureView->rowCount(); ++i)
      if (const FailureRow* r = FailureRows->Row(FailureView->mapToSource(FailureView->index(i, 0)).row()))
        lines << line(*r);
  }
  return lines.join(QLatin1Char('\n'));
}

void TForm1::SaveResults(const QString& path) {
  if (!run_) throw EGeneralError(QStringLiteral("There is no run to save yet."));
  JUnitReportWriter writer(path, RPCBroker1->Server());
  if (!writer.Open()) throw EGeneralError(writer.errorString());
  writer.RunStarted(listing_, runStartedAt_);
  for (const TagOutcome& o : run_->outcomes()) writer.CallDone(*run_, o);
  RunEnd end;
  if (run_->failed()) end.error = runError_;
  writer.RunEnded(*run_, end);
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
    stopRequested_ = true;
    exitRequested_ = true;
    return;
  }
  SaveSettings(true);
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
