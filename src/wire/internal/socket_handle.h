#pragma once
// SocketHandle: the one owner of a socket descriptor. Move-only; the
// descriptor is closed hard (lingering on, time 0: the connection is reset,
// nothing waits in the kernel) when the owner is destroyed, assigned over or
// closed, on every path out of a scope, exceptions included. Close() tells
// which step failed, for the callers that must report it.

#include <utility>

namespace quillet {

class SocketHandle {
 public:
  SocketHandle() = default;
  explicit SocketHandle(int fd) : fd_(fd < 0 ? -1 : fd) {}
  ~SocketHandle() { Close(); }
  SocketHandle(SocketHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  SocketHandle& operator=(SocketHandle&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  SocketHandle(const SocketHandle&) = delete;
  SocketHandle& operator=(const SocketHandle&) = delete;

  // The descriptor, -1 when none.
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  struct CloseResult {
    enum Step { Done, LingerFailed, CloseFailed };
    Step step = Done;
    int error = 0;  // errno of the failed step
  };
  // Hard close; afterwards the handle holds nothing, whatever failed. A
  // failed linger setting still closes the descriptor.
  CloseResult Close();

 private:
  int fd_ = -1;
};

}  // namespace quillet
