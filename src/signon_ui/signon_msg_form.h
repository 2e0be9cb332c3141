#pragma once
// The greeting window shown after a successful sign-on: a column ruler line,
// then the server's message lines, and a Close button kept centred.

#include <QDialog>

class QFrame;
class QPushButton;

namespace quillet {

class RichTextView;

class TfrmSignonMsg : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmSignonMsg(QWidget* owner = nullptr);

  // The 80-column ruler and six blanks: the first line of every greeting.
  static QString RulerLine();

  QFrame* Panel1;
  RichTextView* mmoMsg;
  QWidget* Panel2;
  QPushButton* BitBtn1;

  void Panel2Resize();
  void BitBtn1Click();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace quillet
