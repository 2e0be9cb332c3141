// TLedgraEdit on a small offscreen form against quillet-devserver: filled by
// the getter, help in the panel on focus, an edit validated on leaving and
// registered with the filer, a refused value put back with the focus kept, a
// required field emptied, TextLookUp from a pick list, and the problem list
// moving the focus to its control.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "broker/broker_testing.h"
#include "dataaccess/ledgra_filer.h"
#include "dataaccess/ledgra_gets.h"
#include "dataaccess/ledgra_help.h"
#include "dataaccess/ledgra_testing.h"
#include "dataaccess/ledgra_validator.h"
#include "dataaccess/ui/data_problem_list_form.h"
#include "dataaccess/ui/ledgra_edit.h"
#include "dataaccess/ui/ledgra_help_panel.h"
#include "dataaccess/ui/ledgra_look_up.h"
#include "dataaccess/ui/look_up_form.h"
#include "dataaccess/ui/qt_ledgra_windows.h"
#include "testsupport/event_loop.h"
#include "testsupport/ui/modal_script.h"

namespace quillet {
namespace {

using testsupport::DevServer;
using testsupport::LedgraConfig;
using testsupport::RecordingLedgraWindows;
using testsupport::SignedOnBroker;

// Waits (running events) until `done` holds or two seconds pass.
bool WaitFor(const std::function<bool()>& done) { return testsupport::RunEventsUntil(done, 2000); }

// A form with the group's name and one routine of group 2, bound to a
// getter, a validator, a filer and a help component with its panel.
class EditForm : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start(LedgraConfig({"BETA TESTS", "ALPHA TESTS", "ALPINE TESTS", "GAMMA"})));
    broker_ = SignedOnBroker(server_.Port());
    ASSERT_NE(broker_, nullptr) << server_.Output().toStdString();
    for (TLedgraAccess* c : std::initializer_list<TLedgraAccess*>{&gets_, &validator_, &filer_, &help_})
      c->SetRPCBroker(broker_.get());
    gets_.SetFileNumber("17.9001");
    gets_.SetIENS("2");
    gets_.SetGetsOptions(goDDHelp);
    form_.setObjectName("frmGroup");
    auto* layout = new QVBoxLayout(&form_);
    name_ = new TLedgraEdit(&form_);
    name_->setObjectName("edtName");
    other_ = new TLedgraEdit(&form_);
    other_->setObjectName("edtOther");
    panel_ = new LedgraHelpLabel(&form_);
    layout->addWidget(name_);
    layout->addWidget(other_);
    layout->addWidget(panel_);
    help_.SetDisplayPanel(panel_);
    Bind(name_, ".01");
    name_->SetLedgraGets(&gets_);
    name_->SetLedgraRequired(true);
    name_->SetLedgraDisplayName("NAME");
    Bind(other_, ".01");
    other_->SetLedgraFile("17.90011");
    other_->SetIENS("1,2,");
    form_.show();
    form_.activateWindow();
    ASSERT_TRUE(WaitFor([this] { return form_.isVisible(); }));
    gets_.GetAndFill();
    ASSERT_TRUE(gets_.ErrorList().empty());
  }

  void Bind(TLedgraEdit* e, const QString& field) {
    e->SetLedgraField(field);
    e->SetLedgraValidator(&validator_);
    e->SetLedgraFiler(&filer_);
    e->SetLedgraHelp(&help_);
    e->SetLedgraCtrlOptions(coValOnExit);
  }

  // Focus into `e`, its text replaced by typing `text`, focus to the other edit.
  void EditAndLeave(TLedgraEdit* e, const QString& text) {
    e->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(WaitFor([e] { return e->hasFocus(); }));
    e->selectAll();
    if (text.isEmpty()) {
      QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
      QApplication::sendEvent(e, &del);
    } else {
      TypeInto(e, text);
    }
    (e == name_ ? other_ : name_)->setFocus(Qt::TabFocusReason);
  }

  DevServer server_;
  std::unique_ptr<TRPCBroker> broker_;
  TLedgraGets gets_;
  TLedgraValidator validator_;
  TLedgraFiler filer_;
  TLedgraHelp help_;
  QWidget form_;
  TLedgraEdit* name_ = nullptr;
  TLedgraEdit* other_ = nullptr;
  LedgraHelpLabel* panel_ = nullptr;
};

TEST_F(EditForm, FilledByTheGetterWithHelpInThePanelOnFocus) {
  EXPECT_EQ(name_->text(), "ALPHA TESTS");
  EXPECT_EQ(name_->IENS(), "2,");
  EXPECT_EQ(name_->LedgraDBInternal(), "ALPHA TESTS");
  EXPECT_FALSE(name_->LedgraModified());
  ASSERT_NE(name_->LedgraHelpObj(), nullptr);
  name_->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(WaitFor([this] { return name_->hasFocus(); }));
  EXPECT_EQ(panel_->text(), "Answer must be 3-30 characters in length.");
  other_->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(WaitFor([this] { return other_->hasFocus(); }));
  EXPECT_EQ(panel_->text(), "");  // emptied on leaving; the other edit has no help yet
}

