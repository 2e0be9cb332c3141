// Select Group in the main window through the real look-up dialog against
// quillet-devserver: pick a group, its routines are listed and run; a
// cancelled look-up changes nothing; Clear Group restores the routine box.
// The look-up's New and Edit open the test-group editor: a group made in the
// window is listed and run at once and is found again after the server
// restarts; an edited group is listed under its new name.

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QPushButton>
#include <QTreeView>

#include "app/internal/ledgra_group_look_up.h"
#include "app/internal/test_group_editor.h"
#include "dataaccess/ledgra_filer.h"
#include "dataaccess/ui/data_problem_list_form.h"
#include "dataaccess/ui/ledgra_edit.h"
#include "dataaccess/ui/ledgra_help_panel.h"
#include "testsupport/event_loop.h"
#include "broker/rpc_broker.h"
#include "app/main_form_testing.h"
#include "dataaccess/ui/look_up_form.h"

namespace quillet::apptest {
namespace {

// Flattens the tree to one list, tags indented by two spaces, so a single comparison checks
// nesting, order and texts. It reads through the view's own model, so a row that model leaves out
// is missing here too.
QStringList TreeTexts(const QTreeView* tree) {
  const QAbstractItemModel* m = tree->model();
  QStringList texts;
  for (int r = 0; r < m->rowCount(); ++r) {
    const QModelIndex routine = m->index(r, 0);
    texts << routine.data().toString();
    for (int t = 0; t < m->rowCount(routine); ++t) texts << QStringLiteral("  ") + m->index(t, 0, routine).data().toString();
  }
  return texts;
}

QStringList Lines(const QListWidget* box) {
  QStringList out;
  for (int i = 0; i < box->count(); ++i) out << box->item(i)->text();
  return out;
}

// Puts the real look-up into the main form and serves two groups: number 7 with one routine and
// number 3 with both. The numbers differ from the positions in the list, so a test can tell a
// record number from a row.
class SelectGroupThroughLookUp : public MainFormTest {
 protected:
  void SetUp() override {
    MainFormTest::SetUp();
    // The factory is set before a test makes its form, so Select Group opens the real dialog from
    // the first click.
    SetTestGroupLookUpFactory(&MakeLedgraGroupLookUp);
    ASSERT_TRUE(StartServer(WithGroups(
        Config({Routine("ZZUTA", "clean", {Tag("OK1", "passes", 1)}),
                Routine("ZZUTB", "fails", {Tag("BAD", "fails", 2, {Row("Failure", "Expected 1 got 2")})})}),
        {{7, "JUST A", {"ZZUTA"}}, {3, "BOTH ROUTINES", {"ZZUTA", "ZZUTB"}}})));
  }

