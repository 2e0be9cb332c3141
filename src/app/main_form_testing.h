#pragma once
// What the main window's tests share: devserver configs that sign on by
// themselves (no sign-on form), and a fixture that answers every message box
// and records every error the application's error display would show, so a
// test can say exactly which messages appeared and nothing hangs on a box.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractProxyModel>
#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/internal/group_look_up.h"
#include "app/internal/main_form.h"
#include "app/internal/progress_image.h"
#include "broker/rpc_broker.h"
#include "testsupport/devserver_process.h"
#include "testsupport/ui/modal_script.h"
#include "widgets/application_state.h"

namespace quillet::apptest {

inline QJsonObject Tag(const QString& name, const QString& description, int tests = 1,
                       const QJsonArray& rows = {}) {
  return QJsonObject{{"name", name}, {"description", description}, {"tests", tests}, {"rows", rows}};
}

inline QJsonObject Row(const QString& type, const QString& message, const QString& extra = {}) {
  QJsonObject row{{"type", type}, {"message", message}};
  if (!extra.isEmpty()) row.insert("extra", extra);
  return row;
}

inline QJsonObject Routine(const QString& name, const QString& description, const QJsonArray& tags) {
  return QJsonObject{{"name", name}, {"description", description}, {"tags", tags}};
}

// Four routines: a clean one (ZZUTA: OK1), one with a failure between passing
// tags (ZZUTB: PASS, FAIL, LATE), one with errors (ZZUTC: ERR2 with the row
// `errorMessage`, BOTH with a failure and an error and no rows), and a clean
// one after them (ZZUTD: OK2).
inline QJsonArray MixedRoutines(const QString& errorMessage) {
  return {Routine("ZZUTA", "clean", {Tag("OK1", "passes", 1)}),
          Routine("ZZUTB", "mixed",
                  {Tag("PASS", "passes", 1), Tag("FAIL", "fails", 5, {Row("Failure", "Expected 1 got 2", "at line 3")}),
                   Tag("LATE", "passes after", 1)}),
          Routine("ZZUTC", "errors",
                  {QJsonObject{{"name", "ERR2"}, {"description", "errs"}, {"tests", 3}, {"errors", 2},
                               {"rows", QJsonArray{Row("Error", errorMessage)}}},
                   QJsonObject{{"name", "BOTH"}, {"description", "both"}, {"tests", 3}, {"failures", 1},
                               {"errors", 1}, {"rows", QJsonArray{}}}}),
          Routine("ZZUTD", "clean too", {Tag("OK2", "passes", 1)})};
}

// The minimal config with the given routines, signing on as DUZ 1 without
// asking for codes.
inline QJsonObject Config(const QJsonArray& routines, const QString& delimiter = QStringLiteral("^"),
                          const QJsonArray& faults = {}) {
  QJsonObject config = testsupport::MinimalConfig();
  QJsonObject server = config.value("server").toObject();
  server.insert("autoSignOnDuz", "1");
  config.insert("server", server);
  config.insert("engine", QJsonObject{{"kind", "scripted"}, {"delimiter", delimiter}, {"routines", routines}});
  if (!faults.isEmpty()) config.insert("faults", faults);
  return config;
}

// Adds test groups (file 17.9001) to a config: record number -> name and
// routines, in order.
struct Group {
  int ien;
  QString name;
  QStringList routines;
};
inline QJsonObject WithGroups(QJsonObject config, const QList<Group>& groups) {
  QJsonArray records;
  for (const Group& g : groups) {
    QJsonArray routines;
    for (int i = 0; i < g.routines.size(); ++i) routines.append(QJsonObject{{"ien", i + 1}, {".01", g.routines[i]}});
    records.append(QJsonObject{{"ien", g.ien}, {".01", g.name}, {"1", routines}});
  }
  const QJsonObject subfile{{"number", "17.90011"}, {"name", "ROUTINE"},
                            {"fields", QJsonArray{QJsonObject{{"number", ".01"}, {"name", "ROUTINE"}}}}};
  const QJsonObject file{
      {"number", "17.9001"},
      {"name", "QUILLET TEST GROUP"},
      {"fields", QJsonArray{QJsonObject{{"number", ".01"}, {"name", "NAME"}},
                            QJsonObject{{"number", "1"}, {"name", "ROUTINE"}, {"type", "multiple"},
                                        {"subfile", subfile}}}},
      {"records", records}};
  config.insert("ledgra", QJsonObject{{"files", QJsonArray{file}}});
  return config;
}

// A look-up that answers as told, in place of the dialog.
class FakeGroupLookUp : public TestGroupLookUp {
 public:
  struct Answer {
    bool chosen = false;
    QString recordNumber;
    QString name;
    int executed = 0;
    bool allowNew = false;  // what the window last asked
  };
  explicit FakeGroupLookUp(Answer* answer) : answer_(answer) {}
  void SetAllowNew(bool allowNew) override { answer_->allowNew = allowNew; }
  bool Execute(bool& isNew) override {
    ++answer_->executed;
    isNew = false;
    return answer_->chosen;
  }
  QString RecordNumber() const override { return answer_->chosen ? answer_->recordNumber : QStringLiteral("-1"); }
  QString GroupName(const QString& recordNumber) override {
    return recordNumber == answer_->recordNumber ? answer_->name : QString();
  }

