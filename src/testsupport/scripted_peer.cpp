/*
 * Plays one end of a TCP conversation from a script that runs on its own thread. The ScriptedPeer
 * constructor opens the listener, so the port is known before Start launches the script, which
 * then works through a PeerSide that owns its connections. Helpers that cannot go on throw
 * PeerSide::Failure, which ends the script and is recorded, while Check records and carries on.
 * Signals, failures and the done flag are shared between the threads under mutex_, and changed_
 * wakes whoever waits for them.
 */
#include "testsupport/scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>

namespace quillet::testsupport {

namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Never negative, because poll takes a negative timeout as "wait for ever". With 0 it only looks
  // at what is there already.
  return left < 0 ? 0 : int(left);
}

[[noreturn]] void Fail(const QString& what) { throw PeerSide::Failure{what}; }

}  // namespace

// --- ScriptedPeer ------------------------------------------------------------

ScriptedPeer::ScriptedPeer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listener_, 8);
  // The address was bound with port 0, so the system chose a free port; getsockname writes it into
  // `a`.
  socklen_t len = sizeof a;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

ScriptedPeer::~ScriptedPeer() {
  // Finish waits up to its default ten seconds. Destroying a std::thread that is still joinable
  // would terminate the program, hence the detach when the script has not ended.
  if (thread_.joinable()) Finish();
  if (thread_.joinable()) thread_.detach();  // a script stuck past its time
  ::close(listener_);
}

void ScriptedPeer::Start(std::function<void(PeerSide&)> script) {
  thread_ = std::thread([this, script = std::move(script)] {
    QString failure;
    {
      // The inner block destroys `side`, and so closes its connections, before done_ is set: once
      // Finish has joined the thread, they are all closed.
      PeerSide side(*this);
      try {
        script(side);
      } catch (const PeerSide::Failure& f) {
        failure = f.what;
      } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
      }
    }
    std::lock_guard lock(mutex_);
    if (!failure.isEmpty()) failures_ << failure;
    done_ = true;
    changed_.notify_all();
  });
}

QStringList ScriptedPeer::Finish(int timeoutMs) {
  std::unique_lock lock(mutex_);
  // If Start was never called nothing sets done_, and the wait runs its full time. After a
  // time-out the thread stays joinable, so a later Finish can wait again.
  if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return done_; }))
    return failures_ + QStringList{QStringLiteral("the script did not end in time")};
  lock.unlock();
  // The test for joinable lets Finish be called again after the thread has been joined.
  if (thread_.joinable()) thread_.join();
  return failures_;
}

void ScriptedPeer::Signal(const std::string& name) {
  std::lock_guard lock(mutex_);
  // Names are never removed, so a signal sent before the other side starts waiting is not lost,
  // and later waits for the same name return at once.
  signals_.insert(name);
  changed_.notify_all();
}

bool ScriptedPeer::WaitSignal(const std::string& name, int timeoutMs) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return signals_.count(name) != 0; });
}

QByteArray ScriptedPeer::Reply(const QByteArray& data, const QByteArray& security,
                               const QByteArray& application) {
  QByteArray out;
  // Each packet is one length byte and its content, so its size must fit in a byte. Reply("ok")
  // gives the bytes 00 00 'o' 'k' 04.
  out += char(security.size());
  out += security;
  out += char(application.size());
  out += application;
  out += data;
  out += '\x04';
  return out;
}

// --- PeerSide ----------------------------------------------------------------

PeerSide::~PeerSide() {
  for (int c : open_) ::close(c);
}

void PeerSide::Check(bool ok, const QString& what) {
  if (ok) return;
  std::lock_guard lock(peer_.mutex_);
  peer_.failures_ << what;
}

int PeerSide::Accept(int timeoutMs) {
  pollfd p{peer_.listener_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) Fail(QStringLiteral("no connection to accept"));
  const int c = ::accept4(peer_.listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) Fail(QStringLiteral("accept failed"));
  int one = 1;
  setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // From here on the destructor closes the connection if the script does not.
  open_.insert(c);
  return c;
}

QByteArray PeerSide::ReadExact(int c, int n, int timeoutMs) {
  // One deadline covers the whole read, so bytes that trickle in do not extend it. ReadMessage
  // calls this once per field, which gives each field a fresh time limit.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  QByteArray out(n, Qt::Uninitialized);
  int got = 0;
  while (got < n) {
    pollfd p{c, POLLIN, 0};
    const int r = ::poll(&p, 1, MsLeft(deadline));
    if (r == 0) Fail(QStringLiteral("timed out reading from the client"));
    if (r < 0 && errno == EINTR) continue;
    const ssize_t k = ::recv(c, out.data() + got, size_t(n - got), 0);
    if (k == 0) Fail(QStringLiteral("the client closed the connection"));
    if (k < 0) {
      if (errno == EINTR) continue;
      Fail(QStringLiteral("recv failed: ") + QString::fromLocal8Bit(strerror(errno)));
    }
    got += int(k);
  }
  return out;
}

