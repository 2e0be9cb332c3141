/*
 * Shows the divisions of a sign-on reply as a sorted list and hands the picked one back through
 * static members. The caller must fill DivisionLines and DivisionCount before constructing the
 * form, because the constructor builds the list and clears SelectedDivision. Enter then runs the
 * dialog, and btnOKClick stores the selected item's text, from which DivisionIdentifier takes the
 * part in parentheses.
 */
#include "signon_ui/internal/sel_div_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "widgets/application_state.h"
#include "widgets/form_support.h"
#include "wire/m_text.h"

namespace quillet {

QStringList TSelDivForm::DivisionLines;
int TSelDivForm::DivisionCount = 0;
QString TSelDivForm::SelectedDivision;

QString DivisionIdentifier(const QString& displayText) {
  const int open = displayText.indexOf(QLatin1Char('('));
  if (open < 0) return {};
  const int close = displayText.indexOf(QLatin1Char(')'), open + 1);
  // Without a closing parenthesis the rest of the text is the identifier, so "(500" gives "500".
  if (close < 0) return displayText.mid(open + 1);
  return displayText.mid(open + 1, close - open - 1);
}

TSelDivForm::TSelDivForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("SelDivForm"));
  setWindowTitle(QStringLiteral("Select Division"));
  setFont(MakeFont(QStringLiteral("MS Sans Serif"), 12, true, QFont::SansSerif));

  auto* layout = new QVBoxLayout(this);
  DivLabel1 = new QLabel(QStringLiteral("Must Select Division To Continue Signon!"), this);
  DivLabel1->setObjectName(QStringLiteral("DivLabel1"));
  layout->addWidget(DivLabel1);

  DivListBox = new QListWidget(this);
  DivListBox->setObjectName(QStringLiteral("DivListBox"));
  DivListBox->setMinimumSize(401, 90);
  layout->addWidget(DivListBox, 1);

  const OkCancelHelpRow buttons = MakeOkCancelHelpRow(this);
  btnOK = buttons.ok;
  btnCancel = buttons.cancel;
  btnHelp = buttons.help;
  btnOK->setDefault(true);
  layout->addLayout(buttons.row);
  setTabOrder(DivListBox, btnOK);
  setTabOrder(btnOK, btnCancel);
  setTabOrder(btnCancel, btnHelp);

  connect(btnOK, &QPushButton::clicked, this, &TSelDivForm::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &TSelDivForm::btnCancelClick);
  connect(btnHelp, &QPushButton::clicked, this, &TSelDivForm::btnHelpClick);
  connect(DivListBox, &QListWidget::itemDoubleClicked, this, [this] { btnOKClick(); });

  // Filling the list.
  SelectedDivision.clear();
  QString defaultItem;
  QStringList items;
  for (int i = 1; i <= DivisionCount && i < DivisionLines.size(); ++i) {
    const QString& line = DivisionLines.at(i);
    const QString item = QStringLiteral("(") + Piece(line, QStringLiteral("^"), 3) + QStringLiteral(") ") +
                         Piece(line, QStringLiteral("^"), 2);
    items << item;
    // Each marked line overwrites the one before, so the last default in reply order wins.
    if (Piece(line, QStringLiteral("^"), 4) == QLatin1String("1")) defaultItem = item;
  }
  // Sorted by item text, ignoring letter case as the desktop's sorted lists do.
  std::stable_sort(items.begin(), items.end(), [](const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
  });
  DivListBox->addItems(items);
  if (!defaultItem.isEmpty()) {
    // The row is looked up by text, because sorting may have moved the item since the default was
    // noted.
    const int at = items.indexOf(defaultItem);
    if (at >= 0) DivListBox->setCurrentRow(at);
  } else {
    DivListBox->setCurrentRow(-1);
  }
  DivListBox->setFocus();
  resize(sizeHint());
  CentreOnScreen(this);
}

void TSelDivForm::Enter() { exec(); }

void TSelDivForm::btnOKClick() {
  QListWidgetItem* item = DivListBox->currentItem();
  // A list can have a current item that is not selected, so both are checked. The early return
  // keeps the dialog open for another try.
  if (!item || !item->isSelected()) {
    ShowPlainMessage(QStringLiteral("A Division was not selected!"), this);
    return;
  }
  SelectedDivision = item->text();
  accept();
}

void TSelDivForm::btnCancelClick() { reject(); }

void TSelDivForm::btnHelpClick() {
  ShowPlainMessage(QStringLiteral("Select a division from the list and click OK.  A division must be selected in "
                                  "order to continue with your signon.  To abort process click on Cancel but signon "
                                  "will NOT be completed."),
                   this);
}

}  // namespace quillet
