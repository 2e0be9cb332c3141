#pragma once
// The look the data access windows share: classic navy text on the window
// colour, and modal windows that sit over the window that opened them.

#include <QColor>

class QWidget;

namespace quillet {

inline const QColor kNavy(0, 0, 128);

// Text of `w` (and its children) in navy.
void UseNavyText(QWidget* w);

// The window a new modal window belongs to: the open modal window, else the
// active window (null when there is none).
QWidget* ModalOwner();

}  // namespace quillet
