#pragma once
// Shown(): a text or byte string as readable std::string, bytes outside
// printable ASCII escaped, for comparisons in tests whose failures must say
// which byte differs.

#include <QByteArray>
#include <QString>

#include <string>

namespace quillet {

inline std::string Shown(const QByteArray& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

inline std::string Shown(const QString& text) {
  std::string out;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if (u >= 0x20 && u < 0x7F && u != '\\') {
      out += char(u);
    } else {
      out += "\\u{" + QByteArray::number(uint(u), 16).toStdString() + "}";
    }
  }
  return out;
}

}  // namespace quillet
