/*
 * Builds a modal question whose two buttons end it through QDialog's own accept and reject, so the
 * caller reads the answer from the result of exec(). The dialog stores no answer itself, and its
 * text is passed in by the caller.
 */
#include "signon_ui/internal/signon_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "widgets/form_support.h"

namespace quillet {

TfrmSignonDialog::TfrmSignonDialog(QWidget* owner, const QString& question) : QDialog(owner) {
  setObjectName(QStringLiteral("frmSignonDialog"));
  setWindowTitle(QStringLiteral("Configuration Selection Question"));
  StayOnTop(this);

  auto* layout = new QVBoxLayout(this);
  Label1 = new QLabel(question, this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setFont(MakeFont(font().family(), 14, true));
  Label1->setWordWrap(true);
  Label1->setMinimumWidth(380);
  layout->addWidget(Label1, 1);

  auto* row = new QHBoxLayout;
  row->addStretch();
  btnOK = new QPushButton(QStringLiteral("OK"), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnNO = new QPushButton(QStringLiteral("NO"), this);
  btnNO->setObjectName(QStringLiteral("btnNO"));
  // With auto-default on, a focused NO button would take over as default; off, Return in this
  // dialog means OK even then.
  btnOK->setAutoDefault(false);
  btnNO->setAutoDefault(false);
  btnOK->setDefault(true);
  row->addWidget(btnOK);
  row->addWidget(btnNO);
  row->addStretch();
  layout->addLayout(row);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnNO, &QPushButton::clicked, this, &QDialog::reject);
  btnOK->setFocus();
  resize(sizeHint());
  CentreOnScreen(this);
}

}  // namespace quillet
