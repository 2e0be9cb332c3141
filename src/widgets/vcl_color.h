#pragma once
// Colour values as the stored sign-on settings write them: a signed 32-bit
// integer, 0x00BBGGRR for a plain colour, 0xFF0000nn for system colour nn
// (negative numbers), which map onto the palette of the running desktop.

#include <QColor>

namespace quillet {

inline constexpr int clWindow = -16777211;      // 0xFF000005: text area background
inline constexpr int clWindowText = -16777208;  // 0xFF000008: text area foreground
inline constexpr int clBtnFace = -16777201;     // 0xFF00000F: window background

// The colour a stored value stands for on this desktop.
QColor ColorFromValue(int value);
// The stored value of a plain colour (alpha ignored).
int ValueFromColor(const QColor& color);

}  // namespace quillet
