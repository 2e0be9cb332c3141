/*
 * Builds a form with an address and a port field and checks the port on each change of its text.
 * The check colours the field and shows a warning but leaves OK enabled, so the caller reads both
 * fields as typed after the dialog is accepted. Child widgets belong to the dialog and go with it.
 */
#include "serverlist/ui/internal/add_server_form.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "serverlist/server_list.h"
#include "serverlist/ui/internal/port_marking.h"

namespace quillet {

namespace {
// Changes a copy of the label's own font, so its family and size stay.
QLabel* BoldLabel(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  return l;
}
}  // namespace

TfrmAddServer::TfrmAddServer(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("frmAddServer"));
  setWindowTitle(QStringLiteral("Add Server"));

  lblAddress = BoldLabel(QStringLiteral("Address:"), this);
  lblAddress->setObjectName(QStringLiteral("lblAddress"));
  edtAddress = new QLineEdit(this);
  edtAddress->setObjectName(QStringLiteral("edtAddress"));
  edtAddress->setMinimumWidth(200);
  lblPortNumber = BoldLabel(QStringLiteral("Port Number:"), this);
  lblPortNumber->setObjectName(QStringLiteral("lblPortNumber"));
  edtPortNumber = new QLineEdit(this);
  edtPortNumber->setObjectName(QStringLiteral("edtPortNumber"));
  lblPortWarning = NewPortWarningLabel(this);
  lblAddress->setBuddy(edtAddress);
  lblPortNumber->setBuddy(edtPortNumber);

  bbtnOK = new QPushButton(QStringLiteral("OK"), this);
  bbtnOK->setObjectName(QStringLiteral("bbtnOK"));
  // Enter in either field then presses OK.
  bbtnOK->setDefault(true);
  bbtnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  bbtnCancel->setObjectName(QStringLiteral("bbtnCancel"));

  auto* grid = new QGridLayout;
  grid->addWidget(lblAddress, 0, 0);
  grid->addWidget(edtAddress, 0, 1);
  grid->addWidget(lblPortNumber, 1, 0);
  grid->addWidget(edtPortNumber, 1, 1);
  grid->addWidget(lblPortWarning, 2, 0, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(bbtnOK);
  buttons->addWidget(bbtnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addStretch();
  layout->addLayout(buttons);
  // The dialog follows its size hint, so it grows and shrinks as the warning appears and goes; the
  // user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  setTabOrder(edtAddress, edtPortNumber);
  setTabOrder(edtPortNumber, bbtnOK);
  setTabOrder(bbtnOK, bbtnCancel);
  edtAddress->setFocus();

  connect(bbtnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(bbtnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // textChanged also fires for setText(), so text put in by code is checked like typed text.
  connect(edtPortNumber, &QLineEdit::textChanged, this, &TfrmAddServer::PortChanged);
}

void TfrmAddServer::PortChanged() {
  // Nothing typed yet is not marked; anything typed that no connection would
  // accept is.
  const QString port = edtPortNumber->text();
  // "70000" and "99x" are marked, "9200" and empty text are not.
  const bool marked = !port.isEmpty() && !IsValidPortText(port);
  MarkPort(edtPortNumber, marked);
  lblPortWarning->setVisible(marked);
}

}  // namespace quillet
