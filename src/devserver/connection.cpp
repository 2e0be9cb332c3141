/*
 * Serves one client connection from its handshake to its close. Run first needs a successful
 * Handshake, then reads one message at a time and answers it before reading the next. ReadMessage
 * gathers bytes from the socket until the reader has a whole message; Call applies the configured
 * faults, lets the procedure table work on session_ and sends the reply. For a callback-style
 * client ConnectBack replaces fd_, and everything after it runs over the new socket. A failed step
 * makes Run return, and the destructor closes whichever socket fd_ then holds.
 */
#include "devserver/connection.h"

#include "devserver/reply_writer.h"
#include "devserver/server_log.h"
#include "devserver/socket_address.h"
#include "wire/message_format.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillet::devserver {
namespace mf = quillet::message_format;
namespace {

// Waits are cut into slices so that a stopping server is noticed quickly.
constexpr int kSliceMs = 100;

// Waits for `events` on fd until the deadline; false on time-out, stop or
// when the connection is dropped.
bool WaitFor(int fd, short events, const QDeadlineTimer& deadline, const StopSignal& stop,
             const std::atomic<bool>* dropped) {
  // Each round looks at the stop and dropped flags before polling again, so either is noticed
  // within about one slice. A deadline 250 ms away is polled as roughly 100, 100 and 50 ms.
  for (;;) {
    if (stop.stopped() || (dropped && dropped->load())) return false;
    const qint64 left = deadline.remainingTime();
    if (left == 0) return false;
    pollfd p{fd, events, 0};
    // A deadline that never expires reports -1 as its remaining time, so it is waited for in full
    // slices without end.
    const int slice = left < 0 ? kSliceMs : static_cast<int>(std::min<qint64>(left, kSliceMs));
    const int r = ::poll(&p, 1, slice);
    // poll also returns above 0 for a hang-up or an error on the socket; the caller's next recv,
    // send or SO_ERROR query brings that out.
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

// Ending the sending side first tells the peer that no more data follows what is already queued. A
// negative fd means there is nothing to close.
void CloseGracefully(int fd) {
  if (fd < 0) return;
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

// Reads errno when called, so it must run before another system call can overwrite the value.
QString ErrnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

}  // namespace

// Takes over fd, which the destructor closes. There is one fault counter per configured rule,
// starting at zero, so skip and times count within this connection and not across the server. The
// handshake's time runs from here, not from the first byte received.
Connection::Connection(int fd, int connectionId, QString peer, const ServerConfig& config,
                       const ProcedureTable& procedures, const StopSignal& stop,
                       std::function<void()> onSignedOn, std::shared_ptr<const std::atomic<bool>> dropped)
    : fd_(fd),
      peer_(std::move(peer)),
      config_(config),
      procedures_(procedures),
      stop_(stop),
      reader_(config.listener.maxMessageBytes),
      faultCounts_(static_cast<size_t>(config.faults.size()), 0),
      onSignedOn_(std::move(onSignedOn)),
      dropped_(std::move(dropped)),
      handshakeDeadline_(std::chrono::seconds(config.listener.handshakeTimeoutSeconds)) {
  session_.connectionId = connectionId;
  session_.peerAddress = peer_;
}

Connection::~Connection() { CloseGracefully(fd_); }

void Connection::Log(const QString& what) const {
  LogLine(QStringLiteral("conn %1: %2").arg(session_.connectionId).arg(what));
}

// Asks the reader for a message before touching the socket: one recv may bring several messages,
// and those left over are handed out by the next calls without waiting.
Connection::ReadResult Connection::ReadMessage(WireMessage* message, bool handshake) {
  const int idleSeconds =
      handshake ? config_.listener.messageTimeoutSeconds : config_.server.idleTimeoutSeconds;
  QDeadlineTimer idle{std::chrono::seconds(idleSeconds)};
  QDeadlineTimer messageDeadline(QDeadlineTimer::Forever);
  // Before the handshake ends, and then before the sign-on, the connection
  // has its fixed time, whatever it sends meanwhile.
  const QDeadlineTimer* fixed = handshake ? &handshakeDeadline_ : session_.signedOn ? nullptr : &signOnDeadline_;
  char buffer[mf::kReceiveChunk];
  for (;;) {
    switch (reader_.Next(message)) {
      case RequestReader::Status::Complete:
        return ReadResult::Message;
      case RequestReader::Status::Bad:
        Log(QStringLiteral("malformed message (%1); closing").arg(reader_.error()));
        return ReadResult::Closed;
      case RequestReader::Status::NeedMore:
        break;
    }
    // The clock for a message starts once, when its first bytes are pending, and is not renewed by
    // further ones. With a limit of 30 s, a client sending one byte every 10 s is still cut off
    // after 30 s.
    const bool partial = reader_.pending() > 0;
    if (partial && messageDeadline.isForever())
      messageDeadline.setRemainingTime(std::chrono::seconds(config_.listener.messageTimeoutSeconds));
    QDeadlineTimer deadline = partial ? messageDeadline : idle;
    // The earlier of the two deadlines counts. With 40 s left for the sign-on and 180 s of idle
    // time, the sign-on deadline is waited for; the flag is kept so that the log below can name
    // the limit that ran out.
    const bool fixedFirst = fixed && !fixed->isForever() && (deadline.isForever() || fixed->deadline() < deadline.deadline());
    if (fixedFirst) deadline = *fixed;
    // WaitFor does not say why it gave up, so the reason is worked out afterwards. Stop and
    // dropped are tested first because they can end the wait before any deadline has passed.
    if (!WaitFor(fd_, POLLIN, deadline, stop_, dropped_.get())) {
      if (stop_.stopped())
        Log(QStringLiteral("server stopping; closing"));
      else if (dropped_ && dropped_->load())
        Log(QStringLiteral("dropped: the oldest of those not yet signed on, for a newer connection; closing"));
      else if (fixedFirst && handshake)
        Log(QStringLiteral("handshake not finished within %1 s; closing").arg(config_.listener.handshakeTimeoutSeconds));
      else if (fixedFirst)
        Log(QStringLiteral("not signed on within %1 s of the handshake; closing").arg(config_.listener.signOnTimeoutSeconds));
      else if (partial)
        Log(QStringLiteral("truncated message: incomplete after %1 s; closing")
                .arg(config_.listener.messageTimeoutSeconds));
      else
        Log(QStringLiteral("idle for %1 s; closing").arg(idleSeconds));
      return ReadResult::Closed;
    }
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      reader_.Feed(buffer, n);
      continue;
    }
    // Even after a successful poll, recv can be interrupted or find nothing to read; neither ends
    // the connection, and the loop waits again under the same deadlines.
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // Zero is the client's orderly end of stream; bytes still pending show that it came inside a
    // message.
    if (n == 0)
      Log(reader_.pending() > 0 ? QStringLiteral("truncated message: client closed mid-message")
                                : QStringLiteral("closed by the client"));
    else
      Log(QStringLiteral("receive failed (%1); closing").arg(ErrnoText()));
    return ReadResult::Closed;
  }
}

// Sends everything or returns false, after which the caller gives the connection up. With
// chunkBytes 1000, a reply of 2500 bytes goes out as 1000, 1000 and 500, with the delay before the
// second and third piece; 0 sends it as one piece. The deadline is set once for the whole reply
// and is not renewed for each piece.
bool Connection::Send(const QByteArray& bytes, int chunkBytes, int chunkDelayMs) {
  QDeadlineTimer deadline{std::chrono::seconds(config_.listener.messageTimeoutSeconds)};
  qsizetype sent = 0;
  while (sent < bytes.size()) {
    qsizetype piece = bytes.size() - sent;
    if (chunkBytes > 0) {
      piece = std::min<qsizetype>(piece, chunkBytes);
      if (sent > 0 && chunkDelayMs > 0 && !stop_.WaitFor(std::chrono::milliseconds(chunkDelayMs)))
        return false;
    }
    qsizetype pieceSent = 0;
    while (pieceSent < piece) {
      // send may take only part of the piece, hence the inner loop. MSG_NOSIGNAL turns writing to
      // a closed connection into an error return; otherwise SIGPIPE would by default end the whole
      // process.
      const ssize_t n = ::send(fd_, bytes.constData() + sent + pieceSent,
                               static_cast<size_t>(piece - pieceSent), MSG_NOSIGNAL);
      if (n > 0) {
        pieceSent += n;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (WaitFor(fd_, POLLOUT, deadline, stop_, dropped_.get())) continue;
        Log(QStringLiteral("client does not take the reply; closing"));
        return false;
      }
      Log(QStringLiteral("send failed (%1); closing").arg(ErrnoText()));
      return false;
    }
    sent += piece;
  }
  return true;
}

// Opens the second connection a callback-style client asks for and moves this object over to it.
// The address in the message must equal the peer's as text, so a client cannot make the server
// connect to some other host. On failure fd_ is left as it was, for the destructor to close.
bool Connection::ConnectBack(const WireMessage& connect) {
  if (connect.address != peer_) {
    Log(QStringLiteral("callback address is not the connection's own address; refused"));
    Send(EncodeReply({}, {}, QStringLiteral("callback address refused")));
    return false;
  }
  if (connect.callbackPort < 1 || connect.callbackPort > 65535) {
    Log(QStringLiteral("callback port out of range; refused"));
    Send(EncodeReply({}, {}, QStringLiteral("callback port refused")));
    return false;
  }
  sockaddr_storage addr{};
  socklen_t addrLength = 0;
  SocketAddress(peer_, connect.callbackPort, &addr, &addrLength);
  // Non-blocking, so that connect returns at once and the wait for it can be limited by the
  // deadline and ended by a stop.
  const int back = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (back < 0) {
    Log(QStringLiteral("cannot open the callback socket (%1)").arg(ErrnoText()));
    return false;
  }
  int r = ::connect(back, reinterpret_cast<sockaddr*>(&addr), addrLength);
  if (r < 0 && errno == EINPROGRESS) {
    QDeadlineTimer deadline{std::chrono::seconds(config_.listener.callbackConnectTimeoutSeconds)};
    // Stays ETIMEDOUT when the wait fails. A writable socket only means that the attempt is over,
    // so SO_ERROR is then asked for its outcome, 0 being success. The result goes into errno for
    // the log line below.
    int err = ETIMEDOUT;
    if (WaitFor(back, POLLOUT, deadline, stop_, dropped_.get())) {
      socklen_t len = sizeof err;
      ::getsockopt(back, SOL_SOCKET, SO_ERROR, &err, &len);
    }
    r = err == 0 ? 0 : -1;
    errno = err;
  }
  if (r < 0) {
    // Logged before the close, which could change errno.
    Log(QStringLiteral("cannot connect back to the client (%1)").arg(ErrnoText()));
    ::close(back);
    Send(EncodeReply({}, {}, QString(mf::kConnectionLostReply)));
    return false;
  }
  // Without this the system may hold back small packets to join them with later ones, which delays
  // short replies.
  const int one = 1;
  ::setsockopt(back, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Accept on the first socket, then carry on over the new one.
  if (!Send(EncodeReply({}, {}, QString(mf::kAccept)))) {
    ::close(back);
    return false;
  }
  // Only now does the new socket take the place of the old one; the failures above had to close it
  // themselves because nothing else owned it yet.
  CloseGracefully(fd_);
  fd_ = back;
  return true;
}

bool Connection::Handshake() {
  WireMessage m;
  if (ReadMessage(&m, true) != ReadResult::Message) return false;
  switch (m.kind) {
    case WireMessage::Kind::Disconnect:
      Send(EncodeReply({}, {}, QString(mf::kByeCommand)));
      Log(QStringLiteral("goodbye before connect"));
      return false;
    case WireMessage::Kind::Call:
      Log(QStringLiteral("call before the connect message; closing"));
      return false;
    case WireMessage::Kind::Connect:
      break;
  }
  if (!m.callbackFormat && config_.listener.callbackOnly) {
    // An old listener does not know this format and just drops the line.
    Log(QStringLiteral("single-connection connect on a callback-only listener; closing"));
    return false;
  }
  // Any other configured text is sent to the client as the answer, and the connection then ends.
  const QString answer = config_.listener.handshakeReply;
  if (answer != mf::kAccept) {
    Send(EncodeReply({}, {}, answer));
    Log(QStringLiteral("handshake refused by configuration"));
    return false;
  }
  // Kept for Run, which refuses later calls written in the other style's format.
  session_.callbackStyle = m.callbackFormat;
  if (m.callbackFormat) {
    if (!ConnectBack(m)) return false;
  } else if (!Send(EncodeReply({}, {}, QString(mf::kAccept)))) {
    return false;
  }
  // Started only now, so the time spent on the handshake and on connecting back does not count
  // against the sign-on. It must be set before Run reads its first call, since ReadMessage goes by
  // it until the session is signed on.
  signOnDeadline_.setRemainingTime(std::chrono::seconds(config_.listener.signOnTimeoutSeconds));
  Log(QStringLiteral("connected (%1 style)")
          .arg(m.callbackFormat ? QStringLiteral("callback") : QStringLiteral("single-connection")));
  return true;
}

// Returns false when the connection has to end, whether by a fault, a failed send or the session's
// own wish.
bool Connection::Call(const Request& request) {
  LogVerbose(QStringLiteral("conn %1: call %2").arg(session_.connectionId).arg(request.name));
  // Faults: every matching rule counts this call; those in their window act.
  int delayMs = 0, chunkBytes = 0, chunkDelayMs = 0;
  bool u411 = false, closeMid = false, drop = false;
  QString mError, securityError;
  std::optional<QStringList> replyLines;
  for (qsizetype i = 0; i < config_.faults.size(); ++i) {
    const FaultRule& f = config_.faults[i];
    if (!f.procedure.isEmpty() && f.procedure != request.name) continue;
    const int seen = ++faultCounts_[static_cast<size_t>(i)];
    // With skip 2 and times 3, calls 1 and 2 pass untouched, calls 3 to 5 are hit and call 6 is
    // past the window (6 > 2 + 3). A negative times leaves the window open.
    if (seen <= f.skip || (f.times >= 0 && seen > f.skip + f.times)) continue;
    // Several rules may act on one call: the longest delays and the smallest chunk win, flags add
    // up, and the first rule that gives a text or reply lines keeps its place.
    delayMs = std::max(delayMs, f.delayMs);
    // 0 stands for "no chunks" and must not win as the minimum.
    if (f.chunkBytes > 0) chunkBytes = chunkBytes ? std::min(chunkBytes, f.chunkBytes) : f.chunkBytes;
    chunkDelayMs = std::max(chunkDelayMs, f.chunkDelayMs);
    u411 |= f.u411;
    closeMid |= f.closeMidReply;
    drop |= f.drop;
    if (mError.isEmpty()) mError = f.mError;
    if (securityError.isEmpty()) securityError = f.securityError;
    if (!replyLines) replyLines = f.replyLines;
  }
  const QString at = QStringLiteral(" at %1").arg(request.name);
  if (drop) {
    Log(QStringLiteral("fault: dropping the connection") + at);
    return false;
  }
  if (delayMs > 0 && !stop_.WaitFor(std::chrono::milliseconds(delayMs))) return false;

  QByteArray bytes;
  // These three faults answer in place of the procedure, which then does not run; if several are
  // set, the first in this order wins.
  if (u411) {
    Log(QStringLiteral("fault: asking for the request again") + at);
    bytes = EncodeReply({}, QString(mf::kRepeatRequest), {});
  } else if (!mError.isEmpty()) {
    Log(QStringLiteral("fault: M error") + at);
    bytes = EncodeReply(Reply::MError(mError));
  } else if (!securityError.isEmpty()) {
    Log(QStringLiteral("fault: security packet error") + at);
    bytes = EncodeReply(Reply::SecurityError(securityError));
  } else {
    CallContext call{request, session_, stop_};
    Reply reply = procedures_.Dispatch(call);
    // Dispatch may have signed the session on. signedOnSeen_ lets the callback run once per
    // connection, and it does so before the reply goes out.
    if (session_.signedOn && !signedOnSeen_) {
      signedOnSeen_ = true;
      if (onSignedOn_) onSignedOn_();
    }
    if (reply.kind() == Reply::Kind::SecurityError)
      LogVerbose(QStringLiteral("conn %1: %2 refused").arg(session_.connectionId).arg(request.name));
    // Replaced only after Dispatch, so that the procedure's effects on the session remain.
    if (replyLines) {
      Log(QStringLiteral("fault: answering the lines of the fault") + at);
      reply = Reply::Lines(*replyLines);
    }
    bytes = EncodeReply(reply);
  }
  if (closeMid) {
    // Both packets and half the data, then the line goes dead.
    const qsizetype packets = 2 + static_cast<unsigned char>(bytes[0]) +
                              static_cast<unsigned char>(bytes[1 + static_cast<unsigned char>(bytes[0])]);
    // Each packet is a length byte followed by that many bytes. Lengths 3 and 0 give packets = 2 +
    // 3 + 0 = 5; with 10 bytes after them, 5 + 10 / 2 = 10 bytes are sent.
    const qsizetype half = packets + (bytes.size() - packets) / 2;
    Send(bytes.left(half), chunkBytes, chunkDelayMs);
    Log(QStringLiteral("fault: closing in the middle of the reply") + at);
    return false;
  }
  if (!Send(bytes, chunkBytes, chunkDelayMs)) return false;
  // Looked at after the send, so the client still receives the reply to the call that ended the
  // session.
  if (session_.closeAfterReply) {
    Log(QStringLiteral("closing after the reply") + at);
    return false;
  }
  return true;
}

void Connection::Run() {
  if (!Handshake()) return;
  for (;;) {
    WireMessage m;
    if (ReadMessage(&m, false) != ReadResult::Message) return;
    switch (m.kind) {
      case WireMessage::Kind::Disconnect:
        Send(EncodeReply({}, {}, QString(mf::kByeCommand)));
        Log(QStringLiteral("goodbye"));
        return;
      case WireMessage::Kind::Connect:
        Log(QStringLiteral("second connect message; closing"));
        return;
      case WireMessage::Kind::Call:
        // The style was fixed by the handshake and holds for every call on this connection.
        if (m.callbackFormat != session_.callbackStyle) {
          Log(QStringLiteral("request in the other connection style's format; closing"));
          return;
        }
        if (!Call(m.request)) return;
        break;
    }
  }
}

}  // namespace quillet::devserver
