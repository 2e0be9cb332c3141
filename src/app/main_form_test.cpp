// The main window on the offscreen platform: start-up from the command line,
// Connect/Disconnect, List, Run and the group buttons, against quillet-devserver
// on loopback.
#include "app/internal/main_form.h"

#include <gtest/gtest.h>

#include <functional>

#include <QAction>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QWindow>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTreeView>
#include <QTreeWidget>
#include <QTemporaryDir>

#include "app/internal/about_form.h"
#include "app/internal/group_look_up.h"
#include "serverlist/server_list.h"
#include "serverlist/ui/rpc_config_form.h"
#include "dataaccess/ui/look_up_form.h"
#include "app/main_form_testing.h"
#include "app/internal/progress_image.h"
#include "app/internal/test_tree_model.h"
#include "broker/rpc_broker.h"
#include "testsupport/test_files.h"
#include "testsupport/qt_print.h"

namespace quillet::apptest {
namespace {

// Drives the main window through its own controls and compares what it shows with what a local
// test server was configured to answer. The helpers read the tree and the failure list through
// their models, so most tests need no visible window. Errors that reach the error display are
// collected in errors_ and message boxes in messages_; tests clear them between steps and compare
// whole lists, so an extra message fails too. Windows also share state beyond one object, such as
// the result delimiter and the stored settings, which is why the order of steps matters in several
// tests.
const QColor kGreen(0, 128, 0);
const QColor kRed(255, 0, 0);

// A node of the tree view, read through its model.
struct NodeRef {
  // Neither the view nor the index is owned. A plain QModelIndex is good only until the model
  // changes, so tests fetch nodes again after a new listing.
  const QTreeView* view;
  QModelIndex index;
  NodeRef child(int t) const { return {view, view->model()->index(t, 0, index)}; }
  int childCount() const { return view->model()->rowCount(index); }
  QString text() const { return index.data().toString(); }
  // Whether a node is open is known to the view alone; the other readers here ask the model.
  bool isExpanded() const { return view->isExpanded(index); }
  QVariant icon() const { return index.data(Qt::DecorationRole); }
  // Lets a node be read with an arrow as well as a dot: routine->child(0) and routine.child(0) are
  // the same call.
  const NodeRef* operator->() const { return this; }
};
NodeRef Top(const QTreeView* tree, int r) { return {tree, tree->model()->index(r, 0)}; }
int Count(const QTreeView* tree) { return tree->model()->rowCount(); }

// Flattens the tree into one list, routines flush left and tags indented by two blanks, so a
// single comparison covers texts, order and nesting: {"ZZUTX - Sample tests", "  T1 - First
// test"}.
QStringList TreeTexts(const QTreeView* tree) {
  QStringList texts;
  for (int r = 0; r < Count(tree); ++r) {
    const NodeRef routine = Top(tree, r);
    texts << routine.text();
    for (int t = 0; t < routine.childCount(); ++t) texts << QStringLiteral("  ") + routine.child(t).text();
  }
  return texts;
}

// toInt gives 0 when a role has no value, so a node without an image has to answer -1 explicitly,
// which is what the tests expect before a run.
int Image(const NodeRef& n) { return n.index.data(kImageIndexRole).toInt(); }
int Selected(const NodeRef& n) { return n.index.data(kSelectedIndexRole).toInt(); }
int State(const NodeRef& n) { return n.index.data(kStateIndexRole).toInt(); }

// Counts the paint events a widget receives.
struct PaintCounter : QObject {
  int count = 0;
  // Returning false passes the event on, so the watched widget still paints itself while it is
  // counted.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++count;
    return false;
  }
};

// One list of three texts for each row, in the order tag and routine, error type, message.
QList<QStringList> Rows(const QTreeView* list) {
  QList<QStringList> rows;
  const QAbstractItemModel* m = list->model();
  for (int i = 0; i < m->rowCount(); ++i)
    rows << QStringList{m->index(i, 0).data().toString(), m->index(i, 1).data().toString(),
                        m->index(i, 2).data().toString()};
  return rows;
}
int RowCount(const QTreeView* list) { return list->model()->rowCount(); }

// A port on which nothing listens: bound, then closed again.
quint16 DeadPort() {
  QTcpServer probe;
  // Port 0 lets the system choose a free port. The number has to be read before close, since a
  // closed QTcpServer reports 0.
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}

// ---------------------------------------------------------------- start-up

TEST_F(MainFormTest, TheWindowStartsAsDesigned) {
  // Built without arguments, so the server and port boxes have nothing from a command line to
  // show.
  TForm1 f;
  EXPECT_EQ(f.windowTitle(), "Quillet - Testing Framework (Norvane)");
  EXPECT_EQ(Caption(Button(f, "btnConnect")), "Connect");
  EXPECT_EQ(Caption(Button(f, "btnSelectServer")), "Select Server");
  EXPECT_EQ(Caption(Button(f, "btnSelectGroup")), "Select Group");
  EXPECT_EQ(Label(f, "lblPrimaryTestRoutine")->text(), "Primary Test Routine: ");
  EXPECT_EQ(Button(f, "Button1")->text(), "E&xit");
  EXPECT_EQ(Label(f, "lblConnected")->text(), "Disconnected");
  EXPECT_EQ(Label(f, "lblConnected")->palette().color(QPalette::WindowText), kRed);
  EXPECT_TRUE(Label(f, "lblConnected")->font().bold());
  EXPECT_GT(Label(f, "lblConnected")->font().pointSizeF(), f.font().pointSizeF());
  for (QLabel* l : {Label(f, "lblTagValue"), Label(f, "lblTestValue"), Label(f, "lblErrorsValue"),
                    Label(f, "lblFailedValue"), Label(f, "lblElapsedValue")}) {
    EXPECT_TRUE(l->text().isEmpty()) << l->objectName();
    EXPECT_TRUE(l->font().bold()) << l->objectName();
  }
  EXPECT_FALSE(Button(f, "btnRun")->isEnabled());
  EXPECT_EQ(f.DefaultButton(), Button(f, "btnList"));
  EXPECT_FALSE(Broker(f)->Connected());
  EXPECT_EQ(Pages(f)->tabPosition(), QTabWidget::South);
  EXPECT_EQ(Pages(f)->currentWidget(), Control<QWidget>(f, "tsTestHierarchy"));
  EXPECT_EQ(Pages(f)->tabText(0), "Test Hierarchy");
  EXPECT_EQ(Pages(f)->tabText(1), "Failures/Errors");
  EXPECT_EQ(FailureList(f)->model()->headerData(0, Qt::Horizontal).toString(), "TAG^ROUTINE");
  EXPECT_EQ(FailureList(f)->model()->headerData(1, Qt::Horizontal).toString(), "Error Type");
  EXPECT_EQ(FailureList(f)->model()->headerData(2, Qt::Horizontal).toString(), "Message");
  // Sizes of the design are multiplied by the window's scale and rounded: at a scale of 1.25 the
  // 65 would become 81.25, so 81.
  EXPECT_EQ(FailureList(f)->columnWidth(1), qRound(65 * f.DesignScale()));
  EXPECT_EQ(Count(Tree(f)), 0);
  EXPECT_EQ(Control<QAction>(f, "actExit")->text(), "E&xit");
  QStringList menus;
  for (QAction* a : f.menuBar()->actions()) menus << a->text();
  EXPECT_EQ(menus, (QStringList{"&File", "&Help"}));
  // File: Save Results, then (after a line) Exit.
  ASSERT_EQ(Control<QMenu>(f, "File1")->actions().size(), 3);
  EXPECT_EQ(Control<QMenu>(f, "File1")->actions().first(), Control<QAction>(f, "actSaveResults"));
  EXPECT_EQ(Control<QMenu>(f, "File1")->actions().last(), Control<QAction>(f, "actExit"));
  EXPECT_FALSE(Control<QAction>(f, "actSaveResults")->isEnabled());  // nothing run yet
  EXPECT_EQ(Control<QAction>(f, "About2")->text(), "&About");
  // The bar draws on a surface of fixed size, whatever the window's scale. The run tests below
  // count their steps in these 494 pixels.
  EXPECT_EQ(Bar(f)->Surface().size(), QSize(494, 25));
  EXPECT_GE(f.centralWidget()->width(), 532);
  // The design's height, unless the screen is smaller: then the window fits it.
  const int room = f.screen()->availableGeometry().height();
  if (f.frameGeometry().height() < room) {
    EXPECT_GE(f.centralWidget()->height(), 545);
  }
  EXPECT_LE(f.height(), room);
}

TEST_F(MainFormTest, TabOrderFollowsTheWindowFromTopToBottom) {
  TForm1 f;
  f.show();
  // The routine box (its edit box and the recent routines) has the focus at start.
  QComboBox* routineBox = Control<QComboBox>(f, "cboPrimaryTestRoutine");
  // The window's own focusWidget is asked, because it answers even when the window is not the
  // active one, where hasFocus would be false.
  EXPECT_EQ(f.focusWidget(), routineBox);
  EXPECT_EQ(Edit(f, "edtPrimaryTestRoutine")->focusProxy(), routineBox);
  const QList<QWidget*> order{Edit(f, "edtServer"),    Edit(f, "edtPort"), Button(f, "btnSelectServer"),
                              Button(f, "btnConnect"), routineBox,         Button(f, "btnSelectGroup"),
                              Button(f, "btnList")};
  // Run, Stop and the other run buttons are skipped while disabled; Tab
  // skips a control whose focus goes to another.
  const auto next = [](QWidget* w) {
    // The step comes before the test, so the walk moves on even when the starting control itself
    // takes Tab. It ends only if some control in the chain takes Tab.
    do w = w->nextInFocusChain();
    while (!(w->focusPolicy() & Qt::TabFocus) || !w->isEnabled() || !w->isVisible() || w->focusProxy());
    return w;
  };
  QWidget* w = Edit(f, "edtServer");
  for (int i = 1; i < order.size(); ++i) {
    // Each search starts from the control just found, so one wrong stop shows up in the
    // comparisons after it as well.
    w = next(w);
    EXPECT_EQ(w, order[i]) << "after " << order[i - 1]->objectName().toStdString() << " comes "
                           << w->objectName().toStdString();
  }
  EXPECT_EQ(next(w), Button(f, "Button1"));
  w = next(Button(f, "Button1"));
  // The pages may take Tab themselves or pass it to something inside them; both count as the next
  // stop.
  EXPECT_TRUE(w == Pages(f) || Pages(f)->isAncestorOf(w)) << w->metaObject()->className();
}

TEST_F(MainFormTest, NoTextIsClippedAndTheBarAndPagesGrowWithTheWindow) {
  TForm1 f;
  f.show();
  // Direct children only, so labels inside the pages or other containers are not measured.
  const QList<QLabel*> labels = f.centralWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
  // Long values go in before measuring, because the value labels are empty at the start and an
  // empty text fits any width.
  Label(f, "lblTagValue")->setText("10000");
  Label(f, "lblElapsedValue")->setText("1234.567");
  Label(f, "lblPrimaryTestRoutine")->setText("Selected Test Group:");
  for (QLabel* l : labels) {
    const QFontMetrics m(l->font());
    EXPECT_LE(m.horizontalAdvance(l->text()), l->width()) << l->objectName().toStdString();
    EXPECT_LE(m.height(), l->height()) << l->objectName().toStdString();
  }
  for (QPushButton* b : f.centralWidget()->findChildren<QPushButton*>()) {
    // Each button is measured with its present caption, and the two that change their caption also
    // with the longer one they show later.
    for (const QString& caption : {b->text(), QStringLiteral("Disconnect"), QStringLiteral("Clear Group")}) {
      if (b != Button(f, "btnConnect") && caption == "Disconnect") continue;
      if (b != Button(f, "btnSelectGroup") && caption == "Clear Group") continue;
      QString plain = caption;
      // The ampersand marks the shortcut letter and is not drawn, so it must not count towards the
      // width.
      plain.remove('&');
      // The 8 pixels leave some room for the button's frame beside the text.
      EXPECT_LE(QFontMetrics(b->font()).horizontalAdvance(plain) + 8, b->width()) << plain.toStdString();
    }
  }
  // Neighbours on one line do not overlap.
  const QList<QWidget*> row{Label(f, "lblRun"),         Label(f, "lblTagValue"),    Label(f, "lblTests"),
                            Label(f, "lblTestValue"),   Label(f, "lblErrors"),      Label(f, "lblErrorsValue"),
                            Label(f, "lblFailed"),      Label(f, "lblFailedValue"), Label(f, "lblElapsed"),
                            Label(f, "lblElapsedValue")};
  // QRect::right is x + width - 1: a label at 10 that is 20 wide ends at 29, so a neighbour
  // starting at 30 passes.
  for (int i = 0; i + 1 < row.size(); ++i)
    EXPECT_LE(row[i]->geometry().right(), row[i + 1]->x()) << row[i]->objectName().toStdString();
  EXPECT_LE(Label(f, "lblPrimaryTestRoutine")->geometry().right(), Control<QComboBox>(f, "cboPrimaryTestRoutine")->x());
  EXPECT_LE(Label(f, "lblElapsedValue")->geometry().right(), f.centralWidget()->width());

  // Copies taken before the resize; the growth below is measured against them.
  const QRect bar = Bar(f)->geometry();
  const QRect pages = Pages(f)->geometry();
  // Different amounts for width and height show which way each part grows: the bar takes the 100
  // only, the pages take the 100 and the 80, and Connect stays where the design puts it.
  f.resize(f.width() + 100, f.height() + 80);
  EXPECT_EQ(Bar(f)->width(), bar.width() + 100);
  EXPECT_EQ(Bar(f)->height(), bar.height());
  EXPECT_EQ(Pages(f)->width(), pages.width() + 100);
  EXPECT_EQ(Pages(f)->height(), pages.height() + 80);
  EXPECT_EQ(Button(f, "btnConnect")->x(), qRound(440 * f.DesignScale()));
}

TEST_F(MainFormTest, TheImageListPaintsSquaresAndACross) {
  const TestImageList images;
  struct Case {
    // The indexes are the marks the run tests look for: 1 for passed, 2 for failed, 5 for a tag
    // with an error and 6 for a routine crossed out because nothing can be run in it.
    int index;
    QColor centre;
  } cases[] = {{1, QColor(0, 255, 0)}, {2, QColor(255, 0, 0)}, {5, QColor(128, 0, 0)}, {6, Qt::black}};
  for (const Case& c : cases) {
    const QImage img = images.Pixmap(c.index).toImage();
    ASSERT_EQ(img.size(), QSize(12, 12)) << c.index;
    // rgb leaves transparency out of the comparison; the alpha channel is checked separately where
    // it matters.
    EXPECT_EQ(img.pixelColor(6, 6).rgb(), c.centre.rgb()) << c.index;
    if (c.index != 6) {
      EXPECT_EQ(img.pixelColor(0, 0).alpha(), 255) << c.index;  // squares fill every pixel
    }
  }
  // The cross: its diagonals are black, the middle of an edge is clear.
  const QImage cross = images.Pixmap(6).toImage();
  EXPECT_EQ(cross.pixelColor(2, 2).rgb(), QColor(Qt::black).rgb());
  // In a picture 12 pixels wide the rising diagonal holds the points where x + y is 11, such as 9
  // and 2. The point 2, 2 above lies on the falling one.
  EXPECT_EQ(cross.pixelColor(9, 2).rgb(), QColor(Qt::black).rgb());
  EXPECT_EQ(cross.pixelColor(6, 0).alpha(), 0);
  // Index -1 means no image. It has to give a null picture, so that nodes without a mark are drawn
  // without one.
  EXPECT_TRUE(images.Pixmap(-1).isNull());
  EXPECT_TRUE(images.Icon(-1, -1).isNull());
}

TEST_F(MainFormTest, CommandLineSetsServerAndPort) {
  struct Case {
    QStringList arguments;
    QString server;
    QString port;
    // Reading stops at the first bad port. In the last two cases S=late and P=9300 are therefore
    // never taken, while S=early, read before the bad argument, stays.
    QString error;
  } cases[] = {
      {{"S=myhost", "P=9200"}, "myhost", "9200", {}},
      {{"server=MyHost"}, "MyHost", "", {}},
      {{"PORT=9200", "x", "P=9300"}, "", "9300", {}},
      {{"S=first", "S=second"}, "second", "", {}},
      {{"SSHPORT=22"}, "", "22", {}},  // the tunnel's own key counts as a port
      {{"HOSTS=inside", "plain", "SSH"}, "inside", "", {}},
      {{"S=a=b"}, "a=b", "", {}},  // the value starts after the first "="
      // The message names the argument and what it takes.
      {{"P=abc", "S=late"}, "", "", "P=abc: 'abc' is not a port number; P= (or PORT=) takes the server's port, such as P=9200."},
      {{"S=early", "P=9x", "P=9300"}, "early", "", "P=9x: '9x' is not a port number; P= (or PORT=) takes the server's port, such as P=9200."},
  };
  for (const Case& c : cases) {
    // Has to come before the window is built, because the constructor reads the arguments and
    // reports the bad one.
    errors_.clear();
    TForm1 f(c.arguments);
    const QString what = c.arguments.join(' ');
    EXPECT_EQ(Edit(f, "edtServer")->text(), c.server) << what.toStdString();
    EXPECT_EQ(Edit(f, "edtPort")->text(), c.port) << what.toStdString();
    // The broker is asked only where the arguments set a value; an empty box says nothing about
    // what it holds by itself.
    if (!c.server.isEmpty()) {
      EXPECT_EQ(Broker(f)->Server(), c.server);
    }
    if (!c.port.isEmpty()) {
      EXPECT_EQ(Broker(f)->ListenerPort(), c.port.toInt());
    }
    // Compares the whole list, so a good command line must give no error and a bad one exactly
    // one.
    EXPECT_EQ(errors_, c.error.isEmpty() ? QStringList() : QStringList{c.error}) << what.toStdString();
    EXPECT_FALSE(Broker(f)->Connected());
    EXPECT_EQ(Label(f, "lblConnected")->text(), "Disconnected");
  }
  EXPECT_TRUE(messages_.isEmpty());
}

// ---------------------------------------------------------------- connecting

TEST_F(MainFormTest, ConnectWithAnEmptyBoxOnlyAsks) {
  struct Case {
    QString server, port;
  } cases[] = {{"", "9200"}, {"127.0.0.1", ""}, {"", ""}};
  for (const Case& c : cases) {
    // The list outlives each window, so without this the second case would also find the first
    // one's message.
    messages_.clear();
    TForm1 f;
    Edit(f, "edtServer")->setText(c.server);
    Edit(f, "edtPort")->setText(c.port);
    Button(f, "btnConnect")->click();
    EXPECT_EQ(messages_, QStringList{"Please Enter or Select a Server and Port to connect"});
    EXPECT_EQ(Label(f, "lblConnected")->text(), "Disconnected");
    EXPECT_EQ(Caption(Button(f, "btnConnect")), "Connect");
  }
  // List while disconnected with an empty server box: the Connect message and
  // nothing else.
  messages_.clear();
  TForm1 f;
  // List connects first when there is no connection. A routine name is given here, so the message
  // can only come from the connect step, and the listing is not tried after it.
  List(f, "ZZUTDEMO");
  EXPECT_EQ(messages_, QStringList{"Please Enter or Select a Server and Port to connect"});
  EXPECT_TRUE(errors_.isEmpty());
  EXPECT_FALSE(Button(f, "btnRun")->isEnabled());
}

TEST_F(MainFormTest, AFailedConnectLeavesTheLabels) {
  const QString port = QString::number(DeadPort());
  {
    // The broker raises: its error is shown by the error display.
    TForm1 f({"S=127.0.0.1", "P=" + port});
    Button(f, "btnConnect")->click();
    // Stops the test here when the list is empty, since the next lines read its first entry.
    ASSERT_EQ(errors_.size(), 1);
    EXPECT_TRUE(errors_[0].contains("10061") || errors_[0].contains("WSAECONNREFUSED")) << errors_[0];
    // One message that names the place and says what happened.
    EXPECT_EQ(errors_[0], "Could not connect to 127.0.0.1, port " + port +
                              ": the server refused the connection (WSAECONNREFUSED).");
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join('|');
    EXPECT_EQ(Label(f, "lblConnected")->text(), "Disconnected");
    EXPECT_EQ(Caption(Button(f, "btnConnect")), "Connect");
  }
  {
    // A broker that stays quiet and disconnected.
    errors_.clear();
    TForm1 f({"S=127.0.0.1", "P=" + port});
    // With semQuiet the broker does not raise, so the window has to notice by itself that it is
    // still disconnected and show its own message.
    Broker(f)->SetShowErrorMsgs(semQuiet);
    Button(f, "btnConnect")->click();
    EXPECT_EQ(messages_, QStringList{"Couldn't Connect Successfully"});
    EXPECT_TRUE(errors_.isEmpty());
    EXPECT_EQ(Label(f, "lblConnected")->text(), "Disconnected");
    EXPECT_EQ(Label(f, "lblConnected")->palette().color(QPalette::WindowText), kRed);
  }
  {
    // A port that is not a number: the conversion error, no attempt.
    errors_.clear();
    messages_.clear();
    TForm1 f({"S=127.0.0.1"});
    // The last two characters are capital letters O, not zeros, so the text looks like a port but
    // does not convert.
    Edit(f, "edtPort")->setText("92OO");
    Button(f, "btnConnect")->click();
    EXPECT_EQ(errors_, QStringList{"'92OO' is not a valid integer value"});
    EXPECT_TRUE(messages_.isEmpty());
    EXPECT_FALSE(Broker(f)->Connected());
  }
}

TEST_F(MainFormTest, ConnectClearsTheWindowAndDisconnectKeepsIt) {
  // T1 has 2 checks and T2 has 1 with a failure row, which gives the totals 2 tags, 3 tests, 1
  // failure and 0 errors further down.
  ASSERT_TRUE(StartServer(Config({Routine("ZZUTDEMO", "Demo tests",
                                          {Tag("T1", "Passing test", 2),
                                           Tag("T2", "Failing test", 1, {Row("Failure", "Expected 1 got 2")})})})));
  auto f = MakeForm();
  List(*f, "ZZUTDEMO");  // connects first
  ASSERT_TRUE(Broker(*f)->Connected()) << errors_.join('|').toStdString();
  EXPECT_EQ(Label(*f, "lblConnected")->text(), "Connected");
  EXPECT_EQ(Label(*f, "lblConnected")->palette().color(QPalette::WindowText), kGreen);
  EXPECT_EQ(Caption(Button(*f, "btnConnect")), "Disconnect");
  Button(*f, "btnRun")->click();
  ASSERT_EQ(RowCount(FailureList(*f)), 1);

  // Disconnect: labels change, the tree, totals and failure list stay.
  Button(*f, "btnConnect")->click();
  // Disconnecting leaves the results on show so they can still be read. It is the next connect
  // that clears them.
  EXPECT_FALSE(Broker(*f)->Connected());
  EXPECT_EQ(Label(*f, "lblConnected")->text(), "Disconnected");
  EXPECT_EQ(Caption(Button(*f, "btnConnect")), "Connect");
  EXPECT_EQ(Count(Tree(*f)), 1);
  EXPECT_EQ(RowCount(FailureList(*f)), 1);
  EXPECT_EQ(Totals(*f), (QStringList{"2", "3", "1", "0"}));

  // Connect again: everything is cleared and List is the default again.
  Button(*f, "btnConnect")->click();
  ASSERT_TRUE(Broker(*f)->Connected());
  EXPECT_EQ(Count(Tree(*f)), 0);
  EXPECT_EQ(RowCount(FailureList(*f)), 0);
  EXPECT_EQ(Totals(*f), (QStringList{"", "", "", ""}));
  EXPECT_TRUE(Label(*f, "lblElapsedValue")->text().isEmpty());
  EXPECT_EQ(f->DefaultButton(), Button(*f, "btnList"));
  EXPECT_FALSE(Button(*f, "btnRun")->isEnabled());
  // In the window's own background colour the bar cannot be seen, which is how it looks when no
  // run has been made.
  EXPECT_EQ(f->BarColor(), f->palette().color(QPalette::Window));
  EXPECT_EQ(Bar(*f)->Color(), f->palette().color(QPalette::Window));
  EXPECT_EQ(f->TagCount(), 2);  // kept; Run is disabled instead
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join('|').toStdString();
}

TEST_F(MainFormTest, SelectServerFillsTheBoxesUnlessCancelledAndDoesNotConnect) {
  TForm1 f;
  // Nothing stored yet: the default entry comes back at once.
  Button(f, "btnSelectServer")->click();
  EXPECT_EQ(Edit(f, "edtServer")->text(), EntryHost(DefaultServerEntry()));
  EXPECT_EQ(Edit(f, "edtPort")->text(), "9200");
  EXPECT_FALSE(Broker(f)->Connected());

  // Two entries (a dotted address, so nothing is looked up): the dialog;
  // Cancel leaves the boxes, OK takes the entry shown.
  ASSERT_TRUE(StoreUserServerEntry("127.0.0.2,9300"));
  // Neither text is in a stored entry, so finding them again proves that Cancel wrote nothing.
  Edit(f, "edtServer")->setText("typed");
  Edit(f, "edtPort")->setText("1");
  // Cancel has to go first: OK overwrites both boxes, and a Cancel after it would no longer find
  // the typed texts.
  for (const bool cancel : {true, false}) {
    ModalScript script;
    // The click on Select Server does not return while the dialog is open, so the answer to the
    // dialog is set up before the click.
    script.OnWindow(QStringLiteral("quillet::TrpcConfig"), [cancel](QWidget* w) {
      auto* d = static_cast<TrpcConfig*>(w);
      if (cancel) {
        d->btnCancel->click();
      } else {
        d->cboServer->setCurrentIndex(d->cboServer->count() - 1);
        // QComboBox does not emit activated for an index set from code, so the handler is called
        // directly before OK.
        d->cboServerClick();
        d->btnOk->click();
      }
    });
    script.Start();
    Button(f, "btnSelectServer")->click();
    // Fails when the dialog never came up, which the text checks alone would not show in the
    // Cancel case.
    EXPECT_TRUE(script.Finished()) << script.Pending().join(',').toStdString();
    EXPECT_EQ(Edit(f, "edtServer")->text(), cancel ? "typed" : "127.0.0.2");
    EXPECT_EQ(Edit(f, "edtPort")->text(), cancel ? "1" : "9300");
  }
  EXPECT_FALSE(Broker(f)->Connected());
}

// ---------------------------------------------------------------- listing

TEST_F(MainFormTest, ListBuildsTheTreeAndTheFirstListingDecidesTheDelimiter) {
  ASSERT_TRUE(StartServer(Config(
      {Routine("ZZUTX", "Sample tests", {Tag("T1", "First test"), Tag("T2", "Second test")})}, "~~^~~")));
  auto f = MakeForm();
  // Starts from the other page, so the check further down shows that listing brings the tree back
  // to the front.
  Pages(*f)->setCurrentWidget(Control<QWidget>(*f, "tsFailuresErrors"));
  List(*f, "ZZUTX");
  ASSERT_TRUE(errors_.isEmpty()) << errors_.join('|').toStdString();
  EXPECT_TRUE(messages_.isEmpty());
  EXPECT_EQ(TreeTexts(Tree(*f)), (QStringList{"ZZUTX - Sample tests", "  T1 - First test", "  T2 - Second test"}));
  EXPECT_EQ(f->TagCount(), 2);
  EXPECT_EQ(Label(*f, "lblTagValue")->text(), "2");
  // The delimiter is a static member, shared by all windows of the process. The rest of this test
  // depends on that.
  EXPECT_EQ(TForm1::ResultDelimiter, "~~^~~");
  EXPECT_TRUE(Button(*f, "btnRun")->isEnabled());
  EXPECT_EQ(f->DefaultButton(), Button(*f, "btnRun"));
  EXPECT_FALSE(Button(*f, "btnList")->isDefault());
  EXPECT_EQ(Pages(*f)->currentWidget(), Control<QWidget>(*f, "tsTestHierarchy"));
  const NodeRef routine = Top(Tree(*f), 0);
  EXPECT_TRUE(routine->isExpanded());
  // No node has an image, a selected image or a state image until a run marks it.
  for (const NodeRef& node : {routine, routine.child(0), routine.child(1)})
    EXPECT_EQ((QList<int>{Image(node), Selected(node), State(node)}), (QList<int>{-1, -1, -1}));

  // Another window of the same program run against a "^" server: the decision
  // stands.
  testsupport::DevServer caret;
  ASSERT_TRUE(caret.Start(Config({Routine("ZZUTX", "Sample tests", {Tag("T1", "First test")})}, "^")));
  TForm1 g({"S=127.0.0.1", "P=" + QString::number(caret.Port())});
  // This server uses "^", but the first listing of the program run was made by the other window,
  // so the wide delimiter stays.
  List(g, "ZZUTX");
  EXPECT_EQ(TForm1::ResultDelimiter, "~~^~~");

  // A new program run whose first server says nothing keeps "^" after that.
  TForm1::ResetProgramRunForTesting();
  List(g, "ZZUTX");
  EXPECT_EQ(TForm1::ResultDelimiter, "^");
  // This window's server uses the wide delimiter, but its listing now comes second, after the one
  // that decided on "^".
  List(*f, "ZZUTX");
  EXPECT_EQ(TForm1::ResultDelimiter, "^");
}

TEST_F(MainFormTest, AListingWithoutTagsCrossesTheRoutinesOut) {
  ASSERT_TRUE(StartServer(
      Config({Routine("ZZUTX", "Sample tests", {Tag("T1", "First test")}), Routine("ZZEMPTY", "Nothing yet", {})})));
  auto f = MakeForm();
  List(*f, "ZZUTX");
  // Run has to be enabled first, otherwise finding it disabled after the listings without tags
  // would prove nothing.
  ASSERT_TRUE(Button(*f, "btnRun")->isEnabled());
  messages_.clear();

  List(*f, "NOSUCH");
  EXPECT_EQ(messages_, QStringList{"There are no TAGS (i.e., tests) to be run in the selected routine(s)"});
  EXPECT_EQ(TreeTexts(Tree(*f)), QStringList{"NOSUCH - ROUTINE NAME NOT FOUND"});
  EXPECT_EQ(Image(Top(Tree(*f), 0)), 6);
  EXPECT_FALSE(Top(Tree(*f), 0).icon().isNull());
  // Fetches the top node on each call, because every listing replaces the rows. The text comes
  // from the result column of the same row.
  const auto words = [&] { return Top(Tree(*f), 0).index.siblingAtColumn(TestTreeModel::kResultColumn).data().toString(); };
  EXPECT_EQ(words(), "\u00D7 Not found");
  // A routine the server has, without tags, is crossed out too, in other words.
  List(*f, "ZZEMPTY");
  ASSERT_EQ(TreeTexts(Tree(*f)), QStringList{"ZZEMPTY - Nothing yet"});
  EXPECT_EQ(Image(Top(Tree(*f), 0)), 6);
  EXPECT_EQ(words(), "\u00D7 No tags");
  EXPECT_EQ(f->TagCount(), 0);
  EXPECT_EQ(Label(*f, "lblTagValue")->text(), "0");
  EXPECT_FALSE(Button(*f, "btnRun")->isEnabled());
  // Run pressed anyway (say, by a keyboard shortcut): totals "0" and the message.
  messages_.clear();
  // Called directly because click does nothing on a disabled button.
  f->btnRunClick();
  EXPECT_EQ(messages_, QStringList{"There are no TAGS (i.e., tests) to be run in the selected routine(s)"});
  EXPECT_EQ(Label(*f, "lblTestValue")->text(), "0");

  // An empty routine box asks for one and does nothing else.
  messages_.clear();
  List(*f, "");
  EXPECT_EQ(messages_, QStringList{"Enter a test routine name first."});
  // The one routine left is ZZEMPTY from the listing before: an empty name does not clear the
  // tree.
  EXPECT_EQ(Count(Tree(*f)), 1);
}

TEST_F(MainFormTest, AFailedListingKeepsThePreviousTree) {
  // The fault lets one LOAD call through and fails the next, so the first listing succeeds and the
  // second raises.
  ASSERT_TRUE(StartServer(Config({Routine("ZZUTX", "Sample tests", {Tag("T1", "First test")})}, "^",
                                 {QJsonObject{{"procedure", "utQUILLET-TEST LOAD"}, {"skip", 1},
                                              {"mError", "M ERROR=<UNDEFINED>"}}})));
  auto f = MakeForm();
  List(*f, "ZZUTX");
  ASSERT_EQ(Count(Tree(*f)), 1);
  List(*f, "OTHER");
  ASSERT_EQ(errors_.size(), 1);
  EXPECT_TRUE(errors_[0].contains("UNDEFINED")) << errors_[0];
  EXPECT_EQ(TreeTexts(Tree(*f)), (QStringList{"ZZUTX - Sample tests", "  T1 - First test"}));
  EXPECT_EQ(Label(*f, "lblTagValue")->text(), "1");
  // Run stays enabled because the earlier listing is still complete and can be run.
  EXPECT_TRUE(Button(*f, "btnRun")->isEnabled());
}

TEST_F(MainFormTest, EnterPressesTheDefaultButton) {
  ASSERT_TRUE(StartServer(Config({Routine("ZZUTX", "Sample tests", {Tag("T1", "First test")})})));
  auto f = MakeForm();
  f->show();
  f->activateWindow();
  Edit(*f, "edtPrimaryTestRoutine")->setText("ZZUTX");
  Edit(*f, "edtPrimaryTestRoutine")->setFocus();
  // One event serves both presses. sendEvent delivers it at once and does not take ownership, so
  // it can live on the stack.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(Edit(*f, "edtPrimaryTestRoutine"), &enter);  // List
  ASSERT_EQ(Count(Tree(*f)), 1);
  // The same key now does something else, because a listing with tags moves the default from List
  // to Run.
  QApplication::sendEvent(Edit(*f, "edtPrimaryTestRoutine"), &enter);  // now Run
  EXPECT_EQ(Label(*f, "lblTestValue")->text(), "1");
}

// ---------------------------------------------------------------- running

TEST_F(MainFormTest, ACleanRunGrowsTheBarInGreenAndExpandsTheTree) {
  ASSERT_TRUE(StartServer(Config({Routine("ZZUTOK", "Passing tests",
                                          {Tag("A", "first", 2), Tag("B", "second", 3), Tag("C", "third", 1)})})));
  auto f = MakeForm();
  f->show();
  QElapsedTimer waited;
  waited.start();
  // A window that is not yet exposed gets no paint events, and the paint count below would stay 0.
  // The wait gives up after 5 seconds, so a platform that never exposes the window fails a check
  // and does not hang.
  while (!(f->windowHandle() && f->windowHandle()->isExposed()) && waited.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  List(*f, "ZZUTOK");
  struct Seen {
    // What the bar and the test count showed at one call of the run. It is copied on the spot,
    // since later calls change the same widgets.
    int width;
    QColor color;
    QString tests;
  };
  PaintCounter painted;
  QList<Seen> seen;
  int paintsDuringCalls = 0;
  f->onCallShown = [&] {
    seen << Seen{Bar(*f)->Width(), Bar(*f)->Color(), Label(*f, "lblTestValue")->text()};
    // Overwritten at each call, so it ends with the paints counted up to the last call. Paints
    // that come after the run do not help the check.
    paintsDuringCalls = painted.count;
  };
  Bar(*f)->installEventFilter(&painted);
  Button(*f, "btnRun")->click();
  // The bar is painted at once while the run goes on: at the first call (its
  // colour changes) and at the last, and between them at most every few
  // milliseconds.
  EXPECT_GE(paintsDuringCalls, 2);
  ASSERT_TRUE(errors_.isEmpty()) << errors_.join('|').toStdString();
  // One routine and three tags share 494 pixels: 494 / 4 + 0.5 is 124.
  EXPECT_EQ(f->ProgressStep(), 124);  // 4 nodes
  ASSERT_EQ(seen.size(), 4);        // three tags and the closing call
  for (int i = 0; i < 4; ++i) {
    // The last of the four steps reaches 496, past the surface's 494. The end of the run then sets
    // the width to exactly 494, as checked below.
    EXPECT_EQ(seen[i].width, 124 * (i + 1));
    EXPECT_EQ(seen[i].color, kGreen);
  }
  // The count adds up the checks of each tag: 2, then 2 + 3, then 5 + 1.
  EXPECT_EQ((QStringList{seen[0].tests, seen[1].tests, seen[2].tests}), (QStringList{"2", "5", "6"}));
  EXPECT_EQ(Bar(*f)->Width(), 494);
  EXPECT_EQ(Bar(*f)->Surface().pixelColor(0, 0), kGreen);
  // Looks at what the widget really draws, close to its right edge. The surface's first pixel
  // above is green from the first step on, so it cannot show that the bar is full.
  EXPECT_EQ(Bar(*f)->grab().toImage().pixelColor(Bar(*f)->width() - 2, 12), kGreen);
  EXPECT_EQ(Totals(*f), (QStringList{"3", "6", "0", "0"}));
  // Whole seconds, a point and three decimals; the value itself differs from run to run.
  EXPECT_TRUE(Label(*f, "lblElapsedValue")->text().contains(QRegularExpression("^[0-9]+\\.[0-9]{3}$")))
      << Label(*f, "lblElapsedValue")->text().toStdString();
  const NodeRef routine = Top(Tree(*f), 0);
  EXPECT_TRUE(routine->isExpanded());
  EXPECT_EQ(Image(routine), 1);
  for (int t = 0; t < 3; ++t) {
    EXPECT_EQ(Image(routine->child(t)), 1);
    EXPECT_EQ(Selected(routine->child(t)), 1);
    EXPECT_EQ(State(routine->child(t)), -1);
  }
  EXPECT_EQ(RowCount(FailureList(*f)), 0);
}

// Four routines in one listing, through a group: a clean one, one with a
// failure between passing tags, one with errors, and a clean one after them.
QJsonObject MixedConfig(const QString& delimiter) {
  // The caret inside the message is deliberate: it is also the narrow delimiter, so the rows show
  // how each style treats it. Group 7 runs all four routines and group 8 the clean one alone.
  return WithGroups(Config(MixedRoutines("a^b went wrong"), delimiter),
                    {{7, "ALL FOUR", {"ZZUTA", "ZZUTB", "ZZUTC", "ZZUTD"}}, {8, "JUST A", {"ZZUTA"}}});
}

TEST_F(MainFormTest, AFailureTurnsTheBarRedForTheRestOfTheRunAndTheTreeCollapsesToIt) {
  FakeGroupLookUp::Answer answer{true, "7", "ALL FOUR"};
  UseFakeLookUp(&answer);
  ASSERT_TRUE(StartServer(MixedConfig("^")));
  auto f = MakeForm();
  Button(*f, "btnSelectGroup")->click();
  ASSERT_TRUE(errors_.isEmpty()) << errors_.join('|').toStdString();
  ASSERT_EQ(Count(Tree(*f)), 4);
  EXPECT_EQ(f->ProgressStep(), 0);  // not run yet
  // One colour for each call: seven tags and the closing call make eight. FAIL is the third tag,
  // so two greens come before the first red.
  QList<QColor> colours;
  f->onCallShown = [&] { colours << Bar(*f)->Color(); };
  Button(*f, "btnRun")->click();
  ASSERT_TRUE(errors_.isEmpty()) << errors_.join('|').toStdString();
  EXPECT_EQ(f->ProgressStep(), 45);  // 11 nodes: 494 / 11 + 0.5 = 45.4
  // Green until FAIL, red from then on, passing tags and the closing call included.
  EXPECT_EQ(colours, (QList<QColor>{kGreen, kGreen, kRed, kRed, kRed, kRed, kRed, kRed}));
  EXPECT_EQ(f->BarColor(), kRed);
  // In the order of the window: 7 tags, 15 tests, 2 failures, 3 errors. The two failure list rows
  // below are fewer than these counts together.
  EXPECT_EQ(Totals(*f), (QStringList{"7", "15", "2", "3"}));

  // Without a second argument this gives the routine, with one its tag: node(1) is ZZUTB and
  // node(1, 1) its tag FAIL.
  const auto node = [&](int r, int t = -1) { return t < 0 ? Top(Tree(*f), r) : Top(Tree(*f), r).child(t); };
  // A routine shows 2 whether its tags failed or had errors. The separate mark 5 is seen on the
  // tags, as the third routine shows.
  EXPECT_EQ((QList<int>{Image(node(0)), Image(node(1)), Image(node(2)), Image(node(3))}), (QList<int>{1, 2, 2, 1}));
  EXPECT_EQ((QList<int>{Image(node(1, 0)), Image(node(1, 1)), Image(node(1, 2))}), (QList<int>{1, 2, 1}));
  EXPECT_EQ((QList<int>{Image(node(2, 0)), Image(node(2, 1))}), (QList<int>{5, 5}));  // errors win
  EXPECT_EQ(Selected(node(2)), 2);
  EXPECT_EQ(Selected(node(2, 0)), 5);
  // Only the routines that failed are open.
  EXPECT_EQ((QList<bool>{node(0)->isExpanded(), node(1)->isExpanded(), node(2)->isExpanded(), node(3)->isExpanded()}),
            (QList<bool>{false, true, true, false}));

  // "^" rows: TAG^ROUTINE from two fields, the extra text after " - ". (This
  // server turns a caret inside a message into "~" in this style.)
  EXPECT_EQ(Rows(FailureList(*f)), (QList<QStringList>{{"FAIL^ZZUTB", "Failure", "Expected 1 got 2 - at line 3"},
                                                       {"ERR2^ZZUTC", "Error", "a~b went wrong"}}));

  // Running again resets the routine marks before their tags run.
  colours.clear();
  // The fake look-up reads this answer through the pointer it was given, so the next look-up
  // returns group 8.
  answer = {true, "8", "JUST A"};
  Button(*f, "btnSelectGroup")->click();  // Clear Group
  EXPECT_EQ(Caption(Button(*f, "btnSelectGroup")), "Select Group");
  Button(*f, "btnSelectGroup")->click();  // Select Group: JUST A
  Button(*f, "btnRun")->click();
  // One tag and the closing call. The red of the run before must not carry over into this one.
  EXPECT_EQ(colours, (QList<QColor>{kGreen, kGreen}));
  EXPECT_EQ(Image(Top(Tree(*f), 0)), 1);
  EXPECT_TRUE(Top(Tree(*f), 0)->isExpanded());
}

TEST_F(MainFormTest, WideDelimiterRowsKeepCaretsInMessages) {
  FakeGroupLookUp::Answer answer{true, "7", "ALL FOUR"};
  UseFakeLookUp(&answer);
  // The same routines as in the test above, with the other delimiter. The rows can then differ
  // only in the last message, where "a^b" keeps its caret and does not become "a~b".
  ASSERT_TRUE(StartServer(MixedConfig("~~^~~")));
  auto f = MakeForm();
  Button(*f, "btnSelectGroup")->click();
  ASSERT_EQ(TForm1::ResultDelimiter, "~~^~~");
  Button(*f, "btnRun")->click();
  ASSERT_TRUE(errors_.isEmpty()) << errors_.join('|').toStdString();
  EXPECT_EQ(Rows(FailureList(*f)), (QList<QStringList>{{"FAIL^ZZUTB", "Failure", "Expected 1 got 2 - at line 3"},
                                                       {"ERR2^ZZUTC", "Error", "a^b went wrong"}}));
}

TEST_F(MainFormTest, ARoutineNotFoundKeepsItsCrossUnlessItsOwnTagsFail) {
  // A group naming a routine the server does not have, beside one that runs.
  FakeGroupLookUp::Answer answer{true, "3", "WITH A GAP"};
  UseFakeLookUp(&answer);
  // ZZGONE is named by the group but not defined as a routine, which makes the server answer that
  // it was not found.
  ASSERT_TRUE(StartServer(WithGroups(Config({Routine("ZZUTA", "clean", {Tag("OK1", "passes", 1)})}),
                                     {{3, "WITH A GAP", {"ZZGONE", "ZZUTA"}}})));
  auto f = MakeForm();
  Button(*f, "btnSelectGroup")->click();
  ASSERT_EQ(TreeTexts(Tree(*f)), (QStringList{"ZZGONE - ROUTINE NAME NOT FOUND", "ZZUTA - clean", "  OK1 - passes"}));
  EXPECT_EQ(Image(Top(Tree(*f), 0)), 6);
  EXPECT_EQ(f->TagCount(), 1);
  EXPECT_TRUE(Button(*f, "btnRun")->isEnabled());
  Button(*f, "btnRun")->click();
  // A run marks routines by the results of their tags. This one has none to run, so the cross from
  // the listing stays.
  EXPECT_EQ(Image(Top(Tree(*f), 0)), 6);
  EXPECT_EQ(Image(Top(Tree(*f), 1)), 1);
  // Routines that cannot run count as nodes too: 494 / 3 + 0.5 is 165.2, cut to 165.
  EXPECT_EQ(f->ProgressStep(), 165);  // 3 nodes
}

TEST_F(MainFormTest, ABrokerErrorInTheMiddleOfARunKeepsWhatEarlierCallsSet) {
  // The fault lets one NEXT call through, for T1, and fails the one for T2, so the run breaks off
  // with T3 not started.
  ASSERT_TRUE(StartServer(Config(
      {Routine("ZZUTX", "tests", {Tag("T1", "passes", 2), Tag("T2", "errs", 1), Tag("T3", "never", 1)})}, "^",
      {QJsonObject{{"procedure", "utQUILLET-TEST NEXT"}, {"skip", 1}, {"mError", "M ERROR=<UNDEFINED>"}}})));
  auto f = MakeForm();
  List(*f, "ZZUTX");
  int calls = 0;
  f->onCallShown = [&] { ++calls; };
  Button(*f, "btnRun")->click();
  ASSERT_EQ(errors_.size(), 1);
  EXPECT_TRUE(errors_[0].contains("UNDEFINED")) << errors_[0];
  // Only the call for T1 is shown. Neither the failed call nor a closing call comes after it.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Bar(*f)->Width(), 124);  // one step of 4 nodes, not filled
  EXPECT_EQ(Bar(*f)->Color(), kRed);  // the call that failed is an error of the run
  EXPECT_TRUE(Bar(*f)->Incomplete());
  // The tag total comes from the listing and stays 3. The tests count T1's two checks alone, and
  // the error that ended the run is not added to the error total.
  EXPECT_EQ(Totals(*f), (QStringList{"3", "2", "0", "0"}));
  EXPECT_EQ(Label(*f, "lblRunState")->text(), "Incomplete");
  EXPECT_EQ(Label(*f, "lblConnected")->text(), "Connected");  // the connection itself is fine
  const NodeRef routine = Top(Tree(*f), 0);
  // The routine carries the mark of the one tag that finished; the tag that raised and the one
  // after it stay unmarked.
  EXPECT_EQ(Image(routine), 1);
  EXPECT_EQ((QList<int>{Image(routine->child(0)), Image(routine->child(1)), Image(routine->child(2))}),
            (QList<int>{1, -1, -1}));
}

TEST_F(MainFormTest, ALostConnectionShowsTheWindowDisconnectedAndTheNextRunRecovers) {
  const QJsonArray routines{
      Routine("ZZUTX", "tests", {Tag("T1", "passes", 2), Tag("T2", "dropped", 1), Tag("T3", "never", 1)})};
  // Here the server closes the connection on the second NEXT call, where the test above had it
  // answer with an error.
  ASSERT_TRUE(StartServer(Config(routines, "^", {QJsonObject{{"procedure", "utQUILLET-TEST NEXT"}, {"skip", 1}, {"drop", true}}})));
  auto f = MakeForm();
  List(*f, "ZZUTX");
  int calls = 0;
  f->onCallShown = [&] { ++calls; };
  Button(*f, "btnRun")->click();
  // A lost connection is told in a message box, not through the error display, so errors_ stays
  // empty and messages_ gets the one text.
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join('|').toStdString();
  ASSERT_EQ(messages_.size(), 1);
  const QString port = QString::number(server_.Port());
  EXPECT_TRUE(messages_[0].contains("127.0.0.1") && messages_[0].contains("port " + port) &&
              messages_[0].contains("the server closed the connection"))
      << messages_[0].toStdString();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Label(*f, "lblConnected")->text(), "Disconnected");
  EXPECT_EQ(Caption(Button(*f, "btnConnect")), "Connect");
  EXPECT_FALSE(Broker(*f)->Connected());
  EXPECT_EQ(Label(*f, "lblRunState")->text(), "Incomplete");
  EXPECT_EQ(Totals(*f), (QStringList{"3", "2", "0", "0"}));
  // Run stays enabled because the listing is still in the window, which is what lets the next
  // click go on without a new one.
  EXPECT_TRUE(Button(*f, "btnRun")->isEnabled());

  // The next Run connects, signs on, sets the context and runs: no new listing.
  // (This server drops the second call of every connection; its twin without
  // the fault takes over at the same address.)
  testsupport::DevServer healthy;
  ASSERT_TRUE(healthy.Start(Config(routines)));
  // The window is disconnected by now, so the new port is used when Run connects again.
  Edit(*f, "edtPort")->setText(QString::number(healthy.Port()));
  messages_.clear();
  calls = 0;
  Button(*f, "btnRun")->click();
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join('|').toStdString();
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('|').toStdString();
  // All three tags and the closing call: the run starts over and does not continue after T1.
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(Label(*f, "lblConnected")->text(), "Connected");
  EXPECT_EQ(Label(*f, "lblRunState")->text(), "");
  // The tests add up to 2 + 1 + 1. The 2 from the broken run is not counted again.
  EXPECT_EQ(Totals(*f), (QStringList{"3", "4", "0", "0"}));
  EXPECT_EQ(Bar(*f)->Width(), 494);
}

// ---------------------------------------------------------------- groups

TEST_F(MainFormTest, SelectGroupListsTheGroupAndClearGroupRestoresTheRoutineBox) {
  FakeGroupLookUp::Answer answer{true, "8", "JUST A"};
  UseFakeLookUp(&answer);
  ASSERT_TRUE(StartServer(MixedConfig("^")));
  auto f = MakeForm();
  // A routine outside the group, so the tree shows whether the list came from the box or from the
  // group.
  Edit(*f, "edtPrimaryTestRoutine")->setText("ZZUTB");
  Pages(*f)->setCurrentWidget(Control<QWidget>(*f, "tsFailuresErrors"));
  Button(*f, "btnSelectGroup")->click();  // connects first
  ASSERT_TRUE(errors_.isEmpty()) << errors_.join('|').toStdString();
  EXPECT_TRUE(Broker(*f)->Connected());
  EXPECT_TRUE(answer.allowNew);  // the look-up's New and Edit open the group editor
  EXPECT_EQ(Edit(*f, "edtPrimaryTestRoutine")->text(), "JUST A");
  EXPECT_EQ(Label(*f, "lblPrimaryTestRoutine")->text(), "Selected Test Group:");
  EXPECT_EQ(f->GroupNumber(), "8");
  EXPECT_EQ(Caption(Button(*f, "btnSelectGroup")), "Clear Group");
  // The group is listed by its number, whatever the box says.
  EXPECT_EQ(TreeTexts(Tree(*f)), (QStringList{"ZZUTA - clean", "  OK1 - passes"}));
  // Setting the text from code does not end the group. QLineEdit emits textEdited for typing but
  // not for setText, so a test that wants to drop the group has to send keys.
  Edit(*f, "edtPrimaryTestRoutine")->setText("ZZUTB");
  List(*f, "ZZUTB");
  EXPECT_EQ(TreeTexts(Tree(*f)), (QStringList{"ZZUTA - clean", "  OK1 - passes"}));
  Button(*f, "btnRun")->click();
  EXPECT_EQ(Label(*f, "lblTestValue")->text(), "1");

  Pages(*f)->setCurrentWidget(Control<QWidget>(*f, "tsFailuresErrors"));
  Button(*f, "btnSelectGroup")->click();  // Clear Group
  EXPECT_EQ(Edit(*f, "edtPrimaryTestRoutine")->text(), "");
  // After clearing, the caption has no colon and blank at its end, unlike the one a new window
  // starts with.
  EXPECT_EQ(Label(*f, "lblPrimaryTestRoutine")->text(), "Primary Test Routine");
  EXPECT_EQ(f->GroupNumber(), "");
  EXPECT_EQ(Caption(Button(*f, "btnSelectGroup")), "Select Group");
  EXPECT_EQ(Count(Tree(*f)), 0);
  EXPECT_EQ(Label(*f, "lblTestValue")->text(), "");
  EXPECT_FALSE(Button(*f, "btnRun")->isEnabled());
  EXPECT_EQ(Pages(*f)->currentWidget(), Control<QWidget>(*f, "tsTestHierarchy"));
  // The button opened the look-up once, when it read Select Group. Clearing the group does not
  // open it.
  EXPECT_EQ(answer.executed, 1);
}

TEST_F(MainFormTest, ACancelledLookUpOnlyShowsTheTreePage) {
  FakeGroupLookUp::Answer answer{false, {}, {}};
  UseFakeLookUp(&answer);
  ASSERT_TRUE(StartServer(MixedConfig("^")));
  auto f = MakeForm();
  List(*f, "ZZUTB");
  Pages(*f)->setCurrentWidget(Control<QWidget>(*f, "tsFailuresErrors"));
  Button(*f, "btnSelectGroup")->click();
  EXPECT_EQ(answer.executed, 1);
  EXPECT_EQ(Pages(*f)->currentWidget(), Control<QWidget>(*f, "tsTestHierarchy"));
  EXPECT_EQ(Caption(Button(*f, "btnSelectGroup")), "Select Group");
  // The caption still ends with the colon, so cancelling did not go through the code that clears a
  // group.
  EXPECT_EQ(Label(*f, "lblPrimaryTestRoutine")->text(), "Primary Test Routine: ");
  EXPECT_EQ(Edit(*f, "edtPrimaryTestRoutine")->text(), "ZZUTB");
  EXPECT_EQ(Count(Tree(*f)), 1);
  EXPECT_TRUE(f->GroupNumber().isEmpty());

  // Without a server to connect to, only the Connect action's message. (The
  // window above remembered its server; a first start has none.)
  messages_.clear();
  TForm1::ForgetWindowSettings();
  TForm1 g;
  Button(g, "btnSelectGroup")->click();
  EXPECT_EQ(messages_, QStringList{"Please Enter or Select a Server and Port to connect"});
  // The count is unchanged: without a connection the look-up is not opened at all.
  EXPECT_EQ(answer.executed, 1);
}

// Settings the store cannot take when the window closes: the window says so
// rather than losing them without a word; the run history beside them too.
TEST_F(MainFormTest, SettingsThatCannotBeSavedAreSaidWhenTheWindowCloses) {
  auto f = MakeForm();
  QTemporaryDir dir;
  // A plain file stands where the store would need a folder, so creating the store fails even for
  // a user whom folder permissions would not stop.
  ASSERT_TRUE(testsupport::WriteTestFile(dir.filePath("plain-file"), "not a folder"));
  const QByteArray kept = qgetenv("QUILLET_USER_CONFIG_DIR");
  qputenv("QUILLET_USER_CONFIG_DIR", QFile::encodeName(dir.filePath("plain-file/store")));
  messages_.clear();
  f->show();
  f->close();
  // Put back before the check below, so the setting is restored whether or not the texts match.
  qputenv("QUILLET_USER_CONFIG_DIR", kept);
  // The window names both files in one message. Two separate messages would be joined by a bar and
  // fail the comparison.
  EXPECT_EQ(messages_.join('|'), "The window's settings could not be saved in " + dir.filePath("plain-file/store/settings.ini") +
                                     " and " + dir.filePath("plain-file/store/quillet-history.json") +
                                     " (the disk may be full, or the folder may belong to another user); what was there "
                                     "before is kept.");
}

// Settings the store cannot take on Connect (the server and port) and on
// List (the routine, the recent ones): the status bar says so at once, so
// that what the next start offers is no surprise.
TEST_F(MainFormTest, SettingsThatCannotBeSavedOnConnectAndListAreSaidInTheStatusBar) {
  ASSERT_TRUE(StartServer(MixedConfig("^")));
  // Built while the store still works; the folder is changed afterwards, so the failures belong to
  // Connect and List and not to start-up.
  auto f = MakeForm();
  QTemporaryDir dir;
  ASSERT_TRUE(testsupport::WriteTestFile(dir.filePath("plain-file"), "not a folder"));
  const QByteArray kept = qgetenv("QUILLET_USER_CONFIG_DIR");
  qputenv("QUILLET_USER_CONFIG_DIR", QFile::encodeName(dir.filePath("plain-file/store")));
  // Restores the variable on every way out of the test. It is held in a named variable because an
  // unnamed guard would run at the end of this statement.
  const auto restore = qScopeGuard([&] { qputenv("QUILLET_USER_CONFIG_DIR", kept); });
  const QString said = "Settings not saved in " + dir.filePath("plain-file/store/settings.ini") +
                       " (the disk may be full, or the folder may belong to another user)";
  struct Case {
    const char* what;
    std::function<void()> act;
  } cases[] = {
      {"Connect", [&] { Button(*f, "btnConnect")->click(); }},
      {"List", [&] { List(*f, "ZZUTA"); }},
  };
  // Connect has to come first. List would connect by itself, and a click on the button after that
  // would disconnect.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared each time, so the text left by Connect cannot pass for the one List has to write.
    Label(*f, "lblStatus")->clear();
    c.act();
    EXPECT_EQ(Label(*f, "lblStatus")->text(), said);
  }
  f->show();
  SaveScreenshot(*f, "settings-not-saved.png");
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('|').toStdString();
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join('|').toStdString();
}

