#pragma once
// Every item of process-wide state below the windows, in one list, with one
// reset for tests. It is shared by all brokers of the program and used from
// the one window thread without locks.
//
// wire (one record, wire/process_state.h):
//   - the transport's call timer (CallTimer), the one deadline of the call in
//     progress;
//   - the host-name resolver's task table, look-up service and wait limit;
//   - the scramble table in use.
// broker (one record, broker/internal/broker_state.h):
//   - the connections by socket (ConnectionsBySocket; StoreConnection and
//     ReleaseConnection of TRPCBroker);
//   - the tunnel process, the mark that an SSH client was started
//     (TunnelProcessRunning, TunnelProcessStarted in signon.h), the file
//     the client writes its messages to, and how long it is given to open
//     its forward (5 s);
//   - the division chosen in the list, the last division reply and its count
//     (SelectedDivision, DivisionLines, DivisionCount in signon.h);
//   - the single sign-on token of this program run (CCOWToken), the logon
//     identifier and the vault passcode parts that came with it
//     (CCOWLogonID, VaultName, VaultPassPart in internal/shared_context.h);
//   - the arguments the tunnel keys are read from (broker_command_line.h);
//   - the registered BrokerUi, and the quiet one used when none is
//     (broker_ui.h).
// The sign-on windows keep their own (signon_ui): the default and current
// sign-on appearance sets (signon_configuration.h), the division window's
// lines and choice (TSelDivForm), and the application's help file and error
// handler (application_state.h).
//
// Everything else belongs to one object: a broker, its transport, or one
// connection's socket owner.

namespace quillet {

// Puts the wire's and the broker's items back as at program start (tests):
// no connections listed, a running tunnel client ended, no division, no
// token, no BrokerUi registered; see ResetWireProcessState for the wire's.
// Brokers still alive keep their own state; call it between tests, not
// while a broker is connected.
void ResetProcessState();

}  // namespace quillet
