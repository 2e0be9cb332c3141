/*
 * Notes the first stop signal in a flag read through received(), and lets a second one end the
 * process. The flags are globals because a handler is given no object, so StopSignals objects
 * alive together share them.
 */
#include "cli/internal/stop_signals.h"

#include <unistd.h>

namespace quillet::cli {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t g_received = 0;
volatile sig_atomic_t g_announce = 1;

constexpr char kStopping[] = "stopping after the tag in progress; press Ctrl-C again to end now\n";

extern "C" void NoteStop(int sig) {
  if (g_received) {
    // A second signal: no more waiting.
    std::signal(sig, SIG_DFL);
    // The signal is blocked while its own handler runs, so this one stays pending and takes its
    // default action once the handler returns.
    raise(sig);
    return;
  }
  g_received = sig;
  if (g_announce) {
    // write() is safe in a handler; what it returns changes nothing here.
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kStopping, sizeof kStopping - 1);
  }
}

}  // namespace

StopSignals::StopSignals(bool announce) {
  // Cleared before the handlers go in, so a signal arriving during installation is kept.
  g_received = 0;
  g_announce = announce ? 1 : 0;
  struct sigaction handler {};
  handler.sa_handler = NoteStop;
  handler.sa_flags = SA_RESTART;
  sigemptyset(&handler.sa_mask);
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &handler, &previous_[i]);
}

StopSignals::~StopSignals() {
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &previous_[i], nullptr);
}

int StopSignals::received() { return g_received; }

void StopSignals::SetAnnounce(bool announce) { g_announce = announce ? 1 : 0; }

// The handler does not run here, but the next real signal counts as the second.
void StopSignals::Raise(int signal) { g_received = signal; }

}  // namespace quillet::cli
