#pragma once
// Socket addresses of either family for the listener and the callback
// connection: from the text of an IPv4 or IPv6 address, and back.

#include <QString>
#include <sys/socket.h>

namespace quillet::devserver {

// `host` is a numeric IPv4 or IPv6 address (no brackets). False when it is neither.
bool SocketAddress(const QString& host, int port, sockaddr_storage* out, socklen_t* length);
int SocketPort(const sockaddr_storage& address);
// The address alone, as inet_ntop writes it.
QString SocketAddressText(const sockaddr_storage& address);

}  // namespace quillet::devserver
