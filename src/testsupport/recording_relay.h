#pragma once
// RecordingRelay: a TCP relay on 127.0.0.1 in front of a server, in a thread
// of its own, that keeps every byte a client sent through it. A test points a
// client at the relay's port and then reads what the server was sent, as a
// listener on the path between them could.

#include <QByteArray>

#include <atomic>
#include <mutex>
#include <thread>

namespace quillet::testsupport {

class RecordingRelay {
 public:
  // Listens on a free loopback port and relays each connection to
  // 127.0.0.1:`serverPort`.
  explicit RecordingRelay(int serverPort);
  ~RecordingRelay();  // closes everything and ends the thread
  RecordingRelay(const RecordingRelay&) = delete;
  RecordingRelay& operator=(const RecordingRelay&) = delete;

  int Port() const { return port_; }
  // Everything clients sent so far, all connections one after the other.
  QByteArray Sent() const;

 private:
  void Run();

  int server_port_;
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  QByteArray sent_;
  std::thread thread_;
};

}  // namespace quillet::testsupport
