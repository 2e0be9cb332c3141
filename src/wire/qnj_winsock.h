#pragma once
// TQNJWinsock: the broker's transport. Opens the TCP connection to the M
// server in the single-connection or the callback style, sends each request,
// reads its reply within the call's time limit (tCall's TimeOut, counted from
// the send; a connection opened in debug mode has none), closes with the
// goodbye of the connection's format, and raises every failure as an
// EBrokerError. What is left of a reply that ran out of time is drained,
// briefly, before the next request on that connection.
// A transport speaks only on the connection it opened (or was lent with
// ShareConnectionOf): a socket number it does not hold fails with 10038
// (WSAENOTSOCK), so a number the system has handed out again never reaches a
// stranger's connection. Whatever belongs to one connection (late reply, time
// limit mode) lives and dies with its socket's owner.
// Blocking (unless a reply wait is set) and not thread-safe: the call timer is shared by the whole process
// (wire/process_state.h), so calls run one at a time, from one thread.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <sys/types.h>

#include "wire/broker_error.h"
#include "wire/reply_reader.h"

namespace quillet {

class TParams;
class SocketHandle;
struct WireConnection;

// The call timer, one record for the whole process: it bounds the exchange of
// a request (send, both packets, all reply data) with one deadline.
struct TCallTimer {
  using Clock = std::chrono::steady_clock;
  int CallTimeLimit = 0;  // seconds; 0 or less means 0.05 seconds
  bool CallTimerOn = false;
  Clock::time_point CallTimerStart{};

  Clock::time_point Deadline() const;
  bool Expired() const { return Clock::now() >= Deadline(); }
};
TCallTimer& CallTimer();

// How the transport waits for a reply that has not arrived yet: by default it
// blocks in the read. A wait set here is called instead with the socket and
// the milliseconds left of the call's limit (-1: none) once a reply has not
// come within 2 ms, and returns once the socket has data or the time is up (a
// window runs its event loop meanwhile).
// While such a wait runs, any other exchange is refused with 10036 (a call
// is in progress): calls stay one at a time. Returns the wait set before.
using ReplyWait = std::function<void(int socket, int timeoutMs)>;
ReplyWait SetReplyWait(ReplyWait wait);

class TQNJWinsock {
 public:
  TQNJWinsock();
  virtual ~TQNJWinsock();
  TQNJWinsock(const TQNJWinsock&) = delete;
  TQNJWinsock& operator=(const TQNJWinsock&) = delete;

  // --- connection -------------------------------------------------------
  // Opens the connection and returns its socket; falls back between the two
  // styles as IsBackwardsCompatible and OldConnectionOnly allow. TimeOut (the
  // broker's RPCTimeLimit, seconds) bounds the callback handshake and the wait
  // for the server to connect back. A server that turns the connection away
  // ("(connection lost)") raises code 10002 at "connect": no socket is handed
  // back. With ForegroundM (debug mode) calls on the connection have no time
  // limit.
  int NetworkConnect(bool ForegroundM, const QString& Server, int ListenerPort, int TimeOut);
  // Single-connection start: 0 on success, 10002 when the server answers the
  // handshake with "(connection lost)" (the socket is then closed).
  int NetStart(bool ForegroundM, const QString& Server, int ListenerPort, int& hSocket);
  // Callback start: same results; the connection runs on the socket the
  // server opens back to us, accepted only from the server's own address.
  virtual int NetStart1(bool ForegroundM, const QString& Server, int ListenerPort, int& hSocket);
  // Sends the goodbye (when connected) and closes the socket, even when the
  // goodbye fails; never raises.
  // Lends this transport's connection to `other`'s holder: both then speak
  // on it (and see its late reply); it closes when NetworkDisconnect ends it
  // or when the last transport holding it lets it go.
  void ShareConnectionOf(const TQNJWinsock& other);
  void NetworkDisconnect(int hSocket);
  void NetStop(int hSocket);

  // --- calls ------------------------------------------------------------
  // One remote procedure call on hSocket in the format of Prefix; returns
  // the reply text, and the security and application packets in Sec and App.
  // Encoding errors (EGeneralError, EBrokerError) are raised before anything
  // is sent.
  QString tCall(int hSocket, const QString& api, const QString& apVer, TParams& Parameters,
                QString& Sec, QString& App, int TimeOut);
  // Sends one complete message and returns the reply text.
  QString NetCall(int hSocket, const QString& imsg);
  // Hands back a reply text its holder is done with: the next reply is read
  // into its memory (kept only when nothing else shares it; dropped at
  // disconnect).
  void RecycleReply(QString&& reply);
  // Reads one length-prefixed packet.
  QString GetServerPacket(int hSocket);
  // Raises the EBrokerError for Action; ErrType 0 means a socket failure (the
  // code then comes from SocketError or the deadline).
  [[noreturn]] void NetError(const QString& Action, int ErrType = 0);

