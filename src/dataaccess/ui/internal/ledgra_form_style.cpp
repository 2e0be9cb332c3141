/*
 * Gives a widget navy text through its palette and picks the owner for a new modal window.
 */
#include "dataaccess/ui/internal/ledgra_form_style.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

namespace quillet {

void UseNavyText(QWidget* w) {
  // A copy is changed and set back, which keeps the widget's other colours.
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, kNavy);
  p.setColor(QPalette::Text, kNavy);
  p.setColor(QPalette::ButtonText, kNavy);
  w->setPalette(p);
}

QWidget* ModalOwner() {
  // A window opened from a modal one belongs to that one, not to the window blocked beneath it.
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return QApplication::activeWindow();
}

}  // namespace quillet
