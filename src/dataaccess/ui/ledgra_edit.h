#pragma once
// TLedgraEdit: a one-line edit box bound to one field of a Ledgra record
// (LedgraBoundControl holds the binding and its rules). Getting the focus
// remembers the text and shows the field's first help line in the help
// component's panel; every change marks it modified; leaving it (or a text
// set by code through setText) validates it with coValOnExit.

#include <QLineEdit>

#include "dataaccess/ledgra_bound_control.h"

namespace quillet {

class TLedgraEdit : public QLineEdit, public LedgraBoundControl {
  Q_OBJECT

 public:
  explicit TLedgraEdit(QWidget* parent = nullptr);
  ~TLedgraEdit() override;

  QString Text() const override { return text(); }
  void SetTextQuietly(const QString& text) override;
  bool CanTakeFocus() const override;
  void TakeFocus() override;
  void WarnRequired(const QString& text) override;
  QObject* BoundObject() override { return this; }

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  int quiet_ = 0;  // > 0 while the text is set without counting as set by code
};

}  // namespace quillet
