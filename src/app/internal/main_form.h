#pragma once
// TForm1: the test runner's main window. Four numbered steps from top to
// bottom (server and port with Connect; a routine or a stored test group;
// List; Run), then the totals, the progress bar and two pages: the tree of
// routines and tags, and the failure list. The window owns the one broker of
// the program. Handlers raise what goes wrong; the buttons and menu items run
// them through the application's error display (a message box, then the
// program goes on).
//
// A run makes its calls one at a time on the window's thread (RunLoop), and
// the window keeps answering throughout, a long call included: the tag in
// progress shows as running and the time ticks; Stop (or Escape) is
// acknowledged at once and ends the run after the call in progress with the
// closing call made; Exit and the close box stop it and then exit; the pages,
// the tree and the failure list stay usable. A call that fails because the
// connection is gone shows the window disconnected and the run incomplete; the
// next Run connects, signs on and sets the context again. A call that takes
// longer than the call limit ends the run and keeps the connection. A run
// that did not do all it was asked (tags not run, routines not found) says so
// in the summary, the bar and its accessible description.
//
// The sources: main_form.cpp (the handlers of steps 2 and 3, clearing,
// menus), main_form_connection.cpp (step 1), main_form_layout.cpp (the
// table of controls and scaling),
// main_form_settings.cpp, main_form_run.cpp (Run and what it shows),
// main_form_detail.cpp (filters, failure detail, copying, Save Results).
//
// The window is a view over the listing and the run: what it shows of them
// (totals, time, the bar's step and colour, the tree's marks, the failure
// rows) it reads from TestListing and TestRun, keeping no copies; the tree and
// the failure list are models over them, each with a filter model. Its
// controls are private, made from one table; tests find them by their object
// names.

#include <QColor>
#include <QDateTime>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <memory>

#include "app/internal/image_list.h"
#include "app/internal/run_history.h"
#include "app/internal/test_tree_model.h"
#include "runner/routine_changes.h"
#include "runner/routine_source.h"
#include "runner/test_lister.h"
#include "runner/test_listing.h"
#include "runner/test_run.h"

class QAction;
class QTimer;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSortFilterProxyModel;
class QStandardItemModel;
class QSplitter;
class QTabWidget;
class QTextBrowser;
class QTreeView;

namespace quillet {

class EBrokerError;
class FailureModel;
class ProgressImage;
class RunLoop;
class TContextorControl;
class TestGroupLookUp;
class TestTreeFilter;
class TRPCBroker;

// The main window's fixed texts.
inline const QString kMainCaption = QStringLiteral("Quillet - Testing Framework (Norvane)");
inline const QString kApplicationTitle = QStringLiteral("Quillet Test Framework");
inline const QString kEnterServerMessage =
    QStringLiteral("Please Enter or Select a Server and Port to connect");
inline const QString kCouldNotConnectMessage = QStringLiteral("Couldn't Connect Successfully");
inline const QString kEnterRoutineMessage = QStringLiteral("Enter a test routine name first.");
// Where the window remembers its user's last choices (current user).
inline const QString kWindowSettingsKey = QStringLiteral("Software\\Tamsel\\Quillet");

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
  // Ends a run after the call in progress (the closing call is still made).
  void btnStopClick();
  // Runs the tags selected in the tree (a routine stands for all its tags).
  void btnRunSelectedClick();
  // Runs only the tags that failed or ended with an error in the last run.
  void btnRerunFailedClick();
  // Writes the last run as JUnit XML to `path` (File > Save Results asks for
  // it); raises when there is no run or the file cannot be written.
  void SaveResults(const QString& path);
  // The failure rows shown in ListView1 (all of them: `onlySelected` false) as
  // tab-separated lines, as Ctrl+C and "Copy all failures" put them on the
  // clipboard.
  QString FailureText(bool onlySelected) const;

