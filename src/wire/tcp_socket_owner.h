#pragma once
// Which user owns a TCP socket of this machine, from Linux's tables of TCP
// sockets (/proc/net/tcp and tcp6, the latter for IPv4 addresses held by IPv6
// sockets). The callback style uses it to take a call back on the same host
// only from a socket of the server's own user; the tunnel uses it to see its
// SSH client's forward listening without connecting through it.

#include <netinet/in.h>
#include <sys/types.h>

#include <QString>

#include <optional>

namespace quillet {

// The owner of the socket whose own end is `local` and whose other end is
// `remote`; nullopt when the tables list no such socket (it is on another
// host, or in another network namespace) or cannot be read. `tables` is the
// folder of the tables.
std::optional<uid_t> TcpSocketOwner(const sockaddr_in& local, const sockaddr_in& remote,
                                    const QString& tables = QStringLiteral("/proc/net"));

// The owner of a socket listening at `port` that a connection to 127.0.0.1
// reaches (one on 127.0.0.1 or on every address); nullopt when none listens
// there. A socket only bound to the port, not listening, does not count.
std::optional<uid_t> TcpListenerOwner(int port, const QString& tables = QStringLiteral("/proc/net"));

}  // namespace quillet
