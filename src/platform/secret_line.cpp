#include "platform/secret_line.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>

namespace quillet {
namespace {

termios g_typedTerminal{};

extern "C" void RestoreEchoAndDie(int sig) {
  tcsetattr(STDIN_FILENO, TCSANOW, &g_typedTerminal);
  std::signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

bool ReadSecretLine(const char* prompt, std::string* line) {
  bool ok = false;
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_typedTerminal) != 0) {
    ok = bool(std::getline(std::cin, *line));
  } else {
    // Echo goes off before the prompt shows: what is typed after it is neither
    // shown nor flushed away.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(sig, RestoreEchoAndDie);
    termios quiet = g_typedTerminal;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    ok = bool(std::getline(std::cin, *line));
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_typedTerminal);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(sig, SIG_DFL);
  }
  if (ok && !line->empty() && line->back() == '\r') line->pop_back();
  return ok;
}

}  // namespace quillet
