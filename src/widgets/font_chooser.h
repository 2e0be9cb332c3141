#pragma once
// The font chooser of the appearance dialog: the desktop's font dialog with
// a colour list added, as the classic system chooser offers one.

#include <QFontDialog>

#include "widgets/styled_font.h"

class QComboBox;

namespace quillet {

class FontChooser : public QFontDialog {
  Q_OBJECT
 public:
  explicit FontChooser(QWidget* parent = nullptr);

  void SetChosen(const SignonFont& f);
  SignonFont Chosen() const;

  QComboBox* colorBox;

 private:
  SignonFont preset_;
  QString presetFamily_;
};

}  // namespace quillet
