#pragma once
// The broker's windows on a terminal: the division list as a numbered list to
// pick from, messages on standard error, the SSH prompts with the password
// unechoed. The quiet "Login.DUZ = " box is not shown: a script has no use
// for it.

#include <QVector>

#include "broker/broker_ui.h"

namespace quillet::cli {

// One division of a "QKL DIVISION GET" reply (IEN^name^ID^1 when default).
struct DivisionChoice {
  QString name, id;
  bool isDefault = false;
};
// Lines 1 to `count` of the reply; `count` < 0: the count of line 0.
QVector<DivisionChoice> ReadDivisionChoices(const QStringList& divisionLines, int count = -1);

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
