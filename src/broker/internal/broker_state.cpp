#include "broker/internal/broker_state.h"

#include <QCoreApplication>

#include "broker/broker_command_line.h"
#include "broker/process_state.h"
#include "broker/internal/secret_text.h"
#include "broker/signon.h"
#include "wire/process_state.h"

namespace quillet {

// Built on first use, so it is ready even for callers running during static initialisation.
BrokerProcessState& BrokerState() {
  static BrokerProcessState state;
  return state;
}

QStringList BrokerCommandLine() {
  const BrokerProcessState& s = BrokerState();
  if (s.commandLine) return *s.commandLine;
  // Drops the program name; arguments() needs an application object, so without one the list is
  // empty.
  return QCoreApplication::instance() ? QCoreApplication::arguments().mid(1) : QStringList();
}

void SetBrokerCommandLine(const QStringList& arguments) { BrokerState().commandLine = arguments; }

void ResetProcessState() {
  BrokerProcessState& s = BrokerState();
  s.connections.reset();
  TerminateTunnelProcess();
  s.tunnelWaitMs = BrokerProcessState::kTunnelWaitMs;
  s.selectedDivision.clear();
  s.divisionCount = 0;
  s.divisionLines.clear();
  WipeText(s.ccowToken);
  WipeText(s.ccowLogonId);
  s.ccowDomain.clear();
  WipeText(s.vaultName);
  WipeText(s.vaultPassPart);
  s.ui = nullptr;
  s.commandLine.reset();
  ResetWireProcessState();
}

}  // namespace quillet
