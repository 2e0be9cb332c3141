/*
 * Builds the pick dialog and runs its list: lines arrive through target_, either from Listr or
 * from a temporary finder, and each line shares ownership of its record. The caller sets Listr,
 * the finder settings and EditEntry and fetches the first page before showing; the first show
 * event then selects a line and sets up OK and More from what was fetched. Find replaces the list,
 * and goes back to RefreshList when there are too many matches or none. Closing leaves the answer
 * in the list selection and in chkNew, which the caller reads afterwards.
 */
#include "dataaccess/ui/look_up_form.h"

#include <QCheckBox>
#include <QFrame>
#include <QInputDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>

#include <memory>

#include "dataaccess/ledgra_finder.h"
#include "dataaccess/ledgra_lister.h"
#include "platform/safe_text.h"
#include "widgets/application_state.h"
#include "widgets/form_support.h"

namespace quillet {

LookUpItem::LookUpItem(const QString& text, TLedgraRecordPtr r)
    : QListWidgetItem(text, nullptr, QListWidgetItem::UserType), record(std::move(r)) {}

// Ties are broken by a case-sensitive compare, so "Alpha" sorts before "alpha" while both still
// come before "beta".
bool LookUpItem::operator<(const QListWidgetItem& other) const {
  const int byLetters = text().compare(other.text(), Qt::CaseInsensitive);
  return byLetters != 0 ? byLetters < 0 : text() < other.text();
}

void ListBoxTarget::Clear() { box_->clear(); }

// The list box owns the item and, being sorted, inserts it in its alphabetical place, so rows
// don't follow the order of arrival.
void ListBoxTarget::AddLine(const QString& text, TLedgraRecordPtr record) {
  box_->addItem(new LookUpItem(SafeText(text), std::move(record)));
}

namespace {
QPushButton* Button(QWidget* parent, const char* name, const QString& caption, const QString& hint,
                    int top) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setToolTip(hint);
  b->setGeometry(309, top, 70, 25);
  // Keeps Enter for the default button, OK, even while another button has the focus.
  b->setAutoDefault(false);
  return b;
}

void Inform(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Information, QStringLiteral("Information"), DisplayText(text), QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.setProperty(kMessageTextProperty, text);
  box.exec();
}
}  // namespace

