/*
 * Lays out one radio button per item and uses its position in the list as its id in the button
 * group, so the checked id is the item index.
 */
#include "widgets/radio_group.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QRadioButton>

namespace quillet {

RadioGroup::RadioGroup(const QString& title, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(title, parent), group_(new QButtonGroup(this)) {
  auto* grid = new QGridLayout(this);
  // Rounds up, and needs at least one column: 5 items in 2 columns give 3 rows, with items 0 to 2
  // in the first column.
  const int perColumn = (items.size() + columns - 1) / columns;
  for (int i = 0; i < items.size(); ++i) {
    auto* b = new QRadioButton(items.at(i), this);
    group_->addButton(b, i);
    buttons_.append(b);
    grid->addWidget(b, i % perColumn, i / perColumn);
  }
  connect(group_, &QButtonGroup::idClicked, this, [this](int) { emit Click(); });
}

int RadioGroup::ItemIndex() const { return group_->checkedId(); }

void RadioGroup::SetItemIndex(int index) {
  if (index == ItemIndex()) return;
  if (index < 0 || index >= buttons_.size()) {
    // An exclusive group keeps its checked button checked, so exclusivity is lifted while
    // clearing. This path emits no Click.
    group_->setExclusive(false);
    for (auto* b : buttons_) b->setChecked(false);
    group_->setExclusive(true);
    return;
  }
  buttons_.at(index)->setChecked(true);
  // Checking a button from code does not raise idClicked, so the signal is sent here.
  emit Click();
}

}  // namespace quillet
