#pragma once
// "Select Division": lets a user who works in several divisions pick the one
// for this sign-on. The caller fills DivisionLines and DivisionCount (the
// division reply: line 0 the count, then "x^name^identifier^default" lines),
// creates the form (which fills the list), calls Enter and reads
// SelectedDivision: "(identifier) name", empty when nothing was chosen.

#include <QDialog>
#include <QStringList>

class QLabel;
class QListWidget;
class QPushButton;

namespace quillet {

class TSelDivForm : public QDialog {
  Q_OBJECT
 public:
  explicit TSelDivForm(QWidget* owner = nullptr);

  // Shows the form modally.
  void Enter();

  void btnOKClick();
  void btnCancelClick();
  void btnHelpClick();

  // Shared with the caller, one set per process.
  static QStringList DivisionLines;
  static int DivisionCount;
  static QString SelectedDivision;

  QLabel* DivLabel1;
  QListWidget* DivListBox;
  QPushButton* btnOK;
  QPushButton* btnCancel;
  QPushButton* btnHelp;
};

// The identifier inside a division's display text: what lies between its
// first "(" and the ")" after it.
QString DivisionIdentifier(const QString& displayText);

}  // namespace quillet
