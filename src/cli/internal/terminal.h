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

// Control characters of `text` as visible escapes (\xNN); TAB kept. Text from
// the server goes through this before it reaches a terminal, so that it cannot
// move the cursor, retitle the window or worse.
QString Printable(const QString& text);

// The same for text of several lines (CR LF, CR or LF between them, as the
// broker's messages have them): each line made printable, joined by LF.
QString PrintableLines(const QString& text);

// Writes a line (UTF-8) to standard output or standard error and flushes it.
void Out(const QString& line);
void Err(const QString& line);

}  // namespace quillet::cli
