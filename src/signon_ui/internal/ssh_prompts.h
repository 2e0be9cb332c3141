#pragma once
// The two prompts of the SSH tunnel set-up: the user name and the Plink
// password (masked). Neither has a Cancel: closing it in any way leaves the
// answer as whatever `Edit1` holds.

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quillet {

class TSSHUsername : public QDialog {
  Q_OBJECT
 public:
  explicit TSSHUsername(QWidget* owner = nullptr);
  void Button1Click();

  QLabel* Label1;
  QLabel* Label2;
  QLineEdit* Edit1;
  QPushButton* Button1;
};

class TfPlinkPassword : public QDialog {
  Q_OBJECT
 public:
  explicit TfPlinkPassword(QWidget* owner = nullptr);
  ~TfPlinkPassword() override;
  void Button1Click();

  QLabel* Label1;
  QLabel* Label2;
  QLineEdit* Edit1;
  QPushButton* Button1;
};

// Shows the prompt modally and returns what was typed (also empty).
QString AskSshUsername(QWidget* owner = nullptr);
QString AskPlinkPassword(QWidget* owner = nullptr);

}  // namespace quillet
