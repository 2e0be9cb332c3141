/*
 * Converts a stored font to and from a QFont, and its style bits to and from letters. The four
 * functions each list the same four styles, so a new style must be added to all of them.
 */
#include "widgets/styled_font.h"

namespace quillet {

// Styles 5 (bold 1 and underline 4) give "BU", and LettersToStyles turns "BU" back into 5.
QString StyleLetters(int styles) {
  QString s;
  if (styles & fsBold) s += QLatin1Char('B');
  if (styles & fsItalic) s += QLatin1Char('I');
  if (styles & fsUnderline) s += QLatin1Char('U');
  if (styles & fsStrikeOut) s += QLatin1Char('S');
  return s;
}

int LettersToStyles(const QString& letters) {
  int styles = 0;
  if (letters.contains(QLatin1Char('B'))) styles |= fsBold;
  if (letters.contains(QLatin1Char('I'))) styles |= fsItalic;
  if (letters.contains(QLatin1Char('U'))) styles |= fsUnderline;
  if (letters.contains(QLatin1Char('S'))) styles |= fsStrikeOut;
  return styles;
}

QFont SignonFont::ToQFont() const {
  QFont f(Name);
  // Qt accepts only positive point sizes; otherwise the default size stays.
  if (Size > 0) f.setPointSize(Size);
  f.setBold(Style & fsBold);
  f.setItalic(Style & fsItalic);
  f.setUnderline(Style & fsUnderline);
  f.setStrikeOut(Style & fsStrikeOut);
  return f;
}

void SignonFont::SetFromQFont(const QFont& f) {
  Name = f.family();
  // A font sized in pixels reports -1 both ways, and ToQFont later skips that size.
  Size = f.pointSize() > 0 ? f.pointSize() : qRound(f.pointSizeF());
  Style = (f.bold() ? fsBold : 0) | (f.italic() ? fsItalic : 0) | (f.underline() ? fsUnderline : 0) |
          (f.strikeOut() ? fsStrikeOut : 0);
}

}  // namespace quillet
