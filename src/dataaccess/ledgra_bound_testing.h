#pragma once
// A bound control without a widget, for the tests of the getter, the filer
// and the binding rules: its text is a string, its focus and warnings are
// recorded.

#include <QObject>
#include <QString>
#include <QStringList>

#include "dataaccess/ledgra_bound_control.h"

namespace quillet::testsupport {

class FakeBoundControl : public LedgraBoundControl {
 public:
  explicit FakeBoundControl(const QString& field = QString(), const QString& file = QString()) {
    SetLedgraField(field);
    SetLedgraFile(file);
  }
  ~FakeBoundControl() override { Unbind(); }

  QString text;
  bool focusable = true;
  int focusTaken = 0;
  QStringList warnings;

  // The user types `t` (a change that is not set by code).
  void Type(const QString& t) {
    text = t;
    TextChanged(false);
  }

  QString Text() const override { return text; }
  void SetTextQuietly(const QString& t) override { text = t; }
  bool CanTakeFocus() const override { return focusable; }
  void TakeFocus() override { ++focusTaken; }
  void WarnRequired(const QString& t) override { warnings << t; }
  QObject* BoundObject() override { return &object; }

  QObject object;
};

}  // namespace quillet::testsupport
