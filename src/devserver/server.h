#pragma once
// The devserver: one listening socket, one worker thread per connection (as
// an M listener starts one job per connection), each connection its own
// session. Run() serves until Stop() or SIGINT/SIGTERM (when HandleSignals was
// asked for), then closes every connection and joins every worker.

#include "devserver/config.h"
#include "devserver/connection_slots.h"
#include "devserver/procedure.h"
#include "devserver/stop_signal.h"
#include "devserver/test_engine.h"

#include <poll.h>

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quillet::devserver {

class SignOnService;
class LedgraStore;

class Server {
 public:
  explicit Server(ServerConfig config);
  ~Server();

  // Binds and listens (host and port of the config's listener, or these when
  // given), then builds the test engine, the record store and the procedure
  // table. False with `error` set when any of it fails.
  bool Start(QString* error, const QString& host = {}, int port = -1);
  QString host() const { return host_; }
  int port() const { return port_; }

  // Serves until stopped. SIGINT and SIGTERM must be blocked in every thread
  // beforehand when `handleSignals`: Run then takes them from a signal fd.
  void Run(bool handleSignals);
  // Safe from any thread.
  void Stop();

  const ServerConfig& config() const { return config_; }
  int activeConnections() const { return slots_.open(); }

 private:
  struct Worker {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void Serve(Worker* worker, int connectionId, QString peer, std::shared_ptr<std::atomic<bool>> dropped);
  void ReapWorkers(bool all);
  // A connection there is no place for: told the server is busy, then kept
  // only until the client has read that (or for two seconds).
  struct TurnedAway {
    int fd;
    std::chrono::steady_clock::time_point until;
  };
  static constexpr size_t kTurnedAwayMax = 256;
  void TurnAway(int fd);
  void DrainTurnedAway(const std::vector<pollfd>& polled);

  ServerConfig config_;
  QString host_;
  int port_ = 0;
  int listenFd_ = -1;
  int wakeFd_ = -1;  // eventfd that Stop() writes to
  StopSignal stop_;
  ProcedureTable procedures_;
  std::unique_ptr<SignOnService> signOn_;
  std::unique_ptr<TestEngineFactory> engines_;
  std::unique_ptr<LedgraStore> ledgra_;

  std::mutex workersMutex_;
  std::list<Worker> workers_;
  ConnectionSlots slots_;
  std::list<TurnedAway> turnedAway_;  // the accept loop's own
  std::atomic<int> nextConnectionId_{1};
};

}  // namespace quillet::devserver
