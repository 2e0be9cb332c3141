#pragma once
// "RPCBroker Debug Info": tells the developer which server job to start
// before a connection in debug mode goes on.

#include <QDialog>

class QLabel;
class QPushButton;

namespace quillet {

class TfrmDebugInfo : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmDebugInfo(QWidget* owner = nullptr);

  QLabel* lblDebugInfo;
  QPushButton* btnOK;
};

}  // namespace quillet
