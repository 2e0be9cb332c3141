/*
 * Listens on one TCP address and gives each admitted connection a thread of its own. Start has to
 * succeed before Run, since it makes the engines, the socket and the procedures that the loop and
 * the threads use. Run polls for clients, signals and the wake-up that Stop sends, and asks slots_
 * whether a client may come in. An admitted client is handled by Serve on a Worker's thread, which
 * ReapWorkers joins later; a refused one goes to TurnAway and is drained by the loop. The threads
 * share stop_, slots_ and procedures_, and workersMutex_ guards the list of workers.
 */
#include "devserver/server.h"

#include "devserver/connection.h"
#include "devserver/gtm/gtm_engine.h"
#include "devserver/ledgra/ledgra_procedures.h"
#include "devserver/ledgra/ledgra_store.h"
#include "devserver/scripted/scripted_engine.h"
#include "devserver/reply_writer.h"
#include "devserver/server_log.h"
#include "devserver/signon/signon.h"
#include "devserver/socket_address.h"
#include "devserver/test_procedures.h"
#include "wire/message_format.h"

#include <QDir>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillet::devserver {

namespace {
QString ErrnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }
}  // namespace

Server::Server(ServerConfig config)
    : config_(std::move(config)),
      slots_({config_.listener.maxConnections, config_.listener.maxNotSignedOn,
              config_.listener.maxNotSignedOnPerAddress}) {}

