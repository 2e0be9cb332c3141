#pragma once
// The one record of the wire layer's process-wide state (listed in
// wire/process_state.h). Only this folder's sources reach it.

#include <QString>

#include <array>
#include <functional>

#include "wire/host_resolver.h"
#include "wire/qnj_winsock.h"
#include "wire/scramble.h"

namespace quillet {

struct ResolverState {
  std::array<WinTaskRec, kResolverTaskCount> tasks;
  HostLookup* lookup = nullptr;  // null: the system's look-up
  int waitLimitMs = kResolverDefaultWaitLimitMs;
  std::function<void(bool)> busyHook;
  // Counts each task's look-ups so that a late answer to an abandoned one is
  // ignored. Never reset: an answer still on its way stays stale.
  std::array<quint64, kResolverTaskCount> generations{};
};

struct ScrambleState {
  bool settled = false;  // the table setting has been read
  ScrambleTable table;
  QString problem;
};

// How a reply is waited for (SetReplyWait), and whether that wait is running
// now: no other exchange may start inside it.
struct ReplyWaitState {
  ReplyWait wait;
  bool waiting = false;
};

struct WireProcessState {
  TCallTimer callTimer;
  ReplyWaitState replyWait;
  ResolverState resolver;
  ScrambleState scramble;
};

WireProcessState& WireState();

}  // namespace quillet
