#include "wire/qnj_winsock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDebug>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/safe_text.h"
#include "wire/ansi_text.h"
#include "wire/tcp_socket_owner.h"
#include "wire/internal/wire_connection.h"
#include "wire/internal/wire_state.h"
#include "wire/message_encoding.h"
#include "wire/message_format.h"
#include "wire/params.h"
#include "wire/reply_reader.h"

namespace quillet {
namespace mf = message_format;

namespace {

bool IsTimeoutCode(int code) { return code == 10004 || code == 10060; }

QString DottedAddress(const in_addr& a) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return QString::fromLatin1(text);
}

void SetNoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

// ---------------------------------------------------------------------------
// Call timer

TCallTimer::Clock::time_point TCallTimer::Deadline() const {
  if (CallTimeLimit <= 0) return CallTimerStart + std::chrono::milliseconds(mf::kZeroLimitMs);
  return CallTimerStart + std::chrono::seconds(CallTimeLimit);
}

namespace {
// How long a read waits for a reply on its own before a reply wait takes over.
constexpr qint64 kQuickReplyUs = 2000;
}  // namespace

ReplyWait SetReplyWait(ReplyWait wait) { return std::exchange(WireState().replyWait.wait, std::move(wait)); }

TCallTimer& CallTimer() { return WireState().callTimer; }

// The connection an exchange runs on, named for NetError for as long as the
// exchange lasts: a time-out there leaves a late reply to drain.
class TQNJWinsock::ExchangeOn {
 public:
  ExchangeOn(TQNJWinsock& w, WireConnection& c) : w_(w), kept_(std::exchange(w.FExchange, &c)) {}
  ~ExchangeOn() { w_.FExchange = kept_; }

 private:
  TQNJWinsock& w_;
  WireConnection* kept_;
};

// ---------------------------------------------------------------------------

TQNJWinsock::TQNJWinsock() : FChunk(mf::kReceiveChunk, Qt::Uninitialized) {}

TQNJWinsock::~TQNJWinsock() = default;

bool TQNJWinsock::xFlush() const { return FConnection && FConnection->pending.has_value(); }

int TQNJWinsock::Socket() const { return FConnection && FConnection->fd() > 0 ? FConnection->fd() : 0; }

void TQNJWinsock::ShareConnectionOf(const TQNJWinsock& other) {
  FConnection = other.FConnection;
  Prefix = other.Prefix;
  IsNewStyle = other.IsNewStyle;
}

WireConnection* TQNJWinsock::Held(int hSocket) const {
  if (hSocket <= 0 || !FConnection || FConnection->fd() != hSocket) return nullptr;
  return FConnection.get();
}

WireConnection& TQNJWinsock::HeldOrRaise(int hSocket, const QString& action) {
  WireConnection* c = Held(hSocket);
  if (!c) {
    SocketError = 10038;  // WSAENOTSOCK: this transport holds no such connection
    NetError(action);
  }
  return *c;
}

// --- message builders -------------------------------------------------------

QString TQNJWinsock::StrPack(const QString& n, int p) const { return quillet::StrPack(n, p); }
QString TQNJWinsock::VarPack(const QString& n) const { return quillet::VarPack(n); }
QString TQNJWinsock::BuildHdr(const QString& wkid, const QString& winh, const QString& prch,
                              const QString& wish) const {
  return quillet::BuildHdr(wkid, winh, prch, wish);
}
QString TQNJWinsock::BuildApi(const QString& n, const QString& p, int f) const {
  return quillet::BuildApi(n, p, f);
}
QString TQNJWinsock::BuildPar(int, const QString& api, const QString& RPCVer,
                              TParams& Parameters) {
  return BuildSingleRequest(api, RPCVer, Parameters, FIsBackwardsCompatible);
}
QString TQNJWinsock::BuildPar1(int, const QString& api, const QString& RPCVer,
                               TParams& Parameters) {
  return BuildCallbackRequest(Prefix, api, RPCVer, Parameters);
}

// --- errors -------------------------------------------------------------------

void TQNJWinsock::NetError(const QString& Action, int ErrType) {
  int code = ErrType > 0 ? ErrType : 0;
  if (ErrType == 0) {
    const TCallTimer& t = CallTimer();
    if (t.CallTimerOn && t.CallTimeLimit > 0 && t.Expired()) code = 10060;
    if (code == 0) code = SocketError;
  }
  if (IsTimeoutCode(code) && FExchange && !FExchange->pending) FExchange->pending.emplace();
  throw MakeBrokerError(Action, code);
}

// --- waiting under the deadline -------------------------------------------------

bool TQNJWinsock::TimeLimited(const WireConnection& c) const {
  return FDraining || (CallTimer().CallTimerOn && !c.unlimited);
}

bool TQNJWinsock::WaitFor(WireConnection& c, short events) {
  for (;;) {
    int timeout = -1;
    if (TimeLimited(c)) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(CallTimer().Deadline() -
                                                                      TCallTimer::Clock::now());
      timeout = int(qMax<qint64>(0, left.count()));
    }
    pollfd p{c.fd(), events, 0};
    const int r = ::poll(&p, 1, timeout);
    if (r > 0) return true;
    if (r == 0) {
      SocketError = 10004;  // the blocked operation was cancelled
      return false;
    }
    if (errno == EINTR) continue;
    SocketError = WinsockCodeFromErrno(errno);
    return false;
  }
}

