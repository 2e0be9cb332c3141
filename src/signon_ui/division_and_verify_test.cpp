// The division list and the verify-code change's local checks.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "testsupport/qt_print.h"
#include "testsupport/ui/modal_script.h"
#include "signon_ui/internal/sel_div_form.h"
#include "signon_ui/internal/vc_edit.h"

namespace quillet {
namespace {

QStringList Items(const QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

void SetDivisions(const QStringList& lines) {
  TSelDivForm::DivisionLines = lines;
  TSelDivForm::DivisionCount = lines.first().toInt();
}

// Each division line is split at "^", so "2^East^3^0" becomes "(3) East". In the second case North
// and South are both marked as default; South comes later in the reply and wins, although North is
// last in the sorted list.
TEST(DivisionList, SortsItemsAndPreselectsTheLastDefault) {
  struct Case {
    QStringList lines;
    QStringList items;
    QString selected;  // empty: nothing selected
  } cases[] = {
      {{"2", "10^B^2^0", "11^A^1^0"}, {"(1) A", "(2) B"}, ""},
      {{"3", "1^North^7^1", "2^East^3^0", "3^South^5^1"}, {"(3) East", "(5) South", "(7) North"}, "(5) South"},
      {{"1", "1^Only^500^1"}, {"(500) Only"}, "(500) Only"},
  };
  for (const Case& c : cases) {
    SetDivisions(c.lines);
    TSelDivForm form;
    EXPECT_EQ(Items(form.DivListBox), c.items);
    const QListWidgetItem* current = form.DivListBox->currentItem();
    const QString selected = current && current->isSelected() ? current->text() : QString();
    EXPECT_EQ(selected, c.selected) << c.items.join(QLatin1Char(','));
    // A preselected row is not yet a choice: SelectedDivision stays empty until OK is pressed.
    EXPECT_EQ(TSelDivForm::SelectedDivision, QString());
  }
}

// OK without a selection must leave the form open, which is why the script expects it a second
// time after the message. Row 0 is then "(1) A", since the list is sorted, although B comes first
// in the reply.
TEST(DivisionList, OkWithoutAChoiceSaysSoThenTheChoiceGivesItsIdentifier) {
  SetDivisions({"2", "10^B^2^0", "11^A^1^0"});
  TSelDivForm form;
  QString said;
  ModalScript script;
  script.OnWindow(QStringLiteral("quillet::TSelDivForm"), [&](QWidget*) { form.btnOK->click(); })
      .AcceptMessage(&said)
      .OnWindow(QStringLiteral("quillet::TSelDivForm"), [&](QWidget*) {
        form.DivListBox->setCurrentRow(0);
        form.btnOK->click();
      });
  script.Start();
  form.Enter();
  EXPECT_TRUE(script.Finished()) << script.Pending().join(QLatin1Char(','));
  EXPECT_EQ(said, QStringLiteral("A Division was not selected!"));
  EXPECT_EQ(TSelDivForm::SelectedDivision, QStringLiteral("(1) A"));
  EXPECT_EQ(DivisionIdentifier(TSelDivForm::SelectedDivision), QStringLiteral("1"));
}

// Help returns to the form, which is still open. Cancel leaves SelectedDivision empty even though
// the single division, being the default, was already selected in the list.
TEST(DivisionList, CancelLeavesNothingChosenAndHelpExplains) {
  SetDivisions({"1", "1^Only^500^1"});
  TSelDivForm form;
  QString help;
  ModalScript script;
  script.OnWindow(QStringLiteral("quillet::TSelDivForm"), [&](QWidget*) { form.btnHelp->click(); })
      .AcceptMessage(&help)
      .OnWindow(QStringLiteral("quillet::TSelDivForm"), [&](QWidget*) { form.btnCancel->click(); });
  script.Start();
  form.Enter();
  EXPECT_TRUE(script.Finished());
  EXPECT_EQ(TSelDivForm::SelectedDivision, QString());
  EXPECT_EQ(help, QStringLiteral("Select a division from the list and click OK.  A division must be selected in order "
                                 "to continue with your signon.  To abort process click on Cancel but signon will NOT "
                                 "be completed."));
}

TEST(DivisionList, IdentifierIsTheTextInTheFirstParentheses) {
  // The search stops at the first closing parenthesis, so the later "(old)" has no influence.
  EXPECT_EQ(DivisionIdentifier(QStringLiteral("(500) Main (old)")), QStringLiteral("500"));
  EXPECT_EQ(DivisionIdentifier(QStringLiteral("no parentheses")), QString());
}

// Types the three codes of the change form and presses OK.
void Enter(TfrmVCEdit* f, const char* oldCode, const char* newCode, const char* confirm) {
  for (auto [edit, text] : {std::pair{f->edtOldVC, oldCode}, std::pair{f->edtNewVC, newCode},
                            std::pair{f->edtConfirmVC, confirm}}) {
    // A null text leaves its field as it is, so a caller can retype one code and keep what the
    // form still holds in the others.
    if (!text) continue;
    edit->clear();
    TypeInto(edit, QString::fromLatin1(text));
  }
  f->btnOK->click();
}

TfrmVCEdit* VCForm(QWidget* w) { return static_cast<TfrmVCEdit*>(w); }

// The first attempt and the retries at i = 0, 1 and 2 give four mismatches. The first three
// messages end in "Try again." and clear the confirmation only; the fourth drops these words and
// clears the new code as well. Once the new-code field has been edited and left, the next mismatch
// counts as a first one, so the fifth message asks to try again.
TEST(VerifyCodeChange, FourMismatchesClearBothFieldsAndEditingTheNewCodeStartsOver) {
  TVCEdit vc;
  QStringList said;
  struct Seen {
    QString newCode, confirm;
  };
  QList<Seen> after;
  const QString vcForm = QStringLiteral("quillet::TfrmVCEdit");
  auto recordMessage = [&](QWidget* w) {
    said << ModalScript::MessageText(w);
    static_cast<QDialog*>(w)->accept();
  };
  auto isMessage = [](QWidget* w) { return w->inherits("QMessageBox"); };
  ModalScript script;
  script.OnWindow(vcForm, [](QWidget* w) { Enter(VCForm(w), "OLDCODE1", "NEWCODE1", "NEWCODE2"); });
  for (int i = 0; i < 4; ++i) {
    script.Then(QStringLiteral("mismatch message"), isMessage, recordMessage);
    // The index is captured by value because the steps run later, inside ChangeVC, when the loop
    // variable no longer exists. The other captures are references to locals that outlive the run.
    script.OnWindow(vcForm, [&, i](QWidget* w) {
      TfrmVCEdit* f = VCForm(w);
      after << Seen{f->edtNewVC->text(), f->edtConfirmVC->text()};
      if (i < 3) {
        Enter(f, nullptr, nullptr, "NEWCODE2");  // only the confirmation retyped
      } else {
        // Editing and leaving the new-code field starts the count again.
        TypeInto(f->edtNewVC, QStringLiteral("NEWCODE3"));
        // The exit handler is called directly, so the test does not depend on real focus changes.
        f->edtNewVCExit();
        Enter(f, nullptr, nullptr, "NEWCODE4");
      }
    });
  }
  script.Then(QStringLiteral("message after restart"), isMessage, recordMessage)
      .OnWindow(vcForm, [](QWidget* w) { VCForm(w)->btnCancel->click(); });
  script.Start();
  EXPECT_FALSE(vc.ChangeVC());
  EXPECT_TRUE(script.Finished()) << script.Pending().join(QLatin1Char(','));

  const QString tryAgain = TVCEdit::VCNotChangedText(QStringLiteral("The confirmation code does not match.  Try again."));
  const QString noMatch = TVCEdit::VCNotChangedText(QStringLiteral("The confirmation code does not match."));
  EXPECT_EQ(said, (QStringList{tryAgain, tryAgain, tryAgain, noMatch, tryAgain}));
  ASSERT_EQ(after.size(), 4);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(after[i].newCode, QStringLiteral("NEWCODE1")) << i;  // kept
    EXPECT_EQ(after[i].confirm, QString()) << i;                   // cleared
  }
  EXPECT_EQ(after[3].newCode, QString());  // both cleared after the fourth
  EXPECT_EQ(after[3].confirm, QString());
}

TEST(VerifyCodeChange, LocalChecksComeInOrderAndTheMessageUsesCarriageReturns) {
  EXPECT_EQ(TVCEdit::VCNotChangedText(QString()), QStringLiteral("Your VERIFY code was not changed.\r\r"));
  TVCEdit vc;
  QStringList said;
  QString message;
  const QString vcForm = QStringLiteral("quillet::TfrmVCEdit");
  ModalScript script;
  // This input fails two checks at once: the new code equals the old one, and the confirmation
  // differs from the new one. Only the message about the equal code is expected, which fixes the
  // order of the checks.
  script.OnWindow(vcForm, [](QWidget* w) { Enter(VCForm(w), "SAME1234", "SAME1234", "OTHER123"); })
      .AcceptMessage(&message)
      .OnWindow(vcForm, [&](QWidget* w) {
        // Both new-code fields were emptied; the old one stays.
        said << VCForm(w)->edtNewVC->text() + QLatin1Char('|') + VCForm(w)->edtConfirmVC->text() +
                    QLatin1Char('|') + VCForm(w)->edtOldVC->text();
        VCForm(w)->btnCancel->click();
      });
  script.Start();
  EXPECT_FALSE(vc.ChangeVC());
  EXPECT_EQ(message, TVCEdit::VCNotChangedText(QStringLiteral("The new code is the same as the current one.")));
  // The recorded text is new code, confirmation and old code, separated by bars; the two leading
  // bars mean that the first two are empty.
  EXPECT_EQ(said, QStringList{QStringLiteral("||SAME1234")});
}

TEST(VerifyCodeChange, OkBecomesTheDefaultButtonOnlyWithAllThreeFields) {
  TfrmVCEdit form;
  EXPECT_FALSE(form.btnOK->isDefault());
  TypeInto(form.edtOldVC, QStringLiteral("A"));
  TypeInto(form.edtNewVC, QStringLiteral("B"));
  EXPECT_FALSE(form.btnOK->isDefault());
  TypeInto(form.edtConfirmVC, QStringLiteral("C"));
  EXPECT_TRUE(form.btnOK->isDefault());
  // The default state has to follow the fields in both directions, so emptying one of the three
  // takes it away again.
  form.edtNewVC->clear();
  EXPECT_FALSE(form.btnOK->isDefault());
  for (QLineEdit* e : {form.edtOldVC, form.edtNewVC, form.edtConfirmVC}) EXPECT_EQ(e->echoMode(), QLineEdit::Password);
}

// Closing the form without OK counts as no change, hence the false results. The second call uses
// the same TVCEdit object, so an old code left behind in it would show up in the field.
TEST(VerifyCodeChange, AKnownOldCodeIsShownMaskedInADisabledFieldAndForgottenAfter) {
  TVCEdit vc;
  bool enabled = true;
  QString shown;
  QLineEdit::EchoMode echo = QLineEdit::Normal;
  ModalScript script;
  script.OnWindow(QStringLiteral("quillet::TfrmVCEdit"), [&](QWidget* w) {
    enabled = VCForm(w)->edtOldVC->isEnabled();
    shown = VCForm(w)->edtOldVC->text();
    echo = VCForm(w)->edtOldVC->echoMode();
    VCForm(w)->close();
  });
  script.Start();
  EXPECT_FALSE(vc.ChangeVCKnowOldVC(QStringLiteral("OLDCODE1")));
  EXPECT_FALSE(enabled);
  EXPECT_EQ(shown, QStringLiteral("OLDCODE1"));
  EXPECT_EQ(echo, QLineEdit::Password);

  // The next plain ChangeVC knows no old code.
  ModalScript again;
  again.OnWindow(QStringLiteral("quillet::TfrmVCEdit"), [&](QWidget* w) {
    enabled = VCForm(w)->edtOldVC->isEnabled();
    shown = VCForm(w)->edtOldVC->text();
    VCForm(w)->close();
  });
  again.Start();
  EXPECT_FALSE(vc.ChangeVC());
  EXPECT_TRUE(enabled);
  EXPECT_EQ(shown, QString());
}

}  // namespace
}  // namespace quillet
