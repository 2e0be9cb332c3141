#pragma once
// TFrmDisplayError: one error the server reported, in a small modal window:
// its text, file, field and IENS, an OK button and, when asked for, a Help
// button that shows each help text of the request in its own window while
// this one stays open. Made for one showing.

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
};

}  // namespace quillet
