#pragma once
// "Sign-on Properties": the dialog in which a user picks the sign-on
// window's placement, size and introduction text appearance.

#include <QDialog>

class QGroupBox;
class QPushButton;

namespace quillet {

class RadioGroup;
class TSignonConfiguration;

class TfrmSignonConfig : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmSignonConfig(QWidget* owner = nullptr);

  TSignonConfiguration* Controller() const { return FController; }
  void SetController(TSignonConfiguration* c) { FController = c; }

  // Modal results as the controller reads them.
  static constexpr int mrOk = 1, mrCancel = 2, mrIgnore = 5;

  void rgrIntroBackClrClick();
  void Button1Click();
  void OKBtnClick();

  RadioGroup* rgrWindowPosition;
  RadioGroup* rgrWindowSize;
  QGroupBox* GroupBox1;
  RadioGroup* rgrIntroBackClr;
  QPushButton* Button1;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;
  QPushButton* btnDefaults;
  QPushButton* HelpBtn;

  void reject() override;

 private:
  TSignonConfiguration* FController = nullptr;
};

}  // namespace quillet