  // --- message builders ---------------------------------------------------
  QString StrPack(const QString& n, int p) const;
  QString VarPack(const QString& n) const;
  QString BuildHdr(const QString& wkid, const QString& winh, const QString& prch,
                   const QString& wish) const;
  QString BuildApi(const QString& n, const QString& p, int f) const;
  QString BuildPar(int hSocket, const QString& api, const QString& RPCVer, TParams& Parameters);
  virtual QString BuildPar1(int hSocket, const QString& api, const QString& RPCVer,
                            TParams& Parameters);

  // --- properties -----------------------------------------------------------
  int CountWidth() const { return FCountWidth; }
  bool IsBackwardsCompatible() const { return FIsBackwardsCompatible; }
  void SetIsBackwardsCompatible(bool v) { FIsBackwardsCompatible = v; }
  bool OldConnectionOnly() const { return FOldConnectionOnly; }
  void SetOldConnectionOnly(bool v) { FOldConnectionOnly = v; }
  // The most bytes a reply may have (ReplyReader::kDefaultLimit unless set):
  // past it the call fails with an error naming the limit and the connection
  // is closed, with nothing of the reply left to read.
  qsizetype MaxReplyBytes() const { return FMaxReplyBytes; }
  void SetMaxReplyBytes(qsizetype bytes) { FMaxReplyBytes = bytes; }
  // A late reply may still be on its way on this transport's connection; the
  // next call on it drains it first.
  bool xFlush() const;
  // The socket of the connection opened by NetworkConnect (0 when none).
  int Socket() const;

  int SocketError = 0;  // Windows Sockets number of the last socket failure
  QString SecuritySegment;
  QString ApplicationSegment;
  bool IsConnected = false;
  bool IsNewStyle = true;
  QString Prefix = QStringLiteral("[QNJ]");

  // Debug mode of the callback start: shows the text (address and port for
  // starting the server job by hand) modally and returns when it is closed.
  // Unset means nothing is shown.
  std::function<void(const QString& text)> OnDebugInfo;

 private:
  struct Local {
    QString address;
    QString hostName;
  };
  class ExchangeOn;
  Local LocalIdentity();
  SocketHandle OpenServerSocket(const QString& Server, int ListenerPort);
  void HardClose(SocketHandle& socket, const QString& lingerAction, const QString& closeAction);
  std::shared_ptr<WireConnection> AcceptFromServer(WireConnection& listener, quint32 serverAddr,
                                                   std::optional<uid_t> serverUser);
  WireConnection* Held(int hSocket) const;
  WireConnection& HeldOrRaise(int hSocket, const QString& action);
  QString Exchange(WireConnection& c, const QByteArray& bytes);
  void Send(WireConnection& c, const QByteArray& bytes);
  void Drain(WireConnection& c);
  void ReadReply(WireConnection& c, ReplyReader& reader);
  [[noreturn]] void BadReply(WireConnection& c, const ReplyReader& reader);
  qsizetype ReadChunk(WireConnection& c);
  bool ArmReceive(WireConnection& c, bool quick);
  bool HookedWait() const;
  void WaitThroughHook(WireConnection& c);
  bool WaitFor(WireConnection& c, short events);
  bool TimeLimited(const WireConnection& c) const;

  int FCountWidth = 3;
  bool FIsBackwardsCompatible = true;
  bool FOldConnectionOnly = false;
  bool FDraining = false;      // a late reply is being drained (always bounded)
  bool FMoreWaiting = false;   // the last read filled a whole chunk
  // The open connection (shared with the transports it is lent to).
  std::shared_ptr<WireConnection> FConnection;
  WireConnection* FExchange = nullptr;  // the connection of the exchange in progress
  int FConnectTimeOut = 30;
  qsizetype FMaxReplyBytes = ReplyReader::kDefaultLimit;
  QByteArray FChunk;
  QString FSpareReply;  // a recycled reply text, for the next reply to reuse
};

}  // namespace quillet
