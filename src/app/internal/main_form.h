#pragma once
// TForm1: the test runner's main window. Four numbered steps from top to
// bottom (server and port with Connect; a routine or a stored test group;
// List; Run), then the totals, the progress bar and two pages: the tree of
// routines and tags, and the failure list. The window owns the one broker of
// the program. Handlers raise what goes wrong; the buttons and menu items run
// them through the application's error display (a message box, then the
// program goes on).

#include <QColor>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <memory>

#include "app/internal/image_list.h"
#include "app/internal/test_tree_model.h"
#include "runner/test_lister.h"
#include "runner/test_listing.h"
#include "runner/test_run.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTabWidget;
class QTreeView;
class QTreeWidget;

namespace quillet {

class ProgressImage;
class TContextorControl;
class TestGroupLookUp;
class TRPCBroker;

// The main window's fixed texts.
inline const QString kMainCaption = QStringLiteral("Quillet - Testing Framework (Norvane)");
inline const QString kApplicationTitle = QStringLiteral("Quillet Test Framework");
inline const QString kEnterServerMessage =
    QStringLiteral("Please Enter or Select a Server and Port to connect");
inline const QString kCouldNotConnectMessage = QStringLiteral("Couldn't Connect Successfully");
inline const QString kEnterRoutineMessage = QStringLiteral("Enter a test routine name first.");

class TForm1 : public QMainWindow {
  Q_OBJECT
 public:
  // `arguments` are the command-line arguments after the program's path;
  // FormCreate reads them.
  explicit TForm1(const QStringList& arguments = {}, QWidget* parent = nullptr);
  ~TForm1() override;

  // ---- handlers (they raise; the controls run them guarded) ----
  void FormCreate();
  void btnConnectClick();
  void btnSelectServerClick();
  void btnSelectGroupClick();
  void btnListClick();
  void NoTagsMesssage();
  void btnRunClick();
  void ClearRun();
  void ClearList();
  void About2Click();
  void actExitExecute();

  // ---- controls; their names are part of the window's public interface ----
  QLabel* lblServer;
  QLabel* lblPort;
  QLabel* lbl1;
  QLineEdit* edtServer;
  QLineEdit* edtPort;
  QPushButton* btnSelectServer;
  QPushButton* btnConnect;
  QLabel* lbl2;
  QLabel* lblPrimaryTestRoutine;
  QLineEdit* edtPrimaryTestRoutine;
  QPushButton* btnSelectGroup;
  QLabel* lbl3;
  QPushButton* btnList;
  QLabel* lblConnected;
  QLabel* lbl4;
  QPushButton* btnRun;
  QPushButton* Button1;
  QLabel* lblRun;
  QLabel* lblTagValue;
  QLabel* lblTests;
  QLabel* lblTestValue;
  QLabel* lblErrors;
  QLabel* lblErrorsValue;
  QLabel* lblFailed;
  QLabel* lblFailedValue;
  QLabel* lblElapsed;
  QLabel* lblElapsedValue;
  ProgressImage* Image1;
  QTabWidget* PageControl1;
  QWidget* tsTestHierarchy;
  QTreeView* TreeView1;
  TestTreeModel* TreeModel;  // what TreeView1 shows: the listing below
  QWidget* tsFailuresErrors;
  QTreeWidget* ListView1;
  QMenu* File1;
  QMenu* Help1;
  QAction* actExit;
  QAction* About2;
  TestImageList ImageList1;
  TRPCBroker* RPCBroker1;  // child object: destroyed (and so disconnected) with the window
  std::unique_ptr<TestGroupLookUp> LedgraLookUp1;

  // ---- window state ----
  QString GroupNumber;
  int TagCount = 0;
  qint64 ElapsedTime = 0;  // nanoseconds inside the run's calls
  int ProgressStep = 0;
  bool FailureSeen = false;
  QColor BarColor;
  // Decided by the first listing of the program run and kept from then on,
  // for every window of the process.
  static QString ResultDelimiter;

  // The first enabled default button, which Enter presses; none when nothing
  // is default.
  QPushButton* DefaultButton() const;
  // The part of List after the call: the tree, the tag count, the buttons
  // and, without tags, the message.
  void ShowListing(TestListing listing);
  // The tree as the last listing built it, with the marks of the last run.
  const TestListing& Listing() const { return listing_; }

  // The factor the window's base pixel places and sizes were multiplied by so
  // that the texts fit in the font in use (1 when the base sizes suffice).
  double DesignScale() const { return scale_; }

  // How Exit ends the program; by default at once with the given code, no
  // further window events running. Tests record it instead.
  using ProgramEnd = std::function<void(int exitCode)>;
  static ProgramEnd SetProgramEnd(ProgramEnd end);
  // Forgets the delimiter decision, as a new program run would.
  static void ResetProgramRunForTesting();

  // Called after each call of a run, once the window shows its result (for
  // benchmarks and tests that watch a run go by).
  std::function<void()> onCallShown;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void CreateControls();
  void SetTabOrder();
  void ComputeScale();
  void PlaceControls();
  void PlaceAnchored();
  int S(int designPixels) const;
  void Guard(QPushButton* button, void (TForm1::*handler)());

  void SetConnectedLabel(bool connected);
  void ShowAbout();
  int RunTag(const QString& argument);
  void ShowMarks(int routineIndex, int tagIndex);
  void ShowProgressNow();
  void ExpandAllNodes();

  QStringList arguments_;
  std::unique_ptr<TContextorControl> contextor_;  // the broker's Contextor, when taking part
  double scale_ = 1.0;
  TestLister lister_;
  BrokerTagCaller caller_;
  TestListing listing_;
  std::unique_ptr<TestRun> run_;
  int routinesShown_ = 0;  // routines whose run marks the tree shows
};

}  // namespace quillet
