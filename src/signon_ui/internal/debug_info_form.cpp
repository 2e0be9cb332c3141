/*
 * Builds a small dialog of fixed size that stays above other windows, with a word-wrapped label
 * that starts without text and an OK button that accepts it.
 */
#include "signon_ui/internal/debug_info_form.h"

#include <QLabel>
#include <QPushButton>

#include "widgets/form_support.h"

namespace quillet {

TfrmDebugInfo::TfrmDebugInfo(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("frmDebugInfo"));
  setWindowTitle(QStringLiteral("RPCBroker Debug Info"));
  StayOnTop(this);
  setFixedSize(329, 217);

  lblDebugInfo = new QLabel(this);
  lblDebugInfo->setObjectName(QStringLiteral("lblDebugInfo"));
  lblDebugInfo->setGeometry(48, 24, 233, 105);
  lblDebugInfo->setWordWrap(true);
  lblDebugInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  btnOK = new QPushButton(QStringLiteral("&OK"), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setDefault(true);
  // A button of the minimum size, 88 by 28, lands at x = (329 - 88) / 2 = 120 and y = 217 - 28 -
  // 24 = 165.
  const QSize b = btnOK->sizeHint().expandedTo(QSize(88, 28));
  btnOK->setGeometry((329 - b.width()) / 2, 217 - b.height() - 24, b.width(), b.height());
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  CentreOnScreen(this);
}

}  // namespace quillet
