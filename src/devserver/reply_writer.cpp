/*
 * Turns a Reply into wire bytes. The one-argument EncodeReply chooses which slot the text fills,
 * and the three-argument form lays the slots out in order. Both packets and data go through
 * ToWireBytes.
 */
#include "devserver/reply_writer.h"

#include "devserver/procedure.h"
#include "wire/ansi_text.h"
#include "wire/message_format.h"

namespace quillet::devserver {
namespace mf = quillet::message_format;

QByteArray ToWireBytes(const QString& text) {
  try {
    return ToAnsi(text);
  } catch (const EAnsiTextError&) {
    // Reached only when the text as a whole fails; converting one character at a time limits the
    // loss to those that do not fit.
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text) {
      try {
        out += ToAnsi(QString(c));
      } catch (const EAnsiTextError&) {
        out += '?';
      }
    }
    return out;
  }
}

namespace {
void AppendPacket(QByteArray& out, const QString& text) {
  // Cut after conversion, because the length byte counts bytes, not characters.
  QByteArray bytes = ToWireBytes(text).left(255);
  out += static_cast<char>(bytes.size());
  out += bytes;
}
}  // namespace

QByteArray EncodeReply(const QString& security, const QString& application, const QString& data) {
  QByteArray out;
  AppendPacket(out, security);
  AppendPacket(out, application);
  QByteArray body = ToWireBytes(data);
  body.replace(mf::kEndByte, QByteArray());
  out += body;
  out += mf::kEndByte;
  return out;
}

QByteArray EncodeReply(const Reply& reply) {
  switch (reply.kind()) {
    case Reply::Kind::SecurityError:
      return EncodeReply(reply.text(), {}, {});
    case Reply::Kind::MError:
      return EncodeReply({}, {}, QString(QChar(mf::kMErrorMark)) + reply.text());
    case Reply::Kind::Data:
      break;
  }
  return EncodeReply({}, {}, reply.text());
}

}  // namespace quillet::devserver