TEST_F(MainFormTest, SelectGroupThroughTheLookUpDialogListsAndRunsTheGroup) {
  ASSERT_TRUE(StartServer(MixedConfig("^")));
  auto f = MakeForm();
  QStringList offered;
  ModalScript script;
  // Runs while the click on Select Group is still waiting for the dialog, so it may write to the
  // test's own variables.
  script.OnWindow(QStringLiteral("quillet::TfrmLookUp"), [&](QWidget* w) {
    auto* box = static_cast<TfrmLookUp*>(w);
    for (int i = 0; i < box->lstPick->count(); ++i) offered << box->lstPick->item(i)->text();
    const QList<QListWidgetItem*> found = box->lstPick->findItems(QStringLiteral("JUST A"), Qt::MatchExactly);
    if (!found.isEmpty()) box->lstPick->setCurrentItem(found.first());
    // Pressed even when the name was not found. The dialog then closes and the checks below fail,
    // where an open dialog would keep the click from returning.
    box->OKBtn->click();
  });
  script.Start();
  Button(*f, "btnSelectGroup")->click();
  EXPECT_TRUE(script.Finished()) << script.Pending().join(',').toStdString();
  ASSERT_TRUE(errors_.isEmpty()) << errors_.join('|').toStdString();
  EXPECT_EQ(offered, (QStringList{"ALL FOUR", "JUST A"}));
  EXPECT_EQ(f->GroupNumber(), "8");
  EXPECT_EQ(Edit(*f, "edtPrimaryTestRoutine")->text(), "JUST A");
  EXPECT_EQ(Label(*f, "lblPrimaryTestRoutine")->text(), "Selected Test Group:");
  EXPECT_EQ(TreeTexts(Tree(*f)), (QStringList{"ZZUTA - clean", "  OK1 - passes"}));
  Button(*f, "btnRun")->click();
  EXPECT_EQ(Label(*f, "lblTestValue")->text(), "1");
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('|').toStdString();
}