  // Presses Select Group while `act` answers the look-up dialog.
  bool SelectGroup(TForm1& f, const std::function<void(TfrmLookUp&)>& act) {
    // The script has to be running before the click: click() returns after the dialog has closed,
    // so nothing placed below it could answer the dialog.
    ModalScript script;
    script.OnWindow("quillet::TfrmLookUp", [&act](QWidget* w) { act(*qobject_cast<TfrmLookUp*>(w)); });
    script.Start();
    Button(f, "btnSelectGroup")->click();
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('|').toStdString();
    // False when the dialog did not come up or was not answered in time, so callers wrap the call
    // in ASSERT_TRUE and do not go on to check a form that nothing happened to.
    return script.Finished() && !script.TimedOut();
  }
};

TEST_F(SelectGroupThroughLookUp, ChosenGroupIsListedAndRunThenClearGroupRestores) {
  auto f = MakeForm();
  ASSERT_TRUE(SelectGroup(*f, [](TfrmLookUp& d) {
    EXPECT_EQ(d.windowTitle(), "Look Up Utility");
    // The server was given JUST A first, so this order is the list's own and not that of the
    // configuration.
    EXPECT_EQ(Lines(d.lstPick), (QStringList{"BOTH ROUTINES", "JUST A"}));
    EXPECT_FALSE(d.MoreBtn->isVisible());
    EXPECT_TRUE(d.cmdNew->isVisible());  // the group editor makes new groups
    EXPECT_TRUE(d.cmdEdit->isVisible());
    EXPECT_FALSE(d.HelpBtn->isVisible());
    d.lstPick->setCurrentRow(0);
    d.OKBtn->click();
  }));
  // The test did not press Connect: choosing a group has connected the form by itself.
  EXPECT_TRUE(Broker(*f)->Connected());
  EXPECT_EQ(Edit(*f, "edtPrimaryTestRoutine")->text(), "BOTH ROUTINES");
  EXPECT_EQ(Label(*f, "lblPrimaryTestRoutine")->text(), "Selected Test Group:");
  // Row 0 was picked, and the form holds the group's record number 3, not the row.
  EXPECT_EQ(f->GroupNumber(), "3");
  EXPECT_EQ(Caption(Button(*f, "btnSelectGroup")), "Clear Group");
  EXPECT_EQ(TreeTexts(Tree(*f)), (QStringList{"ZZUTA - clean", "  OK1 - passes", "ZZUTB - fails", "  BAD - fails"}));
  ASSERT_TRUE(Button(*f, "btnRun")->isEnabled());
  Button(*f, "btnRun")->click();
  // OK1 is set up with 1 and BAD with 2, which makes 3 tests although the tree has two tags. BAD's
  // one failure row makes the 1 below.
  EXPECT_EQ(Label(*f, "lblTestValue")->text(), "3");
  EXPECT_EQ(Label(*f, "lblFailedValue")->text(), "1");

  // The same button now clears. No script runs here, because this click is expected to open no
  // window.
  Button(*f, "btnSelectGroup")->click();  // Clear Group
  EXPECT_EQ(Label(*f, "lblPrimaryTestRoutine")->text(), "Primary Test Routine");
  EXPECT_EQ(Edit(*f, "edtPrimaryTestRoutine")->text(), "");
  EXPECT_EQ(f->GroupNumber(), "");
  EXPECT_EQ(Caption(Button(*f, "btnSelectGroup")), "Select Group");
  EXPECT_EQ(Tree(*f)->model()->rowCount(), 0);
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('|').toStdString();
}

// The look-up offers New and Edit (the group editor) only when its caller
// allows new entries.
TEST_F(SelectGroupThroughLookUp, NewAndEditFollowAllowNew) {
  auto f = MakeForm();
  // The look-up is made by hand below instead of through Select Group, so the broker has to be
  // connected first.
  Button(*f, "btnConnect")->click();
  ASSERT_TRUE(Broker(*f)->Connected());
  for (bool allowNew : {false, true}) {
    SCOPED_TRACE(allowNew ? "AllowNew" : "no AllowNew");
    std::unique_ptr<TestGroupLookUp> lookUp = MakeLedgraGroupLookUp(*Broker(*f), f.get());
    lookUp->SetAllowNew(allowNew);
    // Both start as the opposite of what is expected. If the dialog did not open, they would keep
    // these values and the comparisons at the end would fail.
    bool newShown = !allowNew, editShown = !allowNew;
    ModalScript script;
    script.OnWindow("quillet::TfrmLookUp", [&](QWidget* w) {
      auto* d = qobject_cast<TfrmLookUp*>(w);
      newShown = d->cmdNew->isVisible();
      editShown = d->cmdEdit->isVisible();
      d->CancelBtn->click();
    });
    script.Start();
    bool isNew = false;
    // Cancel makes Execute return false. The look-up is made afresh in each round, so no setting
    // carries over from the round before.
    EXPECT_FALSE(lookUp->Execute(isNew));
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(newShown, allowNew);
    EXPECT_EQ(editShown, allowNew);
  }
}

TEST_F(SelectGroupThroughLookUp, CancelledLookUpChangesNothing) {
  auto f = MakeForm();
  Edit(*f, "edtPrimaryTestRoutine")->setText("ZZUTA");
  // Another page is brought to the front first, so that the last check means something: Select
  // Group turns to the test hierarchy page, and it stays there even when the look-up is cancelled.
  Pages(*f)->setCurrentWidget(Control<QWidget>(*f, "tsFailuresErrors"));
  ASSERT_TRUE(SelectGroup(*f, [](TfrmLookUp& d) { d.CancelBtn->click(); }));
  EXPECT_EQ(Edit(*f, "edtPrimaryTestRoutine")->text(), "ZZUTA");
  // The caption the form starts with, colon and blank included. Clear Group leaves it without
  // them, so this also shows that the clearing path did not run.
  EXPECT_EQ(Label(*f, "lblPrimaryTestRoutine")->text(), "Primary Test Routine: ");
  EXPECT_EQ(Caption(Button(*f, "btnSelectGroup")), "Select Group");
  EXPECT_TRUE(f->GroupNumber().isEmpty());
  EXPECT_EQ(Pages(*f)->currentWidget(), Control<QWidget>(*f, "tsTestHierarchy"));
}

// Focus into `edit` and type `text` over what it holds.
void TypeOver(TLedgraEdit* edit, const QString& text) {
  // Taking the focus makes the field left behind validate itself, as a user's Tab would. The wait
  // lets that finish before any key is sent, and selecting all makes the text replace the old
  // value instead of adding to it.
  edit->setFocus(Qt::TabFocusReason);
  testsupport::RunEventsUntil([edit] { return edit->hasFocus(); }, 2000);
  edit->selectAll();
  TypeInto(edit, text);
}

// Null for a window of another class; callers use the result unchecked because the script has
// already matched the class name.
TfrmTestGroupEditor* Editor(QWidget* w) { return qobject_cast<TfrmTestGroupEditor*>(w); }

// Saves `widget` as `name` in QUILLET_SCREENSHOT_DIR when that is set.
void Shoot(QWidget* widget, const QString& name) {
  const QString dir = qEnvironmentVariable("QUILLET_SCREENSHOT_DIR");
  if (!dir.isEmpty() && !name.isEmpty()) {
    EXPECT_TRUE(widget->grab().save(QDir(dir).filePath(name)));
  }
}

// The demo config (scripted routines, two groups, a data file beside it),
// signing on without codes, written to a folder of its own.
class GroupEditorOnDemo : public SelectGroupThroughLookUp {
 protected:
  void SetUp() override {
    // Calls the base of the base on purpose: the direct parent's SetUp would start the server with
    // its own two small groups instead of the demo.
    MainFormTest::SetUp();
    SetTestGroupLookUpFactory(&MakeLedgraGroupLookUp);
    QFile demo(QStringLiteral(QUILLET_SOURCE_DIR "/demo/demo.json"));
    ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
    QJsonObject config = QJsonDocument::fromJson(demo.readAll()).object();
    // value() hands out copies, so each changed object has to be inserted into `config` again or
    // the change would be lost.
    QJsonObject server = config.value("server").toObject();
    server.insert("autoSignOnDuz", "1");
    config.insert("server", server);
    QJsonObject ledgra = config.value("ledgra").toObject();
    // Stops here if the demo names another data file, since the line below relies on replacing
    // this one. The name is relative and the config is written to dir_, which keeps filings out of
    // the source folder.
    ASSERT_EQ(ledgra.value("dataFile").toString(), "ledgra-data.json");
    ledgra.insert("dataFile", DataFile());
    config.insert("ledgra", ledgra);
    // Inserted just when a fixture has faults, so for the others the demo's own setting, if any,
    // is left as it is.
    if (!Faults().isEmpty()) config.insert("faults", Faults());
    configPath_ = dir_.filePath("demo.json");
    QFile out(configPath_);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QJsonDocument(config).toJson());
    // Closed before the server starts, so that the whole file is on disk when it is read.
    out.close();
    ASSERT_TRUE(server_.StartWithFile(configPath_, {"--verbose"}));  // each call's procedure in its output
  }
  // The two hooks are called from SetUp, when the object is fully built, so a derived fixture's
  // override is used. From a constructor the versions here would be called.
  virtual QString DataFile() const { return "ledgra-data.json"; }
  virtual QJsonArray Faults() const { return {}; }
  QTemporaryDir dir_;
  QString configPath_;
};

// The record store cannot be written (its folder is missing): the filing is
// refused with the reason in an error window, the editor stays open with
// what was typed, and no group appears that a restart would lose.
class GroupEditorOnAnUnwritableStore : public GroupEditorOnDemo {
 protected:
  QString DataFile() const override { return "missing-folder/ledgra-data.json"; }
};

TEST_F(GroupEditorOnAnUnwritableStore, TheFilingFailsWithTheReasonShown) {
  auto f = MakeForm();
  QString shown;
  bool stayedOpen = false;
  ModalScript script;
  script.OnWindow("quillet::TfrmLookUp", [](QWidget* w) { qobject_cast<TfrmLookUp*>(w)->cmdNew->click(); });
  script.OnWindow("quillet::TfrmTestGroupEditor", [&](QWidget* w) {
    TfrmTestGroupEditor* e = Editor(w);
    TypeOver(e->edtName, "LOST PAIR");
    TypeOver(e->edtRoutines[0], "QDMATH");
    // Moving the focus off the routine row has its text validated and noted as a change before OK
    // is pressed.
    e->edtName->setFocus(Qt::TabFocusReason);
    testsupport::RunEventsFor(50);
    e->btnOK->click();
    // The click on OK returns after the error window has been closed by its own step below, so
    // this looks at the editor as the refusal left it. Cancel then ends it without another filing.
    stayedOpen = e->isVisible() && e->edtName->text() == "LOST PAIR";
    e->btnCancel->click();
  });
  script.OnWindow("quillet::TFrmDisplayError", [&](QWidget* w) {
    shown = w->windowTitle() + "|" + w->findChild<QPlainTextEdit*>()->toPlainText();
    Shoot(w, "group_editor_not_stored.png");
    w->close();
  });
  script.Start();
  Button(*f, "btnSelectGroup")->click();
  EXPECT_TRUE(stayedOpen);
  EXPECT_TRUE(shown.startsWith("Error # 850 Report|The filing could not be stored, so nothing was filed: cannot write "))
      << shown.toStdString();
  // Checked apart from the start of the message because the temporary folder's path, different in
  // each run, stands between the two.
  EXPECT_TRUE(shown.contains("missing-folder/ledgra-data.json: No such file or directory.")) << shown.toStdString();
  EXPECT_TRUE(f->GroupNumber().isEmpty());
}

// A server that cannot list its routines (a server of the test framework
// other than the devserver).
class GroupEditorOnAServerThatCannotListRoutines : public GroupEditorOnDemo {
 protected:
  QJsonArray Faults() const override {
    // The question of which procedures the server has fails. The test using this fixture expects
    // that the routines are then not asked for at all.
    return {QJsonObject{{"procedure", "utQUILLET-DEV PROCEDURES"}, {"mError", "no such procedure"}}};
  }
};

// A new group's first three routine rows typed and each left (QDMATH, a
// routine the server lacks, QDTEXT), then the second typed into again: the
// flags beside the rows after each step, and whether the editor stayed
// usable (the focus moved on, no window over it).
struct RoutineFlags {
  QList<bool> afterLeaving;
  bool goneWhenTyped = false;
  QString description;
  bool editorFree = false;
};
// Opens a new group, fills and leaves three rows, and cancels, so nothing is filed. It collects
// values instead of checking them, since the two tests that use it expect different flags from the
// same steps.
RoutineFlags TypeRoutinesAndLeave(TForm1& f, const QString& shot = {}) {
  RoutineFlags seen;
  ModalScript script;
  script.OnWindow("quillet::TfrmLookUp", [](QWidget* w) { qobject_cast<TfrmLookUp*>(w)->cmdNew->click(); });
  script.OnWindow("quillet::TfrmTestGroupEditor", [&](QWidget* w) {
    TfrmTestGroupEditor* e = Editor(w);
    TypeOver(e->edtName, "CHECKED PAIR");
    // Typing into one row takes the focus from the row before and so has that one checked. The
    // third row is left by the step to the fourth, which a new group already offers.
    for (int i = 0; i < 3; ++i) TypeOver(e->edtRoutines[i], QStringList{"QDMATH", "ZZNOSUCH", "QDTEXT"}[i]);
    e->edtRoutines[3]->setFocus(Qt::TabFocusReason);
    // The focus must have arrived and the editor must still be the topmost modal window; an error
    // window over it would make this false.
    seen.editorFree = testsupport::RunEventsUntil([e] { return e->edtRoutines[3]->hasFocus(); }, 2000) &&
                      QApplication::activeModalWidget() == e;
    // Read after the focus has settled in the fourth row, when all three rows have been left.
    for (int i = 0; i < 3; ++i) seen.afterLeaving << e->lblRoutineFlags[i]->isVisible();
    seen.description = e->edtRoutines[1]->accessibleDescription();
    Shoot(e, shot);
    e->edtRoutines[1]->setFocus(Qt::TabFocusReason);
    testsupport::RunEventsUntil([e] { return e->edtRoutines[1]->hasFocus(); }, 2000);
    TypeInto(e->edtRoutines[1], "X");
    // The row still has the focus here, so its new text has not been checked yet. What is tested
    // is that typing alone takes the flag away.
    seen.goneWhenTyped = !e->lblRoutineFlags[1]->isVisible();
    e->btnCancel->click();
  });
  script.Start();
  Button(f, "btnSelectGroup")->click();
  EXPECT_TRUE(script.Finished()) << script.Pending().join(", ").toStdString();
  return seen;
}

TEST_F(GroupEditorOnDemo, ARoutineTheServerLacksIsFlaggedAsTheRowIsLeft) {
  auto f = MakeForm();
  const RoutineFlags seen = TypeRoutinesAndLeave(*f, "group_editor_flagged.png");
  // Of the three, just ZZNOSUCH in the middle is missing on the server; its neighbours show that
  // the flag belongs to one row.
  EXPECT_EQ(seen.afterLeaving, (QList<bool>{false, true, false}));
  EXPECT_EQ(seen.description, "Not on this server");
  EXPECT_TRUE(seen.goneWhenTyped);
  EXPECT_TRUE(seen.editorFree);
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join('|').toStdString();
  // Asked once for the three rows.
  EXPECT_EQ(server_.Output().count("utQUILLET-DEV ROUTINES"), 1) << server_.Output().toStdString();
}

TEST_F(GroupEditorOnAServerThatCannotListRoutines, NoRoutineIsFlagged) {
  auto f = MakeForm();
  const RoutineFlags seen = TypeRoutinesAndLeave(*f);
  // ZZNOSUCH stays without a flag too: where the server cannot say what it has, the editor makes
  // no claim.
  EXPECT_EQ(seen.afterLeaving, (QList<bool>{false, false, false}));
  EXPECT_TRUE(seen.editorFree);
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join('|').toStdString();
  EXPECT_EQ(server_.Output().count("utQUILLET-DEV ROUTINES"), 0);
}

// A name too long: the error window opens with the field's name and its
// help, the server's text and the numbers below them.
TEST_F(GroupEditorOnDemo, ANameTooLongIsExplainedByTheFieldsNameAndHelpFirst) {
  auto f = MakeForm();
  QStringList top;
  QString text;
  bool nameFirst = false;
  ModalScript script;
  script.OnWindow("quillet::TfrmLookUp", [](QWidget* w) { qobject_cast<TfrmLookUp*>(w)->cmdNew->click(); });
  script.OnWindow("quillet::TfrmTestGroupEditor", [](QWidget* w) {
    TfrmTestGroupEditor* e = Editor(w);
    // 36 characters, six more than the 30 the field takes.
    TypeOver(e->edtName, "A NAME FAR TOO LONG FOR A TEST GROUP");
    e->edtRoutines[0]->setFocus(Qt::TabFocusReason);
    // Time for the error window to open and for its step below to read and close it before the
    // editor is cancelled.
    testsupport::RunEventsFor(100);
    e->btnCancel->click();
  });
  script.OnWindow("quillet::TFrmDisplayError", [&](QWidget* w) {
    const auto* name = w->findChild<QLabel*>("lblFieldName");
    const auto* help = w->findChild<QLabel*>("lblFieldHelp");
    const auto* memo = w->findChild<QPlainTextEdit*>();
    top << w->windowTitle() << name->text() << help->text();
    text = memo->toPlainText();
    // Positions and visibility are taken while the window is open. The y values must rise from the
    // field's name to its help to the memo, and both labels must really be shown.
    nameFirst = name->isVisible() && help->isVisible() && name->y() < help->y() && help->y() < memo->y();
    Shoot(w, "group_editor_name_too_long.png");
    w->close();
  });
  script.Start();
  Button(*f, "btnSelectGroup")->click();
  ASSERT_TRUE(script.Finished()) << script.Pending().join(", ").toStdString();
  EXPECT_EQ(top, (QStringList{"Error # 701 Report", "NAME", "Answer must be 3-30 characters in length."}));
  EXPECT_TRUE(nameFirst);
  EXPECT_TRUE(text.startsWith("The value 'A NAME FAR TOO LONG FOR A TEST GROUP' for field NAME")) << text.toStdString();
}

TEST_F(GroupEditorOnDemo, TheRoutineRowsGrowAsTheyAreFilled) {
  auto f = MakeForm();
  QStringList iens;
  int rowsBefore = 0;
  ModalScript script;
  script.OnWindow("quillet::TfrmLookUp", [](QWidget* w) { qobject_cast<TfrmLookUp*>(w)->cmdNew->click(); });
  script.OnWindow("quillet::TfrmTestGroupEditor", [&](QWidget* w) {
    TfrmTestGroupEditor* e = Editor(w);
    rowsBefore = int(e->edtRoutines.size());
    // Typing into the last row brings one more empty row below it.
    const char* routines[] = {"QDMATH", "QDTEXT", "QDERROR", "QDMATH", "QDTEXT"};
    // The rows are looked up by index at each turn because the list grows during the loop: the
    // fifth row exists only once the fourth has been typed into.
    for (int i = 0; i < 5; ++i) TypeOver(e->edtRoutines[i], routines[i]);
    for (TLedgraEdit* row : e->edtRoutines) iens << row->IENS();
    EXPECT_TRUE(e->edtRoutines.last()->isVisible());
    e->btnCancel->click();
  });
  script.Start();
  Button(*f, "btnSelectGroup")->click();
  ASSERT_TRUE(script.Finished()) << script.Pending().join(", ").toStdString();
  EXPECT_EQ(rowsBefore, 4);
  // The group itself is +1, so its rows start at +2. Four rows at the start, one more for typing
  // into the fourth and one for the fifth make six, up to +7.
  EXPECT_EQ(iens, (QStringList{"+2,+1,", "+3,+1,", "+4,+1,", "+5,+1,", "+6,+1,", "+7,+1,"}));
}

TEST_F(GroupEditorOnDemo, ANewGroupIsListedAndRunAtOnceAndFoundAgainAfterARestart) {
  auto f = MakeForm();
  QStringList problems;
  QString helpShown;
  bool problemListJumped = false;
  ModalScript script;
  script.OnWindow("quillet::TfrmLookUp", [](QWidget* w) { qobject_cast<TfrmLookUp*>(w)->cmdNew->click(); });
  script.OnWindow("quillet::TfrmTestGroupEditor", [&](QWidget* w) {
    TfrmTestGroupEditor* e = Editor(w);
    EXPECT_EQ(e->windowTitle(), "New Test Group");
    EXPECT_EQ(e->edtName->IENS(), "+1,");
    // The second routine row: +1 is the group and +2 the first row, so this one is +3, followed by
    // the group it belongs to.
    EXPECT_EQ(e->edtRoutines.value(1)->IENS(), "+3,+1,");
    // OK without a name: the problem list names it and leads back to it.
    e->btnOK->click();
    auto* list = qobject_cast<TfrmDataProblemList*>(e->LedgraFiler1->ProblemWindow());
    // An ASSERT inside a lambda leaves just the lambda; the test itself goes on to its later
    // checks.
    ASSERT_NE(list, nullptr);
    testsupport::RunEventsUntil([list] { return list->isVisible(); }, 2000);
    for (int i = 0; i < list->ProblemListBox->count(); ++i) problems << list->ProblemListBox->item(i)->text();
    Shoot(list, "group_editor_problem_list.png");
    // The focus is put elsewhere first, so that finding it in the name field afterwards proves the
    // jump.
    e->edtRoutines[0]->setFocus();
    list->ProblemListBox->setCurrentRow(0);
    list->ProblemListBoxDblClick();
    problemListJumped =
        testsupport::RunEventsUntil([e] { return QApplication::focusWidget() == e->edtName; }, 2000);
    // Read once the name field has the focus again, so the panel holds that field's help.
    helpShown = e->pnlHelp->text();

    TypeOver(e->edtName, "DEMO PAIR");
    TypeOver(e->edtRoutines[0], "QDMATH");
    TypeOver(e->edtRoutines[1], "QDTEXT");
    // The second routine counts as changed once its row has been left, so the focus moves on
    // before the changes are counted.
    e->edtRoutines[2]->setFocus(Qt::TabFocusReason);
    testsupport::RunEventsFor(50);
    // The name and two routines. The rows left empty do not count.
    EXPECT_EQ(e->LedgraFiler1->ChangedControls().size(), 3u);
    e->edtName->setFocus(Qt::TabFocusReason);  // its help comes back in the panel
    testsupport::RunEventsFor(50);
    Shoot(e, "group_editor.png");
    e->btnOK->click();
  });
  script.Start();
  Button(*f, "btnSelectGroup")->click();
  ASSERT_TRUE(script.Finished()) << script.Pending().join(", ").toStdString();
  // The name alone: routine rows without a text are not reported as missing.
  EXPECT_EQ(problems, QStringList{"NAME"});
  EXPECT_TRUE(problemListJumped);
  EXPECT_EQ(helpShown, "Answer must be 3-30 characters in length.");
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join('|').toStdString();

  // The new group is the selected one, listed and run at once.
  EXPECT_EQ(Edit(*f, "edtPrimaryTestRoutine")->text(), "DEMO PAIR");
  EXPECT_EQ(Caption(Button(*f, "btnSelectGroup")), "Clear Group");
  // The demo comes with two groups, and the server gave the new one 3.
  EXPECT_EQ(f->GroupNumber(), "3");
  const QStringList tree = TreeTexts(Tree(*f));
  ASSERT_FALSE(tree.isEmpty());
  EXPECT_TRUE(tree.first().startsWith("QDMATH")) << tree.join('|').toStdString();
  EXPECT_FALSE(tree.filter(QRegularExpression("^QDTEXT")).isEmpty());
  // A routine that was not entered must be absent, which shows that the tree holds the new group
  // and not all of the demo.
  EXPECT_TRUE(tree.filter(QRegularExpression("^QDERROR")).isEmpty());
  ASSERT_TRUE(Button(*f, "btnRun")->isEnabled());
  Button(*f, "btnRun")->click();
  EXPECT_NE(Label(*f, "lblTestValue")->text(), "0");
  // The form goes first, so that it is not left holding a connection to a stopped server.
  f.reset();

  // After a restart the server still has it.
  server_.Stop();
  // Started from the same configuration, and so with the same data file, the server can know the
  // new group just from what it stored.
  ASSERT_TRUE(server_.StartWithFile(configPath_));
  auto again = MakeForm();
  // With a remembered group the button would clear on its first click, and the look-up that
  // SelectGroup waits for would not open.
  if (!again->GroupNumber().isEmpty()) Button(*again, "btnSelectGroup")->click();  // a remembered group: Clear Group
  ASSERT_TRUE(SelectGroup(*again, [](TfrmLookUp& d) {
    EXPECT_EQ(Lines(d.lstPick), (QStringList{"DEMO ALL ROUTINES", "DEMO PAIR", "DEMO WITHOUT ERRORS"}));
    d.lstPick->setCurrentRow(1);
    d.OKBtn->click();
  }));
  EXPECT_EQ(again->GroupNumber(), "3");
  EXPECT_EQ(TreeTexts(Tree(*again)), tree);
}

TEST_F(SelectGroupThroughLookUp, EditRenamesAGroupAndTheListShowsIt) {
  auto f = MakeForm();
  QStringList before, after, routines;
  ModalScript script;
  // The look-up has two steps, one on each side of the editor's: first the group is sent to the
  // editor, then the list is read after the editor has closed.
  script.OnWindow("quillet::TfrmLookUp", [&before](QWidget* w) {
    auto* d = qobject_cast<TfrmLookUp*>(w);
    before = Lines(d->lstPick);
    d->lstPick->setCurrentRow(1);  // JUST A
    Shoot(d, "group_look_up.png");
    d->cmdEdit->click();
  });
  script.OnWindow("quillet::TfrmTestGroupEditor", [&routines](QWidget* w) {
    TfrmTestGroupEditor* e = Editor(w);
    EXPECT_EQ(e->windowTitle(), "Edit Test Group");
    EXPECT_EQ(e->edtName->text(), "JUST A");
    // The text and its record joined by "@", so one list shows both. ZZUTA is entry 1 of group 7;
    // the three empty rows count from +1, because here the group has a real number and takes no
    // placeholder.
    for (TLedgraEdit* r : e->edtRoutines) routines << r->text() + "@" + r->IENS();
    TypeOver(e->edtName, "JUST ROUTINE A");
    // click() does not move the focus, so the name field has not been left when OK is pressed. The
    // new name found in the list afterwards shows that it was filed all the same.
    e->btnOK->click();
  });
  script.OnWindow("quillet::TfrmLookUp", [&after](QWidget* w) {
    auto* d = qobject_cast<TfrmLookUp*>(w);
    after = Lines(d->lstPick);
    // The list comes back with the edited group still current, so OK can follow without picking it
    // again.
    EXPECT_EQ(d->lstPick->currentItem()->text(), "JUST ROUTINE A");
    d->OKBtn->click();
  });
  script.Start();
  Button(*f, "btnSelectGroup")->click();
  ASSERT_TRUE(script.Finished()) << script.Pending().join(", ").toStdString();
  EXPECT_EQ(before, (QStringList{"BOTH ROUTINES", "JUST A"}));
  EXPECT_EQ(routines, (QStringList{"ZZUTA@1,7,", "@+1,7,", "@+2,7,", "@+3,7,"}));
  EXPECT_EQ(after, (QStringList{"BOTH ROUTINES", "JUST ROUTINE A"}));
  EXPECT_EQ(Edit(*f, "edtPrimaryTestRoutine")->text(), "JUST ROUTINE A");
  // Renaming keeps the record: still number 7, under the new name.
  EXPECT_EQ(f->GroupNumber(), "7");
}

}  // namespace
}  // namespace quillet::apptest
