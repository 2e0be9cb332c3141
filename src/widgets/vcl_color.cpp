/*
 * Turns stored colour integers into colours and plain colours back into integers, with red in the
 * lowest byte.
 */
#include "widgets/vcl_color.h"

#include <QGuiApplication>
#include <QPalette>

namespace quillet {

QColor ColorFromValue(int value) {
  const quint32 v = static_cast<quint32>(value);
  // Taken as unsigned, -16777208 is 0xFF000008: the top byte marks a system colour and the low
  // byte 8 selects the palette's text colour. A top byte of 0x80 is treated alike.
  if ((v & 0xFF000000u) == 0xFF000000u || (v & 0xFF000000u) == 0x80000000u) {
    const QPalette pal = QGuiApplication::palette();
    switch (v & 0xFFu) {
      case 5: return pal.color(QPalette::Base);
      case 8: return pal.color(QPalette::Text);
      case 15: return pal.color(QPalette::Window);
      case 18: return pal.color(QPalette::ButtonText);
      case 13: return pal.color(QPalette::Highlight);
      case 14: return pal.color(QPalette::HighlightedText);
      default: return pal.color(QPalette::Window);
    }
  }
  return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

int ValueFromColor(const QColor& color) {
  // Red 255, green 128 and blue 0 give 0x0080FF.
  return color.red() | (color.green() << 8) | (color.blue() << 16);
}

}  // namespace quillet
