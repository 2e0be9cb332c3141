#pragma once
// The terminal around quillet-cli: whether standard input and output are
// terminals, reading a line with or without echo, and making server text safe
// to print on a terminal.

#include <QString>
#include <optional>

namespace quillet::cli {

bool StdinIsTerminal();
bool StdoutIsTerminal();
bool StderrIsTerminal();

// Prompts on standard error and reads one line from standard input, echo off
// when `secret` (restored whatever happens). Nullopt at end of input.
std::optional<QString> ReadLine(const QString& prompt, bool secret);

// Server text for a terminal: SafeText and SafeLines (platform/safe_text.h).
QString Printable(const QString& text);
QString PrintableLines(const QString& text);

// Writes a line (UTF-8) to standard output or standard error and flushes it.
void Out(const QString& line);
void Err(const QString& line);

}  // namespace quillet::cli
