#include "app/internal/drop_down_click.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace quillet {

DropDownClickThrough::DropDownClickThrough(QWidget* list, QWidget* box, std::function<void()> close)
    : QObject(list), list_(list), box_(box), close_(std::move(close)) {
  list->installEventFilter(this);
}

bool DropDownClickThrough::eventFilter(QObject* watched, QEvent* event) {
  if (watched != list_ || event->type() != QEvent::MouseButtonPress || !list_->isVisible()) return false;
  const auto* press = static_cast<QMouseEvent*>(event);
  const QPoint global = press->globalPosition().toPoint();
  if (list_->rect().contains(list_->mapFromGlobal(global))) return false;
  QWidget* window = box_->window();
  QWindow* handle = window->windowHandle();
  const QPoint local = window->mapFromGlobal(global);
  QWidget* target = window->rect().contains(local) ? window->childAt(local) : nullptr;
  // Elsewhere, or on the box itself: the list only closes.
  if (!handle || !target || target == box_ || box_->isAncestorOf(target)) return false;
  close_();
  // Now that the list is gone, the same press on the window: the control
  // under it gets it, and the release that follows, as for any click.
  QMouseEvent again(QEvent::MouseButtonPress, QPointF(local), QPointF(local), QPointF(global), press->button(),
                    press->buttons(), press->modifiers(), press->pointingDevice());
  QCoreApplication::sendEvent(handle, &again);
  return true;
}

void LetClicksThroughDropDowns(QComboBox* box) {
  new DropDownClickThrough(box->view()->window(), box, [box] { box->hidePopup(); });
  if (QCompleter* completer = box->completer()) {
    // Made first, so that this filter runs before the completer's own.
    QAbstractItemView* suggestions = completer->popup();
    new DropDownClickThrough(suggestions, box, [suggestions] { suggestions->hide(); });
  }
}

}  // namespace quillet
