/*
 * Asks the broker which development procedures it has and calls the routine listing only when its
 * name is among them. Both functions reuse the broker's one parameter list and procedure name, so
 * these are set afresh before each call and hold no earlier arguments.
 */
#include "runner/dev_procedures.h"

#include <QStringList>

#include "broker/rpc_broker.h"
#include "wire/params.h"

namespace quillet {

namespace {
const QString kRoutines = QStringLiteral("utQUILLET-DEV ROUTINES");
}  // namespace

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

std::optional<QStringList> ServerRoutineNames(TRPCBroker& broker) {
  if (!ServerOffers(broker, kRoutines)) return std::nullopt;
  broker.Param().Clear();
  broker.SetRemoteProcedure(kRoutines);
  QStringList names;
  broker.lstCall(names);
  return names;
}

}  // namespace quillet
