#pragma once
// The server's log: one line per event on standard error, safe to call from
// any worker. Lines name connections, procedures and faults; callers never
// pass a code, token, password or parameter value. Each line is written as one
// line with its control characters escaped, whatever a client sent.

#include <QString>

namespace quillet::devserver {

void LogLine(const QString& line);
// Per-call lines, written only with --verbose.
void LogVerbose(const QString& line);
void SetVerboseLog(bool on);

}  // namespace quillet::devserver
