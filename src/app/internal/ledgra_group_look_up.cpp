/*
 * Joins a record look-up dialog and a group editor behind the TestGroupLookUp interface. Execute
 * runs the dialog first and, if the user asked for a new entry, the editor, then stores the number
 * and name the editor reports. RecordNumber and GroupName answer from that stored pair when it is
 * set, otherwise from the look-up and the lister.
 */
#include "app/internal/ledgra_group_look_up.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include "app/internal/test_group_editor.h"

#include "dataaccess/ledgra_lister.h"
#include "dataaccess/ui/ledgra_look_up.h"
#include "dataaccess/ui/qt_ledgra_windows.h"

namespace quillet {
namespace {

class LedgraGroupLookUp : public TestGroupLookUp {
 public:
  LedgraGroupLookUp(TRPCBroker& broker, QWidget* owner) : broker_(broker), owner_(owner) {
    LedgraLister1.setObjectName(QStringLiteral("LedgraLister1"));
    LedgraLister1.SetRPCBroker(&broker);
    LedgraLister1.SetFileNumber(QStringLiteral("17.9001"));
    LedgraLister1.SetFieldNumbers({QStringLiteral(".01")});
    LedgraLister1.SetDisplayFields({QStringLiteral(".01")});
    LedgraLister1.SetNumber(QStringLiteral("*"));
    LedgraLookUp1.setObjectName(QStringLiteral("LedgraLookUp1"));
    LedgraLookUp1.SetLedgraLister(&LedgraLister1);
    LedgraLookUp1.SetHelpContext(0);
    LedgraLookUp1.SetAllowNew(false);
  }

  // New and Edit open the group editor; a caller that allows no new entries
  // gets a look-up that only picks.
  void SetAllowNew(bool allowNew) override {
    LedgraLookUp1.SetAllowNew(allowNew);
    // Passing an empty action removes the callback that an earlier call with true had set.
    LedgraLookUp1.SetEditEntry(allowNew ? TLedgraLookUp::EditAction(
                                              [this](const TLedgraRecordPtr& record) { return EditGroup(record->IEN()); })
                                        : TLedgraLookUp::EditAction());
  }

  bool Execute(bool& isNew) override {
    // Cleared first, so a group made in an earlier call cannot hide the record picked in this one.
    created_ien_.clear();
    created_name_.clear();
    if (!LedgraLookUp1.Execute(isNew)) return false;
    if (!isNew) return true;
    TfrmTestGroupEditor editor(broker_, QString(), owner_.data());
    // A false return here leaves isNew true, so callers must test the return value first.
    if (!editor.Load() || editor.exec() != QDialog::Accepted || editor.GroupIEN().isEmpty()) return false;
    created_ien_ = editor.GroupIEN();
    created_name_ = editor.GroupName();
    return true;
  }

  QString RecordNumber() const override {
    return created_ien_.isEmpty() ? LedgraLookUp1.RecordNumber() : created_ien_;
  }

  QString GroupName(const QString& recordNumber) override {
    if (!created_ien_.isEmpty() && recordNumber == created_ien_) return created_name_;
    const TLedgraRecordPtr record = LedgraLister1.GetRecord(recordNumber);
    // Points into the record, which therefore has to stay in scope until the name is read; a
    // missing record or field gives an empty name.
    const TLedgraFieldObj* name = record ? record->GetField(QStringLiteral(".01")) : nullptr;
    return name ? name->LedgraDBExternal() : QString();
  }

 private:
  // The editor over the look-up dialog; true when the group was filed.
  bool EditGroup(const QString& ien) {
    TfrmTestGroupEditor editor(broker_, ien, QApplication::activeModalWidget());
    return editor.Load() && editor.exec() == QDialog::Accepted;
  }

  TRPCBroker& broker_;
  // Becomes null if the widget is destroyed first, so the editor then gets no parent instead of a
  // dangling one.
  QPointer<QWidget> owner_;
  QString created_ien_;
  QString created_name_;
  // Declared before LedgraLookUp1, which holds its address: members are destroyed in reverse
  // order, so the look-up goes first.
  TLedgraLister LedgraLister1;
  TLedgraLookUp LedgraLookUp1;
};

}  // namespace

std::unique_ptr<TestGroupLookUp> MakeLedgraGroupLookUp(TRPCBroker& broker, QWidget* owner) {
  return std::make_unique<LedgraGroupLookUp>(broker, owner);
}

// Call before constructing TForm1, whose constructor makes its look-up.
void InstallLedgraGroupLookUp() {
  InstallLedgraWindows();
  SetTestGroupLookUpFactory(&MakeLedgraGroupLookUp);
}

}  // namespace quillet
