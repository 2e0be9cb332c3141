// The main window's step 1: the connection label and status bar, Connect
// and Disconnect, the server selection, and how a failed connection or
// sign-on is worded.
#include "app/internal/main_form.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/internal/main_form_parts.h"
#include "broker/contextor.h"
#include "broker/rpc_broker.h"
#include "platform/exception.h"
#include "serverlist/ui/select_server.h"
#include "signon_ui/signon_values.h"
#include "widgets/application_state.h"
#include "wire/broker_error.h"

namespace quillet {

using form::ConnectionWords;
using form::kClGreen;
using form::kClRed;
using form::Plain;

// ---------------------------------------------------------------- step 1

void TForm1::SetConnectedLabel(bool connected) {
  lblConnected->setText(connected ? QStringLiteral("Connected") : QStringLiteral("Disconnected"));
  // The label's palette is copied, changed in one role and set back; editing the copy alone would
  // not recolour the text.
  QPalette p = lblConnected->palette();
  p.setColor(QPalette::WindowText, connected ? kClGreen : kClRed);
  lblConnected->setPalette(p);
}

// Rebuilds the whole text from the broker's present state, so call it after that state has
// changed. With no name and no division, DUZ 42 on server alpha gives "Signed on as 42; server
// alpha, port 9200".
void TForm1::ShowStatus() {
  if (!RPCBroker1->Connected()) {
    lblStatus->setText(QStringLiteral("Not connected"));
    return;
  }
  const TTamselUser& user = RPCBroker1->User();
  QStringList parts;
  parts << QStringLiteral("Signed on as %1").arg(user.Name.isEmpty() ? user.DUZ : user.Name);
  if (!user.Division.isEmpty()) parts << QStringLiteral("division %1").arg(user.Division);
  parts << QStringLiteral("server %1, port %2").arg(RPCBroker1->Server()).arg(RPCBroker1->ListenerPort());
  lblStatus->setText(parts.join(QStringLiteral("; ")));
}

// Changes no label or button: the caller does that once this returns. Broker and context failures
// leave as exceptions of the same type, with new wording where a case below applies.
void TForm1::ConnectBroker() {
  RPCBroker1->SetServer(edtServer->text().left(255));
  RPCBroker1->SetListenerPort(StrToInt(edtPort->text()));
  try {
    RPCBroker1->SetConnected(true);
  } catch (const EBrokerError& e) {
    // One message that says where and what: a cancelled sign-on or division
    // choice, or a connection that could not be made.
    const QString where = QStringLiteral("%1, port %2").arg(RPCBroker1->Server()).arg(RPCBroker1->ListenerPort());
    if (e.Code == 20004) {
      // The reason is joined on after a colon only if there is one, so the sentence still ends
      // cleanly without it. Action, code and mnemonic are carried over for handlers further up.
      const QString reason = RPCBroker1->LogIn().ErrorText();
      throw EBrokerError(QStringLiteral("Sign-on to %1 was not completed%2.")
                             .arg(where, reason.isEmpty() ? QString() : QStringLiteral(": ") + reason),
                         e.Action, e.Code, e.Mnemonic);
    }
    if (IsSocketErrorCode(e.Code))
      throw EBrokerError(QStringLiteral("Could not connect to %1: %2 (%3).").arg(where, ConnectionWords(e), e.Mnemonic),
                         e.Action, e.Code, e.Mnemonic);
    throw;
  } catch (const EContextorError& e) {
    // The shared context is gone: from now on this window signs on with codes.
    RPCBroker1->SetContextor(nullptr);
    // The broker is detached first, so that it is not left holding a pointer to a released object.
    contextor_.reset();
    throw EContextorError(e.message() + QStringLiteral("\n\nPress Connect again to sign on with codes."));
  }
}

// The button's caption decides the direction, so it must stay in step with the texts
// ShowConnection sets.
void TForm1::btnConnectClick() {
  if (Plain(btnConnect->text()) != QLatin1String("Connect")) {
    RPCBroker1->SetConnected(false);
    ShowConnection(false);
    return;
  }
  // When connecting fails, the present listing stays as it was.
  if (!OpenConnection()) return;
  ClearList();
  ShowNotSaved(SaveSettings(false));
  edtPrimaryTestRoutine->setFocus();
}

// False means the user has already been told why; errors from ConnectBroker pass through as
// exceptions, before ShowConnection runs.
bool TForm1::OpenConnection() {
  if (edtServer->text().isEmpty() || edtPort->text().isEmpty()) {
    ShowPlainMessage(kEnterServerMessage, this);
    return false;
  }
  ConnectBroker();
  if (!RPCBroker1->Connected()) {
    ShowPlainMessage(kCouldNotConnectMessage, this);
    return false;
  }
  ShowConnection(true);
  return true;
}

void TForm1::ShowConnection(bool connected) {
  SetConnectedLabel(connected);
  btnConnect->setText(connected ? QStringLiteral("Dis&connect") : QStringLiteral("&Connect"));
  ShowStatus();
}

void TForm1::btnSelectServerClick() {
  QString server;
  QString port;
  // Result 2 leaves both boxes untouched. Any other result only fills them in; connecting remains
  // a separate step.
  if (SelectServer(server, port, this) != 2) {
    edtServer->setText(server);
    edtPort->setText(port);
  }
}

}  // namespace quillet
