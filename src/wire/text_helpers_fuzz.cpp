// Fuzzes the text helpers that take what a server sends: Piece, Translate,
// the Windows-1252 conversions and the code unscrambling. None may crash, and
// the properties below must hold for any input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "wire/ansi_text.h"
#include "wire/m_text.h"
#include "wire/scramble.h"

namespace {

// Splits the input at the first two 0x00 bytes into three texts.
void Split(const QString& all, QString* a, QString* b, QString* c) {
  const qsizetype i = all.indexOf(QChar(0));
  const qsizetype j = i < 0 ? -1 : all.indexOf(QChar(0), i + 1);
  *a = i < 0 ? all : all.left(i);
  *b = i < 0 ? QString() : all.mid(i + 1, j < 0 ? -1 : j - i - 1);
  *c = j < 0 ? QString() : all.mid(j + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 2) return 0;
  const int first = int(int8_t(bytes[0]));
  const int last = int(int8_t(bytes[1]));
  const QByteArray raw(reinterpret_cast<const char*>(bytes + 2), qsizetype(size - 2));
  const QString all = quillet::FromAnsi(raw);
  if (all.size() != raw.size()) std::abort();
  // Every byte survives the round trip through text.
  if (quillet::ToAnsi(all) != raw) std::abort();

  QString text, delimiter, to;
  Split(all, &text, &delimiter, &to);
  const QString piece = quillet::Piece(text, delimiter, first, last);
  if (piece.size() > text.size()) std::abort();
  if (delimiter.isEmpty() && first <= 1 && (last == 0 ? first : last) >= 1 && piece != text) std::abort();
  // All the pieces together are the text, less an empty last piece's delimiter.
  if (!delimiter.isEmpty()) {
    const int count = int(text.count(delimiter)) + 1;
    if (!text.startsWith(quillet::Piece(text, delimiter, 1, count + 1))) std::abort();
  }
  const QString translated = quillet::Translate(text, delimiter, to);
  if (translated.size() > text.size()) std::abort();

  if (const auto plain = quillet::Decrypt(all)) {
    if (plain->size() + 2 != all.size()) std::abort();
  }
  return 0;
}