// With a reply wait set, a read first blocks for kQuickReplyUs at most (a
// quick reply costs no more than without it); nothing by then, the rest of
// the wait goes through the hook, and the read that follows finds the data
// or runs into the deadline as it would have.
bool TQNJWinsock::HookedWait() const {
  const ReplyWaitState& w = WireState().replyWait;
  return !FDraining && w.wait && !w.waiting;
}

void TQNJWinsock::WaitThroughHook(WireConnection& c) {
  ReplyWaitState& w = WireState().replyWait;
  int timeout = -1;
  if (TimeLimited(c)) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(CallTimer().Deadline() - TCallTimer::Clock::now());
    timeout = int(qMax<qint64>(0, left.count()));
  }
  w.waiting = true;
  struct Done {
    ReplyWaitState& w;
    ~Done() { w.waiting = false; }
  } done{w};
  const ReplyWait wait = w.wait;  // the hook may set another while it runs
  wait(c.fd(), timeout);
}

// Blocks in recv() itself, bounded by a receive time-out equal to the time
// left: one system call per chunk, as cheap as a bare blocking read. Returns
// false when the deadline has already passed (the read must not wait at all).
bool TQNJWinsock::ArmReceive(WireConnection& c, bool quick) {
  qint64 wanted = 0;
  if (TimeLimited(c)) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        CallTimer().Deadline() - TCallTimer::Clock::now());
    if (left.count() <= 0) return false;
    wanted = left.count();
  }
  if (quick) wanted = wanted == 0 ? kQuickReplyUs : std::min(wanted, kQuickReplyUs);
  const qint64 now = c.receiveTimeoutUs;
  // Within a millisecond is close enough: the deadline is kept to that.
  if (now < 0 || (wanted == 0) != (now == 0) || std::abs(wanted - now) > 1000) {
    timeval tv{time_t(wanted / 1000000), suseconds_t(wanted % 1000000)};
    if (::setsockopt(c.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0) c.receiveTimeoutUs = wanted;
  }
  return true;
}

// Reads one chunk into FChunk: its size, 0 when the peer closed, -1 on a
// failure or time-out (SocketError says which).
qsizetype TQNJWinsock::ReadChunk(WireConnection& c) {
  for (;;) {
    // After a full chunk more is usually queued already: take it without waiting.
    const bool hooked = !FMoreWaiting && HookedWait();
    const bool wait = !FMoreWaiting && ArmReceive(c, hooked);
    const ssize_t n =
        ::recv(c.fd(), FChunk.data(), size_t(mf::kReceiveChunk), wait ? 0 : MSG_DONTWAIT);
    if (n >= 0) {
      FMoreWaiting = n == mf::kReceiveChunk;
      SocketError = 0;
      return n;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (FMoreWaiting) {
        FMoreWaiting = false;
        continue;
      }
      if (hooked && wait) {
        WaitThroughHook(c);
        continue;
      }
      SocketError = 10004;  // the time ran out: the read was cancelled
      return -1;
    }
    FMoreWaiting = false;
    SocketError = WinsockCodeFromErrno(errno);
    return -1;
  }
}

