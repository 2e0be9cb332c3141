// The main window's controls: made from one table, scaled to the font in
// use, placed and anchored as the window's size changes; the tab chain, and
// which button Enter presses.
#include "app/internal/main_form.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTreeView>
#include <type_traits>
#include <variant>

#include "app/internal/main_form_parts.h"
#include "app/internal/progress_image.h"
#include "app/internal/value_label.h"
#include "widgets/application_state.h"

namespace quillet {

using form::Plain;

namespace {

// The client area in base pixels.
constexpr int kDesignWidth = 532;
constexpr int kDesignHeight = 545;
// The least the pages may shrink to, in base pixels.
constexpr int kLeastPagesHeight = 90;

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
    {"lblRunState", &TForm1::lblRunState, Kind::Status, "", {40, 148, 400, 16}, kLeft | kTop, "Run state",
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
    {"lblHidden", &TForm1::lblHidden, Kind::Status, "", {}, 0, "Hidden by the filter", nullptr, nullptr,
     "tsTestHierarchy"},
    {"btnShowAll", &TForm1::btnShowAll, Kind::Button, "Sho&w all", {}, 0, nullptr, nullptr, nullptr,
     "tsTestHierarchy"},
    {"TreeView1", &TForm1::TreeView1, Kind::Tree, "", {}, 0, "Test hierarchy", nullptr, nullptr, "tsTestHierarchy"},
    {"tsFailuresErrors", &TForm1::tsFailuresErrors, Kind::Page, "Failures/Errors", {}, 0, nullptr, nullptr, nullptr,
     "PageControl1"},
    {"ListView1", &TForm1::ListView1, Kind::List, "", {}, 0, "Failures and errors", nullptr, nullptr,
     "tsFailuresErrors"},
    {"tsHistory", &TForm1::tsHistory, Kind::Page, "History", {}, 0, nullptr, nullptr, nullptr, "PageControl1"},
    {"lvHistory", &TForm1::lvHistory, Kind::List, "", {}, 0, "Run history", nullptr, nullptr, "tsHistory"},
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

  ConnectControls();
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
  for (const auto& [column, width] : {std::pair{0, 85}, {1, 60}, {2, 35}, {3, 40}, {4, 40}, {5, 45}, {6, 45}})
    lvHistory->setColumnWidth(column, S(width));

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

}  // namespace quillet
