#pragma once
// One client connection, run on its own worker thread: the connect handshake
// in either style (for the callback style it connects back to the client),
// then requests and replies until goodbye, idle time-out, bad input or server
// stop. Faults from the config are applied here, around each call. Every way
// out ends with a log line and the socket closed.

#include "devserver/config.h"
#include "devserver/procedure.h"
#include "devserver/request_reader.h"
#include "devserver/stop_signal.h"

#include <atomic>
#include <memory>

#include <QByteArray>
#include <QDeadlineTimer>

#include <functional>
#include <vector>

namespace quillet::devserver {

class Connection {
 public:
  // `onSignedOn` is called once, when the connection first signs on. When
  // `dropped` is raised (the server needs its place) the connection ends at
  // its next wait.
  Connection(int fd, int connectionId, QString peer, const ServerConfig& config,
             const ProcedureTable& procedures, const StopSignal& stop,
             std::function<void()> onSignedOn = {},
             std::shared_ptr<const std::atomic<bool>> dropped = nullptr);
  ~Connection();  // closes the sockets it still holds

  void Run();
  // Whether it signed on at some point.
  bool signedOn() const { return signedOnSeen_; }

 private:
  enum class ReadResult { Message, Closed };
  ReadResult ReadMessage(WireMessage* message, bool handshake);
  bool Send(const QByteArray& bytes, int chunkBytes = 0, int chunkDelayMs = 0);
  bool Handshake();
  bool ConnectBack(const WireMessage& connect);
  // False when the connection must end after this call.
  bool Call(const Request& request);
  void Log(const QString& what) const;

  int fd_;
  QString peer_;
  const ServerConfig& config_;
  const ProcedureTable& procedures_;
  const StopSignal& stop_;
  RequestReader reader_;
  Session session_;
  std::vector<int> faultCounts_;
  std::function<void()> onSignedOn_;
  std::shared_ptr<const std::atomic<bool>> dropped_;
  bool signedOnSeen_ = false;
  // From the start of the connection, then from the end of its handshake
  // until it signs on: the time it has for each.
  QDeadlineTimer handshakeDeadline_;
  QDeadlineTimer signOnDeadline_{QDeadlineTimer::Forever};
};

}  // namespace quillet::devserver
