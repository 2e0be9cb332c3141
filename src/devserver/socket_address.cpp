/*
 * Converts between address text and the sockaddr_storage that socket calls take, trying IPv4 first
 * and then IPv6. No name lookup takes place, so a host name such as "localhost" gives false.
 */
#include "devserver/socket_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace quillet::devserver {

bool SocketAddress(const QString& host, int port, sockaddr_storage* out, socklen_t* length) {
  *out = {};
  const QByteArray text = host.toLatin1();
  auto* v4 = reinterpret_cast<sockaddr_in*>(out);
  if (::inet_pton(AF_INET, text.constData(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    // Ports are stored in network byte order; SocketPort turns them back.
    v4->sin_port = htons(static_cast<uint16_t>(port));
    *length = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
  if (::inet_pton(AF_INET6, text.constData(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    *length = sizeof(sockaddr_in6);
    return true;
  }
  // *length is left untouched here, so callers must check the result before using it.
  return false;
}

int SocketPort(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

QString SocketAddressText(const sockaddr_storage& address) {
  // Large enough for either family, and zeroed so that a failed conversion yields empty text.
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
  else
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  return QString::fromLatin1(text);
}

}  // namespace quillet::devserver
