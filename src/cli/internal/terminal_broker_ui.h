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

// The division list: the division named (--division or QUILLET_DIVISION) when
// there is one, else a numbered list to pick from on a terminal, else the
// server's default division. What stops the choice is kept for the message.
class TerminalBrokerUi : public BrokerUi {
 public:
  // `source`: what named it, for the message ("--division").
  void SetWantedDivision(const QString& division, const QString& source) {
    wantedDivision_ = division;
    wantedFrom_ = source;
  }
  // Why no division was chosen: empty when one was, or none was asked for.
  const QString& divisionProblem() const { return divisionProblem_; }

  QString SelectDivision(const QStringList& divisionLines, int divisionCount) override;
  void ShowMessage(BrokerMessageKind kind, const QString& text) override;
  void ShowDebugInfo(const QString& text) override;
  QString AskSSHUser() override;
  QString AskSSHPassword() override;
  void ShowException(const Exception& error) override;

 private:
  QString wantedDivision_, wantedFrom_, divisionProblem_;
};

}  // namespace quillet::cli
