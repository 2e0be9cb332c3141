#pragma once
// The broker's windows in a Qt program: register one QtBrokerUi (SetBrokerUi)
// and setting Connected on a broker shows the sign-on form, the division
// list, the greeting, the "Error Encountered" window, the debug window and
// the SSH prompts as a sign-on needs them.
//
// A program also: runs a GuardedApplication (guarded_application.h), so that
// an exception escaping an event handler reaches the application's handler
// (the "Error Encountered" window while a sign-on runs); and marks its main
// window with the property "quilletMainWindow" = true (a QMainWindow is found
// without it), which bringing the application to the front restores or shows.

#include <functional>

#include "broker/broker_ui.h"
#include "widgets/application_state.h"

namespace quillet {

class QtBrokerUi : public BrokerUi {
 public:
  bool SignOnInteractively(TRPCBroker& broker) override;
  QString SelectDivision(const QStringList& divisionLines, int divisionCount) override;
  void ShowMessage(BrokerMessageKind kind, const QString& text) override;
  void ShowDebugInfo(const QString& text) override;
  QString AskSSHUser() override;
  QString AskSSHPassword() override;
  void BringApplicationToFront() override;
  bool InstallErrorWindowHandler() override;
  void RestoreApplicationErrorHandler() override;
  void ShowException(const Exception& error) override;

 private:
  ApplicationExceptionHandler saved_;
};

// Registers a process-wide QtBrokerUi (made on first use) and returns it.
QtBrokerUi& InstallQtBrokerUi();

}  // namespace quillet