  // ---- window state ----
  // The record number of the test group picked with Select Group; empty
  // while a typed routine is listed.
  const QString& GroupNumber() const { return groupNumber_; }
  // What the window shows of the listing and the run, read from them: the
  // tags of the last listing (kept when the tree is cleared; Run is disabled
  // instead), and of the run shown, the nanoseconds inside its calls, the
  // bar's step, whether a call reported a failure or an error, and the bar's
  // colour (the window's colour while no run is shown).
  int TagCount() const { return listing_.tagCount; }
  qint64 ElapsedTime() const { return run_ ? run_->elapsedNanoseconds() : 0; }
  int ProgressStep() const { return run_ ? run_->progressStep() : 0; }
  bool FailureSeen() const { return run_ && run_->failureSeen(); }
  QColor BarColor() const;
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
  // The run shown; null before the first one, after a new listing and after
  // ClearRun.
  const TestRun* Run() const { return run_.get(); }
  bool Running() const { return running_; }
  // The last runs, newest last (kept on disk with the settings).
  const RunHistory& History() const { return history_; }
  // The loop that makes the run's calls (tests watch its signals).
  RunLoop& Loop() const { return *runLoop_; }
  // "utQUILLET-TEST NEXT" calls are made through this (tests and benchmarks
  // may put a counting or slow caller in front of the broker's).
  void SetTagCaller(TagCaller* caller) { tagCaller_ = caller ? caller : &caller_; }
  // The text of the summary line, and of the detail pane, for a place such
  // as "UNDEF+3^QDERROR" picked out of a message; `start`, when given, gets
  // where in the message it is.
  static QString MPlaceIn(const QString& message, qsizetype* start = nullptr);
  // Forgets what windows remember (tests start from a clean store).
  static void ForgetWindowSettings();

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
  void closeEvent(QCloseEvent* event) override;

 private:
  // ---- controls, made from the window's table of controls; tests find them
  // by their object names ----
  QLabel* lblServer;
  QLabel* lblPort;
  QLabel* lbl1;
  QLineEdit* edtServer;
  QLineEdit* edtPort;
  QPushButton* btnSelectServer;
  QPushButton* btnConnect;
  QLabel* lbl2;
  QLabel* lblPrimaryTestRoutine;
  QComboBox* cboPrimaryTestRoutine;  // the routine box: the edit box below, with the routines listed lately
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
  QPushButton* btnStop;
  QPushButton* btnRunSelected;
  QPushButton* btnRerunFailed;
  QLabel* lblRunState;  // "Running", "Stopped", "Incomplete" beside the run buttons
  ProgressImage* Image1;
  QSplitter* splPages;  // the pages above, the failure detail below
  QTabWidget* PageControl1;
  QWidget* tsTestHierarchy;
  QComboBox* cboShow;     // all nodes, or failed and errored only
  QLineEdit* edtSearch;   // filters the tree by name or description
  QLabel* lblHidden;      // "N tags hidden by the filter", while the filter hides any
  QPushButton* btnShowAll;  // clears the filter and the search
  QTreeView* TreeView1;
  TestTreeModel* TreeModel;    // the listing below as a tree
  TestTreeFilter* TreeFilter;  // what TreeView1 shows of it: the filter and the search
  QWidget* tsFailuresErrors;
  QTreeView* ListView1;
  FailureModel* FailureRows;           // the run's failure rows
  QSortFilterProxyModel* FailureView;  // what ListView1 shows of them: the search
  QWidget* tsHistory;
  QTreeView* lvHistory;                // the last runs, newest first
  QStandardItemModel* HistoryRows;
  QTextBrowser* memDetail;             // the selected failure in full
  QLabel* lblSummary;                  // "N tags, T tests, F failed, E errors in S s"
  QLabel* lblStatus;                   // the status bar: user, division, server
  QMenu* File1;
  QMenu* Help1;
  QAction* actSaveResults;
  QAction* actExit;
  QAction* About2;
  QAction* actList;
  QAction* actRun;
  QAction* actStop;
  QAction* actCopy;
  QAction* actCopyAll;
  QAction* actRunSelected;
  QAction* actRerunFailed;
  QAction* actRunOnChange;  // checkable: run again when the server says a routine changed
  TestImageList ImageList1;
  TRPCBroker* RPCBroker1;  // child object: destroyed (and so disconnected) with the window
  std::unique_ptr<TestGroupLookUp> LedgraLookUp1;


