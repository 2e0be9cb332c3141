/*
 * Builds a fixed-size window for one error and fills it in a separate step. The constructor lays
 * out the text box, three captioned boxes with a value label each, and the buttons; Prepare then
 * puts in the error's values and decides whether Help shows. Prepare must come before the window
 * is shown, since until then the fields are empty and the help list pointer is null. Help texts
 * are not copied but read from the caller's list at each press.
 */
#include "dataaccess/ui/internal/display_error_form.h"

#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "dataaccess/ledgra_objects.h"
#include "dataaccess/ui/internal/ledgra_form_style.h"
#include "platform/safe_text.h"
#include "widgets/form_support.h"

namespace quillet {

namespace {
// Takes its name and width from the box, so the box must already have both: grpFile gives lblFile,
// and a width of 85 gives a label of 73, with a margin of 6 on each side. objectName returns a
// copy, so the replacement leaves the box's own name alone.
QLabel* ValueLabel(QGroupBox* box) {
  auto* l = new QLabel(box);
  l->setObjectName(box->objectName().replace(QStringLiteral("grp"), QStringLiteral("lbl")));
  l->setFont(MakeFont(QStringLiteral("Times New Roman"), 8, false, QFont::Serif));
  UseNavyText(l);
  l->setGeometry(6, 16, box->width() - 12, 16);
  return l;
}
}  // namespace

TFrmDisplayError::TFrmDisplayError(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("FrmDisplayError"));
  setFixedSize(281, 169);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);
  setFont(MakeFont(QStringLiteral("MS Sans Serif"), 8, true));
  UseNavyText(this);

  memErrorText = new QPlainTextEdit(this);
  memErrorText->setObjectName(QStringLiteral("memErrorText"));
  memErrorText->setReadOnly(true);
  memErrorText->setGeometry(8, 8, 265, 72);
  {
    // Navy on the window colour, like the rest of the window.
    QPalette p = memErrorText->palette();
    p.setColor(QPalette::Base, palette().color(QPalette::Window));
    p.setColor(QPalette::Text, kNavy);
    memErrorText->setPalette(p);
  }

  // The left edges are 90 apart and the boxes 85 wide, which leaves gaps of 5. The last box ends
  // at 188 + 85 = 273, flush with the right edge of the text box at 8 + 265. Each row holds the
  // address of the member that its new box is stored in.
  const struct {
    QGroupBox** box;
    const char* name;
    const char* caption;
    int left;
  } boxes[] = {{&grpFile, "grpFile", "File", 8}, {&grpField, "grpField", "Field", 98},
               {&grpIENS, "grpIENS", "IENS", 188}};
  for (const auto& b : boxes) {
    *b.box = new QGroupBox(QString::fromLatin1(b.caption), this);
    (*b.box)->setObjectName(QString::fromLatin1(b.name));
    (*b.box)->setGeometry(b.left, 86, 85, 40);
  }
  lblFile = ValueLabel(grpFile);
  lblField = ValueLabel(grpField);
  lblIENS = ValueLabel(grpIENS);

  btnOK = new QPushButton(QStringLiteral("&OK"), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setGeometry(58, 136, 75, 25);
  btnOK->setDefault(true);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  btnHelp = new QPushButton(QStringLiteral("&Help"), this);
  btnHelp->setObjectName(QStringLiteral("btnHelp"));
  btnHelp->setGeometry(148, 136, 75, 25);
  // Hidden until Prepare asks for it, so a window without help never offers the button.
  btnHelp->setVisible(false);
  connect(btnHelp, &QPushButton::clicked, this, &TFrmDisplayError::btnHelpClick);
}

void TFrmDisplayError::Prepare(const TLedgraErrorObj& error, bool hlpBtn,
                               const std::vector<std::unique_ptr<TLedgraHelpObj>>& hlpLst) {
  setWindowTitle(QStringLiteral("Error # ") + SafeText(error.ErrorNumber()) + QStringLiteral(" Report"));
  memErrorText->setPlainText(SafeLines(error.ErrorText().join(QLatin1Char('\n'))));
  // A QLabel guesses its format by default and would render a value that looks like markup as rich
  // text. Plain text shows the characters themselves.
  for (QLabel* l : {lblFile, lblField, lblIENS}) l->setTextFormat(Qt::PlainText);
  lblFile->setText(SafeText(error.LedgraFile()));
  lblField->setText(SafeText(error.LedgraField()));
  lblIENS->setText(SafeText(error.IENS()));
  btnHelp->setVisible(hlpBtn);
  // Only the address is kept, so a temporary list must not be passed.
  help_ = &hlpLst;
}

void TFrmDisplayError::btnHelpClick() {
  // Null when Prepare has not run. An empty list passes this check and simply opens no window.
  if (!help_) return;
  // By position: a help window's event loop may change the list.
  for (size_t i = 0; i < help_->size(); ++i) (*help_)[i]->DisplayHelp();
}

}  // namespace quillet
