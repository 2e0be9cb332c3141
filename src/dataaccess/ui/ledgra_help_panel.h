#pragma once
// A panel (a sunken label) whose caption shows a field's short help; give
// it to TLedgraHelp as its DisplayPanel.

#include <QLabel>

#include "dataaccess/ledgra_help.h"

namespace quillet {

class LedgraHelpLabel : public QLabel, public LedgraHelpPanel {
  Q_OBJECT
 public:
  explicit LedgraHelpLabel(QWidget* parent = nullptr);
  QString Caption() const override { return text(); }
  void SetCaption(const QString& caption) override { setText(caption); }
};

}  // namespace quillet
