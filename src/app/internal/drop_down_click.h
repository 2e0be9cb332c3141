#pragma once
// A drop-down list that lets through the click that closes it: a press
// outside the list, on another control of the window the list drops from,
// closes the list and then reaches that control, so the first click on List
// after the routine box's list was shown presses List. A press on the box
// itself only closes the list, as before (the box does not open it again).

#include <QObject>
#include <functional>

class QComboBox;
class QWidget;

namespace quillet {

class DropDownClickThrough : public QObject {
 public:
  // `list`: the drop-down's own window; `box`: the control it drops from;
  // `close`: how the list is closed (the box's own way of hiding it).
  DropDownClickThrough(QWidget* list, QWidget* box, std::function<void()> close);

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* list_;
  QWidget* box_;
  std::function<void()> close_;
};

// Both drop-downs of an editable combo box (its list and its completer's
// suggestions) let the closing click through.
void LetClicksThroughDropDowns(QComboBox* box);

}  // namespace quillet
