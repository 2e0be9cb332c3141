/*
 * Shows the filer's problems by name and takes the user from a line to the control behind it. Fill
 * keeps its own copy of the problems and adds one line for each in the same order, so a row number
 * in the list box is also the index into that copy. The double click relies on this, and sorting
 * or removing lines in the box alone would lead to the wrong control.
 */
#include "dataaccess/ui/data_problem_list_form.h"

#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

#include "dataaccess/ledgra_bound_control.h"
#include "widgets/application_state.h"
#include "widgets/form_support.h"

namespace quillet {

namespace {
void Inform(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Information, QStringLiteral("Information"), text, QMessageBox::Ok, parent);
  box.setProperty(kMessageTextProperty, text);
  box.exec();
}
}  // namespace

TfrmDataProblemList::TfrmDataProblemList(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("frmDataProblemList"));
  setWindowTitle(QStringLiteral("Data Problem List"));
  setFixedSize(293, 166);
  setModal(false);
  setFont(MakeFont(QStringLiteral("MS Sans Serif"), 8, false));

  ProblemListBox = new QListWidget(this);
  ProblemListBox->setObjectName(QStringLiteral("ProblemListBox"));
  ProblemListBox->setGeometry(8, 0, 273, 97);

  BitBtn1 = new QPushButton(QStringLiteral("&Help"), this);
  BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  BitBtn1->setGeometry(96, 104, 75, 25);
  BitBtn1->setAutoDefault(false);

  connect(BitBtn1, &QPushButton::clicked, this, &TfrmDataProblemList::BitBtn1Click);
  connect(ProblemListBox, &QListWidget::itemDoubleClicked, this,
          [this] { RunGuarded(this, [this] { ProblemListBoxDblClick(); }); });
}

TfrmDataProblemList::~TfrmDataProblemList() = default;

// Replaces both the copy and the lines, so a repeated call does not pile up old entries.
void TfrmDataProblemList::Fill(const std::vector<TLedgraFiler::Problem>& problems) {
  problems_ = problems;
  ProblemListBox->clear();
  for (const TLedgraFiler::Problem& p : problems_) ProblemListBox->addItem(p.name);
}

void TfrmDataProblemList::BitBtn1Click() {
  Inform(this, QStringLiteral("Double click on item in box to correct data problem"));
}

void TfrmDataProblemList::ProblemListBoxDblClick() {
  const int row = ProblemListBox->currentRow();
  // currentRow is -1 when no line is current; the upper bound keeps the index inside the copy.
  if (row < 0 || row >= int(problems_.size())) return;
  const TLedgraFiler::Problem& p = problems_[size_t(row)];
  // The copied entry can outlive its control while this non-modal window stays open, so the raw
  // control pointer is used only while alive is set.
  LedgraBoundControl* control = p.alive ? p.control : nullptr;
  if (control && control->CanTakeFocus()) {
    // The control usually sits in another window than this list. That window is activated first,
    // since focus given inside an inactive window would not bring the keyboard there.
    if (auto* w = qobject_cast<QWidget*>(p.alive.data())) w->activateWindow();
    control->TakeFocus();
    return;
  }
  // A control that is gone has no name to ask for, so the message reads "Cannot set focus to this
  // field"; one that exists but cannot take the focus is named.
  ShowFocusError(control ? control->LedgraDisplayName() : QString());
}

void TfrmDataProblemList::ShowFocusError(const QString& displayName) {
  Inform(this, QStringLiteral("Cannot set focus to ") +
                   (displayName.isEmpty() ? QStringLiteral("this field") : displayName));
}

}  // namespace quillet
