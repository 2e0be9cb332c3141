/*
 * Copies bytes both ways between TCP clients and a loopback server, appending what the clients
 * send to a buffer. One thread runs the relay: it polls the listener, a wake pipe and both ends of
 * each connection, and alone owns the list of connections. The port is known before that thread
 * starts. Ending sets the stop flag, writes to the pipe and joins the thread before the listener
 * and the pipe are closed.
 */
#include "testsupport/recording_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace quillet::testsupport {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

}  // namespace

RecordingRelay::RecordingRelay(int serverPort) : server_port_(serverPort) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel pick a free port, which getsockname below reads back.
  sockaddr_in a = Loopback(0);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listener_, 16);
  socklen_t len = sizeof a;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // Without a pipe both ends stay -1, which poll ignores; Run then sees stop_ when its 200 ms
  // timeout ends.
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this] { Run(); });
}

RecordingRelay::~RecordingRelay() {
  stop_ = true;
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  thread_.join();
  ::close(listener_);
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

QByteArray RecordingRelay::Sent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_;
}

void RecordingRelay::Run() {
  struct Pair {
    int client, server;
  };
  std::vector<Pair> pairs;
  while (!stop_) {
    // Slots 0 and 1 are fixed, so pair i has its client at 2 + 2i and its server at 3 + 2i: pair 1
    // is at 4 and 5.
    std::vector<pollfd> fds{{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (const Pair& p : pairs) {
      fds.push_back({p.client, POLLIN, 0});
      fds.push_back({p.server, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), 200) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a = Loopback(server_port_);
      if (client >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        pairs.push_back({client, server});
      } else {
        if (client >= 0) ::close(client);
        ::close(server);
      }
      continue;  // the pairs changed under the poll set
    }
    std::vector<Pair> open;
    for (size_t i = 0; i < pairs.size(); ++i) {
      const Pair& p = pairs[i];
      bool closed = false;
      for (int side = 0; side < 2 && !closed; ++side) {
        const pollfd& f = fds[2 + 2 * i + side];
        if (!(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[16384];
        const ssize_t n = ::read(f.fd, buffer, sizeof buffer);
        if (n <= 0) {
          closed = true;
          break;
        }
        // Recorded before it is forwarded, so once the server has reacted to these bytes Sent()
        // already holds them.
        if (side == 0) {
          std::lock_guard<std::mutex> lock(mutex_);
          sent_.append(buffer, n);
        }
        const int to = side == 0 ? p.server : p.client;
        // A write may take less than asked: 10000 of 16384 bytes leaves 6384 for the next round.
        for (ssize_t done = 0; done < n;) {
          const ssize_t w = ::write(to, buffer + done, size_t(n - done));
          if (w <= 0) {
            closed = true;
            break;
          }
          done += w;
        }
      }
      if (closed) {
        ::close(p.client);
        ::close(p.server);
      } else {
        open.push_back(p);
      }
    }
    pairs = open;
  }
  for (const Pair& p : pairs) {
    ::close(p.client);
    ::close(p.server);
  }
}

}  // namespace quillet::testsupport