// The stop comes before the join, because joining a thread that was not told to end could wait
// forever. wakeFd_ is closed last, as Stop still writes to it.
Server::~Server() {
  Stop();
  ReapWorkers(true);
  if (listenFd_ >= 0) ::close(listenFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

// An empty host or a negative port means the config's value, so port 0 is a real request: the
// kernel then picks a free port. On failure the reason goes to error, which must not be null.
bool Server::Start(QString* error, const QString& host, int port) {
  host_ = host.isEmpty() ? config_.listener.host : host;
  if (host_ == QLatin1String("localhost")) host_ = QStringLiteral("127.0.0.1");
  port_ = port >= 0 ? port : config_.listener.port;

  // The test engine and the record store first: a broken section must stop
  // the server before it takes a port.
  EngineEnvironment env{config_.dir, &stop_};
  QString why;
  if (config_.engineKind == QLatin1String("gtm")) {
    engines_ = CreateGtmEngineFactory(config_.engine, env, &why);
  } else {
    engines_ = CreateScriptedEngineFactory(config_.engine, env, &why);
  }
  if (!engines_) {
    *error = QStringLiteral("%1: %2").arg(config_.path, why);
    return false;
  }
  if (config_.ledgra) {
    auto store = LedgraStore::FromJson(*config_.ledgra, &why, config_.dir);
    if (!store) {
      *error = QStringLiteral("%1: ledgra: %2").arg(config_.path, why);
      return false;
    }
    ledgra_ = std::make_unique<LedgraStore>(std::move(*store));
  }

  std::optional<ScrambleTable> table = BuiltInScrambleTable();
  // A relative path is taken from the config's directory, not the working directory; an absolute
  // one is used as it is.
  if (const QString file = config_.server.scrambleTableFile; !file.isEmpty()) {
    const QString path = QDir(config_.dir).absoluteFilePath(file);
    table = LoadScrambleTableFile(path, &why);
    if (!table) {
      *error = QStringLiteral("%1: server.scrambleTableFile: %2").arg(config_.path, why);
      return false;
    }
  }

  sockaddr_storage addr{};
  socklen_t addrLength = 0;
  if (!SocketAddress(host_, port_, &addr, &addrLength)) {
    *error = QStringLiteral("listen address %1 is not an IPv4 or IPv6 address").arg(host_);
    return false;
  }
  listenFd_ = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int one = 1;
  // An IPv6 address means that address alone, not IPv4 through it as well.
  if (listenFd_ >= 0 && addr.ss_family == AF_INET6)
    ::setsockopt(listenFd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  // The chain ends at its first failure, so nothing is bound without a socket. SO_REUSEADDR lets a
  // restarted server take its port while old connections are still in TIME_WAIT. After a failure
  // the destructor closes the socket.
  if (listenFd_ < 0 || ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0 ||
      ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), addrLength) < 0 ||
      ::listen(listenFd_, 256) < 0) {
    *error = QStringLiteral("cannot listen on %1:%2: %3").arg(host_).arg(port_).arg(ErrnoText());
    return false;
  }
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  // Reads the port back because a request for port 0 is only settled by bind; the sign-on service
  // and the log need the real number.
  port_ = SocketPort(addr);
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

  signOn_ = std::make_unique<SignOnService>(config_, port_, std::move(*table));
  signOn_->Register(procedures_);
  // The lambda below keeps this raw pointer, so the store must live as long as the procedures are
  // called. It is null without a ledgra section, and every group then has no routines.
  const LedgraStore* ledgra = ledgra_.get();
  RegisterTestProcedures(procedures_, *engines_, config_.tildeDelimiter,
                         [ledgra](const QString& ien) {
                           return ledgra ? ledgra->RoutinesOfGroup(ien) : QStringList();
                         });
  if (ledgra_) RegisterLedgraProcedures(procedures_, *ledgra_);
  return true;
}

// The signal is set before the wake-up, so that Run finds stopped() true when poll returns.
// Nothing reads the eventfd, so it stays readable; calling Stop again only raises its counter.
void Server::Stop() {
  stop_.Trigger();
  if (wakeFd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }
}

// With all set, this also waits for threads that are still running, so Stop must have been called
// first. Otherwise it takes only those that marked themselves done.
void Server::ReapWorkers(bool all) {
  std::list<Worker> finished;
  {
    std::lock_guard<std::mutex> lock(workersMutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      // The next position is taken first, because splice moves this node into the other list. The
      // Worker itself stays at its address, which its thread still uses. Joining happens after the
      // lock is released.
      auto next = std::next(it);
      if (all || it->done.load()) finished.splice(finished.end(), workers_, it);
      it = next;
    }
  }
  for (Worker& w : finished)
    if (w.thread.joinable()) w.thread.join();
}

// Runs on the worker's own thread. The pid 0 given to sched_setscheduler means the calling thread,
// so the accept loop keeps its policy.
void Server::Serve(Worker* worker, int connectionId, QString peer, std::shared_ptr<std::atomic<bool>> dropped) {
  // A connection's thread, woken by what it waits for, does not take the
  // CPU from the program that woke it: where they share a CPU, an M process
  // writes a tag's records and its end and the thread reads them with one
  // wake-up, instead of one for every record. Its share of the CPU is the same.
  const sched_param none{};
  ::sched_setscheduler(0, SCHED_BATCH, &none);
  {
    Connection connection(worker->fd, connectionId, peer, config_, procedures_, stop_,
                          [this, connectionId] { slots_.SignedOn(connectionId); }, std::move(dropped));
    connection.Run();
    // Its place is free before its line closes: a client that sees the close
    // and connects again at once finds it free.
    slots_.Closed(connectionId);
  }
  // Set last, when the Connection is already destroyed: from here on ReapWorkers may join this
  // thread and free the worker.
  worker->done = true;
}

// Takes over the descriptor, which is closed later by the drain, by the limit below or at the end
// of Run.
void Server::TurnAway(int fd) {
  // The answer a client reads as "the server is busy": the handshake's
  // refusal, sent at once (it is read after the client's connect message).
  // The line is then half closed and drained, so that the client's message
  // arriving after it does not reset the connection before the answer is read.
  static const QByteArray busy = EncodeReply({}, {}, QString(message_format::kConnectionLostReply));
  // Runs on the accept loop, so it must not block, and a client that has already gone must not
  // raise SIGPIPE. A failed send is ignored.
  [[maybe_unused]] const ssize_t n = ::send(fd, busy.constData(), size_t(busy.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  // At the limit the oldest line gives way, which bounds the descriptors that refused clients can
  // hold.
  if (turnedAway_.size() >= kTurnedAwayMax) {
    ::close(turnedAway_.front().fd);
    turnedAway_.pop_front();
  }
  turnedAway_.push_back({fd, std::chrono::steady_clock::now() + std::chrono::seconds(2)});
}

// Throws away what refused clients send and closes a line when its two seconds are over, the
// client has closed (recv gives 0) or a real error comes. It has to run before the loop adds or
// closes other lines, while the descriptors in polled still mean the same ones.
void Server::DrainTurnedAway(const std::vector<pollfd>& polled) {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = turnedAway_.begin(); it != turnedAway_.end();) {
    bool done = now >= it->until;
    for (const pollfd& p : polled) {
      if (p.fd != it->fd || !p.revents) continue;
      char scratch[4096];
      const ssize_t got = ::recv(it->fd, scratch, sizeof scratch, MSG_DONTWAIT);
      done = done || got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR);
    }
    if (done) {
      ::close(it->fd);
      it = turnedAway_.erase(it);
    } else {
      ++it;
    }
  }
}

void Server::Run(bool handleSignals) {
  int signalFd = -1;
  // A signalfd reports only signals that are blocked, so these three must be blocked before the
  // worker threads start, which inherit the mask.
  if (handleSignals) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    signalFd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  }
  LogLine(QStringLiteral("serving on %1:%2 (%3 users, at most %4 connections%5)")
              .arg(host_)
              .arg(port_)
              .arg(config_.users.size())
              .arg(config_.listener.maxConnections)
              .arg(config_.listener.callbackOnly ? QStringLiteral(", callback style only")
                                                 : QString()));
  std::vector<pollfd> fds;
  while (!stop_.stopped()) {
    // The first three places are fixed and later read by index. Without signal handling signalFd
    // is -1, which poll skips, leaving its revents at 0.
    fds.assign({{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}, {signalFd, POLLIN, 0}});
    for (const TurnedAway& t : turnedAway_) fds.push_back({t.fd, POLLIN, 0});
    // The timeout bounds how late finished threads are joined and expired lines closed, so it is
    // shorter while refused lines are open.
    const int r = ::poll(fds.data(), nfds_t(fds.size()), turnedAway_.empty() ? 500 : 100);
    ReapWorkers(false);
    DrainTurnedAway(fds);
    if (r < 0 && errno != EINTR) {
      LogLine(QStringLiteral("poll failed: %1").arg(ErrnoText()));
      break;
    }
    // Signals come before new clients: a SIGTERM that arrives together with a connection ends the
    // loop without accepting it.
    if (signalFd >= 0 && (fds[2].revents & POLLIN)) {
      signalfd_siginfo info;
      if (::read(signalFd, &info, sizeof info) != sizeof info) continue;
      if (info.ssi_signo == SIGUSR1) {
        // A request for the reports so far (line coverage); serving goes on.
        engines_->WriteReports();
        continue;
      }
      LogLine(QStringLiteral("signal %1: stopping").arg(info.ssi_signo));
      Stop();
      break;
    }
    if (!(fds[0].revents & POLLIN)) continue;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    // The listening socket does not block, so a client that left between poll and this call gives
    // an error, not a hang.
    const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        LogLine(QStringLiteral("accept failed: %1").arg(ErrnoText()));
      // Out of descriptors, the client stays queued and poll returns at once; the pause keeps the
      // loop from spinning.
      if (errno == EMFILE || errno == ENFILE) stop_.WaitFor(std::chrono::milliseconds(100));
      continue;
    }
    const QString peerText = SocketAddressText(peer);
    const int id = nextConnectionId_++;
    // An admitted id holds its place until slots_.Closed, which Serve calls, or the catch below
    // when no thread starts. A refused id is not closed there.
    const ConnectionSlots::Admission admission = slots_.Admit(id, peerText);
    const ConnectionSlots::Verdict verdict = admission.verdict;
    if (verdict != ConnectionSlots::Verdict::Admitted) {
      QString why;
      switch (verdict) {
        case ConnectionSlots::Verdict::Full:
          why = QStringLiteral("%1 connections already open").arg(slots_.open());
          break;
        case ConnectionSlots::Verdict::NotSignedOnFull:
          why = QStringLiteral("%1 connections not yet signed on").arg(slots_.notSignedOn());
          break;
        default:
          why = QStringLiteral("%1 connections from %2 not yet signed on").arg(slots_.notSignedOn(peerText)).arg(peerText);
          break;
      }
      LogLine(QStringLiteral("conn %1 from %2: refused, %3; told the server is busy").arg(id).arg(peerText, why));
      TurnAway(fd);
      continue;
    }
    if (admission.droppedId >= 0) {
      LogLine(QStringLiteral("conn %1: dropped for conn %2, the oldest of those not yet signed on")
                  .arg(admission.droppedId)
                  .arg(id));
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    LogLine(QStringLiteral("conn %1 from %2").arg(id).arg(peerText));
    std::lock_guard<std::mutex> lock(workersMutex_);
    Worker& w = workers_.emplace_back();
    // Set before the thread starts, because Serve reads it.
    w.fd = fd;
    try {
      w.thread = std::thread(&Server::Serve, this, &w, id, peerText, admission.dropped);
    } catch (const std::system_error&) {
      LogLine(QStringLiteral("conn %1: no thread for it; told the server is busy").arg(id));
      TurnAway(fd);
      slots_.Closed(id);
      // The thread was never started and is not joinable, so marking the worker done lets the next
      // reaping drop it without a join.
      w.done = true;
    }
  }
  // The reports are written only after all threads are joined, so no connection is still running
  // tests then.
  Stop();
  ReapWorkers(true);
  for (const TurnedAway& t : turnedAway_) ::close(t.fd);
  turnedAway_.clear();
  if (signalFd >= 0) ::close(signalFd);
  engines_->WriteReports();
  LogLine(QStringLiteral("stopped"));
}

}  // namespace quillet::devserver
