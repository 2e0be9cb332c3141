/*
 * Converts between UTF-16 text and Windows-1252 bytes, one byte per code unit, with one table
 * serving bytes 80 to 9F in both directions. FromAnsi relies on AppendAnsi, which makes room in
 * the string and lets DecodeAnsi fill it. ToAnsi looks up each character and throws at the first
 * one without a byte, so a caller gets the whole text or nothing.
 */
#include "wire/ansi_text.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quillet {
namespace {

// Bytes 80..9F; the rest of the upper half is Latin-1.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// U+20AC is at index 0 of the table and gives 0x80. U+0080 is in neither direct range nor the
// table, so it gives -1.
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
  // The bytes may start uninitialised: each is written below, or the exception discards the array.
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

void DecodeAnsi(char16_t* dst, const char* data, qsizetype size) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  qsizetype i = 0;
#ifdef __SSE2__
  // Sixteen bytes at a time: widen them all as Latin-1, then put right the
  // few in 80..9F (rare in real text), found by flipping the top bit so that
  // exactly those land in 0..1F.
  const __m128i zero = _mm_setzero_si128();
  const __m128i top = _mm_set1_epi8(char(0x80));
  const __m128i below = _mm_set1_epi8(0x20);
  const __m128i minusOne = _mm_set1_epi8(-1);
  for (; i + 16 <= size; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 8), _mm_unpackhi_epi8(v, zero));
    // Flipped, 0x80 to 0x9F become 0 to 0x1F, 0x7F becomes -1 and 0xA0 becomes 0x20. The compares
    // are signed, so both bounds are needed: flipped ASCII bytes are negative and would pass the
    // upper one.
    const __m128i y = _mm_xor_si128(v, top);
    unsigned mask = unsigned(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmplt_epi8(y, below), _mm_cmpgt_epi8(y, minusOne))));
    // Each set bit is the index of a byte to correct; the lowest is handled and cleared until none
    // remain.
    while (mask) {
      const int j = __builtin_ctz(mask);
      dst[i + j] = kHigh[bytes[i + j] - 0x80];
      mask &= mask - 1;
    }
  }
#endif
  // Decodes the last bytes, at most 15 after the block loop, or all of them without SSE2.
  for (; i < size; ++i) {
    const unsigned char b = bytes[i];
    dst[i] = (b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : char16_t(b);
  }
}

void AppendAnsi(QString& out, const char* data, qsizetype size) {
  if (size <= 0) return;
  const qsizetype start = out.size();
  out.resize(start + size);
  // The pointer is taken after the resize, which may move the string's storage.
  DecodeAnsi(reinterpret_cast<char16_t*>(out.data()) + start, data, size);
}

QString FromAnsi(const char* data, qsizetype size) {
  QString out;
  AppendAnsi(out, data, size);
  return out;
}

}  // namespace quillet
