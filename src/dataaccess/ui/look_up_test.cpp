// The look-up component and its dialog on the offscreen platform against
// quillet-devserver's record store: when the dialog shows at all, how it is
// dressed, paging with More, every way it closes, Find with too many matches,
// none and some, errors and exceptions, and a screenshot.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QInputDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

#include <stdexcept>

#include "broker/broker_testing.h"
#include "dataaccess/ledgra_testing.h"
#include "dataaccess/ui/ledgra_look_up.h"
#include "dataaccess/ui/look_up_form.h"
#include "testsupport/ui/modal_script.h"

namespace quillet {
namespace {

using testsupport::DevServer;
using testsupport::LedgraConfig;
using testsupport::RecordingLedgraWindows;
using testsupport::SignedOnBroker;

QStringList Lines(const QListWidget* box) {
  QStringList out;
  for (int i = 0; i < box->count(); ++i) out << box->item(i)->text();
  return out;
}

TfrmLookUp* Dialog(QWidget* w) { return qobject_cast<TfrmLookUp*>(w); }

// Answers the Find input box with `text`.
void AnswerFind(ModalScript& script, const QString& text) {
  // Captures the text by value, because the step runs only after this function has returned.
  script.OnWindow("QInputDialog", [text](QWidget* w) {
    auto* ask = qobject_cast<QInputDialog*>(w);
    EXPECT_EQ(ask->windowTitle(), "Find...");
    EXPECT_EQ(ask->labelText(), "Enter search string:");
    EXPECT_TRUE(ask->textValue().isEmpty());
    ask->setTextValue(text);
    ask->accept();
  });
}

// Each test of this fixture gets a fresh server, broker, lister and look-up component. Groups are
// numbered in the order given, so the default set has BETA TESTS as "1", ALPHA TESTS "2", ALPINE
// TESTS "3" and GAMMA "4", while the dialog lists them alphabetically.
class LookUp : public ::testing::Test {
 protected:
  void SetUp() override { StartWith({"BETA TESTS", "ALPHA TESTS", "ALPINE TESTS", "GAMMA"}); }

  // Called by SetUp and again by tests that need other groups, which replaces all four objects.
  void StartWith(const QStringList& groups) {
    server_ = std::make_unique<DevServer>();
    ASSERT_TRUE(server_->Start(LedgraConfig(groups)));
    broker_ = SignedOnBroker(server_->Port());
    ASSERT_NE(broker_, nullptr) << server_->Output().toStdString();
    lister_ = std::make_unique<TLedgraLister>();
    lister_->setObjectName("LedgraLister1");
    lister_->SetRPCBroker(broker_.get());
    lister_->SetFileNumber("17.9001");
    lookUp_ = std::make_unique<TLedgraLookUp>();
    lookUp_->setObjectName("LedgraLookUp1");
    lookUp_->SetLedgraLister(lister_.get());
  }

  // Runs Execute while `script` drives the windows; fails on steps left over.
  bool Run(ModalScript& script, bool& isNew) {
    // Started first, because Execute blocks in the modal dialog until the script closes it.
    script.Start();
    const bool result = lookUp_->Execute(isNew);
    EXPECT_TRUE(script.Finished()) << "steps not reached: "
                                   << script.Pending().join(", ").toStdString();
    EXPECT_FALSE(script.TimedOut());
    return result;
  }

