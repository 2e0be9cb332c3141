#pragma once
// TFrmDisplayHelp: one help text in a small modal window with an OK button
// (focused at start). Made for one showing.

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

namespace quillet {

class TLedgraHelpObj;

class TFrmDisplayHelp : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmDisplayHelp(QWidget* owner = nullptr);
  void Prepare(const TLedgraHelpObj& help);

  QPlainTextEdit* memHelpText;
  QPushButton* btnOK;
  QPushButton* btnPrint;  // never shown

 protected:
  void showEvent(QShowEvent* event) override;
};

}  // namespace quillet
