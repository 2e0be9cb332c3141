/*
 * Marks a widget by property, tool tip and text colour together, and builds the warning label from
 * the same marking.
 */
#include "serverlist/ui/internal/port_marking.h"

#include <QLabel>
#include <QVariant>
#include <QWidget>

namespace quillet {

void MarkPort(QWidget* w, bool marked) {
  w->setProperty(kPortMarkedProperty, marked);
  w->setToolTip(marked ? kPortMarkText : QString());
  // Only the text colour changes, so the widget keeps its frame and size.
  QPalette p = w->palette();
  const QPalette base = w->parentWidget() ? w->parentWidget()->palette() : QPalette();
  // Labels draw with WindowText and line edits with Text, so both roles are set; unmarking takes
  // the parent's colours back.
  p.setColor(QPalette::WindowText, marked ? QColor(255, 0, 0) : base.color(QPalette::WindowText));
  p.setColor(QPalette::Text, marked ? QColor(255, 0, 0) : base.color(QPalette::Text));
  w->setPalette(p);
}

bool IsPortMarked(const QWidget* w) { return w->property(kPortMarkedProperty).toBool(); }

QLabel* NewPortWarningLabel(QWidget* parent) {
  auto* label = new QLabel(kPortMarkText, parent);
  label->setObjectName(QStringLiteral("lblPortWarning"));
  label->setWordWrap(true);
  MarkPort(label, true);
  // The label already shows this text, so the tool tip would repeat it.
  label->setToolTip(QString());
  label->hide();
  return label;
}

}  // namespace quillet
