#include "app/group_look_up.h"

#include "broker/rpc_broker.h"
#include "dataaccess/ledgra_lister.h"
#include "dataaccess/ledgra_objects.h"
#include "dataaccess/ui/ledgra_look_up.h"
#include "platform/exception.h"

namespace quillet {
namespace {

// The test-group file through the database manager's lister and the look-up
// dialog, set up as the main window's design sets LedgraLister1 and
// LedgraLookUp1.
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
    // The look-up puts every record it showed into the lister's results; one
    // missing there is a fault of the reply, said plainly rather than crashed on.
    if (!name)
      throw EGeneralError(QStringLiteral("Test group %1 is not among the entries the look-up listed.").arg(recordNumber));
    return name->LedgraDBExternal();
  }

 private:
  TLedgraLister LedgraLister1;
  TLedgraLookUp LedgraLookUp1;
};

TestGroupLookUpFactory& Factory() {
  static TestGroupLookUpFactory factory;
  return factory;
}

}  // namespace

std::unique_ptr<TestGroupLookUp> MakeTestGroupLookUp(TRPCBroker& broker, QWidget* owner) {
  if (Factory()) return Factory()(broker, owner);
  return std::make_unique<LedgraGroupLookUp>(broker);
}

TestGroupLookUpFactory SetTestGroupLookUpFactory(TestGroupLookUpFactory factory) {
  TestGroupLookUpFactory previous = std::move(Factory());
  Factory() = std::move(factory);
  return previous;
}

}  // namespace quillet
