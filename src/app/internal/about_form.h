#pragma once
// TfrmTamselAbout: the about box. Each time it is created it identifies the
// running executable: its name in the caption, product name and file
// version from the version block compiled into it (platform/version_info.h),
// its modification date, and the CRC-32 of the whole file, so a user can
// tell which build runs and whether the file is intact.

#include <QDateTime>
#include <QDialog>
#include <QPixmap>
#include <QString>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace quillet {

inline const QString kVersionNotInFile = QStringLiteral("Not in File");
inline const QString kProductNotInFile = QStringLiteral("Not Identified In File");

class TfrmTamselAbout : public QDialog {
  Q_OBJECT
 public:
  // `executable` is the file described; empty means the running program.
  explicit TfrmTamselAbout(QWidget* owner = nullptr, const QString& executable = QString());

  // Fills the labels (runs on creation).
  void FormCreate();
  // The file version and product name of the executable's version block;
  // "Not in File" and "Not Identified In File" without one (or for a string
  // the block lacks). Also sets lblDate from the file's modification time.
  void getfileinfo(QString& Version, QString& ProductName);

  QFrame* Panel1;
  QLabel* TamselLogo;
  QLabel* ProgramIcon;
  QLabel* lblProductName;
  QLabel* lblGovStatement;
  QPlainTextEdit* Memo1;
  QLabel* lblVersion;
  QLabel* lblDate;
  QLabel* lblCRC;
  QPushButton* OKButton;

  // The factor the box's base pixel sizes were multiplied by, so that the
  // texts in this font fit in their places (1 when the base sizes suffice).
  double scale() const { return scale_; }
  QString executable() const { return executable_; }

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  int S(int designPixels) const;
  void Place();

  QString executable_;
  double scale_ = 1.0;
};

// "About " + the file name without folders and without its last four
// characters (the extension with its dot); a name without any "." is kept
// whole, as Linux programs carry no extension.
QString AboutCaption(const QString& executablePath);
// "mmmm dd, yyyy hh:nn": August 05, 2014 14:31.
QString AboutDateText(const QDateTime& when);
// The product family's logo, painted in code.
QPixmap QuilletLogo();

}  // namespace quillet