  // Declared in order of use: members are destroyed in reverse, so the component goes first and
  // the server last.
  std::unique_ptr<DevServer> server_;
  std::unique_ptr<TRPCBroker> broker_;
  std::unique_ptr<TLedgraLister> lister_;
  std::unique_ptr<TLedgraLookUp> lookUp_;
};

// Returns before a window could open, so no script is needed. isNew starts true to show that it is
// cleared, and RecordNumber is still empty because this path doesn't touch the results.
TEST_F(LookUp, EmptyFileReturnsFalseWithoutADialog) {
  lister_->SetFileNumber("17.9002");
  bool isNew = true;
  EXPECT_FALSE(lookUp_->Execute(isNew));
  EXPECT_FALSE(isNew);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(lookUp_->RecordNumber().isEmpty()) << "keeps its previous value";
}

// With AllowNew the dialog opens even without lines. OK is disabled then, yet New still accepts,
// because it closes the dialog itself and not through the OK button.
TEST_F(LookUp, NewOnAnEmptyFile) {
  lister_->SetFileNumber("17.9002");
  lookUp_->SetAllowNew(true);
  ModalScript script;
  script.OnWindow("quillet::TfrmLookUp", [](QWidget* w) {
    TfrmLookUp* d = Dialog(w);
    EXPECT_EQ(d->lstPick->count(), 0);
    EXPECT_FALSE(d->OKBtn->isEnabled());
    EXPECT_TRUE(d->cmdNew->isVisible());
    d->cmdNew->click();
  });
  bool isNew = false;
  EXPECT_TRUE(Run(script, isNew));
  EXPECT_TRUE(isNew);
  EXPECT_EQ(lookUp_->RecordNumber(), "0");
  EXPECT_EQ(lookUp_->RecordIndex(), -1);
  EXPECT_EQ(lookUp_->RecordResult(), nullptr);
}

// The first line is selected on showing, but New clears it and is looked at before the row, so the
// answer is "0" and not a listed record.
TEST_F(LookUp, NewWithEntriesListed) {
  lookUp_->SetAllowNew(true);
  ModalScript script;
  script.OnWindow("quillet::TfrmLookUp", [](QWidget* w) { Dialog(w)->cmdNew->click(); });
  bool isNew = false;
  EXPECT_TRUE(Run(script, isNew));
  EXPECT_TRUE(isNew);
  EXPECT_EQ(lookUp_->RecordNumber(), "0");
}

// Covers two help contexts that hide the button, 0 and -1, and the caption used for an empty
// title. The size stays 390 by 221 in each case because no edit action is set.
TEST_F(LookUp, TitleHelpAndNewShownAsSet) {
  struct Case {
    const char* name;
    QString title;
    int helpContext;
    bool allowNew;
    QString caption;
  };
  const Case cases[] = {
      {"defaults", "", 0, false, "Look Up Utility"},
      {"all set", "Pick a Test Group", 12, true, "Pick a Test Group"},
      {"negative help context", "", -1, false, "Look Up Utility"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lookUp_->SetTitle(c.title);
    lookUp_->SetHelpContext(c.helpContext);
    lookUp_->SetAllowNew(c.allowNew);
    ModalScript script;
    script.OnWindow("quillet::TfrmLookUp", [&c](QWidget* w) {
      TfrmLookUp* d = Dialog(w);
      EXPECT_EQ(d->windowTitle(), c.caption);
      EXPECT_EQ(d->HelpBtn->isVisible(), c.helpContext > 0);
      EXPECT_EQ(d->cmdNew->isVisible(), c.allowNew);
      EXPECT_FALSE(d->chkNew->isVisible());
      EXPECT_EQ(d->size(), QSize(390, 221));
      EXPECT_TRUE(d->lstPick->hasFocus());
      EXPECT_EQ(d->SelectedRow(), 0);
      d->CancelBtn->click();
    });
    bool isNew = true;
    EXPECT_FALSE(Run(script, isNew));
    EXPECT_FALSE(isNew);
    // Cancelling after a dialog was shown writes "-1", unlike the empty-file path, which leaves
    // the number alone.
    EXPECT_EQ(lookUp_->RecordNumber(), "-1");
    EXPECT_EQ(lookUp_->RecordIndex(), -1);
  }
}

// Row 1 in the sorted list is ALPINE TESTS, the third group created, hence RecordIndex 1 but
// RecordNumber "3". The dialog fetches into its own lister, so finding the record in the
// component's lister proves that the shown ones were handed back.
TEST_F(LookUp, OkChoosesTheSelectedLineAndTheListerReachesIt) {
  ModalScript script;
  script.OnWindow("quillet::TfrmLookUp", [](QWidget* w) {
    TfrmLookUp* d = Dialog(w);
    EXPECT_EQ(Lines(d->lstPick), (QStringList{"ALPHA TESTS", "ALPINE TESTS", "BETA TESTS", "GAMMA"}));
    EXPECT_FALSE(d->MoreBtn->isVisible()) << "Number is *";
    d->lstPick->setCurrentRow(1);
    d->OKBtn->click();
  });
  bool isNew = true;
  ASSERT_TRUE(Run(script, isNew));
  EXPECT_FALSE(isNew);
  EXPECT_EQ(lookUp_->RecordNumber(), "3");
  EXPECT_EQ(lookUp_->RecordIndex(), 1);
  ASSERT_NE(lookUp_->RecordResult(), nullptr);
  EXPECT_EQ(lookUp_->RecordResult()->GetField(".01")->LedgraDBExternal(), "ALPINE TESTS");
  const TLedgraRecordPtr r = lister_->GetRecord(lookUp_->RecordNumber());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetField(".01")->LedgraDBExternal(), "ALPINE TESTS");
  EXPECT_EQ(lister_->Results().Count(), 4) << "the shown records, appended";
}

// Row 2 is BETA TESTS, record "1". In the second showing OK is enabled but there is no selection,
// so it counts as nothing chosen; its 4 records are still added to the first 4.
TEST_F(LookUp, DoubleClickIsOkAndOkWithoutSelectionIsNothing) {
  ModalScript pick;
  pick.OnWindow("quillet::TfrmLookUp", [](QWidget* w) {
    TfrmLookUp* d = Dialog(w);
    d->lstPick->setCurrentRow(2);
    d->lstPickDblClick();
  });
  bool isNew = false;
  EXPECT_TRUE(Run(pick, isNew));
  EXPECT_EQ(lookUp_->RecordNumber(), "1");

  ModalScript none;
  none.OnWindow("quillet::TfrmLookUp", [](QWidget* w) {
    TfrmLookUp* d = Dialog(w);
    d->lstPick->clearSelection();
    d->OKBtn->click();
  });
  EXPECT_FALSE(Run(none, isNew));
  EXPECT_EQ(lookUp_->RecordNumber(), "-1");
  EXPECT_EQ(lookUp_->RecordIndex(), -1);
  EXPECT_EQ(lookUp_->RecordResult(), nullptr);
  EXPECT_EQ(lister_->Results().Count(), 8) << "every showing appends its records";
}

// A page of 2 shows the two ALP groups; More adds the remaining two below them, selects row 3 and
// turns itself off. Choosing GAMMA, record "4", checks that records of a later page reach the
// lister as well.
TEST_F(LookUp, MorePagesOnWhenNumberIsLimited) {
  lister_->SetNumber("2");
  lister_->SetListerOptions(loPackedResults);
  ModalScript script;
  script.OnWindow("quillet::TfrmLookUp", [](QWidget* w) {
    TfrmLookUp* d = Dialog(w);
    EXPECT_EQ(Lines(d->lstPick), (QStringList{"ALPHA TESTS", "ALPINE TESTS"}));
    EXPECT_TRUE(d->MoreBtn->isVisible());
    ASSERT_TRUE(d->MoreBtn->isEnabled());
    d->MoreBtn->click();
    EXPECT_EQ(Lines(d->lstPick), (QStringList{"ALPHA TESTS", "ALPINE TESTS", "BETA TESTS", "GAMMA"}));
    EXPECT_EQ(d->SelectedRow(), 3) << "the last line";
    EXPECT_FALSE(d->MoreBtn->isEnabled()) << "nothing more";
    d->OKBtn->click();
  });
  bool isNew = false;
  EXPECT_TRUE(Run(script, isNew));
  EXPECT_EQ(lookUp_->RecordNumber(), "4");
  EXPECT_EQ(lister_->GetRecord("4")->GetField(".01")->LedgraDBExternal(), "GAMMA");
}

// A plain character compare would give Alpha, GAMMA, alpine, beta, as capitals come before small
// letters.
TEST_F(LookUp, ListIsSortedWithoutRegardToCase) {
  StartWith({"beta", "Alpha", "GAMMA", "alpine"});
  ModalScript script;
  script.OnWindow("quillet::TfrmLookUp", [](QWidget* w) {
    EXPECT_EQ(Lines(Dialog(w)->lstPick), (QStringList{"Alpha", "alpine", "beta", "GAMMA"}));
    Dialog(w)->CancelBtn->click();
  });
  bool isNew = false;
  Run(script, isNew);
}

// Goes through three outcomes of Find in one showing. The limit is 1: "alp" matches two groups and
// is refused, "zzz" matches none, and "bet" matches one and replaces the list. After each of the
// first two the full list comes back, no longer limited by "GAM".
TEST_F(LookUp, FindTooManyThenNoneThenOne) {
  lister_->SetPartList({"GAM"});  // the first list: GAMMA only
  lookUp_->SetLedgraFinderNumber("1");
  QString tooMany;
  QString noMatch;
  ModalScript script;
  script.OnWindow("quillet::TfrmLookUp", [](QWidget* w) {
    EXPECT_EQ(Lines(Dialog(w)->lstPick), QStringList{"GAMMA"});
    Dialog(w)->cmdFind->click();
  });
  AnswerFind(script, "alp");
  script.Then(
      "too many matches",
      // Polled until it holds: the message over the dialog, whose list was
      // emptied. Windows seen on the way (the closing input box) are no fault.
      [](QWidget* w) {
        auto* d = Dialog(w->parentWidget());
        return d && d->lstPick->count() == 0 && ModalScript::MessageText(w).size() > 0;
      },
      [&tooMany](QWidget* w) {
        EXPECT_NE(Dialog(w->parentWidget()), nullptr);
        tooMany = ModalScript::MessageText(w);
        qobject_cast<QMessageBox*>(w)->button(QMessageBox::Ok)->click();
      });
  script.OnWindow("quillet::TfrmLookUp", [](QWidget* w) {
    TfrmLookUp* d = Dialog(w);
    EXPECT_EQ(Lines(d->lstPick), (QStringList{"ALPHA TESTS", "ALPINE TESTS", "BETA TESTS", "GAMMA"}))
        << "listed again from the start, without the partial value";
    EXPECT_TRUE(d->OKBtn->isEnabled());
    d->cmdFind->click();
  });
  AnswerFind(script, "zzz");
  script.AcceptMessage(&noMatch);
  script.OnWindow("quillet::TfrmLookUp", [](QWidget* w) {
    TfrmLookUp* d = Dialog(w);
    EXPECT_EQ(d->lstPick->count(), 4);
    d->cmdFind->click();
  });
  AnswerFind(script, "bet");
  script.OnWindow("quillet::TfrmLookUp", [](QWidget* w) {
    TfrmLookUp* d = Dialog(w);
    EXPECT_EQ(Lines(d->lstPick), QStringList{"BETA TESTS"});
    EXPECT_EQ(d->SelectedRow(), 0);
    EXPECT_TRUE(d->OKBtn->isEnabled());
    EXPECT_FALSE(d->MoreBtn->isEnabled());
    d->OKBtn->click();
  });
  bool isNew = false;
  EXPECT_TRUE(Run(script, isNew));
  EXPECT_EQ(tooMany, "Too many matches found.  Please be more specific.");
  EXPECT_EQ(noMatch, "No match was found");
  EXPECT_EQ(lookUp_->RecordNumber(), "1");
  // The record was found by the finder, which is gone by now; the lister got it from the list
  // lines when the dialog closed.
  const TLedgraRecordPtr r = lister_->GetRecord(lookUp_->RecordNumber());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetField(".01")->LedgraDBExternal(), "BETA TESTS");
}

// Cancelling the input box returns before the list is cleared, so the 4 lines are still there.
TEST_F(LookUp, FindCancelledChangesNothing) {
  ModalScript script;
  script.OnWindow("quillet::TfrmLookUp", [](QWidget* w) { Dialog(w)->cmdFind->click(); });
  script.OnWindow("QInputDialog", [](QWidget* w) { qobject_cast<QInputDialog*>(w)->reject(); });
  script.OnWindow("quillet::TfrmLookUp", [](QWidget* w) {
    EXPECT_EQ(Dialog(w)->lstPick->count(), 4);
    Dialog(w)->CancelBtn->click();
  });
  bool isNew = false;
  EXPECT_FALSE(Run(script, isNew));
}

// The empty value is passed to the finder, and the message carries the object name given to it in
// cmdFindClick. More was disabled before the search began and stays so.
TEST_F(LookUp, FindWithNothingTypedIsShownAsAnErrorAndTheDialogStays) {
  QString shown;
  ModalScript script;
  script.OnWindow("quillet::TfrmLookUp", [](QWidget* w) { Dialog(w)->cmdFind->click(); });
  AnswerFind(script, "");
  script.AcceptMessage(&shown);
  script.OnWindow("quillet::TfrmLookUp", [](QWidget* w) {
    EXPECT_FALSE(Dialog(w)->MoreBtn->isEnabled());
    Dialog(w)->CancelBtn->click();
  });
  bool isNew = false;
  EXPECT_FALSE(Run(script, isNew));
  EXPECT_EQ(shown, "LedgraFinder1 Value is not initialized");
}

// The recording windows take the place of real error windows, so nothing waits for an answer. The
// fetch fails before the dialog is shown, and that path also clears isNew.
TEST_F(LookUp, ServerErrorsShowTheErrorWindowsAndNoDialog) {
  RecordingLedgraWindows windows;
  lister_->SetFileNumber("99");
  bool isNew = true;
  EXPECT_FALSE(lookUp_->Execute(isNew));
  EXPECT_FALSE(isNew);
  ASSERT_EQ(windows.errors.size(), 1);
  EXPECT_EQ(windows.errors[0].errorNumber, "401");
}

// All three causes are met before the dialog opens, so the warning is the one window the script
// has to answer. The lister check in ExecuteDialog gives EGeneralError; the class names appear
// without their namespace.
TEST_F(LookUp, ExceptionsBecomeAWarningNamingTheirClass) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
    QString text;
  };
  const Case cases[] = {
      {"no broker", [this] { lister_->SetRPCBroker(nullptr); },
       "An ENoBrokerLink occured in the Lookup Component"},
      {"no file number", [this] { lister_->SetFileNumber(""); },
       "An EMissingProp occured in the Lookup Component"},
      {"no lister", [this] { lookUp_->SetLedgraLister(nullptr); },
       "An EGeneralError occured in the Lookup Component"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Builds everything anew, so that what one case breaks doesn't carry over to the next.
    StartWith({"ALPHA TESTS"});
    c.setUp();
    QString shown;
    ModalScript script;
    script.AcceptMessage(&shown);
    bool isNew = true;
    EXPECT_FALSE(Run(script, isNew));
    EXPECT_EQ(shown, c.text);
  }
}

