#pragma once
// The wire layer's process-wide state. All of it is one record
// (internal/wire_state.h), used from the one window thread without locks:
//   - the transport's call timer (CallTimer in qnj_winsock.h): one deadline
//     for the exchange in progress, which is why calls run one at a time;
//   - the host-name resolver's task table, its look-up service, wait limit
//     and busy hook (host_resolver.h);
//   - the scramble table in use and why a configured one was refused
//     (scramble.h), settled on first use.
// What belongs to one connection (its late reply, its time-limit mode, its
// receive time-out) lives with that connection's socket owner instead.
// broker/process_state.h lists the broker's part and resets both.

namespace quillet {

// Puts every item above back as at program start (tests). The next Encrypt
// reads the scramble table setting again.
void ResetWireProcessState();

}  // namespace quillet