void TQNJWinsock::Send(WireConnection& c, const QByteArray& bytes) {
  const char* p = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::send(c.fd(), p, size_t(left), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      left -= n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(c, POLLOUT)) NetError(QStringLiteral("send"));
      continue;
    }
    SocketError = WinsockCodeFromErrno(n < 0 ? errno : EPIPE);
    NetError(QStringLiteral("send"));
  }
  SocketError = 0;
}

// --- calls ------------------------------------------------------------------------

void TQNJWinsock::Drain(WireConnection& c) {
  if (!c.pending) return;
  ReplyReader reader = std::move(*c.pending);
  c.pending.reset();

  TCallTimer& t = CallTimer();
  const int keptLimit = t.CallTimeLimit;
  t.CallTimeLimit = 0;
  FDraining = true;  // bounded even on a connection without a time limit
  t.CallTimerOn = true;
  t.CallTimerStart = TCallTimer::Clock::now();
  FMoreWaiting = false;
  for (;;) {
    const qsizetype n = ReadChunk(c);
    if (n <= 0) break;  // nothing more, or a failure: neither is reported here
    if (reader.Feed(FChunk.constData(), n) != ReplyReader::Status::NeedMore) break;
  }
  FDraining = false;
  t.CallTimeLimit = keptLimit;
}

void TQNJWinsock::ReadReply(WireConnection& c, ReplyReader& reader) {
  bool retried = false;
  FMoreWaiting = false;
  for (;;) {
    const bool atLength = reader.AtPacketLength();
    const qsizetype n = ReadChunk(c);
    if (n < 0) {
      if (atLength && !retried) {
        // A packet's length byte gets one more chance after a short pause.
        retried = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(mf::kPacketRetryPauseMs));
        continue;
      }
      NetError(QStringLiteral("recv"));
    }
    if (n == 0) NetError(QStringLiteral("connection lost"));
    switch (reader.Feed(FChunk.constData(), n)) {
      case ReplyReader::Status::Complete:
        return;
      case ReplyReader::Status::BadInput:
        BadReply(c, reader);
      case ReplyReader::Status::NeedMore:
        if (!reader.AtPacketLength()) retried = false;
        break;
    }
  }
}

void TQNJWinsock::BadReply(WireConnection& c, const ReplyReader& reader) {
  // Nothing more on this line can be trusted to start a reply: close it, so
  // that no later call reads the rest of this one.
  c.pending.reset();
  c.socket.Close();
  SocketError = 0;
  const QString cause =
      reader.TooLarge()
          ? QStringLiteral("The reply is larger than the limit of %1 bytes; the connection is closed.")
                .arg(reader.limit())
          : QStringLiteral("The reply is not in the protocol's form; it began \"%1\"; the connection is closed.")
                .arg(SafeText(FromAnsi(reader.FirstBytes())));
  throw MakeBrokerError(QStringLiteral("recv"), 0).WithLine(cause);
}

QString TQNJWinsock::NetCall(int hSocket, const QString& imsg) {
  const QByteArray bytes = ToAnsi(imsg);  // refused here, before anything is sent
  return Exchange(HeldOrRaise(hSocket, QStringLiteral("send")), bytes);
}

