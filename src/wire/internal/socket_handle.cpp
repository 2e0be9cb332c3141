/*
 * Resets the connection and closes the descriptor, reporting the first step that failed.
 */
#include "wire/internal/socket_handle.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace quillet {

SocketHandle::CloseResult SocketHandle::Close() {
  CloseResult result;
  if (fd_ < 0) return result;
  // Cleared before any call can fail, so a second Close() returns Done without touching a reused
  // descriptor number.
  const int fd = std::exchange(fd_, -1);
  linger l{1, 0};
  if (::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0)
    result = {CloseResult::LingerFailed, errno};
  // close() releases the descriptor even when it reports EINTR.
  if (::close(fd) != 0 && errno != EINTR && result.step == CloseResult::Done)
    result = {CloseResult::CloseFailed, errno};
  return result;
}

}  // namespace quillet
