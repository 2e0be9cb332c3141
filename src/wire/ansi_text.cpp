#include "wire/ansi_text.h"

#include <cstring>

namespace quillet {
namespace {

// Bytes 80..9F; the rest of the upper half is Latin-1.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

int ByteForChar(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == c) return 0x80 + i;
  return -1;
}

}  // namespace

QChar AnsiCharFromByte(unsigned char b) {
  return (b >= 0x80 && b < 0xA0) ? QChar(kHigh[b - 0x80]) : QChar(char16_t(b));
}

QByteArray ToAnsi(const QString& text) {
  QByteArray out(text.size(), Qt::Uninitialized);
  const char16_t* in = reinterpret_cast<const char16_t*>(text.constData());
  char* dst = out.data();
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = in[i];
    const int b = c < 0x80 ? c : ByteForChar(c);
    if (b < 0) {
      throw EAnsiTextError(
          QStringLiteral("The text to send to the server holds the character U+%1 at position "
                         "%2, which the Windows-1252 character set cannot hold; nothing was sent.")
              .arg(QString::number(uint(c), 16).toUpper().rightJustified(4, QLatin1Char('0')))
              .arg(i + 1));
    }
    dst[i] = char(b);
  }
  return out;
}

void AppendAnsi(QString& out, const char* data, qsizetype size) {
  if (size <= 0) return;
  const qsizetype start = out.size();
  out.append(QLatin1StringView(data, size));  // vectorised widening
  // Only bytes 80..9F differ from Latin-1; look for any byte with the top bit
  // set a word at a time and fix those few characters.
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  qsizetype i = 0;
  char16_t* dst = nullptr;
  for (; i + 8 <= size; i += 8) {
    quint64 w;
    std::memcpy(&w, bytes + i, 8);
    if (!(w & 0x8080808080808080ULL)) continue;
    for (qsizetype j = i; j < i + 8; ++j) {
      if (bytes[j] >= 0x80 && bytes[j] < 0xA0) {
        if (!dst) dst = reinterpret_cast<char16_t*>(out.data()) + start;
        dst[j] = kHigh[bytes[j] - 0x80];
      }
    }
  }
  for (; i < size; ++i) {
    if (bytes[i] >= 0x80 && bytes[i] < 0xA0) {
      if (!dst) dst = reinterpret_cast<char16_t*>(out.data()) + start;
      dst[i] = kHigh[bytes[i] - 0x80];
    }
  }
}

QString FromAnsi(const char* data, qsizetype size) {
  QString out;
  AppendAnsi(out, data, size);
  return out;
}

}  // namespace quillet
