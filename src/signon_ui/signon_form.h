#pragma once
// "TAMSEL Sign-on": the window in which a user signs on interactively. It
// shows the server's introduction text and identity, takes the access and
// verify codes, sends them and reacts to the answer. The caller sets
// SignonBroker, runs PrepareSignonForm, shows the form modally when needed
// and reads the outcome from Tag (1 = signed on). The codes typed are cleared
// when the form closes and never shown in the clear.

#include <QDialog>
#include <functional>

#include "signon_ui/signon_values.h"

class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quillet {

class RichTextView;
class TRPCBroker;

// The broker being signed on; every call of the form goes through it.
extern TRPCBroker* SignonBroker;
// Set once for the process when the program's path contains "Tovikaln":
// dialogs of the sign-on then minimise the window behind them first.
extern bool MinimiseBeforeDialogs;

// The introduction text's size on a large or small display, by screen width.
int LargeDisplayFontSize(int screenWidth);

class TfrmSignon : public QDialog {
  Q_OBJECT
 public:
  // Runs FormCreate.
  explicit TfrmSignon(QWidget* owner = nullptr);
  ~TfrmSignon() override;

  // The sign-on form that exists now, if any.
  static TfrmSignon* Active();

  // Runs "QKL SIGNON SETUP"; false when the user is already signed on. A true
  // result with an empty lblServer means the setup failed.
  bool PrepareSignonForm();
  // Offers a verify-code change with the typed code as the old one.
  bool ChangeVerifyCode();

  void FormCreate();
  void FormShow();
  void FormClose();
  void btnOkClick();
  void btnCancelClick();
  // The window menu's commands: 1 "&Properties...", 2 the About entry.
  void SystemMenuCommand(int command);

  // The appearance dialog's hooks into this window.
  void ApplyIntroAppearance(int backColor, const SignonFont& font);
  void SetOuterGeometry(int left, int top, int width, int height);

  // Replaces the screen width the large-display rule reads, for tests.
  static void SetScreenWidthForTesting(std::function<int()> width);

  int Tag = 0;
  QString OrigHelp;
  TSignonValues DefaultSignonConfiguration;

  QFrame* Panel1;
  RichTextView* introText;
  QWidget* Panel7;
  QLabel* Image1;
  QWidget* Panel8;
  QLabel* Label1;
  QLineEdit* accessCode;
  QLabel* Label2;
  QLineEdit* verifyCode;
  QPushButton* btnOk;
  QPushButton* btnCancel;
  QCheckBox* cbxChangeVerifyCode;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label5;
  QLabel* Label6;
  QLabel* lblServer;
  QLabel* lblVolume;
  QLabel* lblUCI;
  QLabel* lblPort;
  QAction* actProperties;
  QAction* actAbout;

  // Never connected: supplies the version of the About entry.
  TRPCBroker* RpcbiBroker();

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildControls();
  void ClearCodes();

  bool shown_ = false;
  bool closed_ = false;
  TRPCBroker* rpcbiBroker_ = nullptr;
  int introBackColor_ = 0;
};

}  // namespace quillet
