/*
 * Runs the change of a verify code from entry to the server's answer. ChangeVC makes the form on
 * the stack and links it back through FVCEdit, where the mismatch count, the help text and a known
 * old code are kept. An OK click compares the entries first and reaches the broker through
 * SendChange only when they pass. The form accepts itself solely after a successful change, and
 * that result becomes ChangeVC's return value; after a failed attempt it stays open for another
 * try.
 */
#include "signon_ui/internal/vc_edit.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "broker/rpc_broker.h"
#include "platform/exception.h"
#include "broker/signon.h"
#include "widgets/application_state.h"
#include "widgets/form_support.h"
#include "widgets/vcl_color.h"
#include "wire/params.h"

namespace quillet {

// ---- TVCEdit ----

TVCEdit::TVCEdit(QObject* owner) : QObject(owner) {}

// fill() keeps the length and overwrites this object's characters with NULs before the string is
// released.
TVCEdit::~TVCEdit() { FOldVC.fill(QChar(0)); }

QString TVCEdit::VCNotChangedText(const QString& reason) {
  return QStringLiteral("Your VERIFY code was not changed.\r") + reason + QStringLiteral("\r");
}

void TVCEdit::ShowVCNotChanged(const QString& reason) { ShowPlainMessage(VCNotChangedText(reason)); }

bool TVCEdit::ChangeVC() {
  bool result = false;
  try {
    TfrmVCEdit form;
    form.FVCEdit = this;
    // A known old code is filled in and locked, with the button-face colour as the sign that it
    // can't be edited. Focus moves to the new code because the form's constructor put it on the
    // field that is now disabled.
    if (FOldVCSet) {
      QPalette pal = form.edtOldVC->palette();
      pal.setColor(QPalette::Base, ColorFromValue(clBtnFace));
      form.edtOldVC->setPalette(pal);
      form.edtOldVC->setText(FOldVC);
      form.edtOldVC->setEnabled(false);
      form.edtNewVC->setFocus();
    }
    // QPointer turns null if the window is destroyed while the form is up, so the check after
    // exec() never touches a dead widget.
    QPointer<QWidget> foreground = QApplication::activeWindow();
    form.raise();
    form.activateWindow();
    result = form.exec() == QDialog::Accepted;
    if (foreground) {
      foreground->raise();
      foreground->activateWindow();
    }
  } catch (const std::exception& e) {
    // Without a broker there is nowhere to record the error, so it goes on to the caller. With
    // one, a failure handler takes precedence over semRaise; where nothing is thrown again, the
    // result is still false.
    if (!FRPCBroker) throw;
    FRPCBroker->SetRPCBError(ExceptionText(e));
    if (FRPCBroker->OnRPCBFailure())
      FRPCBroker->OnRPCBFailure()(*FRPCBroker);
    else if (FRPCBroker->ShowErrorMsgs() == semRaise)
      throw;
  }
  return result;
}

bool TVCEdit::ChangeVCKnowOldVC(const QString& strOldVC) {
  FOldVC = strOldVC;
  FOldVCSet = true;
  // The destructor runs after ChangeVC() has produced its result and also when it throws, so the
  // old code and its flag can't leak into a later plain ChangeVC(). The characters are overwritten
  // before clear() lets go of them.
  struct Forget {
    TVCEdit* self;
    ~Forget() {
      self->FOldVCSet = false;
      self->FOldVC.fill(QChar(0));
      self->FOldVC.clear();
    }
  } forget{this};
  return ChangeVC();
}

// ---- TfrmVCEdit ----

TfrmVCEdit::TfrmVCEdit(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("frmVCEdit"));
  setWindowTitle(QStringLiteral("Change TAMSEL Verify Code"));

  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  lblOldVC = new QLabel(QStringLiteral("&Old verify code:"), this);
  edtOldVC = new QLineEdit(this);
  lblNewVC = new QLabel(QStringLiteral("&New verify code:"), this);
  edtNewVC = new QLineEdit(this);
  lblConfirmVC = new QLabel(QStringLiteral("Con&firm new verify code:"), this);
  edtConfirmVC = new QLineEdit(this);
  lblOldVC->setObjectName(QStringLiteral("lblOldVC"));
  edtOldVC->setObjectName(QStringLiteral("edtOldVC"));
  lblNewVC->setObjectName(QStringLiteral("lblNewVC"));
  edtNewVC->setObjectName(QStringLiteral("edtNewVC"));
  lblConfirmVC->setObjectName(QStringLiteral("lblConfirmVC"));
  edtConfirmVC->setObjectName(QStringLiteral("edtConfirmVC"));
  lblOldVC->setBuddy(edtOldVC);
  lblNewVC->setBuddy(edtNewVC);
  lblConfirmVC->setBuddy(edtConfirmVC);
  int row = 0;
  for (auto [label, edit] : {std::pair{lblOldVC, edtOldVC}, std::pair{lblNewVC, edtNewVC},
                             std::pair{lblConfirmVC, edtConfirmVC}}) {
    MaskWithAsterisks(edit);
    edit->setMinimumWidth(180);
    grid->addWidget(label, row, 0);
    grid->addWidget(edit, row, 1);
    ++row;
    // One handler serves all three fields, since it looks at all of them and not at the sender.
    connect(edit, &QLineEdit::textChanged, this, &TfrmVCEdit::edtOldVCChange);
  }
  layout->addLayout(grid);

