/*
 * Works through a queue of steps from a timer. Each Poll holds the active modal window against the
 * step at next_; on a match it moves next_ on and posts the action to the event loop. busy_ is set
 * from the match until the action begins, so two actions are never due at once.
 */
#include "testsupport/ui/modal_script.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "widgets/application_state.h"

namespace quillet {

ModalScript::ModalScript(int timeoutMs, QObject* parent)
    : QObject(parent), timeoutMs_(timeoutMs), timer_(new QTimer(this)) {
  timer_->setInterval(10);
  connect(timer_, &QTimer::timeout, this, &ModalScript::Poll);
}

ModalScript::~ModalScript() = default;

ModalScript& ModalScript::Then(const QString& description, Match match, Act act) {
  steps_.append({description, std::move(match), std::move(act)});
  return *this;
}

ModalScript& ModalScript::OnWindow(const QString& className, Act act) {
  const QByteArray name = className.toLatin1();
  // The name is captured as bytes, so the pointer given to inherits stays valid. Derived classes
  // match as well.
  return Then(className, [name](QWidget* w) { return w->inherits(name.constData()); }, std::move(act));
}

ModalScript& ModalScript::AcceptMessage(QString* text) {
  return Then(
      QStringLiteral("message box"), [](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; },
      [text](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        // Read before the click, which may close the box. The caller's string must live until this
        // step has run.
        if (text) *text = MessageText(box);
        QAbstractButton* b = box->defaultButton();
        if (!b && !box->buttons().isEmpty()) b = box->buttons().first();
        if (b) b->click();
      });
}

ModalScript& ModalScript::AnswerMessage(const QString& buttonText, QString* text) {
  return Then(
      QStringLiteral("message box answered ") + buttonText,
      [](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; },
      [text, buttonText](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (text) *text = MessageText(box);
        // The text must match exactly, "&" included. If no button has it, nothing is pressed, yet
        // the step counts as done.
        for (QAbstractButton* b : box->buttons()) {
          if (b->text() == buttonText) {
            b->click();
            return;
          }
        }
      });
}

QString ModalScript::MessageText(QWidget* w) {
  auto* box = qobject_cast<QMessageBox*>(w);
  if (!box) return {};
  // The property holds the text as it was before being prepared for display; boxes without it give
  // their own text.
  const QVariant raw = box->property(kMessageTextProperty);
  return raw.isValid() ? raw.toString() : box->text();
}

void ModalScript::Start() { timer_->start(); }

QStringList ModalScript::Pending() const {
  QStringList out;
  for (int i = next_; i < steps_.size(); ++i) out << steps_.at(i).description;
  return out;
}

void ModalScript::Poll() {
  // Time is counted in ticks: at the default 20000 ms, tick 2001 is the first past the limit.
  // Waiting for an action counts too.
  elapsedMs_ += timer_->interval();
  if (elapsedMs_ > timeoutMs_) {
    timedOut_ = true;
    timer_->stop();
    // Unblock whoever waits: close every modal window, innermost first.
    for (int guard = 0; guard < 50; ++guard) {
      // The rounds are bounded because a window may refuse to close.
      QWidget* w = QApplication::activeModalWidget();
      if (!w) break;
      if (auto* d = qobject_cast<QDialog*>(w))
        d->reject();
      else
        w->close();
    }
    return;
  }
  if (busy_ || next_ >= steps_.size()) {
    if (!busy_) timer_->stop();
    return;
  }
  QWidget* w = QApplication::activeModalWidget();
  if (!w || !w->isVisible() || !steps_.at(next_).match(w)) return;
  const Act act = steps_.at(next_).act;
  // Moved on before the action runs, since polls inside a window it opens must look for the next
  // step.
  ++next_;
  busy_ = true;
  QPointer<QWidget> target(w);
  // Run from the event loop, so that a window the action opens gets its own
  // loop while this poll goes on.
  QTimer::singleShot(0, this, [this, act, target] {
    // Cleared before the action, which may block in a nested modal loop where polling has to go
    // on.
    busy_ = false;
    if (target) act(target);
  });
}

void TypeInto(QWidget* edit, const QString& text) {
  // The events carry only text, no key code, and are delivered directly, so the widget needs no
  // focus.
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(edit, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(edit, &release);
  }
}

}  // namespace quillet
