#pragma once
// Small helpers the windows share: fonts named after the classic
// desktop faces with a sensible fallback, centring on the screen, the sunken
// text panel of the sign-on and message windows, and the OK/Cancel/Help row.

#include <QFont>

class QFrame;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QWidget;

namespace quillet {

class RichTextView;

// Server text for a tooltip, which would take markup: shown as text, its
// control characters escaped (SafeText), never acted on.
QString PlainToolTip(const QString& text);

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

// A sunken panel named "Panel1" on `owner` holding only a text view named
// `viewName`, `margin` pixels in from the panel's edges.
struct SunkenTextPanel {
  QFrame* panel;
  RichTextView* view;
};
SunkenTextPanel MakeSunkenTextPanel(QWidget* owner, const QString& viewName, int margin);

// "&OK", "&Cancel" and "&Help" buttons on `owner` (named btnOK, btnCancel,
// btnHelp, none auto-default) in a row that pushes them to the right.
struct OkCancelHelpRow {
  QHBoxLayout* row;
  QPushButton* ok;
  QPushButton* cancel;
  QPushButton* help;
};
OkCancelHelpRow MakeOkCancelHelpRow(QWidget* owner);

}  // namespace quillet