TEST_F(EditForm, AnEditIsValidatedOnLeavingAndRegisteredAsChanged) {
  EditAndLeave(name_, "delta tests");
  ASSERT_TRUE(WaitFor([this] { return !filer_.ChangedControls().empty(); }));
  EXPECT_EQ(filer_.ChangedControls().front(), name_);
  EXPECT_EQ(name_->LedgraCtrlInternal(), "delta tests");
  ASSERT_TRUE(filer_.Update()) << filer_.ErrorList()[0]->ErrorText().join(" ").toStdString();
  gets_.GetAndFill();
  EXPECT_EQ(name_->text(), "delta tests");
}

TEST_F(EditForm, ARefusedValueIsPutBackAndKeepsTheFocus) {
  RecordingLedgraWindows windows;
  EditAndLeave(name_, "DE");
  ASSERT_TRUE(WaitFor([this] { return name_->hasFocus(); }));
  ASSERT_EQ(windows.errors.size(), 1);
  EXPECT_EQ(windows.errors[0].errorNumber, "701");
  EXPECT_EQ(name_->text(), "ALPHA TESTS");
  EXPECT_TRUE(filer_.ChangedControls().empty());
}

TEST_F(EditForm, ARequiredFieldEmptiedIsRefusedWithItsName) {
  QString warning;
  ModalScript script;
  script.AcceptMessage(&warning);
  script.Start();
  EditAndLeave(name_, "");
  ASSERT_TRUE(WaitFor([&script] { return script.Finished(); }));
  EXPECT_EQ(warning, "A value for NAME is required");
  ASSERT_TRUE(WaitFor([this] { return name_->hasFocus(); }));
  EXPECT_EQ(name_->text(), "ALPHA TESTS");
}

TEST_F(EditForm, TextLookUpFillsFromThePickList) {
  TLedgraLister lister;
  lister.SetRPCBroker(broker_.get());
  TLedgraLookUp lookUp;
  lookUp.SetLedgraLister(&lister);
  name_->setText("alp");  // set by code: not a value the validator has to see here
  name_->SetLedgraTag("ALPHA TESTS");
  QStringList shown;
  ModalScript script;
  script.OnWindow("quillet::TfrmLookUp", [&shown](QWidget* w) {
    auto* d = qobject_cast<TfrmLookUp*>(w);
    for (int i = 0; i < d->lstPick->count(); ++i) shown << d->lstPick->item(i)->text();
    d->lstPick->setCurrentRow(1);
    d->OKBtn->click();
  });
  script.Start();
  lookUp.TextLookUp(name_, "17.9001");
  EXPECT_TRUE(script.Finished());
  EXPECT_EQ(shown, (QStringList{"ALPHA TESTS", "ALPINE TESTS"}));  // from the upper-cased text
  EXPECT_EQ(name_->text(), "ALPINE TESTS");
  EXPECT_EQ(name_->LedgraCtrlInternal(), "3");
  ASSERT_FALSE(filer_.ChangedControls().empty());

  // Cancelled: the text the control had when it got the focus comes back.
  name_->SetLedgraTag("BEFORE");
  ModalScript cancel;
  cancel.OnWindow("quillet::TfrmLookUp", [](QWidget* w) { qobject_cast<TfrmLookUp*>(w)->CancelBtn->click(); });
  cancel.Start();
  lookUp.TextLookUp(name_, "17.9001");
  EXPECT_EQ(name_->text(), "BEFORE");
}

TEST_F(EditForm, TheProblemListMovesTheFocusToItsControl) {
  InstallLedgraWindows();
  filer_.SetFilerOptions(foProcessProblemList);
  other_->SetLedgraRequired(true);
  other_->SetLedgraCtrlInternal("");
  name_->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(filer_.DataProblemCheck());
  auto* list = qobject_cast<TfrmDataProblemList*>(filer_.ProblemWindow());
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(WaitFor([list] { return list->isVisible(); }));
  EXPECT_FALSE(list->isModal());
  EXPECT_EQ(list->windowTitle(), "Data Problem List");
  ASSERT_EQ(list->ProblemListBox->count(), 1);
  EXPECT_EQ(list->ProblemListBox->item(0)->text(), "<<<none defined>>");
  list->ProblemListBox->setCurrentRow(0);
  list->ProblemListBoxDblClick();
  ASSERT_TRUE(WaitFor([this] { return QApplication::focusWidget() == other_; }));

  const QString dir = qEnvironmentVariable("QUILLET_SCREENSHOT_DIR");
  if (!dir.isEmpty()) {
    EXPECT_TRUE(list->grab().save(QDir(dir).filePath("data_problem_list.png")));
  }

  // A control that cannot take the focus says so.
  other_->setEnabled(false);
  QString text;
  ModalScript script;
  script.AcceptMessage(&text);
  script.Start();
  list->ProblemListBoxDblClick();
  EXPECT_TRUE(script.Finished());
  EXPECT_EQ(text, "Cannot set focus to this field");

  other_->setEnabled(true);
  other_->SetLedgraCtrlInternal("ZZUTDEMO");
  EXPECT_FALSE(filer_.DataProblemCheck());
  EXPECT_TRUE(WaitFor([list] { return !list->isVisible(); }));
}

}  // namespace
}  // namespace quillet
