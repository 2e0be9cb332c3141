/*
 * Builds the error window at a fixed base layout and then fits it to one error. The constructor
 * places every control for an error without a field name; Prepare fills in the texts and, when the
 * error names its field, puts the name and its help on top and moves the rest down by the height
 * they take. The distance moved is remembered, so that a later Prepare starts from the base layout
 * again. The Help button works on the caller's list, which Prepare keeps by address.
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
// The box needs its object name and geometry before this call, as both are read here: "grpFile"
// gives "lblFile", and a box 85 wide gives a label 73 wide.
QLabel* ValueLabel(QGroupBox* box) {
  auto* l = new QLabel(box);
  l->setObjectName(box->objectName().replace(QStringLiteral("grp"), QStringLiteral("lbl")));
  l->setFont(MakeFont(QStringLiteral("Times New Roman"), 8, false, QFont::Serif));
  UseNavyText(l);
  l->setGeometry(6, 16, box->width() - 12, 16);
  return l;
}

// The name the server gave the field, from its "FIELD^name" parameter.
QString FieldName(const TLedgraErrorObj& error) {
  // The first match wins, and "FIELD^NAME" gives "NAME" after the six characters of the prefix. An
  // empty result makes Prepare leave out the whole top part.
  for (const QString& p : error.Params())
    if (p.startsWith(QLatin1String("FIELD^"))) return p.mid(6).trimmed();
  return {};
}

// The help texts of the same reply that belong to the error's field.
QString FieldHelp(const TLedgraErrorObj& error, const std::vector<std::unique_ptr<TLedgraHelpObj>>& help) {
  // File and field must both match, since a subfile can have the same field number. Lines are
  // joined with spaces, not line breaks, so that the label wraps them to its own width.
  QStringList lines;
  for (const auto& h : help)
    if (h->LedgraFile() == error.LedgraFile() && h->LedgraField() == error.LedgraField()) lines += h->HelpText();
  return lines.join(QLatin1Char(' '));
}

constexpr int kWidth = 281;
// The height without the name and help; Prepare adds their room to it.
constexpr int kHeight = 169;
constexpr int kMargin = 8;
}  // namespace

TFrmDisplayError::TFrmDisplayError(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("FrmDisplayError"));
  setFixedSize(kWidth, kHeight);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);
  setFont(MakeFont(QStringLiteral("MS Sans Serif"), 8, true));
  UseNavyText(this);

  lblFieldName = new QLabel(this);
  lblFieldName->setObjectName(QStringLiteral("lblFieldName"));
  lblFieldName->setFont(MakeFont(QStringLiteral("MS Sans Serif"), 11, true));
  lblFieldHelp = new QLabel(this);
  lblFieldHelp->setObjectName(QStringLiteral("lblFieldHelp"));
  lblFieldHelp->setWordWrap(true);
  for (QLabel* l : {lblFieldName, lblFieldHelp}) {
    // Server text goes into these labels; left to detect the format itself, QLabel could render it
    // as rich text.
    l->setTextFormat(Qt::PlainText);
    l->hide();
  }

  memErrorText = new QPlainTextEdit(this);
  memErrorText->setObjectName(QStringLiteral("memErrorText"));
  memErrorText->setReadOnly(true);
  memErrorText->setGeometry(8, 8, 265, 72);
  {
    // Navy on the window colour, like the rest of the window.
    QPalette p = memErrorText->palette();
    // A text edit paints its background with Base, which would otherwise stand out from the
    // window.
    p.setColor(QPalette::Base, palette().color(QPalette::Window));
    p.setColor(QPalette::Text, kNavy);
    memErrorText->setPalette(p);
  }

  // Boxes 85 wide at 8, 98 and 188 leave gaps of 5 and end at 273, which keeps the margin of 8 on
  // the right.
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
  btnHelp->setVisible(false);
  connect(btnHelp, &QPushButton::clicked, this, &TFrmDisplayError::btnHelpClick);
}

void TFrmDisplayError::Prepare(const TLedgraErrorObj& error, bool hlpBtn,
                               const std::vector<std::unique_ptr<TLedgraHelpObj>>& hlpLst) {
  setWindowTitle(QStringLiteral("Error # ") + SafeText(error.ErrorNumber()) + QStringLiteral(" Report"));
  memErrorText->setPlainText(SafeLines(error.ErrorText().join(QLatin1Char('\n'))));
  for (QLabel* l : {lblFile, lblField, lblIENS}) l->setTextFormat(Qt::PlainText);
  lblFile->setText(SafeText(error.LedgraFile()));
  lblField->setText(SafeText(error.LedgraField()));
  lblIENS->setText(SafeText(error.IENS()));
  btnHelp->setVisible(hlpBtn);
  help_ = &hlpLst;

  // The field and its help on top; the rest moves down by their height.
  const QString name = SafeText(FieldName(error));
  const QString fieldHelp = SafeText(FieldHelp(error, hlpLst));
  // Height taken by the top part. With a name 18 high and help 26 high it is 18 + 4, plus 26 + 4,
  // plus 4, so 56: the error text moves from 8 to 64 and the window becomes 225 high.
  int room = 0;
  if (!name.isEmpty()) {
    const int width = kWidth - 2 * kMargin;
    lblFieldName->setText(name);
    // Read after setText, because the size hint depends on the text.
    const int nameHeight = lblFieldName->sizeHint().height();
    lblFieldName->setGeometry(kMargin, kMargin, width, nameHeight);
    room = nameHeight + 4;
    lblFieldHelp->setText(fieldHelp);
    if (!fieldHelp.isEmpty()) {
      const int helpHeight = lblFieldHelp->heightForWidth(width);
      lblFieldHelp->setGeometry(kMargin, kMargin + room, width, helpHeight);
      room += helpHeight + 4;
    }
    room += 4;
  }
  lblFieldName->setVisible(!name.isEmpty());
  // Without a field name the help is not shown here, even if some matches; it can then be read
  // through the Help button.
  lblFieldHelp->setVisible(!name.isEmpty() && !fieldHelp.isEmpty());
  // Moves by the difference from the last call, so repeated calls do not add up: after a room of
  // 56, an error without a name moves everything back up by 56. shifted_ may change only after
  // this loop.
  for (QWidget* w : {static_cast<QWidget*>(memErrorText), static_cast<QWidget*>(grpFile),
                     static_cast<QWidget*>(grpField), static_cast<QWidget*>(grpIENS),
                     static_cast<QWidget*>(btnOK), static_cast<QWidget*>(btnHelp)})
    w->move(w->x(), w->y() + room - shifted_);
  shifted_ = room;
  setFixedSize(kWidth, kHeight + room);
}

void TFrmDisplayError::btnHelpClick() {
  // Nothing to show until Prepare has supplied a list.
  if (!help_) return;
  // By position: a help window's event loop may change the list.
  for (size_t i = 0; i < help_->size(); ++i) (*help_)[i]->DisplayHelp();
}

}  // namespace quillet
