#pragma once
// WireConnection: one socket of the transport and the state that belongs to
// it alone: whether its calls have a time limit, the late reply still
// expected on it, and the receive time-out now set on it. The state lives
// and dies with the descriptor's owner, so a new connection starts clean
// whatever number the system hands it. A broker that lends its connection
// (CreateContext) shares this record, late reply included.

#include <QtGlobal>

#include <optional>

#include "wire/internal/socket_handle.h"
#include "wire/reply_reader.h"

namespace quillet {

struct WireConnection {
  WireConnection(SocketHandle s, bool noTimeLimit) : socket(std::move(s)), unlimited(noTimeLimit) {}

  int fd() const { return socket.get(); }

  SocketHandle socket;
  // Opened in debug mode: calls wait without a time limit, so that a
  // developer can step through the server job.
  bool unlimited = false;
  // A call ran out of time: what has arrived of its reply so far. The next
  // request on this connection first drains the rest.
  std::optional<ReplyReader> pending;
  // SO_RCVTIMEO now set, in microseconds (0: none; -1: not set yet), so that
  // it is changed only when the time left really differs.
  qint64 receiveTimeoutUs = -1;
};

}  // namespace quillet
