#pragma once
// "Configuration Selection Question": a yes/no question of the appearance
// dialog (OK = use the standard choice, NO = pick one yourself).

#include <QDialog>

class QLabel;
class QPushButton;

namespace quillet {

class TfrmSignonDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmSignonDialog(QWidget* owner = nullptr,
                            const QString& question =
                                QStringLiteral("Do you want to use the standard Windows Window Background Color?"));

  QLabel* Label1;
  QPushButton* btnOK;
  QPushButton* btnNO;
};

}  // namespace quillet
