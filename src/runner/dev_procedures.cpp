#include "runner/dev_procedures.h"

#include <QStringList>

#include "broker/rpc_broker.h"
#include "wire/params.h"

namespace quillet {

bool ServerOffers(TRPCBroker& broker, const QString& procedure) {
  try {
    broker.Param().Clear();
    broker.SetRemoteProcedure(kDevProcedures);
    QStringList lines;
    broker.lstCall(lines);
    return lines.contains(procedure);
  } catch (const std::exception&) {
    // Not a server of ours: it does not know the procedure.
    if (!broker.Connected()) throw;
    return false;
  }
}

}  // namespace quillet
