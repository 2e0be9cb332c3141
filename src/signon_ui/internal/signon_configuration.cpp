/*
 * Loads the user's sign-on window settings from the registry, lets the properties dialog change
 * them and writes them back. ReadRegistrySettings lays the stored values over the defaults in
 * CurrentSignonValues. While the dialog runs, ChooseBackColor and ChooseFont change pending
 * members only; SaveSettings moves these into CurrentSignonValues and the registry after OK, and
 * ResetToDefaults deletes the stored values after Defaults. Both finish by applying the result to
 * an active sign-on window. The value sets and the two placement texts are shared by the whole
 * process.
 */
#include "signon_ui/internal/signon_configuration.h"

#include <QApplication>
#include <QColorDialog>
#include <QMessageBox>

#include "platform/registry.h"
#include "signon_ui/internal/foreground_return.h"
#include "widgets/application_state.h"
#include "widgets/font_chooser.h"
#include "widgets/radio_group.h"
#include "signon_ui/internal/signon_config_form.h"
#include "signon_ui/internal/signon_dialog.h"
#include "signon_ui/signon_form.h"
#include "widgets/vcl_color.h"
#include "wire/m_text.h"

namespace quillet {

TSignonValues* DefaultSignonValues = nullptr;
TSignonValues* CurrentSignonValues = nullptr;
QString SignonPosText;
QString SignonSizText;

namespace {

const QString kPos = QStringLiteral("SignonPos");
const QString kSiz = QStringLiteral("SignonSiz");
const QString kBackClr = QStringLiteral("IntroBackClr");
const QString kFont = QStringLiteral("IntroTextFont");
const QString kTextClr = QStringLiteral("IntroTextClr");
const QString kStyle = QStringLiteral("IntroTextStyle");

QString ReadSetting(const QString& name) {
  return ReadRegistryTextDefault(RegistryRoot::CurrentUser, kSignonKey, name, QString());
}

// Keeps a setting only while it differs from its default.
void StoreSetting(const QString& name, const QString& value, bool isDefault) {
  // Deleting the entry lets the next read fall back to the default, because an absent setting
  // reads as empty.
  if (isDefault)
    DeleteRegistryValue(RegistryRoot::CurrentUser, kSignonKey, name);
  else
    WriteRegistryText(RegistryRoot::CurrentUser, kSignonKey, name, value);
}

// The option a stored placement text selects: 0 for "0", 2 when the place is
// refreshed on every close, otherwise 1 (a stored place used as it is, which
// is also what the sign-on window does with an unknown mode).
int PlacementIndex(const QString& text) {
  if (text == QLatin1String("0") || text.isEmpty()) return 0;
  // "2^120^80" gives 2 and "1^120^80" gives 1; the coordinates play no part.
  return Piece(text, QStringLiteral("^"), 1) == QLatin1String("2") ? 2 : 1;
}

}  // namespace

TSignonConfiguration::TSignonConfiguration() {
  // The first object creates both sets and later ones reuse them, so the settings outlive the
  // object that loaded them.
  if (!DefaultSignonValues) DefaultSignonValues = new TSignonValues;
  if (!CurrentSignonValues) CurrentSignonValues = new TSignonValues;
}

void TSignonConfiguration::ReadRegistrySettings() {
  TSignonValues& cur = *CurrentSignonValues;
  // Everything is reset first, so a setting that is absent from the registry cannot keep a value
  // from an earlier read. An empty text below means absent and leaves the reset value in place.
  cur.SetEqual(*DefaultSignonValues);
  cur.SetPosition(QStringLiteral("0"));
  cur.SetSize(QStringLiteral("0"));
  cur.SetBackColor(clWindow);
  cur.SetTextColor(clWindowText);

  SignonPosText = ReadSetting(kPos);
  if (!SignonPosText.isEmpty()) cur.SetPosition(NormalisedPlacement(SignonPosText));
  SignonSizText = ReadSetting(kSiz);
  if (!SignonSizText.isEmpty()) cur.SetSize(NormalisedPlacement(SignonSizText));
  const QString back = ReadSetting(kBackClr);
  if (!back.isEmpty()) cur.SetBackColor(StrToInt(back));
  const QString font = ReadSetting(kFont);
  if (!font.isEmpty()) cur.SetIntroFont(font);
  const QString text = ReadSetting(kTextClr);
  if (!text.isEmpty()) cur.SetTextColor(StrToInt(text));
  const QString style = ReadSetting(kStyle);
  if (!style.isEmpty()) cur.SetIntroFontStyles(style);
}

int TSignonConfiguration::ShowModal() {
  ReadRegistrySettings();
  TfrmSignonConfig form;
  // This points to a local form, so it must be cleared on both ways out, the exception path
  // included. The help file is swapped during the same span and put back there as well.
  dialog_ = &form;
  form.SetController(this);
  OrigHelp = ApplicationHelpFile();
  SetApplicationHelpFile(BrokerHelpFile());
  int result = 0;
  try {
    form.rgrIntroBackClr->SetItemIndex(0);
    form.rgrWindowPosition->SetItemIndex(PlacementIndex(CurrentSignonValues->Position()));
    form.rgrWindowSize->SetItemIndex(PlacementIndex(CurrentSignonValues->Size()));
    // The pending font values start as copies of the current ones, so what the user does not touch
    // compares equal in SaveSettings and is not written.
    FIntroFontValue = CurrentSignonValues->IntroFont();
    FIntroTextColor = CurrentSignonValues->TextColor();
    FIntroFontStyles = CurrentSignonValues->IntroFontStyles();
    BringQtApplicationToFront();
    result = form.exec();
    // The result is handled while the form is still alive, because SaveSettings reads its radio
    // groups through dialog_. After mrCancel neither branch runs and the pending values are
    // dropped.
    if (result == TfrmSignonConfig::mrOk)
      SaveSettings();
    else if (result == TfrmSignonConfig::mrIgnore)
      ResetToDefaults();
  } catch (...) {
    dialog_ = nullptr;
    SetApplicationHelpFile(OrigHelp);
    throw;
  }
  dialog_ = nullptr;
  SetApplicationHelpFile(OrigHelp);
  return result;
}

void TSignonConfiguration::ChooseBackColor(int itemIndex) {
  // Declared first and so destroyed last: the foreground goes back to the earlier window after the
  // question and the colour dialog are gone.
  ForegroundReturn keep;
  if (itemIndex == 1) {
    TfrmSignonDialog question(dialog_);
    question.raise();
    question.activateWindow();
    // Accepting the question takes the standard window colour. Only a refusal opens the colour
    // dialog, and cancelling that keeps the pending colour.
    if (question.exec() == QDialog::Accepted) {
      FIntroBackColor = clWindow;
    } else {
      BringQtApplicationToFront();
      if (MinimiseBeforeDialogs && dialog_) dialog_->showMinimized();
      QColorDialog chooser(ColorFromValue(FIntroBackColor), dialog_);
      chooser.setOption(QColorDialog::DontUseNativeDialog, true);
      if (chooser.exec() == QDialog::Accepted) FIntroBackColor = ValueFromColor(chooser.selectedColor());
      if (dialog_ && dialog_->isMinimized()) dialog_->showNormal();
    }
  } else if (itemIndex == 0) {
    FIntroBackColor = CurrentSignonValues->BackColor();
  }
}

void TSignonConfiguration::ChooseFont() {
  ForegroundReturn keep;
  const SignonFont working = CurrentSignonValues->Font();
  SignonFont chosen;
  TfrmSignonDialog question(dialog_, QStringLiteral("Do you want to use the Default Font face and size?"));
  question.raise();
  question.activateWindow();
  if (question.exec() == QDialog::Accepted) {
    chosen = DefaultSignonValues->Font();
  } else {
    FontChooser chooser(dialog_);
    chooser.SetChosen(working);
    BringQtApplicationToFront();
    if (MinimiseBeforeDialogs && dialog_) dialog_->showMinimized();
    // Cancelling falls back to the font in CurrentSignonValues, which also replaces a font picked
    // earlier in the same dialog.
    chosen = chooser.exec() == QDialog::Accepted ? chooser.Chosen() : working;
    if (dialog_ && dialog_->isMinimized()) dialog_->showNormal();
  }
  FIntroFontValue = chosen.Name + QStringLiteral("^") + QString::number(chosen.Size);
  FIntroFontStyles = StyleLetters(chosen.Style);
  FIntroTextColor = chosen.Color;
}

void TSignonConfiguration::SaveSettings() {
  TfrmSignon* signon = TfrmSignon::Active();
  // Where the sign-on window is at this moment.
  const QRect place = signon ? signon->frameGeometry()
                             : QRect(CurrentSignonValues->Left(), CurrentSignonValues->Top(),
                                     CurrentSignonValues->Width(), CurrentSignonValues->Height());
  const int posIndex = dialog_ ? dialog_->rgrWindowPosition->ItemIndex() : 0;
  const int sizIndex = dialog_ ? dialog_->rgrWindowSize->ItemIndex() : 0;
  // The text is mode, top and left, in this order. "Remember" (index 2) with the window at top 120
  // and left 80 gives "2^120^80"; index 0 gives a plain "0" without coordinates.
  FPosition = posIndex <= 0 ? QStringLiteral("0")
                            : QStringLiteral("%1^%2^%3").arg(posIndex).arg(place.top()).arg(place.left());
  SignonPosText = FPosition;
  FSize = sizIndex <= 0 ? QStringLiteral("0")
                        : QStringLiteral("%1^%2^%3").arg(sizIndex).arg(place.width()).arg(place.height());
  SignonSizText = FSize;

  TSignonValues& cur = *CurrentSignonValues;
  const TSignonValues& def = *DefaultSignonValues;
  // The six settings are handled alike: a pending value is taken over only if it differs from the
  // current one, and StoreSetting then writes it, or deletes the entry when the new value is the
  // default.
  if (FIntroBackColor != cur.BackColor()) {
    cur.SetBackColor(FIntroBackColor);
    StoreSetting(kBackClr, QString::number(cur.BackColor()), cur.BackColor() == def.BackColor());
  }
  if (FIntroTextColor != cur.TextColor()) {
    cur.SetTextColor(FIntroTextColor);
    StoreSetting(kTextClr, QString::number(cur.TextColor()), cur.TextColor() == def.TextColor());
  }
  if (FIntroFontValue != cur.IntroFont()) {
    cur.SetIntroFont(FIntroFontValue);
    StoreSetting(kFont, cur.IntroFont(), cur.IntroFont() == def.IntroFont());
  }
  if (FIntroFontStyles != cur.IntroFontStyles()) {
    cur.SetIntroFontStyles(FIntroFontStyles);
    StoreSetting(kStyle, cur.IntroFontStyles(), cur.IntroFontStyles() == def.IntroFontStyles());
  }
  if (FPosition != cur.Position()) {
    cur.SetPosition(FPosition);
    StoreSetting(kPos, cur.Position(), cur.Position() == def.Position());
  }
  if (FSize != cur.Size()) {
    cur.SetSize(FSize);
    StoreSetting(kSiz, cur.Size(), cur.Size() == def.Size());
  }
  ApplyToSignonForm();
}

void TSignonConfiguration::ResetToDefaults() {
  QMessageBox ask(QMessageBox::Warning, ApplicationTitle(),
                  QStringLiteral("Are you sure you want to reset all settings to their defaults?"),
                  QMessageBox::Yes | QMessageBox::No, dialog_);
  // An answer other than Yes leaves the registry and the current values as they are.
  if (ask.exec() != QMessageBox::Yes) return;
  for (const QString& name : {kPos, kSiz, kBackClr, kTextClr, kFont, kStyle})
    DeleteRegistryValue(RegistryRoot::CurrentUser, kSignonKey, name);
  SignonPosText = QStringLiteral("0");
  SignonSizText = QStringLiteral("0");
  CurrentSignonValues->SetEqual(*DefaultSignonValues);
  ApplyToSignonForm();
}

void TSignonConfiguration::ApplyToSignonForm() {
  TfrmSignon* signon = TfrmSignon::Active();
  if (!signon) return;
  signon->ApplyIntroAppearance(CurrentSignonValues->BackColor(), CurrentSignonValues->Font());
  const TSignonValues& def = *DefaultSignonValues;
  signon->SetOuterGeometry(def.Left(), def.Top(), def.Width(), def.Height());
}

}  // namespace quillet
