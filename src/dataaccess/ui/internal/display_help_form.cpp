/*
 * Shows one help text read-only, with OK closing the window. The constructor builds the controls,
 * Prepare fills in the text before the window is shown, and showEvent settles where the keyboard
 * goes.
 */
#include "dataaccess/ui/internal/display_help_form.h"

#include <QPlainTextEdit>
#include <QPushButton>

#include "dataaccess/ledgra_objects.h"
#include "platform/safe_text.h"
#include "widgets/form_support.h"

namespace quillet {

TFrmDisplayHelp::TFrmDisplayHelp(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("FrmDisplayHelp"));
  setWindowTitle(QStringLiteral("Help Display"));
  setFixedSize(320, 148);
  setFont(MakeFont(QStringLiteral("MS Sans Serif"), 8, false));

  memHelpText = new QPlainTextEdit(this);
  memHelpText->setObjectName(QStringLiteral("memHelpText"));
  memHelpText->setReadOnly(true);
  memHelpText->setGeometry(8, 8, 304, 97);

  btnOK = new QPushButton(QStringLiteral("&OK"), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setGeometry(122, 114, 75, 25);
  btnOK->setDefault(true);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  btnPrint = new QPushButton(QStringLiteral("&Print"), this);
  btnPrint->setObjectName(QStringLiteral("btnPrint"));
  btnPrint->setGeometry(206, 114, 75, 25);
  btnPrint->setVisible(false);
}

void TFrmDisplayHelp::Prepare(const TLedgraHelpObj& help) {
  // One line of text per list entry: "Second help," and "two lines." come out as two lines in the
  // box.
  memHelpText->setPlainText(SafeLines(help.HelpText().join(QLatin1Char('\n'))));
}

// The text box is created first and so leads the tab order. Moving the focus after the base
// handler has run lets Enter or Space close the window at once.
void TFrmDisplayHelp::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  btnOK->setFocus();
}

}  // namespace quillet
