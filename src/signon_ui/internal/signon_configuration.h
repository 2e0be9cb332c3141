#pragma once
// The sign-on window's stored appearance: where it opens, how large it is and
// how its introduction text looks, kept per user under
// "Software\Tamsel\Signon". TSignonConfiguration reads the settings, runs
// the "Sign-on Properties" dialog and saves what was chosen; a value equal
// to its default is deleted rather than written.

#include <QString>

#include "signon_ui/signon_values.h"

class QWidget;

namespace quillet {

class TfrmSignonConfig;

// Process-wide, made by the first TSignonConfiguration and kept until the
// program ends.
extern TSignonValues* DefaultSignonValues;
extern TSignonValues* CurrentSignonValues;
// The "SignonPos" and "SignonSiz" texts as last read or written.
extern QString SignonPosText;
extern QString SignonSizText;

// The settings key under the current user's root.
inline const QString kSignonKey = QStringLiteral("Software\\Tamsel\\Signon");

class TSignonConfiguration {
 public:
  TSignonConfiguration();
  virtual ~TSignonConfiguration() = default;

  virtual void ResetToDefaults();
  virtual void SaveSettings();
  virtual void ChooseBackColor(int itemIndex);
  virtual void ChooseFont();
  // Runs the dialog; returns its modal result (1 OK, 2 Cancel, 5 Defaults).
  virtual int ShowModal();

  // Current settings = defaults overlaid with the stored ones. A colour or
  // font size that is not an integer raises EConvertError; what was read
  // before it stays applied.
  void ReadRegistrySettings();

  // The choices being edited in the dialog.
  QString OrigHelp;
  int FIntroBackColor = 0;
  QString FIntroFontValue;
  QString FIntroFontStyles;
  int FIntroTextColor = 0;
  QString FPosition;
  QString FSize;

  // The dialog while ShowModal runs (for its choosers' parent).
  TfrmSignonConfig* Dialog() const { return dialog_; }

 protected:
  void ApplyToSignonForm();

 private:
  TfrmSignonConfig* dialog_ = nullptr;
};

}  // namespace quillet
