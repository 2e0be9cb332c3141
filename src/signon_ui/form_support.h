#pragma once
// Small helpers the sign-on windows share: fonts named after the classic
// desktop faces with a sensible fallback, and centring on the screen.

#include <QFont>

class QLineEdit;
class QWidget;

namespace quillet {

// A font of `family` in `points`; where the face is missing the style hint
// picks a comparable one (fixed pitch for TypeWriter).
QFont MakeFont(const QString& family, int points, bool bold,
               QFont::StyleHint hint = QFont::AnyStyle);

// Moves `w` so that its frame sits in the middle of its screen.
void CentreOnScreen(QWidget* w);

// Masks typed text with "*".
void MaskWithAsterisks(QLineEdit* edit);

// Stays above other windows.
void StayOnTop(QWidget* w);

}  // namespace quillet
