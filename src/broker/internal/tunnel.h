#pragma once
// Tunnel: a broker's secure tunnel. Reads the tunnel keys of the command
// line, starts the SSH client (OpenSSH's ssh for the Attachmate kind, PuTTY's
// plink for Plink) with a local forward from 127.0.0.1 to the server's
// listener, waits until the forward listens (5 seconds at most, less when it
// opens sooner; seen in the kernel's table of sockets, never by connecting
// through it), and marks the owner window's caption while the tunnel is up.
// The client runs in a session of its own (no terminal: it can never ask on
// ours, whatever SSHHide says), ends with this process however it ends, and
// is ended with the connection. The Plink password goes to the client through
// a pipe (plink -pwfile /dev/fd/3), never on its command line; the client's
// output goes to an unnamed file of ours, read only for its last message.
// Owned by one TRPCBroker.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "broker/rpc_broker.h"

namespace quillet {

class Tunnel {
 public:
  explicit Tunnel(TRPCBroker& broker) : broker_(broker) {}

  // The tunnel keys of the program's command line (BrokerCommandLine) into
  // the broker's tunnel settings.
  void ReadCommandLineOptions();
  // The same with `arguments` (the command line without the program name):
  // those up to the first empty one count, keys in any case.
  static void ApplyCommandLineOptions(TRPCBroker& broker, const QStringList& arguments);

  // The local end to connect to instead of the server.
  struct End {
    QString host;
    QString port;
  };
  // Starts the SSH client and waits for its forward. Raises EBrokerError:
  // "Process Creation Failed" when the client cannot be started, a message
  // naming SSHport when that is not a port number, the client's own last
  // message when it ends before the forward opens, and a message naming the
  // client, host and local port (with the client's last words) when the
  // forward is not open within the wait; the client is ended then.
  End StartTunnel();

  // Adds (on) or removes the caption suffix " (SSH Secure connection)" of
  // the broker's owner, when that is a window.
  void SetCaptionSuffix(bool on);

  // The running client's last message so far, or empty (for an attempt that
  // fails on the tunnel after the client started).
  QString ClientMessage() const;

  // ---- the steps, each on its own ----
  // SSHport as a port number, or ListenerPort when SSHport is empty; raises
  // EBrokerError when the result is not a whole number from 1 to 65535.
  static int LocalPort(const QString& sshPort, int listenerPort);
  // The client's program (machine settings "SSHProgram" / "PlinkProgram"
  // under the broker key, defaults "ssh" and "plink") and its arguments.
  // With Plink the password is read from descriptor 3.
  struct Command {
    QString program;
    QStringList arguments;
  };
  static Command CommandFor(TSecure kind, int localPort, const QString& server, int listenerPort,
                            const QString& user);
  // The last line of a client's output with something in it, made safe to
  // show (SafeText), at most 300 characters, and `secret` (when not empty)
  // never in it.
  static QString LastMessage(const QByteArray& output, const QString& secret);

 private:
  TRPCBroker& broker_;
};

}  // namespace quillet
