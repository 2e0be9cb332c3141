/*
 * Puts a full default-signal set and an empty mask into the attributes; the two flags make
 * posix_spawn apply them.
 */
#include "platform/spawn_attributes.h"

#include <signal.h>

namespace quillet {

void InitDefaultSignalSpawnAttributes(posix_spawnattr_t* attr) {
  posix_spawnattr_init(attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(attr, &all);
  posix_spawnattr_setsigmask(attr, &none);
  posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

}  // namespace quillet
