#pragma once
// TLedgraFiler: collects changed values (bound controls whose edit was
// validated, and values added by code) and files them in one
// "QPL FILER" call, as an edit of existing entries or as an addition of new
// ones (placeholders such as "+1,"); NewIENs then gives the numbers the
// server chose. Before filing, DataProblemCheck lists the required bound
// fields without a value, shown in the non-modal problem list window.
//
// The add/edit mode is decided afresh for every filing (Clear resets it), so
// an edit after an addition is sent as an edit.

#include <QFlags>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include "dataaccess/ledgra_access.h"

namespace quillet {

class LedgraBoundControl;

enum TLedgraFilerFlag { ffLock = 0x1 };
Q_DECLARE_FLAGS(TLedgraFilerFlags, TLedgraFilerFlag)
enum TLedgraFilerOption { foNotEditable = 0x1, foProcessProblemList = 0x2 };
Q_DECLARE_FLAGS(TLedgraFilerOptions, TLedgraFilerOption)

class TLedgraFiler : public TLedgraAccess {
  Q_OBJECT

 public:
  enum class Status { Not_Edited, Edited };

  // One line of DataProblemList: the control's display name and the control
  // (null once it is gone).
  struct Problem {
    QString name;
    LedgraBoundControl* control = nullptr;
    QPointer<QObject> alive;
  };

  explicit TLedgraFiler(QObject* owner = nullptr);
  ~TLedgraFiler() override;

  TLedgraFilerFlags FilerFlags() const { return flags_; }
  void SetFilerFlags(TLedgraFilerFlags v) { flags_ = v; }
  TLedgraFilerOptions FilerOptions() const { return options_; }
  void SetFilerOptions(TLedgraFilerOptions v) { options_ = v; }
  // The data lines of the last reply: placeholder ^ new IEN.
  const QStringList& NewIENs() const { return new_iens_; }
  const std::vector<Problem>& DataProblemList() const { return problems_; }
  Status FilerStatus() const { return status_; }
  const QString& Mode() const { return mode_; }
  const std::vector<LedgraBoundControl*>& Controls() const { return controls_; }
  const std::vector<LedgraBoundControl*>& ChangedControls() const { return changed_; }
  // The problem list window, made by the windows on first need.
  QObject* ProblemWindow() const { return problem_window_.data(); }
  void SetProblemWindow(QObject* w) { problem_window_ = w; }

  // "AddEntry" for ever once an IENS with "?" or "+" was seen, else "EditEntry".
  virtual void SetMode(const QString& iens);
  virtual void AddProblem(LedgraBoundControl* control);
  virtual void Clear();
  virtual void AddFDA(const QString& fileNumber, const QString& iens, const QString& fieldNumber,
                      const QString& value);
  virtual void AddChgdControl(LedgraBoundControl* sender);
  virtual void RemoveChgdControl(LedgraBoundControl* sender);
  virtual void RemoveCtrl(LedgraBoundControl* sender);
  virtual void AddCtrl(LedgraBoundControl* sender);
  // True when a bound field lacks its required value (DataProblemList says
  // which); with foProcessProblemList the window shows them.
  virtual bool DataProblemCheck();
  // Files everything at once; true on success or when nothing was to file.
  virtual bool Update();
  // The new IEN of a placeholder number ("1" for "+1,"), "" when none.
  virtual QString FindIen(const QString& placeHolder) const;
  virtual bool AnythingToFile();
  virtual void ProcessDataProblemList();
  // Asks for record number `ien` for placeholder `placeHolder` ("+2" -> 2).
  virtual void AddIEN(const QString& placeHolder, const QString& ien);

 private:
  // The focused bound control of this filer finishes its edit.
  void FinishFocusedEdit();

  TLedgraFilerFlags flags_;
  TLedgraFilerOptions options_;
  QStringList new_iens_;
  std::vector<Problem> problems_;
  Status status_ = Status::Not_Edited;
  std::vector<LedgraBoundControl*> controls_;  // not owned; they leave when they go
  std::vector<LedgraBoundControl*> changed_;
  std::vector<std::unique_ptr<TLedgraFDAObj>> fda_;
  QStringList ien_requests_;
  QStringList placeholders_;
  QString mode_;
  QPointer<QObject> problem_window_;
};

}  // namespace quillet

Q_DECLARE_OPERATORS_FOR_FLAGS(quillet::TLedgraFilerFlags)
Q_DECLARE_OPERATORS_FOR_FLAGS(quillet::TLedgraFilerOptions)
