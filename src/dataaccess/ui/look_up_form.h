#pragma once
// TfrmLookUp: the modal list dialog of TLedgraLookUp. Its own lister Listr
// (set from the component's lister before use) fills the sorted list lstPick,
// each line carrying its record; More pages on, Find searches the file
// through a finder, New asks for a new entry instead, Edit (when the
// component has an edit action) changes the selected one. Made for one
// showing.

#include <QDialog>
#include <QListWidgetItem>

#include <functional>

#include "dataaccess/ledgra_objects.h"

class QCheckBox;
class QFrame;
class QListWidget;
class QPushButton;

namespace quillet {

class TLedgraLister;

// A line of lstPick with its record, ordered alphabetically without regard
// to case.
class LookUpItem : public QListWidgetItem {
 public:
  LookUpItem(const QString& text, TLedgraRecordPtr record);
  bool operator<(const QListWidgetItem& other) const override;
  TLedgraRecordPtr record;
};

// Puts a lister's or finder's display lines into a list box.
class ListBoxTarget : public TLedgraTarget {
 public:
  explicit ListBoxTarget(QListWidget* box = nullptr) : box_(box) {}
  void SetBox(QListWidget* box) { box_ = box; }
  void Clear() override;
  void AddLine(const QString& text, TLedgraRecordPtr record) override;

 private:
  QListWidget* box_;  // not owned
};

class TfrmLookUp : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmLookUp(QWidget* owner = nullptr);
  ~TfrmLookUp() override;

  // Handed over by the component before showing: the cross-reference and
  // the maximum number of matches of a Find ("" = the lister's / "*").
  QString FinderIndex;
  QString FinderNumber;
  // The help topic of the dialog and its Help button.
  int HelpContextId = 0;
  // With an edit action the dialog offers cmdEdit: the action gets the
  // selected record and returns true when it changed the entry, which
  // lists the entries again.
  std::function<bool(const TLedgraRecordPtr&)> EditEntry;

  TLedgraLister* Listr;
  ListBoxTarget& ListTarget() { return target_; }
  // The record of line `row` of lstPick (null outside the list).
  TLedgraRecordPtr RecordAt(int row) const;
  // The selected line, -1 when none.
  int SelectedRow() const;

  QFrame* Bevel1;
  QListWidget* lstPick;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;
  QPushButton* MoreBtn;
  QPushButton* cmdFind;
  QPushButton* cmdNew;
  QPushButton* HelpBtn;
  QPushButton* cmdEdit;
  QCheckBox* chkNew;

  void FormShow();
  void MoreBtnClick();
  void cmdFindClick();
  void cmdNewClick();
  void cmdEditClick();
  // Shows cmdEdit when there is an edit action: in the Help button's place
  // when that is hidden, else below it.
  void PlaceEditButton();
  void lstPickDblClick();
  void RefreshList();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void SelectRow(int row);
  ListBoxTarget target_;
};

}  // namespace quillet
