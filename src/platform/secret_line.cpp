#include "platform/secret_line.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace quillet {
namespace {

// The terminal's settings while echo is off, for the signal handler: a
// Ctrl-C at the prompt must not leave the user's shell without echo.
termios g_typedTerminal{};
volatile sig_atomic_t g_echoIsOff = 0;

extern "C" void RestoreEchoAndDie(int sig) {
  if (g_echoIsOff) tcsetattr(STDIN_FILENO, TCSANOW, &g_typedTerminal);
  g_echoIsOff = 0;
  std::signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

EchoOff::EchoOff() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_typedTerminal) != 0) return;
  struct sigaction handler {};
  handler.sa_handler = RestoreEchoAndDie;
  sigemptyset(&handler.sa_mask);
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &handler, &previous_[i]);
  termios quiet = g_typedTerminal;
  quiet.c_lflag &= ~tcflag_t(ECHO);
  quiet.c_lflag |= ECHONL;
  g_echoIsOff = 1;
  active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  if (!active_) Release();
}

EchoOff::~EchoOff() {
  if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_typedTerminal);
  if (active_) Release();
}

void EchoOff::Release() {
  g_echoIsOff = 0;
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &previous_[i], nullptr);
}

bool ReadSecretLine(const char* prompt, std::string* line) {
  bool ok = false;
  {
    // Echo goes off before the prompt shows: what is typed after it is neither
    // shown nor flushed away.
    EchoOff echoOff;
    if (echoOff.active()) {
      std::fputs(prompt, stderr);
      std::fflush(stderr);
    }
    ok = bool(std::getline(std::cin, *line));
  }
  if (ok && !line->empty() && line->back() == '\r') line->pop_back();
  return ok;
}

}  // namespace quillet