// An exception of the project gives its own short name; a standard one goes through the demangler
// and keeps std::.
TEST(ReadableClassName, NamesOwnAndStandardExceptions) {
  EXPECT_EQ(ReadableClassName(EConvertError("x")), "EConvertError");
  EXPECT_EQ(ReadableClassName(std::runtime_error("x")), "std::runtime_error");
}

// Checks the picture's size even when it isn't saved; the file is written when the environment
// variable names a directory.
TEST_F(LookUp, Screenshot) {
  lister_->SetNumber("2");
  lookUp_->SetAllowNew(true);
  lookUp_->SetHelpContext(1);
  lookUp_->SetTitle("Select a Test Group");
  QImage shot;
  ModalScript script;
  script.OnWindow("quillet::TfrmLookUp", [&shot](QWidget* w) {
    shot = w->grab().toImage();
    Dialog(w)->CancelBtn->click();
  });
  bool isNew = false;
  Run(script, isNew);
  ASSERT_FALSE(shot.isNull());
  // A grab is in device pixels: at a ratio of 2 it would be 780 by 442, which divides back to 390
  // by 221.
  EXPECT_EQ(shot.size() / shot.devicePixelRatio(), QSize(390, 221));
  const QString dir = qEnvironmentVariable("QUILLET_SCREENSHOT_DIR");
  if (!dir.isEmpty()) {
    EXPECT_TRUE(shot.save(QDir(dir).filePath("look_up_dialog.png")));
  }
}

}  // namespace
}  // namespace quillet