QByteArray PeerSide::ReadMessage(int c, int timeoutMs) {
  QByteArray m = ReadExact(c, 5, timeoutMs);
  // Reads n more bytes, adds them to the message and returns just those, so m ends up holding
  // everything, length fields included.
  auto more = [&](int n) {
    const QByteArray b = ReadExact(c, n, timeoutMs);
    m += b;
    return b;
  };
  // One length byte, then that many bytes. The cast keeps lengths above 127 from turning negative.
  auto spack = [&] { more(static_cast<unsigned char>(more(1).at(0))); };
  // Three decimal digits, then that many bytes: "005hello" returns 5 and "000" returns 0.
  auto lpack = [&] { return more(more(3).toInt()).size(); };

  if (m == "{QNJ}") {
    // The length is five digits: after "{QNJ}00012" another 12 bytes are read.
    more(more(5).toInt());
    return m;
  }
  if (m != "[QNJ]") Fail(QStringLiteral("not a request: ") + QString::fromLatin1(m.toHex()));
  const QByteArray header = more(5);  // 1, kind, width, 0, chunk marker
  if (header.at(4) == '2') spack();   // version
  spack();                            // name or command
  char x = more(1).at(0);
  if (x == '\x04') return m;
  if (x != '5') Fail(QStringLiteral("no parameter chunk: ") + QString::fromLatin1(m.toHex()));
  for (;;) {
    // A parameter is a kind character, its content and a closing 'f'. The end byte can only come
    // where the next kind would stand.
    x = more(1).at(0);
    if (x == '\x04') return m;
    switch (x) {
      case '0':
      case '1':
      case '5':
        lpack();
        break;
      case '2':
      case '3':
        // A list alternates subscript and value, with 't' between pairs and 'f' after the last:
        // "003abc001xf" is one pair.
        for (;;) {
          const int sub = lpack();
          // ReadExact does not add to m, so the 'f' is appended by hand.
          if (sub == 0 && ReadExact(c, 1, timeoutMs) == "f") {  // an empty list: "000f"
            m += 'f';
            goto next;
          }
          if (sub == 0) Fail(QStringLiteral("empty subscript in a list"));
          lpack();
          x = more(1).at(0);
          // This 'f' already closes the parameter. The jump passes over the check after the
          // switch, which would read another one.
          if (x == 'f') goto next;
          if (x != 't') Fail(QStringLiteral("bad list separator"));
        }
      case '4':
        break;
      default:
        Fail(QStringLiteral("bad parameter kind: ") + QString::fromLatin1(m.toHex()));
    }
    if (more(1) != "f") Fail(QStringLiteral("parameter not closed by f"));
  next:;
  }
}

bool PeerSide::SeesClose(int c, int timeoutMs) {
  pollfd p{c, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  char b;
  // Zero is an orderly close and a negative result an error such as a reset. A byte that arrives
  // instead is consumed and gives false.
  return ::recv(c, &b, 1, 0) <= 0;
}

void PeerSide::Send(int c, const QByteArray& bytes) {
  qsizetype sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could end
    // the test program. send may take only part of the bytes, hence the loop.
    const ssize_t k = ::send(c, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) Fail(QStringLiteral("send failed: ") + QString::fromLocal8Bit(strerror(errno)));
    sent += k;
  }
}

void PeerSide::SendChunked(int c, const QByteArray& bytes, int chunk, int pauseMs) {
  // `chunk` must be above 0 or the loop never advances. Ten bytes in chunks of 4 go out as 4, 4
  // and 2, with two pauses.
  for (qsizetype i = 0; i < bytes.size(); i += chunk) {
    if (i > 0 && pauseMs > 0) Sleep(pauseMs);
    Send(c, bytes.mid(i, chunk));
  }
}

int PeerSide::ConnectBack(const QByteArray& callbackConnect, const char* from) {
  // {QNJ} nnnnn | len 1.108 nnnnn TCPconnect^address^port^host^
  const int versionLength = static_cast<unsigned char>(callbackConnect.at(11));
  // The length byte is at index 11, after the marker, five digits and '|'. For the version "1.108"
  // the block starts at 12 + 5 + 5 = 22.
  const QByteArray block = callbackConnect.mid(12 + versionLength + 5);
  const QList<QByteArray> f = block.split('^');
  if (f.size() < 4 || f[0] != "TCPconnect") Fail(QStringLiteral("not a callback connect message"));
  const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Binding before connecting fixes the source address the listener will see; the port stays 0 for
  // the system to choose.
  sockaddr_in me{};
  me.sin_family = AF_INET;
  inet_pton(AF_INET, from, &me.sin_addr);
  // The socket enters open_ only once connected, so the failure paths before that close it
  // themselves.
  if (::bind(c, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) {
    ::close(c);
    Fail(QStringLiteral("cannot bind to ") + QString::fromLatin1(from));
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(quint16(f[2].toInt()));
  inet_pton(AF_INET, f[1].constData(), &to.sin_addr);
  if (::connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(c);
    Fail(QStringLiteral("cannot connect back to ") + QString::fromLatin1(f[1] + ':' + f[2]));
  }
  int one = 1;
  setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  open_.insert(c);
  return c;
}

void PeerSide::Close(int c) {
  // Only a handle still in open_ is closed. A second Close could otherwise hit an unrelated
  // descriptor that was given the same number.
  if (open_.erase(c)) ::close(c);
}

void PeerSide::Reset(int c) {
  // Linger switched on with a time of zero makes close drop unsent data and send a reset instead
  // of an orderly end.
  linger l{1, 0};
  setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  Close(c);
}

void PeerSide::Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace quillet::testsupport
