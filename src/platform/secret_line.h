#pragma once
// Reading one secret line (a code or passcode to be hashed) from standard
// input: at a terminal it is asked for after `prompt` and not shown.

#include <string>

namespace quillet {

// Reads one line without its line end (a trailing CR is dropped too). At a
// terminal, echo is off while it is typed and back on afterwards, also when a
// signal ends the program there. False at the end of the input.
bool ReadSecretLine(const char* prompt, std::string* line);

}  // namespace quillet