QString TQNJWinsock::Exchange(WireConnection& c, const QByteArray& bytes) {
  // An event handled while a reply is waited for must not start a call of
  // its own on any connection: its bytes would come between a request and
  // the reply being read.
  if (WireState().replyWait.waiting) throw MakeBrokerError(QStringLiteral("send"), 10036);
  ExchangeOn on(*this, c);
  Drain(c);

  TCallTimer& t = CallTimer();
  QString reply;
  int sends = 0;
  for (;;) {
    t.CallTimerOn = true;
    t.CallTimerStart = TCallTimer::Clock::now();
    Send(c, bytes);
    ReplyReader reader;
    reader.SetLimit(FMaxReplyBytes);
    reader.Recycle(std::move(FSpareReply));
    try {
      ReadReply(c, reader);
    } catch (const EBrokerError& e) {
      // Keep what has arrived: the drain before the next request goes on from there.
      if (IsTimeoutCode(e.Code)) c.pending = std::move(reader);
      throw;
    }
    SecuritySegment = reader.Security();
    ApplicationSegment = reader.Application();
    reply = reader.TakeData();
    t.CallTimerOn = false;
    if (ApplicationSegment != mf::kRepeatRequest) break;
    if (++sends == mf::kMaxSends)
      NetError(QStringLiteral("Repeated Incomplete Reads on the server"), 20008);
    RecycleReply(std::move(reply));
  }
  if (!reply.isEmpty() && reply.front().unicode() == mf::kMErrorMark) NetError(reply.mid(1), 20002);
  return reply;
}

void TQNJWinsock::RecycleReply(QString&& reply) {
  if (reply.capacity() > 0 && reply.isDetached()) FSpareReply = std::move(reply);
}

QString TQNJWinsock::GetServerPacket(int hSocket) {
  WireConnection& c = HeldOrRaise(hSocket, QStringLiteral("recv"));
  ExchangeOn on(*this, c);
  auto readExact = [&](char* into, int n) -> bool {
    int got = 0;
    while (got < n) {
      if (!WaitFor(c, POLLIN)) return false;
      const ssize_t r = ::recv(c.fd(), into + got, size_t(n - got), MSG_DONTWAIT);
      if (r > 0) {
        got += int(r);
      } else if (r == 0) {
        NetError(QStringLiteral("connection lost"));
      } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
        SocketError = WinsockCodeFromErrno(errno);
        return false;
      }
    }
    return true;
  };
  unsigned char length = 0;
  if (!readExact(reinterpret_cast<char*>(&length), 1)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(mf::kPacketRetryPauseMs));
    if (!readExact(reinterpret_cast<char*>(&length), 1)) NetError(QStringLiteral("recv"));
  }
  char text[256];
  if (!readExact(text, length)) NetError(QStringLiteral("recv"));
  return FromAnsi(text, length);
}

QString TQNJWinsock::tCall(int hSocket, const QString& api, const QString& apVer,
                           TParams& Parameters, QString& Sec, QString& App, int TimeOut) {
  CallTimer().CallTimeLimit = TimeOut;
  const QString request = Prefix != mf::kSingleTag ? BuildPar1(hSocket, api, apVer, Parameters)
                                                   : BuildPar(hSocket, api, apVer, Parameters);
  const QString reply = NetCall(hSocket, request);
  Sec = SecuritySegment;
  App = ApplicationSegment;
  return reply;
}

// --- connecting -----------------------------------------------------------------

TQNJWinsock::Local TQNJWinsock::LocalIdentity() {
  char name[mf::kHostNameBuffer + 1] = {};
  if (::gethostname(name, mf::kHostNameBuffer) != 0) {
    SocketError = WinsockCodeFromErrno(errno);
    NetError(QStringLiteral("gethostname (local)"));
  }
  Local local;
  local.hostName = QString::fromLocal8Bit(name);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) == 0 && found) {
    local.address = DottedAddress(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr);
    if (found->ai_canonname) local.hostName = QString::fromLocal8Bit(found->ai_canonname);
  }
  // A host whose own name does not resolve (common on Linux) still connects:
  // the address is then taken from the connected socket.
  if (found) ::freeaddrinfo(found);
  return local;
}

