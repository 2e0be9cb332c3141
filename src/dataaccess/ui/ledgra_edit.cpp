#include "dataaccess/ui/ledgra_edit.h"

#include <QFocusEvent>
#include <QMessageBox>
#include <QTimer>

#include "dataaccess/ui/internal/ledgra_form_style.h"
#include "widgets/application_state.h"

namespace quillet {

TLedgraEdit::TLedgraEdit(QWidget* parent) : QLineEdit(parent) {
  // A user's edit leaves isModified() set; setText clears it, so a change
  // without it came from code.
  connect(this, &QLineEdit::textChanged, this, [this] {
    const bool byCode = quiet_ == 0 && !isModified();
    RunGuarded(this, [this, byCode] { TextChanged(byCode); });
  });
}

TLedgraEdit::~TLedgraEdit() { Unbind(); }

void TLedgraEdit::SetTextQuietly(const QString& text) {
  ++quiet_;
  setText(text);
  --quiet_;
}

bool TLedgraEdit::CanTakeFocus() const {
  return isVisible() && isEnabled() && focusPolicy() != Qt::NoFocus && window()->isVisible();
}

void TLedgraEdit::TakeFocus() {
  // After the event that took the focus away has run its course, and back
  // in a window that a message window on top may have left inactive.
  QTimer::singleShot(0, this, [this] {
    if (!CanTakeFocus()) return;
    if (!window()->isActiveWindow()) window()->activateWindow();
    setFocus(Qt::OtherFocusReason);
  });
}

void TLedgraEdit::WarnRequired(const QString& text) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"), text, QMessageBox::Cancel,
                  ModalOwner() ? ModalOwner() : window());
  box.setProperty(kMessageTextProperty, text);
  box.exec();
}

void TLedgraEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  RunGuarded(this, [this] { FocusEntered(); });
}

void TLedgraEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // A modal window opening over this one takes the focus for a moment; the
  // edit is not left then.
  if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) return;
  RunGuarded(this, [this] { FocusLeft(); });
}

}  // namespace quillet
