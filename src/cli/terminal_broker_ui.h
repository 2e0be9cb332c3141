#pragma once
// The broker's windows on a terminal: the division list as a numbered list to
// pick from, messages on standard error, the SSH prompts with the password
// unechoed. The quiet "Login.DUZ = " box is not shown: a script has no use
// for it.

#include "broker/broker_ui.h"

namespace quillet::cli {

class TerminalBrokerUi : public BrokerUi {
 public:
  QString SelectDivision(const QStringList& divisionLines, int divisionCount) override;
  void ShowMessage(BrokerMessageKind kind, const QString& text) override;
  void ShowDebugInfo(const QString& text) override;
  QString AskSSHUser() override;
  QString AskSSHPassword() override;
  void ShowException(const Exception& error) override;
};

}  // namespace quillet::cli