 private:
  Answer* answer_;
};

// A control of a window found by its object name; a missing one (or one of
// another type) fails the test that asked for it.
template <class W = QWidget>
W* Control(const QObject& window, const char* name) {
  W* w = window.findChild<W*>(QString::fromLatin1(name));
  if (!w)
    throw std::runtime_error(std::string("the window has no ") + W::staticMetaObject.className() + " named " + name);
  return w;
}
inline QPushButton* Button(const QObject& window, const char* name) { return Control<QPushButton>(window, name); }
inline QLabel* Label(const QObject& window, const char* name) { return Control<QLabel>(window, name); }
inline QLineEdit* Edit(const QObject& window, const char* name) { return Control<QLineEdit>(window, name); }
inline TRPCBroker* Broker(const QObject& window) { return Control<TRPCBroker>(window, "RPCBroker1"); }
// The controls most tests look at: the bar, the pages, the tree and the failure list.
inline ProgressImage* Bar(const QObject& window) { return Control<ProgressImage>(window, "Image1"); }
inline QTabWidget* Pages(const QObject& window) { return Control<QTabWidget>(window, "PageControl1"); }
inline QTreeView* Tree(const QObject& window) { return Control<QTreeView>(window, "TreeView1"); }
inline QTreeView* FailureList(const QObject& window) { return Control<QTreeView>(window, "ListView1"); }
inline TestTreeModel* TreeModel(const QObject& window) { return Control<TestTreeModel>(window, "TreeModel"); }
// The tree view's index of a node (tag -1: the routine); invalid while the
// view's filter leaves it out.
inline QModelIndex Shown(const QObject& window, int routine, int tag = -1) {
  const TestTreeModel* tree = TreeModel(window);
  const QModelIndex node = tag < 0 ? tree->RoutineIndex(routine) : tree->TagIndex(routine, tag);
  const auto* shown = qobject_cast<const QAbstractProxyModel*>(Tree(window)->model());
  return shown ? shown->mapFromSource(node) : node;
}

// A caption as shown: without the mnemonic's "&".
inline QString Caption(const QAbstractButton* b) { return b->text().remove(QLatin1Char('&')); }

// Tags, tests, failed, errors as the window shows them.
inline QStringList Totals(const TForm1& f) {
  return {Label(f, "lblTagValue")->text(), Label(f, "lblTestValue")->text(), Label(f, "lblFailedValue")->text(),
          Label(f, "lblErrorsValue")->text()};
}

// Saves a picture of `w` as `name` in $QUILLET_SCREENSHOT_DIR, for a person to
// look at, and says where; without that folder the picture is still made and
// saved, into a temporary folder that goes at once.
inline void SaveScreenshot(QWidget& w, const QString& name) {
  const QString wanted = qEnvironmentVariable("QUILLET_SCREENSHOT_DIR");
  const QTemporaryDir scratch;
  const QString dir = wanted.isEmpty() ? scratch.path() : wanted;
  QDir().mkpath(dir);
  const QString path = QDir(dir).filePath(name);
  EXPECT_TRUE(w.grab().save(path, "PNG")) << path.toStdString();
  if (!wanted.isEmpty()) std::cout << "screenshot: " << path.toStdString() << std::endl;
}

class MainFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TForm1::ResetProgramRunForTesting();
    TForm1::ForgetWindowSettings();  // each test's windows start from the base layout
    SetApplicationExceptionHandler([this](QObject*, const std::exception& e) { errors_ << ExceptionText(e); });
    answerer_ = new QTimer;
    answerer_->setInterval(5);
    QObject::connect(answerer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      messages_ << ModalScript::MessageText(box);
      QAbstractButton* b = box->defaultButton();
      if (!b && !box->buttons().isEmpty()) b = box->buttons().first();
      if (b) b->click();
    });
    answerer_->start();
  }
  void TearDown() override {
    SetTestGroupLookUpFactory(nullptr);
    TForm1::ForgetWindowSettings();
    delete answerer_;
    SetApplicationExceptionHandler(nullptr);
  }

  // Starts a devserver; the window is pointed at it through the command line.
  bool StartServer(const QJsonObject& config) { return server_.Start(config); }
  QStringList ServerArguments() const {
    return {QStringLiteral("S=") + server_.Host(), QStringLiteral("P=") + QString::number(server_.Port())};
  }
  std::unique_ptr<TForm1> MakeForm() { return std::make_unique<TForm1>(ServerArguments()); }

  // Windows made from now on pick groups through `answer`.
  void UseFakeLookUp(FakeGroupLookUp::Answer* answer) {
    SetTestGroupLookUpFactory([answer](TRPCBroker&, QWidget*) { return std::make_unique<FakeGroupLookUp>(answer); });
  }

  // Types a routine name and presses List.
  static void List(TForm1& form, const QString& routine) {
    Edit(form, "edtPrimaryTestRoutine")->setText(routine);
    Button(form, "btnList")->click();
  }

  testsupport::DevServer server_;
  QStringList messages_;
  QStringList errors_;
  QTimer* answerer_ = nullptr;
};

// A window connected and listed, its tag calls made through a `Caller` (a
// TagCaller made from the window's broker) that the test looks at.
template <class Caller>
class ListedFormTest : public MainFormTest {
 protected:
  std::unique_ptr<TForm1> Listed(const QJsonObject& config, const QString& routine) {
    EXPECT_TRUE(StartServer(config));
    auto f = MakeForm();
    List(*f, routine);
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('|').toStdString();
    InstallCaller(*f);
    return f;
  }
  // A fresh caller for the window's next calls.
  void InstallCaller(TForm1& f) {
    caller_ = std::make_unique<Caller>(*Broker(f));
    f.SetTagCaller(caller_.get());
  }
  std::unique_ptr<Caller> caller_;
};

}  // namespace quillet::apptest
