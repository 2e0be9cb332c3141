#pragma once
// TVCEdit: lets the user replace the verify code. It shows the "Change TAMSEL
// Verify Code" form, checks the entries locally (old and new differ, new and
// confirmation match, with ConfirmFailLimit mismatches tolerated before both
// new-code fields are cleared), sends old, new and confirmation with
// "QKL CVC" and reports the outcome. The codes are never shown in the clear.

#include <QObject>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

#include <QDialog>

namespace quillet {

class TRPCBroker;
class TfrmVCEdit;

// Confirmation mismatches tolerated before both new-code fields are cleared.
inline constexpr int ConfirmFailLimit = 3;

class TVCEdit : public QObject {
  Q_OBJECT
 public:
  explicit TVCEdit(QObject* owner = nullptr);
  ~TVCEdit() override;

  TRPCBroker* RPCBroker() const { return FRPCBroker; }
  void SetRPCBroker(TRPCBroker* broker) { FRPCBroker = broker; }

  // Shows the change form; true when the server accepted a new code. An
  // exception while it runs goes into the broker's RPCBError, then to its
  // OnRPCBFailure, else is raised again under semRaise.
  bool ChangeVC();
  // The same with the current code known: the old-code field is filled and
  // disabled. The code is forgotten again when the form has closed.
  bool ChangeVCKnowOldVC(const QString& strOldVC);

  // "Your VERIFY code was not changed.\r" + reason + "\r" in a message box.
  static void ShowVCNotChanged(const QString& reason);
  static QString VCNotChangedText(const QString& reason);

  int ConfirmFailCnt() const { return FConfirmFailCnt; }

 private:
  friend class TfrmVCEdit;

  TRPCBroker* FRPCBroker = nullptr;
  QString FOldVC;
  bool FOldVCSet = false;
  int FConfirmFailCnt = 0;
  QString FHelp;
};

class TfrmVCEdit : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmVCEdit(QWidget* owner = nullptr);
  ~TfrmVCEdit() override;

  TVCEdit* FVCEdit = nullptr;

  void edtOldVCChange();
  void edtNewVCExit();
  void btnOKClick();
  void btnHelpClick();

  QLabel* lblOldVC;
  QLineEdit* edtOldVC;
  QLabel* lblNewVC;
  QLineEdit* edtNewVC;
  QLabel* lblConfirmVC;
  QLineEdit* edtConfirmVC;
  QPushButton* btnOK;
  QPushButton* btnCancel;
  QPushButton* btnHelp;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SendChange();
  void ClearCodes();
};

}  // namespace quillet
