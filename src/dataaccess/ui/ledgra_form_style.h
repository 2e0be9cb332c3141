#pragma once
// The look the data access windows share: classic navy text on the window
// colour, in the classic faces.

#include <QColor>

class QWidget;

namespace quillet {

inline const QColor kNavy(0, 0, 128);

// Text of `w` (and its children) in navy.
void UseNavyText(QWidget* w);

}  // namespace quillet
