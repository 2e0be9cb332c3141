#pragma once
// "Error Encountered": shows a server's refusal text or an exception's
// message; also serves as the sign-on form's version box.

#include <QDialog>
#include <exception>

class QPlainTextEdit;
class QPushButton;

namespace quillet {

class TfrmErrMsg : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmErrMsg(QWidget* owner = nullptr);

  // Appends one line to the text (which starts with one empty line).
  void AppendLine(const QString& line);
  QStringList Lines() const;

  // Of the shape of an application exception handler: shows the message of
  // `e` the way ShowBrokerMessage shows a text.
  static void RPCBShowException(QObject* sender, const std::exception& e);

  QPlainTextEdit* mmoErrorMessage;
  QPushButton* Button1;
};

// Shows `text` as a new line of a fresh "Error Encountered" window, modally.
void ShowBrokerMessage(const QString& text);

}  // namespace quillet
