#pragma once
// SIGINT, SIGTERM and SIGHUP during a run: the first one is noted and the run
// stops after the call in progress (which the handler lets finish: system
// calls restart), makes its closing call and writes its reports; a second one
// ends the program at once. The first one is acknowledged at once on
// standard error (a job of a --jobs run leaves that to the runner that
// started it). Installed for the life of the object.

#include <csignal>

namespace quillet::cli {

class StopSignals {
 public:
  explicit StopSignals(bool announce = true);
  ~StopSignals();  // the previous handlers again
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The signal received, or 0.
  static int received();
  // Whether the first signal is acknowledged on standard error (a watch
  // waiting between runs has no tag to finish).
  static void SetAnnounce(bool announce);
  // For tests and the worker processes: as if `signal` had come.
  static void Raise(int signal);

 private:
  struct sigaction previous_[3] {};
};

}  // namespace quillet::cli
