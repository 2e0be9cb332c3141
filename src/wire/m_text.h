#pragma once
// Text helpers in the manner of M: Piece ($PIECE, multi-character
// delimiters), Translate ($TRANSLATE) and ChooseText. None of them fails:
// pieces and positions out of range give empty text.

#include <QString>

namespace quillet {

// Pieces First to Last (counted from 1; Last 0 means First) of `text`,
// separated by `delimiter`, joined again with it. A delimiter goes between
// two wanted pieces only while text remains, so a range ending in an empty
// last piece carries no trailing delimiter. An empty delimiter is never
// found: the whole text is piece 1. Pieces before 1 count as not wanted.
QString Piece(const QString& text, const QString& delimiter, int first, int last = 0);

// `when_true` if `condition`, else `when_false`.
inline QString ChooseText(bool condition, const QString& when_true, const QString& when_false) {
  return condition ? when_true : when_false;
}

// Each character of `text` that occurs in `from_set` (first at position k)
// becomes the character at position k of `to_set`; other characters stay.
// A character whose position lies past the end of `to_set` is dropped, as
// M's $TRANSLATE does.
QString Translate(const QString& text, const QString& from_set, const QString& to_set);

}  // namespace quillet
