#pragma once
// Spawn attributes for a child process that starts with default handling of
// every signal and none blocked, whatever the spawning thread has set (a
// blocked or ignored signal would otherwise carry over into the child).

#include <spawn.h>

namespace quillet {

// Initialises `attr` that way; the caller destroys it after the spawn.
void InitDefaultSignalSpawnAttributes(posix_spawnattr_t* attr);

}  // namespace quillet
