#pragma once
// TfrmAddServer ("Add Server"): asks for a host name or dotted address and a
// port. Both are taken as typed; a port that is not a whole number from 1 to
// 65535 is marked while it is typed, not refused.

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quillet {

class TfrmAddServer : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmAddServer(QWidget* owner = nullptr);

  QLabel* lblAddress;
  QLineEdit* edtAddress;
  QLabel* lblPortNumber;
  QLineEdit* edtPortNumber;
  QPushButton* bbtnOK;
  QPushButton* bbtnCancel;
  QLabel* lblPortWarning;  // shown while the typed port is marked

 private:
  void PortChanged();
};

}  // namespace quillet
