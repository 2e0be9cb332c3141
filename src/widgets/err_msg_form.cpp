/*
 * Builds a small window with a read-only text box above one OK button and shows a text in it.
 * ShowBrokerMessage makes a fresh window for each call, appends the text and blocks in exec until
 * the window closes; RPCBShowException sends an exception's text the same way. The text box is the
 * sole store of the lines, so AppendLine reads them back through Lines and sets the whole text
 * anew.
 */
#include "widgets/err_msg_form.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>

#include "widgets/application_state.h"
#include "widgets/form_support.h"

namespace quillet {

TfrmErrMsg::TfrmErrMsg(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("frmErrMsg"));
  setWindowTitle(QStringLiteral("Error Encountered"));
  StayOnTop(this);
  resize(376, 215);

  auto* layout = new QVBoxLayout(this);
  mmoErrorMessage = new QPlainTextEdit(this);
  mmoErrorMessage->setObjectName(QStringLiteral("mmoErrorMessage"));
  mmoErrorMessage->setReadOnly(true);
  mmoErrorMessage->setFont(MakeFont(QStringLiteral("Fixedsys"), 10, false, QFont::TypeWriter));
  mmoErrorMessage->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmoErrorMessage->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  mmoErrorMessage->setPlainText(QString());  // one empty line
  layout->addWidget(mmoErrorMessage, 1);

  auto* row = new QHBoxLayout;
  row->addStretch();
  Button1 = new QPushButton(QStringLiteral("OK"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setDefault(true);
  row->addWidget(Button1);
  row->addStretch();
  layout->addLayout(row);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  Button1->setFocus();
}

void TfrmErrMsg::AppendLine(const QString& line) {
  // Appending to the starting empty line would fill it; the text keeps it.
  QStringList lines = Lines();
  lines << line;
  // A fresh box yields one empty line, so the first appended text lands on the second line, below
  // a blank one.
  mmoErrorMessage->setPlainText(lines.join(QLatin1Char('\n')));
}

QStringList TfrmErrMsg::Lines() const {
  QStringList out;
  // A text document holds at least one block, so the list has at least one entry even when the box
  // is empty.
  for (QTextBlock b = mmoErrorMessage->document()->begin(); b.isValid(); b = b.next()) out << b.text();
  return out;
}

void TfrmErrMsg::RPCBShowException(QObject*, const std::exception& e) { ShowBrokerMessage(ExceptionText(e)); }

void ShowBrokerMessage(const QString& text) {
  TfrmErrMsg form;
  form.AppendLine(text);
  form.exec();
}

}  // namespace quillet
