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

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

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

  void Serve(Worker* worker, int connectionId, QString peer);
  void ReapWorkers(bool all);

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
  std::atomic<int> nextConnectionId_{1};
};

}  // namespace quillet::devserver
