#include "app/group_look_up.h"

#include "signon_ui/application_state.h"

namespace quillet {
namespace {

class UnavailableGroupLookUp : public TestGroupLookUp {
 public:
  explicit UnavailableGroupLookUp(QWidget* owner) : owner_(owner) {}
  void SetAllowNew(bool) override {}
  bool Execute(bool& isNew) override {
    isNew = false;
    ShowPlainMessage(kNoGroupLookUpMessage, owner_);
    return false;
  }
  QString RecordNumber() const override { return QStringLiteral("-1"); }
  QString GroupName(const QString&) override { return {}; }

 private:
  QWidget* owner_;
};

TestGroupLookUpFactory& Factory() {
  static TestGroupLookUpFactory factory;
  return factory;
}

}  // namespace

std::unique_ptr<TestGroupLookUp> MakeTestGroupLookUp(TRPCBroker& broker, QWidget* owner) {
  if (Factory()) return Factory()(broker, owner);
  return std::make_unique<UnavailableGroupLookUp>(owner);
}

TestGroupLookUpFactory SetTestGroupLookUpFactory(TestGroupLookUpFactory factory) {
  TestGroupLookUpFactory previous = std::move(Factory());
  Factory() = std::move(factory);
  return previous;
}

}  // namespace quillet
