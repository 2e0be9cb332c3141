/*
 * Stores appearance settings together with the numbers and font parsed out of their
 * caret-separated texts. The text setters of TSignonValues keep the raw text first and derive from
 * it afterwards, so a placement that does not parse is stored as given while the old coordinates
 * stay. SetFont goes the other way and rebuilds the texts from a font.
 */
#include "signon_ui/signon_values.h"

#include <QRegularExpression>

#include "platform/exception.h"
#include "widgets/vcl_color.h"
#include "wire/m_text.h"

namespace quillet {
namespace {
const QString kCaret = QStringLiteral("^");
}

// The pattern alone would let through numbers too large for an int, so toInt has the last word:
// "2147483648" matches but gives false.
bool IsInteger(const QString& text) {
  static const QRegularExpression re(QStringLiteral(R"(^\s*[+-]?\d+$)"));
  if (!re.match(text).hasMatch()) return false;
  bool ok = false;
  text.trimmed().toInt(&ok, 10);
  return ok;
}

int StrToInt(const QString& text) {
  if (!IsInteger(text)) throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
  return text.trimmed().toInt(nullptr, 10);
}

// "1^20^30" comes back unchanged, while "1^20^x" becomes "0".
QString NormalisedPlacement(const QString& text) {
  if (text == QLatin1String("0")) return text;
  if (IsInteger(Piece(text, kCaret, 2)) && IsInteger(Piece(text, kCaret, 3))) return text;
  return QStringLiteral("0");
}

TSignonValues::TSignonValues() { Clear(); }

void TSignonValues::SetTextColor(int v) {
  FTextColor = v;
  FFont.Color = v;
}

void TSignonValues::SetPosition(const QString& v) {
  FPosition = v;
  // The text equals its normalised form only when pieces 2 and 3 are integers, so StrToInt cannot
  // throw here. An empty text normalises to "0" and is skipped.
  if (v != QLatin1String("0") && NormalisedPlacement(v) == v) {
    FTop = StrToInt(Piece(v, kCaret, 2));
    FLeft = StrToInt(Piece(v, kCaret, 3));
  }
}

void TSignonValues::SetSize(const QString& v) {
  FSize = v;
  if (v != QLatin1String("0") && NormalisedPlacement(v) == v) {
    FWidth = StrToInt(Piece(v, kCaret, 2));
    FHeight = StrToInt(Piece(v, kCaret, 3));
  }
}

void TSignonValues::SetIntroFont(const QString& v) {
  FIntroFont = v;
  FFont.Name = Piece(v, kCaret, 1);
  // Throws EConvertError when piece 2 is not an integer, unlike the placement setters, which skip
  // such a text.
  FFont.Size = StrToInt(Piece(v, kCaret, 2));
}

void TSignonValues::SetIntroFontStyles(const QString& v) {
  FIntroFontStyles = v;
  FFont.Style = LettersToStyles(v);
}

void TSignonValues::SetFont(const SignonFont& f) {
  FFont = f;
  // Face "Sans" with size 10 is stored as "Sans^10", the form SetIntroFont reads.
  FIntroFont = f.Name + kCaret + QString::number(f.Size);
  FIntroFontStyles = StyleLetters(f.Style);
}

void TSignonValues::SetEqual(const TSignonValues& o) {
  SetBackColor(o.BackColor());
  FFont.Name = o.Font().Name;
  FFont.Size = o.Font().Size;
  SetFontStyles(o.FontStyles());
  SetHeight(o.Height());
  // The stored texts come straight across: setting them again must not fail
  // on a text that was accepted once.
  FIntroFont = o.IntroFont();
  SetIntroFontStyles(o.IntroFontStyles());
  SetLeft(o.Left());
  SetPosition(o.Position());
  SetSize(o.Size());
  SetTextColor(o.TextColor());
  SetTop(o.Top());
  SetWidth(o.Width());
  // The font itself (face, size, style, colour) as the other set has it.
  FFont = o.Font();
}

void TSignonValues::Clear() {
  FHeight = 0;
  FWidth = 0;
  FTextColor = clWindowText;
  FPosition.clear();
  FSize.clear();
  FIntroFont.clear();
  FIntroFontStyles.clear();
  FBackColor = clWindow;
  FFont = SignonFont{};
  // Keeps the font's colour equal to FTextColor, as SetTextColor does.
  FFont.Color = clWindowText;
  FFontStyles = 0;
}

}  // namespace quillet
