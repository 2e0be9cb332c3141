#include "broker/internal/broker_state.h"

#include "broker/process_state.h"
#include "broker/internal/secret_text.h"
#include "broker/signon.h"
#include "wire/process_state.h"

namespace quillet {

BrokerProcessState& BrokerState() {
  static BrokerProcessState state;
  return state;
}

void ResetProcessState() {
  BrokerProcessState& s = BrokerState();
  s.connections.reset();
  TerminateTunnelProcess();
  s.selectedDivision.clear();
  s.divisionCount = 0;
  s.divisionLines.clear();
  WipeText(s.ccowToken);
  WipeText(s.ccowLogonId);
  WipeText(s.vaultName);
  WipeText(s.vaultPassPart);
  s.ui = nullptr;
  ResetWireProcessState();
}

}  // namespace quillet