TfrmLookUp::TfrmLookUp(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("frmLookUp"));
  setWindowTitle(QStringLiteral("Look Up"));
  setFixedSize(390, 221);
  setFont(MakeFont(QStringLiteral("MS Sans Serif"), 8, true));

  Listr = new TLedgraLister(this);
  Listr->setObjectName(QStringLiteral("Listr"));
  Listr->SetFieldNumbers({QStringLiteral(".01")});
  Listr->SetDisplayFields({QStringLiteral(".01")});
  Listr->SetNumber(QStringLiteral("20"));
  Listr->SetListerOptions(loPackedResults);

  Bevel1 = new QFrame(this);
  Bevel1->setObjectName(QStringLiteral("Bevel1"));
  Bevel1->setFrameShape(QFrame::Box);
  Bevel1->setFrameShadow(QFrame::Sunken);
  Bevel1->setGeometry(8, 8, 281, 203);

  lstPick = new QListWidget(this);
  lstPick->setObjectName(QStringLiteral("lstPick"));
  lstPick->setGeometry(15, 15, 266, 191);
  lstPick->setSortingEnabled(true);
  lstPick->setSelectionMode(QAbstractItemView::SingleSelection);
  target_.SetBox(lstPick);

  OKBtn = Button(this, "OKBtn", QStringLiteral("&OK"), QStringLiteral("Choose selected entry"), 8);
  OKBtn->setDefault(true);
  CancelBtn = Button(this, "CancelBtn", QStringLiteral("&Cancel"), QStringLiteral("Choose no entry"), 44);
  MoreBtn = Button(this, "MoreBtn", QStringLiteral("&More"), QStringLiteral("Show more entries"), 80);
  MoreBtn->setEnabled(false);
  cmdFind = Button(this, "cmdFind", QStringLiteral("&Find"), QStringLiteral("Find an entry"), 117);
  cmdNew = Button(this, "cmdNew", QStringLiteral("&New"), QStringLiteral("Add new entry"), 153);
  HelpBtn = Button(this, "HelpBtn", QStringLiteral("&Help"), QString(), 189);
  // Starts in the same place as Help; PlaceEditButton separates the two when both are wanted.
  cmdEdit = Button(this, "cmdEdit", QStringLiteral("&Edit"), QStringLiteral("Edit selected entry"), 189);
  cmdEdit->setVisible(false);
  // Stays hidden: it carries New's answer past the closing of the dialog.
  chkNew = new QCheckBox(QStringLiteral("chkNew"), this);
  chkNew->setObjectName(QStringLiteral("chkNew"));
  chkNew->setVisible(false);

  setTabOrder(lstPick, OKBtn);
  setTabOrder(OKBtn, CancelBtn);
  setTabOrder(CancelBtn, MoreBtn);
  setTabOrder(MoreBtn, cmdFind);
  setTabOrder(cmdFind, cmdNew);
  setTabOrder(cmdNew, HelpBtn);
  setTabOrder(HelpBtn, cmdEdit);

  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(MoreBtn, &QPushButton::clicked, this, [this] { RunGuarded(this, [this] { MoreBtnClick(); }); });
  connect(cmdFind, &QPushButton::clicked, this, [this] { RunGuarded(this, [this] { cmdFindClick(); }); });
  connect(cmdNew, &QPushButton::clicked, this, &TfrmLookUp::cmdNewClick);
  connect(cmdEdit, &QPushButton::clicked, this, [this] { RunGuarded(this, [this] { cmdEditClick(); }); });
  connect(HelpBtn, &QPushButton::clicked, this, [] { ShowApplicationHelp(); });
  connect(lstPick, &QListWidget::itemDoubleClicked, this, &TfrmLookUp::lstPickDblClick);
}

TfrmLookUp::~TfrmLookUp() = default;

TLedgraRecordPtr TfrmLookUp::RecordAt(int row) const {
  auto* item = dynamic_cast<LookUpItem*>(lstPick->item(row));
  return item ? item->record : nullptr;
}

// Goes by the selection, not the current row, which can remain set after the selection is cleared.
int TfrmLookUp::SelectedRow() const {
  const QList<QListWidgetItem*> selected = lstPick->selectedItems();
  return selected.isEmpty() ? -1 : lstPick->row(selected.first());
}

void TfrmLookUp::SelectRow(int row) {
  lstPick->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
  if (QListWidgetItem* item = lstPick->item(row)) lstPick->scrollToItem(item);
}

void TfrmLookUp::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous events come from the window system, for example on restoring a minimised window;
  // acting on them would move the user's selection back to the first line.
  if (event->spontaneous()) return;
  CentreOnScreen(this);
  FormShow();
  lstPick->setFocus();
}

// An empty list leaves More disabled as the constructor set it. Number "*" sets no page limit,
// hence no More button.
void TfrmLookUp::FormShow() {
  if (lstPick->count() == 0) {
    OKBtn->setEnabled(false);
    return;
  }
  OKBtn->setEnabled(true);
  SelectRow(0);
  MoreBtn->setVisible(Listr->Number() != QLatin1String("*"));
  MoreBtn->setEnabled(Listr->More());
}

void TfrmLookUp::MoreBtnClick() {
  // Disabled first, so it stays off when the fetch fails.
  MoreBtn->setEnabled(false);
  Listr->GetMore(&target_);
  if (!Listr->ErrorList().empty()) {
    Listr->DisplayErrors();
    return;
  }
  // The last line in sort order, which needn't come from the page just fetched.
  SelectRow(lstPick->count() - 1);
  MoreBtn->setEnabled(Listr->More());
}

