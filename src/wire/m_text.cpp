#include "wire/m_text.h"

namespace quillet {

QString Piece(const QString& text, const QString& delimiter, int first, int last) {
  if (last == 0) last = first;
  // The first piece that gets no delimiter before it. Pieces are numbered
  // from 1, so a range starting below 1 must not open with a delimiter.
  const int opening = first < 1 ? 1 : first;
  const qsizetype n = text.size();
  const qsizetype dn = delimiter.size();
  QString out;
  qsizetype rest = 0;  // start of the unread text
  int i = 1;
  do {
    const qsizetype p = dn == 0 ? -1 : text.indexOf(delimiter, rest);
    if (first <= i && i <= last) {
      if (i > opening && rest < n) out += delimiter;
      if (p >= 0) {
        out += QStringView(text).mid(rest, p - rest);
        rest = p + dn;
      } else {
        out += QStringView(text).mid(rest);
        rest = n;
      }
    } else if (p >= 0) {
      rest = p + dn;
    } else {
      rest = n;
    }
    // Once the text is used up every further piece is empty and adds
    // nothing; stopping here also keeps a Last near INT_MAX from looping.
    if (rest >= n) break;
    ++i;
  } while (i <= last);
  return out;
}

QString Translate(const QString& text, const QString& from_set, const QString& to_set) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    const qsizetype k = from_set.indexOf(c);
    if (k < 0) {
      out += c;
    } else if (k < to_set.size()) {
      out += to_set[k];
    }
  }
  return out;
}

}  // namespace quillet
