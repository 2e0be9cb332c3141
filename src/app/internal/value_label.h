#pragma once
// A label that shows a value (a total, the run's state, the summary, the
// status): named for what it shows, with the value itself as its accessible
// description, so a screen reader says "Tests, 12" and the value is not lost
// behind the name. The description is read from the text when asked for, so
// showing a new value costs nothing more.

#include <QLabel>

namespace quillet {

class ValueLabel : public QLabel {
  Q_OBJECT
 public:
  ValueLabel(const QString& accessibleName, QWidget* parent = nullptr);
};

}  // namespace quillet