SocketHandle TQNJWinsock::OpenServerSocket(const QString& Server, int ListenerPort) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(quint16(ListenerPort));
  const QByteArray host = Server.toLocal8Bit();
  int lookupCode = 0;
  if (inet_pton(AF_INET, host.constData(), &to.sin_addr) != 1) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int r = ::getaddrinfo(host.constData(), nullptr, &hints, &found);
    if (r == 0 && found) {
      to.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    } else {
      lookupCode = r ? WinsockCodeFromAddrInfoError(r) : 11001;
    }
    if (found) ::freeaddrinfo(found);
  }

  SocketHandle s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s) {
    SocketError = WinsockCodeFromErrno(errno);
    NetError(QStringLiteral("socket"));
  }
  if (lookupCode != 0) {
    SocketError = lookupCode;
    NetError(QStringLiteral("connect"));
  }
  int r = ::connect(s.get(), reinterpret_cast<sockaddr*>(&to), sizeof to);
  if (r != 0 && errno == EINTR) {
    // The connection goes on in the background; wait for its outcome.
    pollfd p{s.get(), POLLOUT, 0};
    while ((r = ::poll(&p, 1, -1)) < 0 && errno == EINTR) {
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (r > 0 && ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len) == 0) r = err ? -1 : 0;
    if (err) errno = err;
  }
  if (r != 0) {
    SocketError = WinsockCodeFromErrno(errno);
    NetError(QStringLiteral("connect"));
  }
  SetNoDelay(s.get());
  SocketError = 0;
  return s;
}

void TQNJWinsock::HardClose(SocketHandle& socket, const QString& lingerAction,
                            const QString& closeAction) {
  const SocketHandle::CloseResult r = socket.Close();
  if (r.step == SocketHandle::CloseResult::Done) return;
  SocketError = WinsockCodeFromErrno(r.error);
  NetError(r.step == SocketHandle::CloseResult::LingerFailed ? lingerAction : closeAction);
}

int TQNJWinsock::NetStart(bool ForegroundM, const QString& Server, int ListenerPort,
                          int& hSocket) {
  CallTimer().CallTimerOn = false;
  hSocket = 0;
  Local local = LocalIdentity();
  auto conn = std::make_shared<WireConnection>(OpenServerSocket(Server, ListenerPort), ForegroundM);
  if (local.address.isEmpty()) {
    sockaddr_in me{};
    socklen_t len = sizeof me;
    if (::getsockname(conn->fd(), reinterpret_cast<sockaddr*>(&me), &len) == 0)
      local.address = DottedAddress(me.sin_addr);
  }

  // The handshake's own limit, or the caller's when that is shorter: one
  // limit for the whole start.
  CallTimer().CallTimeLimit = std::min(mf::kSingleHandshakeLimit, FConnectTimeOut);
  const QString reply = Exchange(*conn, ToAnsi(SingleConnectMessage(local.address, local.hostName)));
  if (reply == mf::kConnectionLostReply) {
    HardClose(conn->socket, QStringLiteral("setsockopt (connect)"), QStringLiteral("closesocket"));
    return mf::kStartRefused;
  }
  if (reply != mf::kAccept) NetError(QStringLiteral("NetCall"), 20002);
  FConnection = std::move(conn);
  hSocket = FConnection->fd();
  return 0;
}

std::shared_ptr<WireConnection> TQNJWinsock::AcceptFromServer(WireConnection& listener,
                                                              quint32 serverAddr,
                                                              std::optional<uid_t> serverUser) {
  // The wait for the call back is bounded like a call. Only the server we
  // spoke to may connect back; anyone else is turned away and we keep waiting.
  // On the same host the address tells nothing: there the socket that
  // connects must also belong to the user of the server's end of the first
  // connection.
  TCallTimer& t = CallTimer();
  t.CallTimerOn = true;
  t.CallTimerStart = TCallTimer::Clock::now();
  for (;;) {
    if (!WaitFor(listener, POLLIN)) NetError(QStringLiteral("accept"));
    sockaddr_in from{};
    socklen_t len = sizeof from;
    SocketHandle back(
        ::accept4(listener.fd(), reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC));
    if (!back) {
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      SocketError = WinsockCodeFromErrno(errno);
      NetError(QStringLiteral("accept"));
    }
    if (from.sin_family != AF_INET || from.sin_addr.s_addr != serverAddr) continue;  // closed
    if (serverUser) {
      sockaddr_in mine{};
      socklen_t mineLen = sizeof mine;
      ::getsockname(back.get(), reinterpret_cast<sockaddr*>(&mine), &mineLen);
      const std::optional<uid_t> owner = TcpSocketOwner(from, mine);
      if (owner != serverUser) {
        qWarning().noquote() << QStringLiteral(
                                    "The call back from %1 port %2 was refused: its socket belongs to %3, not to "
                                    "the server's user %4. Still waiting for the server.")
                                    .arg(DottedAddress(from.sin_addr))
                                    .arg(ntohs(from.sin_port))
                                    .arg(owner ? QStringLiteral("user %1").arg(*owner) : QStringLiteral("no user known"))
                                    .arg(*serverUser);
        continue;  // closed
      }
    }
    t.CallTimerOn = false;
    SetNoDelay(back.get());
    SocketError = 0;
    return std::make_shared<WireConnection>(std::move(back), listener.unlimited);
  }
}