// ---------------------------------------------------------------- menus, errors

TEST_F(MainFormTest, AnErrorEscapingAHandlerIsShownInAMessageBoxAndTheWindowGoesOn) {
  // With no handler of the test's own, errors go to the application's message box and so land in
  // messages_, not in errors_.
  SetApplicationExceptionHandler(nullptr);  // the application's own display
  TForm1 f({"S=127.0.0.1", "P=x1"});
  EXPECT_EQ(messages_, QStringList{"P=x1: 'x1' is not a port number; P= (or PORT=) takes the server's port, such as P=9200."});
  Edit(f, "edtPort")->setText("x2");
  // The first click raises on the text x2 and the second finds an empty box. Each gives its own
  // message, which shows that the window still works after an error left a handler.
  Button(f, "btnConnect")->click();
  Edit(f, "edtPort")->setText("");
  Button(f, "btnConnect")->click();
  EXPECT_EQ(messages_, (QStringList{"P=x1: 'x1' is not a port number; P= (or PORT=) takes the server's port, such as P=9200.", "'x2' is not a valid integer value",
                                    "Please Enter or Select a Server and Port to connect"}));
}

TEST_F(MainFormTest, HelpAboutShowsTheAboutBoxAndFreesIt) {
  TForm1 f;
  QString caption;
  ModalScript script;
  script.OnWindow(QStringLiteral("quillet::TfrmTamselAbout"), [&](QWidget* w) {
    caption = w->windowTitle();
    static_cast<TfrmTamselAbout*>(w)->OKButton->click();
  });
  script.Start();
  Control<QAction>(f, "About2")->trigger();
  EXPECT_TRUE(script.Finished()) << script.Pending().join(',').toStdString();
  EXPECT_TRUE(caption.startsWith("About ")) << caption.toStdString();
  // An object given to deleteLater goes away when its deferred delete event is handled. The test
  // runs no event loop here, so it sends these events itself before looking for leftovers.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(f.findChildren<TfrmTamselAbout*>().isEmpty());
}

