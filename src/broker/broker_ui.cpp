/*
 * Supplies the quiet behaviour used when no window system is present, and the process-wide choice
 * between it and a registered interface. Callers go through CurrentBrokerUi, which falls back to
 * the quietUi held in BrokerState.
 */
#include "broker/broker_ui.h"

#include <utility>

#include "broker/internal/broker_state.h"
#include "broker/rpc_broker.h"
#include "broker/signon.h"

namespace quillet {

bool BrokerUi::SignOnInteractively(TRPCBroker& broker) {
  // Without a window nobody can type codes; the server may still report that
  // this user is already signed on.
  const SignOnSetup setup = PrepareSignOn(broker);
  if (!setup.needsForm) return true;
  // An error text already present after the preparation is kept, because it is more specific than
  // this one.
  if (broker.LogIn().ErrorText().isEmpty())
    broker.LogIn().SetErrorText(QStringLiteral("No sign-on window is available."));
  return false;
}

QString BrokerUi::SelectDivision(const QStringList&, int) { return QString(); }
void BrokerUi::ShowMessage(BrokerMessageKind, const QString&) {}
void BrokerUi::ShowDebugInfo(const QString&) {}
QString BrokerUi::AskSSHUser() { return QString(); }
QString BrokerUi::AskSSHPassword() { return QString(); }
void BrokerUi::BringApplicationToFront() {}
bool BrokerUi::InstallErrorWindowHandler() { return false; }
void BrokerUi::RestoreApplicationErrorHandler() {}
void BrokerUi::ShowException(const Exception&) {}

BrokerUi* SetBrokerUi(BrokerUi* ui) {
  return std::exchange(BrokerState().ui, ui);
}

// Looks the pointer up on every call, so a SetBrokerUi takes effect from the next call on.
BrokerUi& CurrentBrokerUi() {
  BrokerProcessState& s = BrokerState();
  return s.ui ? *s.ui : s.quietUi;
}

void BringApplicationToFront() { CurrentBrokerUi().BringApplicationToFront(); }

}  // namespace quillet