int TQNJWinsock::NetStart1(bool ForegroundM, const QString& Server, int ListenerPort,
                           int& hSocket) {
  Prefix = mf::kCallbackTag;
  IsNewStyle = false;
  CallTimer().CallTimerOn = false;
  hSocket = 0;
  Local local = LocalIdentity();
  WireConnection first(OpenServerSocket(Server, ListenerPort), ForegroundM);
  auto fail = [&](const QString& action) {
    SocketError = WinsockCodeFromErrno(errno);
    NetError(action);
  };

  sockaddr_in me{};
  socklen_t len = sizeof me;
  if (::getsockname(first.fd(), reinterpret_cast<sockaddr*>(&me), &len) != 0) fail(QStringLiteral("getsockname"));
  local.address = DottedAddress(me.sin_addr);
  sockaddr_in server{};
  len = sizeof server;
  if (::getpeername(first.fd(), reinterpret_cast<sockaddr*>(&server), &len) != 0) fail(QStringLiteral("getsockname"));

  WireConnection listener(SocketHandle(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), ForegroundM);
  if (!listener.socket) fail(QStringLiteral("socket (listening)"));
  sockaddr_in bindTo = me;
  bindTo.sin_port = 0;
  if (::bind(listener.fd(), reinterpret_cast<sockaddr*>(&bindTo), sizeof bindTo) != 0) fail(QStringLiteral("bind"));
  sockaddr_in bound{};
  len = sizeof bound;
  if (::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&bound), &len) != 0) fail(QStringLiteral("getsockname"));
  const int port = ntohs(bound.sin_port);
  if (::listen(listener.fd(), mf::kListenBacklog) != 0) fail(QStringLiteral("listen"));

  const QString message = CallbackConnectMessage(local.address, port, local.hostName);
  if (ForegroundM && OnDebugInfo) {
    OnDebugInfo(QStringLiteral("Start M job D EN^QNJTCP\r\nAddr = ") + local.address +
                QStringLiteral("\r\nPort = ") + QString::number(port));
  }

  CallTimer().CallTimeLimit = FConnectTimeOut;
  const QString reply = Exchange(first, ToAnsi(message));
  if (reply == mf::kConnectionLostReply) {
    listener.socket.Close();
    HardClose(first.socket, QStringLiteral("setsockopt (connect)"), QStringLiteral("closesocket"));
    return mf::kStartRefused;
  }
  if (reply != mf::kAccept) NetError(QStringLiteral("NetCall"), 20002);
  // Listed only when the server runs on this host (in this network namespace).
  const std::optional<uid_t> serverUser = TcpSocketOwner(server, me);
  HardClose(first.socket, QStringLiteral("setsockopt (connect)"), QStringLiteral("closesocket"));
  std::shared_ptr<WireConnection> back = AcceptFromServer(listener, server.sin_addr.s_addr, serverUser);
  HardClose(listener.socket, QStringLiteral("setsockopt (connect)"),
            QStringLiteral("closesocket (listening)"));
  FConnection = std::move(back);
  hSocket = FConnection->fd();
  return 0;
}

