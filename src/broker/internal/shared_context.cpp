#include "broker/internal/shared_context.h"

#include "broker/rpc_broker.h"

namespace quillet {

QString SharedContext::GetCCOWtoken(TContextorControl* contextor) {
  Q_UNUSED(contextor);
  return QString();
}

bool SharedContext::IsUserCleared() { return false; }

bool SharedContext::IsUserContextPending(IContextItemCollection* aContextItemCollection) {
  Q_UNUSED(aContextItemCollection);
  return false;
}

void SharedContext::PublishUserContext() { Q_UNUSED(broker_); }

}  // namespace quillet
