/*
 * Runs both socket owner lookups against a folder of stored tables instead of /proc/net, so
 * results do not depend on the machine's live sockets. Each test walks a list of cases and
 * compares the user id found, or nullopt. The expected ids and ports must agree with the rows in
 * that folder, so change them together.
 */
#include "wire/tcp_socket_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace quillet {
namespace {

// Takes the port in host order and stores it in network order, because Matches applies ntohs
// before comparing.
sockaddr_in At(const char* address, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(quint16(port));
  inet_pton(AF_INET, address, &a.sin_addr);
  return a;
}

TEST(TcpSocketOwner, ReadsTheOwnerFromTheTablesOfTcpSockets) {
  const QString tables = QStringLiteral(QUILLET_SOURCE_DIR "/src/wire/testdata/tcp_tables");
  struct Case {
    const char* what;
    sockaddr_in local, remote;
    std::optional<uid_t> owner;
  };
  const Case cases[] = {
      {"the server's end of a connection", At("127.0.0.1", 9216), At("127.0.0.1", 50000), 1000},
      {"the client's end of the same", At("127.0.0.1", 50000), At("127.0.0.1", 9216), 0},
      {"another user's socket", At("127.0.0.2", 40000), At("127.0.0.1", 54321), 65534},
      {"an IPv4 address held by an IPv6 socket", At("127.0.0.1", 41000), At("127.0.0.1", 54321), 123},
      {"the ends the other way round", At("127.0.0.1", 54321), At("127.0.0.2", 40000), std::nullopt},
      {"a listening socket, whose other end is all zeros", At("127.0.0.1", 9216), At("0.0.0.0", 0), 1000},
      {"a socket not listed (another host)", At("10.1.2.3", 9216), At("127.0.0.1", 50000), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TcpSocketOwner(c.local, c.remote, tables), c.owner);
  }
  // Neither table opens here, so FirstOwner skips both and returns nullopt.
  EXPECT_EQ(TcpSocketOwner(At("127.0.0.1", 9216), At("127.0.0.1", 50000), "/nonexistent"), std::nullopt);
}

TEST(TcpSocketOwner, FindsAListenerOnTheLoopbackOrEveryAddressOnly) {
  const QString tables = QStringLiteral(QUILLET_SOURCE_DIR "/src/wire/testdata/tcp_tables");
  struct Case {
    const char* what;
    int port;
    std::optional<uid_t> owner;
  };
  // Only rows in state 0A count, then the address decides: ::1 fails because its third word is
  // zero but its last is not.
  const Case cases[] = {
      {"listening on 127.0.0.1 (a connection at the port too)", 9216, 1000},
      {"only bound, not listening", 9217, std::nullopt},
      {"listening on every address", 9218, 2000},
      {"listening on another address", 9219, std::nullopt},
      {"listening on ::1 only, which 127.0.0.1 does not reach", 9220, std::nullopt},
      {"listening on ::ffff:127.0.0.1", 9221, 56},
      {"a connection's end, no listener", 50000, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TcpListenerOwner(c.port, tables), c.owner);
  }
}

}  // namespace
}  // namespace quillet
