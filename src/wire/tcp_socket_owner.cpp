#include "wire/tcp_socket_owner.h"

#include <QFile>
#include <QList>

#include <cstring>

namespace quillet {
namespace {

// "0100007F:1F90": the address as the kernel's words in hex, then the port.
struct End {
  QList<quint32> words;
  quint16 port = 0;
};

std::optional<End> ParseEnd(const QByteArray& text) {
  const qsizetype colon = text.indexOf(':');
  if (colon != 8 && colon != 32) return std::nullopt;
  End e;
  bool ok = false;
  for (qsizetype i = 0; i < colon; i += 8) {
    e.words << text.mid(i, 8).toUInt(&ok, 16);
    if (!ok) return std::nullopt;
  }
  e.port = quint16(text.mid(colon + 1).toUInt(&ok, 16));
  if (!ok) return std::nullopt;
  return e;
}

// Whether `e` is the IPv4 address and port of `a`, written plain or, in the
// IPv6 table, as ::ffff:a.b.c.d.
bool Matches(const End& e, const sockaddr_in& a) {
  if (e.port != ntohs(a.sin_port)) return false;
  // The tables print each 32-bit word of the address as it lies in memory.
  const quint32 v4 = a.sin_addr.s_addr;
  if (e.words.size() == 1) return e.words[0] == v4;
  const unsigned char mappedBytes[4] = {0, 0, 0xff, 0xff};
  quint32 mapped = 0;
  std::memcpy(&mapped, mappedBytes, 4);
  return e.words.size() == 4 && e.words[0] == 0 && e.words[1] == 0 && e.words[2] == mapped && e.words[3] == v4;
}

// Whether a connection to 127.0.0.1 at `port` reaches `e`: the IPv4
// loopback address or every address, plain or in the IPv6 table (::ffff:
// 127.0.0.1, or :: which takes IPv4 too); ::1 alone does not.
bool TakesLoopbackV4(const End& e, int port) {
  if (e.port != port) return false;
  const quint32 loopback = htonl(INADDR_LOOPBACK);
  if (e.words.size() == 1) return e.words[0] == 0 || e.words[0] == loopback;
  if (e.words.size() != 4 || e.words[0] != 0 || e.words[1] != 0) return false;
  const unsigned char mappedBytes[4] = {0, 0, 0xff, 0xff};
  quint32 mapped = 0;
  std::memcpy(&mapped, mappedBytes, 4);
  if (e.words[2] == 0) return e.words[3] == 0;  // ::
  return e.words[2] == mapped && e.words[3] == loopback;
}

// The owner in the first row of the tables for which `wanted(local, remote,
// state)` holds.
template <typename Wanted>
std::optional<uid_t> FirstOwner(const QString& tables, Wanted wanted) {
  for (const char* table : {"tcp", "tcp6"}) {
    QFile f(tables + u'/' + QLatin1String(table));
    if (!f.open(QIODevice::ReadOnly)) continue;
    f.readLine();  // the column names
    while (!f.atEnd()) {
      const QList<QByteArray> fields = f.readLine().simplified().split(' ');
      // sl local remote st tx:rx tr:when retransmits uid ...
      if (fields.size() < 8) continue;
      const std::optional<End> l = ParseEnd(fields[1]);
      const std::optional<End> r = ParseEnd(fields[2]);
      if (!l || !r || !wanted(*l, *r, fields[3])) continue;
      bool ok = false;
      const uint uid = fields[7].toUInt(&ok);
      if (ok) return uid_t(uid);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<uid_t> TcpSocketOwner(const sockaddr_in& local, const sockaddr_in& remote, const QString& tables) {
  return FirstOwner(tables, [&](const End& l, const End& r, const QByteArray&) {
    return Matches(l, local) && Matches(r, remote);
  });
}

std::optional<uid_t> TcpListenerOwner(int port, const QString& tables) {
  return FirstOwner(tables, [port](const End& l, const End&, const QByteArray& state) {
    return state == "0A" && TakesLoopbackV4(l, port);  // 0A: listening
  });
}

}  // namespace quillet
