#pragma once
// Runs the calling thread's Qt event loop from a test for a while, so that
// timers, queued calls and socket notifications get their turn.

#include <functional>

namespace quillet::testsupport {

// Processes events until `done` returns true or `ms` milliseconds pass;
// returns what `done` says at the end.
bool RunEventsUntil(const std::function<bool()>& done, int ms);

// Processes events for `ms` milliseconds.
void RunEventsFor(int ms);

}  // namespace quillet::testsupport