  const OkCancelHelpRow buttons = MakeOkCancelHelpRow(this);
  btnOK = buttons.ok;
  btnCancel = buttons.cancel;
  btnHelp = buttons.help;
  layout->addLayout(buttons.row);
  setTabOrder(edtOldVC, edtNewVC);
  setTabOrder(edtNewVC, edtConfirmVC);
  setTabOrder(edtConfirmVC, btnOK);
  setTabOrder(btnOK, btnCancel);
  setTabOrder(btnCancel, btnHelp);

  edtNewVC->installEventFilter(this);
  // OK and Help can both throw from a broker call, so they run inside RunGuarded; Cancel merely
  // rejects.
  connect(btnOK, &QPushButton::clicked, this, [this] { RunGuarded(this, [this] { btnOKClick(); }); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnHelp, &QPushButton::clicked, this, [this] { RunGuarded(this, [this] { btnHelpClick(); }); });
  edtOldVC->setFocus();
  resize(sizeHint());
  CentreOnScreen(this);
}

TfrmVCEdit::~TfrmVCEdit() {
  for (QLineEdit* e : {edtOldVC, edtNewVC, edtConfirmVC}) e->clear();
}

// The old code is left in place, so after a failure the user retypes just the new one and its
// confirmation.
void TfrmVCEdit::ClearCodes() {
  edtNewVC->clear();
  edtConfirmVC->clear();
}

// Makes OK the default button while all three fields hold text. Clearing a field in code also
// emits textChanged, so ClearCodes takes the default away again.
void TfrmVCEdit::edtOldVCChange() {
  btnOK->setDefault(!edtOldVC->text().isEmpty() && !edtNewVC->text().isEmpty() &&
                    !edtConfirmVC->text().isEmpty());
}

// Typing sets the modified flag, whereas setText() and clear() reset it. The mismatch count
// therefore starts again at 0 only after the user has edited the new code, not when focus merely
// passes through or the program emptied the field.
void TfrmVCEdit::edtNewVCExit() {
  if (edtNewVC->isModified()) {
    if (FVCEdit) FVCEdit->FConfirmFailCnt = 0;
    edtNewVC->setModified(false);
  }
}

// The event is observed, not consumed: the base class decides the result, so the line edit still
// handles its own loss of focus.
bool TfrmVCEdit::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edtNewVC && event->type() == QEvent::FocusOut) edtNewVCExit();
  return QDialog::eventFilter(watched, event);
}

void TfrmVCEdit::btnOKClick() {
  // This comparison comes first, so three empty fields also end here and nothing is sent.
  if (edtOldVC->text() == edtNewVC->text()) {
    TVCEdit::ShowVCNotChanged(QStringLiteral("The new code is the same as the current one."));
    ClearCodes();
    edtNewVC->setFocus();
    return;
  }
  if (edtNewVC->text() != edtConfirmVC->text()) {
    int& count = FVCEdit->FConfirmFailCnt;
    ++count;
    // The count is raised before the test. Mismatches 1 to 3 keep the new code and clear just the
    // confirmation; the fourth gives 4 > 3 and clears both. The count is kept in TVCEdit, so it
    // outlasts this form.
    if (count > ConfirmFailLimit) {
      ClearCodes();
      TVCEdit::ShowVCNotChanged(QStringLiteral("The confirmation code does not match."));
      edtNewVC->setFocus();
    } else {
      edtConfirmVC->clear();
      TVCEdit::ShowVCNotChanged(QStringLiteral("The confirmation code does not match.  Try again."));
      edtConfirmVC->setFocus();
    }
    return;
  }
  SendChange();
}

void TfrmVCEdit::SendChange() {
  TRPCBroker* broker = FVCEdit ? FVCEdit->RPCBroker() : nullptr;
  if (!broker) throw EGeneralError(QStringLiteral("No broker is assigned to change the verify code."));
  QString reason;
  const bool changed =
      SendVerifyCodeChange(*broker, edtOldVC->text(), edtNewVC->text(), edtConfirmVC->text(), &reason);
  // The scrambled codes need not outlive the call.
  if (!broker->ClearParameters()) broker->Param().Clear();
  if (changed) {
    ShowPlainMessage(QStringLiteral("Your VERIFY CODE has been changed"), this);
    // accept() ends exec() with Accepted, which ChangeVC reports as true.
    accept();
    return;
  }
  TVCEdit::ShowVCNotChanged(reason);
  ClearCodes();
  edtNewVC->setFocus();
}

void TfrmVCEdit::btnHelpClick() {
  QString& help = FVCEdit->FHelp;
  // The text is composed on the first press and kept in TVCEdit, so later presses don't call the
  // server again. Only the first line of the reply is used; with no broker or an empty reply, the
  // local sentences stand alone.
  if (help.isEmpty()) {
    if (TRPCBroker* broker = FVCEdit->RPCBroker()) {
      broker->SetRemoteProcedure(QStringLiteral("QKL AV HELP"));
      QStringList reply;
      broker->lstCall(reply);
      if (!reply.isEmpty()) help = reply.first();
    }
    help = QStringLiteral("Enter a new verify code and then confirm it.\r\r") + help;
    if (FVCEdit->FOldVC.isEmpty()) help = QStringLiteral("Enter your current verify code first.\r\n") + help;
  }
  ShowPlainMessage(help, this);
}

}  // namespace quillet
