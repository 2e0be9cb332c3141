#pragma once
// TfrmDataProblemList: the filer's non-modal list of the bound fields that
// lack a required value. A double click on a line moves the focus to that
// line's control, or says why it cannot.

#include <QDialog>
#include <QPointer>

#include <vector>

#include "dataaccess/ledgra_filer.h"

class QListWidget;
class QPushButton;

namespace quillet {

class TfrmDataProblemList : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmDataProblemList(QWidget* owner = nullptr);
  ~TfrmDataProblemList() override;

  // The lines, each with its control.
  void Fill(const std::vector<TLedgraFiler::Problem>& problems);

  QListWidget* ProblemListBox;
  QPushButton* BitBtn1;

  void ProblemListBoxDblClick();
  void BitBtn1Click();
  // "Cannot set focus to " and the control's display name ("this field"
  // without one).
  void ShowFocusError(const QString& displayName);

 private:
  std::vector<TLedgraFiler::Problem> problems_;
};

}  // namespace quillet