  struct ControlRow;
  QWidget* ControlOf(const ControlRow& row) const;
  void CreateControls();
  void ConnectControls();
  void SetTabOrder();
  void ComputeScale();
  void PlaceControls();
  void PlaceRows(bool anchoredOnly);
  int S(int designPixels) const;
  void Guard(QPushButton* button, void (TForm1::*handler)());

  void SetConnectedLabel(bool connected);
  // The label, the Connect button's caption and the status bar for a
  // connection made or gone.
  void ShowConnection(bool connected);
  // Connects with the server and port in the boxes and signs on; says why
  // not in a message box and returns false when that fails.
  bool OpenConnection();
  void ShowAbout();
  void RunTags(const QVector<std::pair<int, int>>& only);
  // What the window shows of the loop's signals.
  void ShowCallWaiting(int routine, int tag);
  void ShowCallDone(const TagOutcome& outcome);
  void ShowElapsedNow();
  void ShowStopping();
  void EndBrokenRun(const QString& error);
  // The run shown goes into the history, the tree's change column and the
  // History page.
  void RecordRun();
  void ShowHistory();
  void CallTimedOut(const QString& argument);
  bool LateReplyOwed() const;
  void ShowMarks(int routineIndex, int tagIndex);
  void ShowProgressNow();
  void OpenRoutines(const std::function<bool(int routine)>& open);
  void ShowRunEnd();
  void SetRunning(bool running);
  // Run Selected, button and tree menu alike, while tags are selected and no
  // run goes on.
  void ShowRunSelected();
  bool Reconnect();
  void ConnectBroker();
  void ConnectionLost(const EBrokerError& e);
  void MakeDefault(QPushButton* button);
  void ShowDefaultLook();
  void ApplyTreeFilter();
  void ShowDetail(const QModelIndex& index);
  // The source lines around `place`, as the detail pane shows them; empty
  // when the server cannot serve them.
  QString SourceHtml(const QString& place);
  void ShowFailureCount();
  void ShowStatus();
  void LoadSettings();
  void LoadGroupSetting();
  void ShowGroupMode(const QString& number, const QString& name);
  void LeaveGroupMode();
  // The files that could not take them (none when all were saved).
  QStringList SaveSettings(bool placeToo) const;
  // At the end: saves, and says so in a message when that failed.
  void SaveSettingsOrSaySo();
  // Remembers what was listed; says so in the status bar when that failed.
  void RememberListed();
  // Says in the status bar which files could not take the settings.
  void ShowNotSaved(const QStringList& files);
  void ShowRecentRoutines(const QStringList& recent);
  QVector<std::pair<int, int>> SelectedTags() const;
  QVector<std::pair<int, int>> FailedTags() const;
  void FitOnScreen();
  // Run on change: turned on, changes count from now; about once a second
  // between runs the server is asked which routines changed, and the tags
  // are listed again and the changed routines run (every routine when one
  // that changed is not listed: the tests may call it).
  void SetRunOnChange(bool on);
  void RunChangedRoutines();

  QString groupNumber_;
  QStringList arguments_;
  std::unique_ptr<TContextorControl> contextor_;  // the broker's Contextor, when taking part
  double scale_ = 1.0;
  TestLister lister_;
  RoutineSourceReader sourceReader_;
  RoutineChanges changes_;
  QTimer* changeTimer_;
  BrokerTagCaller caller_;
  TagCaller* tagCaller_ = &caller_;
  TestListing listing_;
  std::unique_ptr<TestRun> run_;
  QVector<bool> routineOpen_;  // per routine: expanded, whether shown now or filtered out
  int routinesShown_ = 0;  // routines whose run marks the tree shows
  QVector<int> routineImageShown_;  // the routine marks the tree last heard of
  QDateTime runStartedAt_;
  QString runError_;      // why the last run ended early
  bool running_ = false;
  RunLoop* runLoop_;
  RunHistory history_;
  bool exitRequested_ = false;
  bool closeRequested_ = false;
  QVector<QPushButton*> buttons_;         // in the order of the window's table
  QPushButton* defaultButton_ = nullptr;  // what Enter presses when no button has the focus
  QString listedText_;                    // the routine box as last listed
  qint64 lastPainted_ = 0;
};

}  // namespace quillet
