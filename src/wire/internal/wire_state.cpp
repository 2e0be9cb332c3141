/*
 * Keeps the wire layer's one state record, built on first use and reset in place, so references to
 * it stay valid.
 */
#include "wire/internal/wire_state.h"

#include "wire/process_state.h"

namespace quillet {

WireProcessState& WireState() {
  static WireProcessState state;
  return state;
}

void ResetWireProcessState() {
  WireProcessState& s = WireState();
  s.callTimer = TCallTimer();
  s.replyWait = ReplyWaitState();
  auto generations = s.resolver.generations;
  // Advanced as well as kept: a look-up begun under count 3 finds 4, so its late answer is stale.
  for (quint64& g : generations) ++g;
  s.resolver = ResolverState();
  s.resolver.generations = generations;
  s.scramble = ScrambleState();
}

}  // namespace quillet
