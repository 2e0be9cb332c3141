#pragma once
// A titled group of mutually exclusive options with an item index, the way
// the appearance dialog uses them: setting the index to a new value clicks
// that option (so its handler runs); -1 means none is chosen.

#include <QGroupBox>
#include <QList>

class QButtonGroup;
class QRadioButton;

namespace quillet {

class RadioGroup : public QGroupBox {
  Q_OBJECT
 public:
  RadioGroup(const QString& title, const QStringList& items, int columns, QWidget* parent = nullptr);

  int ItemIndex() const;
  void SetItemIndex(int index);
  QRadioButton* Item(int index) const { return buttons_.value(index); }

 signals:
  // An option was chosen, by the user or by SetItemIndex.
  void Click();

 private:
  QButtonGroup* group_;
  QList<QRadioButton*> buttons_;
};

}  // namespace quillet
