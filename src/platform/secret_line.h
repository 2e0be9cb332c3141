#pragma once
// Reading a secret (a code or passcode) typed at a terminal: echo off while it
// is typed, and back on afterwards whatever happens, also when a signal ends
// the program at the prompt. The one place the programs turn echo off.

#include <csignal>
#include <iterator>
#include <string>

namespace quillet {

// Echo off on standard input for the object's life, when it is a terminal
// (active() says whether it was). SIGINT, SIGTERM, SIGHUP and SIGQUIT restore
// the terminal before they end the program; the handlers before are back
// once the object goes.
class EchoOff {
 public:
  EchoOff();
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

  bool active() const { return active_; }

 private:
  void Release();

  static constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  struct sigaction previous_[std::size(kEndingSignals)] {};
  bool active_ = false;
};

// Reads one line without its line end (a trailing CR is dropped too). At a
// terminal it is asked for after `prompt`, echo off. False at the end of the
// input.
bool ReadSecretLine(const char* prompt, std::string* line);

}  // namespace quillet
