/*
 * Decides who makes the test-group look-up: the registered factory if there is one, otherwise
 * MakeLedgraGroupLookUp.
 */
#include "app/internal/group_look_up.h"

#include "app/internal/ledgra_group_look_up.h"

namespace quillet {
namespace {

TestGroupLookUpFactory& Factory() {
  // Built on first use, so registering during static initialisation works too.
  static TestGroupLookUpFactory factory;
  return factory;
}

}  // namespace

std::unique_ptr<TestGroupLookUp> MakeTestGroupLookUp(TRPCBroker& broker, QWidget* owner) {
  if (Factory()) return Factory()(broker, owner);
  return MakeLedgraGroupLookUp(broker, owner);
}

TestGroupLookUpFactory SetTestGroupLookUpFactory(TestGroupLookUpFactory factory) {
  TestGroupLookUpFactory previous = std::move(Factory());
  Factory() = std::move(factory);
  return previous;
}

}  // namespace quillet
