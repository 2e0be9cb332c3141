#pragma once
// Builds the bytes of one reply: the security packet, the application packet,
// the data and the end byte. Text goes out as Windows-1252; a character it
// cannot hold becomes "?", since a reply must always be sendable. The end byte
// never appears inside the data, and a packet is cut to the 255 bytes its
// length byte can count.

#include <QByteArray>
#include <QString>

namespace quillet::devserver {

class Reply;

QByteArray EncodeReply(const QString& security, const QString& application, const QString& data);
QByteArray EncodeReply(const Reply& reply);

// Text as Windows-1252 bytes, unrepresentable characters as "?".
QByteArray ToWireBytes(const QString& text);

}  // namespace quillet::devserver
