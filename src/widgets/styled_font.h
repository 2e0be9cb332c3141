#pragma once
// A font as settings store it: face, size in points, style bits and colour,
// with the letters B, I, U, S that stand for the styles in stored texts. The
// font chooser picks one; the sign-on windows keep their introduction font so.

#include <QFont>
#include <QString>

namespace quillet {

// Font styles as a set of bits; the letters B, I, U, S stand for them.
enum FontStyle : int { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

// The letters of the styles present, always in the order B, I, U, S.
QString StyleLetters(int styles);
// Each style whose (upper-case) letter occurs anywhere in `letters`.
int LettersToStyles(const QString& letters);

// The introduction text's font: face, size in points, styles and colour.
struct SignonFont {
  QString Name = QStringLiteral("Courier New");
  int Size = 11;
  int Style = 0;
  int Color = 0;

  QFont ToQFont() const;
  // Face, size and style of `f`; the colour stays.
  void SetFromQFont(const QFont& f);
  bool operator==(const SignonFont&) const = default;
};

}  // namespace quillet