int TQNJWinsock::NetworkConnect(bool ForegroundM, const QString& Server, int ListenerPort,
                                int TimeOut) {
  Prefix = mf::kSingleTag;
  IsNewStyle = true;
  IsConnected = false;
  FConnection.reset();
  FConnectTimeOut = TimeOut > 0 ? TimeOut : mf::kSingleHandshakeLimit;

  int hSocket = 0;
  int r = 0;
  bool callback = FOldConnectionOnly;
  QString firstFailure;  // why the single-connection start failed before a fall-back
  if (!callback) {
    try {
      r = NetStart(ForegroundM, Server, ListenerPort, hSocket);
    } catch (const EBrokerError& e) {
      // A server that did not answer at all within the limit is not an old
      // listener (that one closes the line on a message it does not know):
      // waiting the same again for the other style would only double it.
      if (IsTimeoutCode(e.Code)) throw;
      // Nor is a server that could not be reached at all (no host, nothing
      // listening): the other style needs the same connection first.
      if (e.Action == QLatin1String("connect") || e.Action == QLatin1String("socket") ||
          e.Action == QLatin1String("gethostname (local)"))
        throw;
      if (!FIsBackwardsCompatible) {
        const QString& m = e.message();
        if (m.contains(QLatin1String("connection lost")) ||
            (m.contains(QLatin1String("recv")) && m.contains(QLatin1String("WSAECONNRESET")))) {
          throw EBrokerError(QStringLiteral(
              "Broker requires a UCX or single connection protocol and this port uses the "
              "callback protocol.  The application is specified to be non-backwards "
              "compatible.  Installing patch QNJ*1.1*35 and activating this port number for "
              "UCX connections will correct the problem."));
        }
        throw;
      }
      callback = true;
      firstFailure = e.message();
    }
  }
  if (callback) {
    try {
      r = NetStart1(ForegroundM, Server, ListenerPort, hSocket);
    } catch (const EBrokerError& e) {
      if (firstFailure.isEmpty()) throw;
      // Both styles failed: say what the first one met as well, so that a
      // broken reply is not hidden behind the fall-back's failure.
      QString first = firstFailure;
      first.replace(QLatin1String("\r\n"), QLatin1String(" "));
      throw e.WithLine(QStringLiteral("The single-connection start failed first: ") + first);
    }
  }
  if (r != 0) {
    // The server turned the connection away and the socket is closed: say so
    // rather than hand back a socket that is no longer ours.
    SocketError = r;
    CallTimer().CallTimerOn = false;
    NetError(QStringLiteral("connect"), r);
  }
  IsConnected = true;
  return hSocket;
}

// --- disconnecting ----------------------------------------------------------------

void TQNJWinsock::NetStop(int hSocket) {
  if (!IsConnected) return;
  if (hSocket <= 0) return;
  WireConnection& c = HeldOrRaise(hSocket, QStringLiteral("send"));
  {
    TCallTimer& t = CallTimer();
    if (t.CallTimeLimit <= 0 || t.CallTimeLimit > mf::kGoodbyeLimit) t.CallTimeLimit = mf::kGoodbyeLimit;
  }
  {
    // However the goodbye ends, the socket is closed.
    struct CloseOnFailure {
      SocketHandle& socket;
      bool done = false;
      ~CloseOnFailure() {
        if (!done) socket.Close();
      }
    } guard{c.socket};
    Exchange(c, ToAnsi(Prefix == mf::kSingleTag ? SingleDisconnectMessage()
                                                : CallbackDisconnectMessage()));
    guard.done = true;
  }
  HardClose(c.socket, QStringLiteral("setsockopt (connect)"), QStringLiteral("closesocket"));
  IsConnected = false;
  FConnection.reset();
}

void TQNJWinsock::NetworkDisconnect(int hSocket) {
  WireConnection* c = Held(hSocket);
  const bool unanswered = c && c->pending;
  if (c) c->pending.reset();  // no drain after the goodbye
  FSpareReply = QString();
  if (!IsConnected) return;
  if (unanswered) {
    // The server has not answered the last request: a goodbye would only
    // wait behind it for another limit. The line is closed without one.
    c->socket.Close();
    IsConnected = false;
    FConnection.reset();
    return;
  }
  try {
    NetStop(hSocket);
  } catch (const EBrokerError&) {
    // The goodbye failed; the socket is closed all the same.
    IsConnected = false;
    if (Held(hSocket) || (FConnection && FConnection->fd() < 0)) FConnection.reset();
  }
}

}  // namespace quillet
