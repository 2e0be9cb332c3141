// Select Group in the main window through the real look-up dialog against
// quillet-devserver: pick a group, its routines are listed and run; a
// cancelled look-up changes nothing; Clear Group restores the routine box.

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QPushButton>
#include <QTreeView>

#include "app/internal/ledgra_group_look_up.h"
#include "broker/rpc_broker.h"
#include "app/main_form_testing.h"
#include "dataaccess/ui/look_up_form.h"

namespace quillet::apptest {
namespace {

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

class SelectGroupThroughLookUp : public MainFormTest {
 protected:
  void SetUp() override {
    MainFormTest::SetUp();
    SetTestGroupLookUpFactory(&MakeLedgraGroupLookUp);
    ASSERT_TRUE(StartServer(WithGroups(
        Config({Routine("ZZUTA", "clean", {Tag("OK1", "passes", 1)}),
                Routine("ZZUTB", "fails", {Tag("BAD", "fails", 2, {Row("Failure", "Expected 1 got 2")})})}),
        {{7, "JUST A", {"ZZUTA"}}, {3, "BOTH ROUTINES", {"ZZUTA", "ZZUTB"}}})));
  }

  // Presses Select Group while `act` answers the look-up dialog.
  bool SelectGroup(TForm1& f, const std::function<void(TfrmLookUp&)>& act) {
    ModalScript script;
    script.OnWindow("quillet::TfrmLookUp", [&act](QWidget* w) { act(*qobject_cast<TfrmLookUp*>(w)); });
    script.Start();
    f.btnSelectGroup->click();
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('|').toStdString();
    return script.Finished() && !script.TimedOut();
  }
};

TEST_F(SelectGroupThroughLookUp, ChosenGroupIsListedAndRunThenClearGroupRestores) {
  auto f = MakeForm();
  ASSERT_TRUE(SelectGroup(*f, [](TfrmLookUp& d) {
    EXPECT_EQ(d.windowTitle(), "Look Up Utility");
    EXPECT_EQ(Lines(d.lstPick), (QStringList{"BOTH ROUTINES", "JUST A"}));
    EXPECT_FALSE(d.MoreBtn->isVisible());
    EXPECT_FALSE(d.cmdNew->isVisible());
    EXPECT_FALSE(d.HelpBtn->isVisible());
    d.lstPick->setCurrentRow(0);
    d.OKBtn->click();
  }));
  EXPECT_TRUE(f->RPCBroker1->Connected());
  EXPECT_EQ(f->edtPrimaryTestRoutine->text(), "BOTH ROUTINES");
  EXPECT_EQ(f->lblPrimaryTestRoutine->text(), "Selected Test Group:");
  EXPECT_EQ(f->GroupNumber, "3");
  EXPECT_EQ(f->btnSelectGroup->text().remove(QLatin1Char('&')), "Clear Group");
  EXPECT_EQ(TreeTexts(f->TreeView1),
            (QStringList{"ZZUTA - clean", "  OK1 - passes", "ZZUTB - fails", "  BAD - fails"}));
  ASSERT_TRUE(f->btnRun->isEnabled());
  f->btnRun->click();
  EXPECT_EQ(f->lblTestValue->text(), "3");
  EXPECT_EQ(f->lblFailedValue->text(), "1");

  f->btnSelectGroup->click();  // Clear Group
  EXPECT_EQ(f->lblPrimaryTestRoutine->text(), "Primary Test Routine");
  EXPECT_EQ(f->edtPrimaryTestRoutine->text(), "");
  EXPECT_EQ(f->GroupNumber, "");
  EXPECT_EQ(f->btnSelectGroup->text().remove(QLatin1Char('&')), "Select Group");
  EXPECT_EQ(f->TreeView1->model()->rowCount(), 0);
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('|').toStdString();
}

TEST_F(SelectGroupThroughLookUp, CancelledLookUpChangesNothing) {
  auto f = MakeForm();
  f->edtPrimaryTestRoutine->setText("ZZUTA");
  f->PageControl1->setCurrentWidget(f->tsFailuresErrors);
  ASSERT_TRUE(SelectGroup(*f, [](TfrmLookUp& d) { d.CancelBtn->click(); }));
  EXPECT_EQ(f->edtPrimaryTestRoutine->text(), "ZZUTA");
  EXPECT_EQ(f->lblPrimaryTestRoutine->text(), "Primary Test Routine: ");
  EXPECT_EQ(f->btnSelectGroup->text().remove(QLatin1Char('&')), "Select Group");
  EXPECT_TRUE(f->GroupNumber.isEmpty());
  EXPECT_EQ(f->PageControl1->currentWidget(), f->tsTestHierarchy);
}

}  // namespace
}  // namespace quillet::apptest
