#include "app/internal/ledgra_group_look_up.h"

#include "dataaccess/ledgra_lister.h"
#include "dataaccess/ui/ledgra_look_up.h"
#include "dataaccess/ui/qt_ledgra_windows.h"

namespace quillet {
namespace {

class LedgraGroupLookUp : public TestGroupLookUp {
 public:
  explicit LedgraGroupLookUp(TRPCBroker& broker) {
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

  void SetAllowNew(bool allowNew) override { LedgraLookUp1.SetAllowNew(allowNew); }
  bool Execute(bool& isNew) override { return LedgraLookUp1.Execute(isNew); }
  QString RecordNumber() const override { return LedgraLookUp1.RecordNumber(); }
  QString GroupName(const QString& recordNumber) override {
    const TLedgraRecordPtr record = LedgraLister1.GetRecord(recordNumber);
    const TLedgraFieldObj* name = record ? record->GetField(QStringLiteral(".01")) : nullptr;
    return name ? name->LedgraDBExternal() : QString();
  }

 private:
  TLedgraLister LedgraLister1;
  TLedgraLookUp LedgraLookUp1;
};

}  // namespace

std::unique_ptr<TestGroupLookUp> MakeLedgraGroupLookUp(TRPCBroker& broker, QWidget*) {
  return std::make_unique<LedgraGroupLookUp>(broker);
}

void InstallLedgraGroupLookUp() {
  InstallLedgraWindows();
  SetTestGroupLookUpFactory(&MakeLedgraGroupLookUp);
}

}  // namespace quillet
