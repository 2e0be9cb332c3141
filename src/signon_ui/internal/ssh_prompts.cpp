/*
 * Asks for one line of text in a modal window and hands it back as a string. Both dialogs get
 * their widgets from BuildPrompt; the Ask functions make a dialog on the stack, run it and read
 * Edit1 without looking at the modal result. The password dialog also masks its field and empties
 * it after the text has been taken.
 */
#include "signon_ui/internal/ssh_prompts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "widgets/form_support.h"

namespace quillet {
namespace {

// Both prompts share one layout: two lines of text, the answer, OK.
void BuildPrompt(QDialog* d, QLabel*& l1, QLabel*& l2, QLineEdit*& edit, QPushButton*& ok,
                 const QString& t1, const QString& t2) {
  d->resize(300, 151);
  auto* layout = new QVBoxLayout(d);
  l1 = new QLabel(t1, d);
  l1->setObjectName(QStringLiteral("Label1"));
  l2 = new QLabel(t2, d);
  l2->setObjectName(QStringLiteral("Label2"));
  edit = new QLineEdit(d);
  edit->setObjectName(QStringLiteral("Edit1"));
  ok = new QPushButton(QStringLiteral("OK"), d);
  ok->setObjectName(QStringLiteral("Button1"));
  ok->setDefault(true);
  layout->addWidget(l1);
  layout->addWidget(l2);
  layout->addWidget(edit);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok);
  row->addStretch();
  layout->addLayout(row);
  QWidget::setTabOrder(edit, ok);
  edit->setFocus();
  // The layout's size hint becomes the lower bound, so the 300 by 151 window grows if its texts
  // need more room. Centring follows, so it works with the final size.
  d->setMinimumSize(d->sizeHint());
  CentreOnScreen(d);
}

}  // namespace

TSSHUsername::TSSHUsername(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("SSHUsername"));
  setWindowTitle(QStringLiteral("Enter SSH username"));
  BuildPrompt(this, Label1, Label2, Edit1, Button1, QStringLiteral("Enter the username for the SSH connection:"),
              QStringLiteral("Or Enter it on the  command line as  SSHUser=username"));
  connect(Button1, &QPushButton::clicked, this, &TSSHUsername::Button1Click);
}

void TSSHUsername::Button1Click() { close(); }

TfPlinkPassword::TfPlinkPassword(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("fPlinkPassword"));
  setWindowTitle(QStringLiteral("Enter Plink Password"));
  BuildPrompt(this, Label1, Label2, Edit1, Button1, QStringLiteral("Enter your Plink Password - or enter it on the "),
              QStringLiteral("Command Line as  SSHpw=password"));
  MaskWithAsterisks(Edit1);
  connect(Button1, &QPushButton::clicked, this, &TfPlinkPassword::Button1Click);
}

// This body runs before QDialog deletes its child widgets, so Edit1 still exists here.
TfPlinkPassword::~TfPlinkPassword() { Edit1->clear(); }

void TfPlinkPassword::Button1Click() { close(); }

QString AskSshUsername(QWidget* owner) {
  TSSHUsername form(owner);
  form.exec();
  return form.Edit1->text();
}

QString AskPlinkPassword(QWidget* owner) {
  TfPlinkPassword form(owner);
  form.exec();
  // The text must be taken before clear(), or the answer would be empty.
  QString answer = form.Edit1->text();
  form.Edit1->clear();
  return answer;
}

}  // namespace quillet
