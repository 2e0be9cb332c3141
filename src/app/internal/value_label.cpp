/*
 * Answers a screen reader's request for a label's description with the label's current text,
 * through a factory registered when the first label is built.
 */
#include "app/internal/value_label.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace quillet {
namespace {

class ValueLabelAccessible : public QAccessibleWidget {
 public:
  explicit ValueLabelAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::StaticText) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Description) return static_cast<QLabel*>(widget())->text();
    return QAccessibleWidget::text(t);
  }
};

// Qt passes the class name with its namespace as the key; null leaves other objects to the
// remaining factories.
QAccessibleInterface* ValueLabelFactory(const QString& key, QObject* object) {
  if (key == QLatin1String("quillet::ValueLabel") && object)
    return new ValueLabelAccessible(static_cast<QWidget*>(object));
  return nullptr;
}

}  // namespace

ValueLabel::ValueLabel(const QString& accessibleName, QWidget* parent) : QLabel(parent) {
  // A function-local static, so later labels do not install it again.
  static const bool installed = [] {
    QAccessible::installFactory(ValueLabelFactory);
    return true;
  }();
  Q_UNUSED(installed);
  setAccessibleName(accessibleName);
}

}  // namespace quillet
