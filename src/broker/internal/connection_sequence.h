#pragma once
// ConnectionSequence: what writing TRPCBroker::Connected does. Connecting
// starts the broker client agent, reads the tunnel keys, starts the tunnel
// when one is set, opens the transport's connection, signs on, lists the
// connection by socket, starts the keep-alive and resets the server context;
// any broker failure on the way leaves the broker disconnected (socket 0, no
// tunnel client) and is reported by the broker's error rule. Disconnecting
// closes the socket unless another broker still uses it, and ends the tunnel
// client. Also the process-wide list of connections by socket. Works on one
// broker at a time, on its thread.

#include <QList>
#include <QPair>
#include <QString>

namespace quillet {

class TRPCBroker;

class ConnectionSequence {
 public:
  explicit ConnectionSequence(TRPCBroker& broker) : b_(broker) {}

  void Connect();
  void Disconnect();

  // The list of connections by socket (TRPCBroker::StoreConnection,
  // ReleaseConnection); Forget drops every entry of a broker that goes away.
  void StoreConnection();
  bool ReleaseConnection();
  static void Forget(const TRPCBroker* broker);
  static QList<QPair<QString, TRPCBroker*>> Snapshot();

 private:
  TRPCBroker& b_;
};

}  // namespace quillet
