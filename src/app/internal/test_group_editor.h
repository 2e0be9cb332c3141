#pragma once
// TfrmTestGroupEditor: makes or changes one test group (file 17.9001): its
// name and its routines (the routine subfile 17.90011), each a TLedgraEdit.
// The getter reads the group, every field is validated when the user leaves
// it, the field's help shows in the panel at the bottom, a missing name is
// listed in the data problem list, and OK files the changes in one call.
// A new group gets its record number from the server (GroupIEN). Empty
// routine rows are offered below the group's routines, and one more appears
// each time the last is typed into, so any number can be added at once.
// Where the server lists its routines (the devserver), a routine it does not
// have is flagged beside its row as the user leaves the row: a mark, not a
// refusal, and typing into the row takes it away. The server is asked once
// per opening, when the first routine is left; other servers: no flag.

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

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
  QList<QLabel*> lblRoutineFlags;  // beside each row: "Not on this server", or hidden
  LedgraHelpLabel* pnlHelp;
  QPushButton* btnOK;
  QPushButton* btnCancel;

  void btnOKClick();

 private:
  TLedgraEdit* AddRoutineRow(const QString& iens);
  // One more empty row below the last, once the last one is typed into.
  void AddSpareRowWhenFilled(TLedgraEdit* edit, const QString& text);
  void Bind(TLedgraEdit* edit);
  // The flag beside `edit` for what it holds now.
  void FlagUnknownRoutine(TLedgraEdit* edit);
  // The server's routines, asked for on first need; none when it cannot say.
  const std::optional<QStringList>& ServerRoutines();
  void LayOut();

  TRPCBroker& broker_;
  QString ien_;
  QString parent_;       // the group's IENS, as the routine rows' end
  int placeholder_ = 1;  // the next "+N" of a new routine row
  QGridLayout* grid_ = nullptr;
  std::shared_ptr<TLedgraHelpObj> routine_help_;
  bool routinesAsked_ = false;
  std::optional<QStringList> routines_;
};

}  // namespace quillet
