#pragma once
// One set of sign-on window appearance settings: placement, size and the
// introduction text's colours and font. Setters keep the derived fields in
// step the way the stored texts demand (a "SignonPos" text sets Top and
// Left, an "IntroTextFont" text sets the font's face and size, ...).

#include <QString>

#include "widgets/styled_font.h"

namespace quillet {

// A decimal integer as stored; anything else raises EConvertError.
int StrToInt(const QString& text);
// True when `text` is a decimal integer.
bool IsInteger(const QString& text);

class TSignonValues {
 public:
  TSignonValues();

  int Height() const { return FHeight; }
  void SetHeight(int v) { FHeight = v; }
  int Width() const { return FWidth; }
  void SetWidth(int v) { FWidth = v; }
  int Top() const { return FTop; }
  void SetTop(int v) { FTop = v; }
  int Left() const { return FLeft; }
  void SetLeft(int v) { FLeft = v; }

  int TextColor() const { return FTextColor; }
  void SetTextColor(int v);  // also the font's colour

  const QString& Position() const { return FPosition; }
  void SetPosition(const QString& v);  // not "0": Top, Left from pieces 2, 3
  const QString& Size() const { return FSize; }
  void SetSize(const QString& v);  // not "0": Width, Height from pieces 2, 3

  const QString& IntroFont() const { return FIntroFont; }
  void SetIntroFont(const QString& v);  // face = piece 1, size = piece 2
  const QString& IntroFontStyles() const { return FIntroFontStyles; }
  void SetIntroFontStyles(const QString& v);  // the font's style

  int BackColor() const { return FBackColor; }
  void SetBackColor(int v) { FBackColor = v; }

  const SignonFont& Font() const { return FFont; }
  void SetFont(const SignonFont& f);  // also IntroFont and IntroFontStyles

  int FontStyles() const { return FFontStyles; }
  void SetFontStyles(int v) { FFontStyles = v; }

  // Copies every setting from `other` through the setters, in a fixed order.
  void SetEqual(const TSignonValues& other);
  void Clear();

 private:
  int FHeight = 0, FWidth = 0, FTop = 0, FLeft = 0;
  int FTextColor;
  QString FPosition, FSize, FIntroFont, FIntroFontStyles;
  int FBackColor;
  SignonFont FFont;
  int FFontStyles = 0;
};

// A "mode^a^b" placement text whose pieces 2 and 3 are not both integers
// counts as "0".
QString NormalisedPlacement(const QString& text);

}  // namespace quillet
