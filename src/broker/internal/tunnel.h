#pragma once
// Tunnel: a broker's secure tunnel. Reads the tunnel keys of the command
// line, starts the SSH client that forwards a local port to the server's
// listener, and marks the owner window's caption while the tunnel is up.
// The client process itself is process-wide state (broker/process_state.h)
// and ends with the connection. No SSH client can be started by this build
// yet: StartTunnel refuses with "Process Creation Failed" rather than fall
// back to a connection in the clear. Owned by one TRPCBroker.

#include <QString>

namespace quillet {

class TRPCBroker;

class Tunnel {
 public:
  explicit Tunnel(TRPCBroker& broker) : broker_(broker) {}

  // The tunnel keys of the command line, into the broker's tunnel settings.
  void ReadCommandLineOptions();

  // The local end to connect to instead of the server.
  struct End {
    QString host;
    QString port;
  };
  // Starts the SSH client; raises EBrokerError when it cannot.
  End StartTunnel();

  // Adds (on) or removes the caption suffix " (SSH Secure connection)" of
  // the broker's owner, when that is a window.
  void SetCaptionSuffix(bool on);

 private:
  TRPCBroker& broker_;
};

}  // namespace quillet
