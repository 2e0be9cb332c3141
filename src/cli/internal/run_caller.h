#pragma once
// What makes a run's calls for quillet-cli: the signed-on connection itself,
// or a pool of job processes (--jobs). Before each tag the run asks whether
// its call is to be taken: after a stop signal, or once the run has asked the
// caller to stop (--max-failures), it is not, unless a job had it in hand
// already. Either way a tag said not to run was never called.

#include "cli/internal/stop_signals.h"
#include "runner/test_lister.h"
#include "runner/test_run.h"

namespace quillet::cli {

class RunCaller : public TagCaller {
 public:
  // Whether the call for `argument` is to be made (or its reply taken);
  // false only for a tag a stop signal leaves out.
  virtual bool WillRun(const QString& argument) = 0;
  // No call is begun after the ones in progress, but the closing call.
  virtual void Stop() = 0;
};

// The calls on this connection: after a stop, none but the closing one.
class ConnectionCaller : public RunCaller {
 public:
  explicit ConnectionCaller(TRPCBroker& broker) : caller_(broker) {}
  CallReply CallNext(const QString& argument, const QString& resultDelimiter) override {
    return caller_.CallNext(argument, resultDelimiter);
  }
  bool WillRun(const QString&) override { return !stopped_ && StopSignals::received() == 0; }
  void Stop() override { stopped_ = true; }

 private:
  BrokerTagCaller caller_;
  bool stopped_ = false;
};

}  // namespace quillet::cli