// ---------------------------------------------------------------- exit

TEST_F(MainFormTest, ExitDisconnectsBeforeTheProgramEnds) {
  ASSERT_TRUE(StartServer(Config({Routine("ZZUTX", "tests", {Tag("T1", "passes", 1)})})));
  auto f = MakeForm();
  Button(*f, "btnConnect")->click();
  ASSERT_TRUE(Broker(*f)->Connected());
  struct End {
    // Both members start with the values that fail the checks, so a program end that is never
    // called cannot pass.
    int code = -1;
    bool connectedAtEnd = true;
  } end;
  // Takes the place of ending the process, so the test can go on after Exit. The call returns the
  // handler set before, which is needed to put it back.
  const TForm1::ProgramEnd previous = TForm1::SetProgramEnd([&](int code) {
    end.code = code;
    // Read inside the handler, because the rule concerns the moment the program ends; asking after
    // the click would miss a disconnect that came too late.
    end.connectedAtEnd = Broker(*f)->Connected();
  });
  Button(*f, "Button1")->click();
  EXPECT_EQ(end.code, 0);
  EXPECT_FALSE(end.connectedAtEnd);
  // Back to the failing values, so the result of the button cannot stand in for that of the menu
  // entry.
  end = {};
  Button(*f, "btnConnect")->click();  // the labels still read Disconnect: this disconnects
  Button(*f, "btnConnect")->click();
  ASSERT_TRUE(Broker(*f)->Connected());
  Control<QAction>(*f, "actExit")->trigger();  // File > Exit
  EXPECT_EQ(end.code, 0);
  EXPECT_FALSE(end.connectedAtEnd);
  // The handler holds references to this test's window and result, so it must be replaced before
  // they go out of scope.
  TForm1::SetProgramEnd(previous);
}

}  // namespace
}  // namespace quillet::apptest
