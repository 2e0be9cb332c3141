/*
 * Dresses the help caption as a sunken, word-wrapped label that shows its text literally.
 */
#include "dataaccess/ui/ledgra_help_panel.h"

namespace quillet {

LedgraHelpLabel::LedgraHelpLabel(QWidget* parent) : QLabel(parent) {
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setMargin(2);
}

}  // namespace quillet
