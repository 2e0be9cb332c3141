#pragma once
// TfrmTestGroupEditor: makes or changes one test group (file 17.9001): its
// name and its routines (the routine subfile 17.90011), each a TLedgraEdit.
// The getter reads the group, every field is validated when the user leaves
// it, the field's help shows in the panel at the bottom, a missing name is
// listed in the data problem list, and OK files the changes in one call.
// A new group gets its record number from the server (GroupIEN). Empty
// routine rows are offered below the group's routines, and one more appears
// each time the last is typed into, so any number can be added at once.

#include <QDialog>
#include <QList>
#include <QString>

#include <memory>

class QGridLayout;
class QLabel;
class QPushButton;

namespace quillet {

class LedgraHelpLabel;
class TLedgraEdit;
class TLedgraFiler;
class TLedgraGets;
class TLedgraHelp;
class TLedgraHelpObj;
class TLedgraValidator;
class TRPCBroker;

class TfrmTestGroupEditor : public QDialog {
  Q_OBJECT

 public:
  // `ien` empty: a new group.
  TfrmTestGroupEditor(TRPCBroker& broker, const QString& ien, QWidget* owner = nullptr);
  ~TfrmTestGroupEditor() override;

  // Reads the group (or sets up a new one) and fetches the fields' help.
  // False when the server reported errors (they have been shown).
  bool Load();

  // After OK: the group's record number (the new one for a new group) and name.
  const QString& GroupIEN() const { return ien_; }
  QString GroupName() const;

  TLedgraGets* LedgraGets1;
  TLedgraValidator* LedgraValidator1;
  TLedgraFiler* LedgraFiler1;
  TLedgraHelp* LedgraHelp1;
  QLabel* lblName;
  TLedgraEdit* edtName;
  QLabel* lblRoutines;
  QList<TLedgraEdit*> edtRoutines;
  LedgraHelpLabel* pnlHelp;
  QPushButton* btnOK;
  QPushButton* btnCancel;

  void btnOKClick();

 private:
  TLedgraEdit* AddRoutineRow(const QString& iens);
  // One more empty row below the last, once the last one is typed into.
  void AddSpareRowWhenFilled(TLedgraEdit* edit, const QString& text);
  void Bind(TLedgraEdit* edit);
  void LayOut();

  QString ien_;
  QString parent_;       // the group's IENS, as the routine rows' end
  int placeholder_ = 1;  // the next "+N" of a new routine row
  QGridLayout* grid_ = nullptr;
  std::shared_ptr<TLedgraHelpObj> routine_help_;
};

}  // namespace quillet
