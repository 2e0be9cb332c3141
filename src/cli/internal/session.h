#pragma once
// One signed-on connection of quillet-cli, with the settings of the window's
// broker, its trace, and the messages (with hints) when connecting fails.
// The codes come from ReadCodes: the environment, files it names, or a prompt.

#include <QString>

#include "broker/rpc_broker.h"
#include "cli/cli_options.h"
#include "cli/internal/call_trace.h"
#include "cli/internal/failure_line.h"
#include "cli/internal/terminal_broker_ui.h"

namespace quillet::cli {

// The broker's own message when it has one (it adds the sign-on's reason),
// else the exception's.
QString FailureText(const TRPCBroker& broker, const std::exception& e);

struct Codes {
  QString access;
  QString verify;
  ~Codes();  // overwritten before they are freed
};

// QUILLET_ACCESS / QUILLET_VERIFY, else the first line of the files that
// QUILLET_ACCESS_FILE / QUILLET_VERIFY_FILE name, else asked for without echo
// on a terminal. The variables are blanked in the process's environment.
// Returns 0 or an exit status (the reason on standard error).
int ReadCodes(Codes& codes);

class Session {
 public:
  explicit Session(const ConnectionOptions& options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  TRPCBroker& broker() { return broker_; }
  CallTrace& trace() { return trace_; }

  // Opens the trace. Returns 0 or an exit status.
  int Prepare();
  // Prepare, ReadCodes into `codes`, Connect: what a command does first.
  int SignOn(Codes& codes);
  // Connects and signs on with `codes`. Returns 0 or an exit status, the
  // reason printed with a hint where one helps.
  int Connect(const Codes& codes);
  void Disconnect();
  // How a command ends: disconnects and flushes the trace to the disk.
  // Returns `status`, or 2 (said on standard error) where the trace could
  // not be flushed, unless the run already broke.
  int End(int status);
  // Why Prepare, SignOn or Connect last failed, in a line for the reports;
  // the full message went to standard error.
  const QString& failure() const { return failure_; }

  // A failure of this session's broker in words, and that line on standard
  // error ("quillet-cli: ..."; the codes after it with -v).
  FailureLine Describe(const std::exception& e, const QString& during) const;
  void Report(const FailureLine& failure) const;

 private:
  int ReportDivisionProblem();

  ConnectionOptions options_;
  TerminalBrokerUi ui_;
  BrokerUi* previousUi_ = nullptr;
  TRPCBroker broker_;
  CallTrace trace_;
  QString failure_;
};

}  // namespace quillet::cli
