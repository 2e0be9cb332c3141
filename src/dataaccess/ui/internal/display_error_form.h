#pragma once
// TFrmDisplayError: one error the server reported, in a small modal window:
// its text, file, field and IENS, an OK button and, when asked for, a Help
// button that shows each help text of the request in its own window while
// this one stays open. An error about a value of a named field opens with
// that field's name, larger, and the field's help from the same reply, what
// the user reads first; the server's text and the numbers follow below it.
// Made for one showing.

#include <QDialog>

#include <memory>
#include <vector>

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace quillet {

class TLedgraErrorObj;
class TLedgraHelpObj;

class TFrmDisplayError : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmDisplayError(QWidget* owner = nullptr);

  // Fills the window from `error`. With hlpBtn the Help button shows and
  // presses show the texts of `hlpLst`, which must outlive the window.
  void Prepare(const TLedgraErrorObj& error, bool hlpBtn,
               const std::vector<std::unique_ptr<TLedgraHelpObj>>& hlpLst);

  QLabel* lblFieldName;  // the field's name, above everything else
  QLabel* lblFieldHelp;  // its help text, under the name
  QPlainTextEdit* memErrorText;
  QGroupBox* grpFile;
  QGroupBox* grpField;
  QGroupBox* grpIENS;
  QLabel* lblFile;
  QLabel* lblField;
  QLabel* lblIENS;
  QPushButton* btnOK;
  QPushButton* btnHelp;

 private:
  void btnHelpClick();
  const std::vector<std::unique_ptr<TLedgraHelpObj>>* help_ = nullptr;
  int shifted_ = 0;  // how far the field's name and help moved the rest down
};

}  // namespace quillet