void TfrmLookUp::cmdFindClick() {
  QInputDialog ask(this);
  ask.setObjectName(QStringLiteral("FindInput"));
  ask.setWindowTitle(QStringLiteral("Find..."));
  ask.setLabelText(QStringLiteral("Enter search string:"));
  ask.setTextValue(QString());
  if (ask.exec() != QDialog::Accepted) return;
  const QString value = ask.textValue();

  // More pages through Listr, which no longer matches a list filled by the finder.
  MoreBtn->setEnabled(false);
  lstPick->clear();
  auto finder = std::make_unique<TLedgraFinder>();
  finder->setObjectName(QStringLiteral("LedgraFinder1"));
  finder->SetDisplayFields(Listr->DisplayFields());
  finder->SetFieldNumbers(Listr->FieldNumbers());
  finder->SetFileNumber(Listr->FileNumber());
  finder->SetIdentifier(Listr->Identifier());
  finder->SetIENS(Listr->IENS());
  finder->SetRPCBroker(Listr->RPCBroker());
  finder->SetScreen(Listr->Screen());
  finder->SetLedgraIndex(FinderIndex.isEmpty() ? Listr->LedgraIndex() : FinderIndex);
  finder->SetNumber(FinderNumber.isEmpty() ? QStringLiteral("*") : FinderNumber);
  finder->SetValue(value);
  if (Listr->ListerOptions() & loReturnWriteIDs) finder->SetFinderOptions(foReturnWriteIDs);
  finder->GetFinderList(&target_);

  if (!finder->ErrorList().empty()) {
    finder->DisplayErrors();
  } else if (finder->More()) {
    // More is tested before emptiness: with a limit of 1, two matches for "alp" end here, and the
    // partial list is removed before the message appears.
    lstPick->clear();
    Inform(this, QStringLiteral("Too many matches found.  Please be more specific."));
    RefreshList();
  } else if (finder->Results().IsEmpty()) {
    OKBtn->setEnabled(false);
    Inform(this, QStringLiteral("No match was found"));
    RefreshList();
  } else {
    Listr->Results().Assign(finder->Results());
    OKBtn->setEnabled(true);
    SelectRow(0);
  }
  // The finder goes; its records live on in the list box and in Listr.
}

void TfrmLookUp::RefreshList() {
  // Drops the starting value, so a list begun at "GAM" comes back from the start of the file.
  Listr->SetPartList({});
  Listr->GetList(&target_);
  if (!Listr->ErrorList().empty()) {
    Listr->DisplayErrors();
    return;
  }
  if (lstPick->count() == 0) return;
  OKBtn->setEnabled(true);
  SelectRow(0);
  MoreBtn->setEnabled(Listr->More());
}

void TfrmLookUp::cmdNewClick() {
  // Set before accept, because the caller looks at it once exec returns; the cleared selection
  // makes SelectedRow give -1.
  chkNew->setChecked(true);
  lstPick->clearSelection();
  lstPick->setCurrentRow(-1);
  // Pressing OK, also while it is disabled (an empty list).
  accept();
}

void TfrmLookUp::lstPickDblClick() { accept(); }

void TfrmLookUp::PlaceEditButton() {
  cmdEdit->setVisible(bool(EditEntry));
  if (!EditEntry) return;
  // isVisibleTo works before the dialog is shown, when isVisible would still be false. With Help
  // present, the window grows and the button moves down by 36: 221 to 257 and 189 to 225.
  if (HelpBtn->isVisibleTo(this)) {
    setFixedSize(390, 257);
    cmdEdit->move(309, 225);
  } else {
    setFixedSize(390, 221);
    cmdEdit->move(309, 189);
  }
}

void TfrmLookUp::cmdEditClick() {
  // The pointer keeps the old record alive while the list is rebuilt. The entry is then found
  // again by IEN, since a changed name can move it to another row; if it isn't listed, the first
  // line stays selected.
  const TLedgraRecordPtr record = RecordAt(SelectedRow());
  if (!record || !EditEntry || !EditEntry(record)) return;
  RefreshList();
  for (int row = 0; row < lstPick->count(); ++row)
    if (const TLedgraRecordPtr r = RecordAt(row); r && r->IEN() == record->IEN()) SelectRow(row);
}

}  // namespace quillet
