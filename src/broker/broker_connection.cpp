// Connecting and disconnecting a TRPCBroker: the body of SetConnected.

#include <QTimer>

#include "broker/broker_settings.h"
#include "broker/broker_ui.h"
#include "broker/rpc_broker.h"
#include "broker/secret_text.h"
#include "broker/signon.h"
#include "platform/program_launcher.h"
#include "wire/broker_error.h"
#include "wire/params.h"
#include "wire/qnj_winsock.h"

namespace quillet {

namespace {

const char kDebugMessage[] =
    "Control of debugging has been moved from the client to the server. To start a Debug "
    "session, do the following:\r\n\r\n"
    "1. On the server, set initial breakpoints where desired.\r\n"
    "2. DO DEBUG^QNJTCPM.\r\n"
    "3. Enter a unique Listener port number (i.e., a port number not in general use).\r\n"
    "4. Connect the client application using the port number entered in Step #3.";

// Starts the broker client agent when it can be found; whether it starts does
// not matter to the connection. There is no "ready for input" to wait for:
// the start itself is the wait.
void StartBrokerAgent() {
  const QString folder = BrokerAgentFolder();
  const QString program = folder.isEmpty() ? QStringLiteral("Drevon.Exe")
                                           : folder + QStringLiteral("/Drevon.Exe");
  StartDetachedProgram(program);
}

}  // namespace

void TRPCBroker::SetConnected(bool value) {
  rpcb_error_.clear();
  login_->SetErrorText(QString());
  if (value == connected_) return;
  if (value) {
    // A call made while connecting (during the sign-on) goes straight to the
    // socket that is being set up.
    if (!connecting_) Connect();
  } else {
    Disconnect();
  }
}

void TRPCBroker::Connect() {
  if (!last_server_.isEmpty() && (last_server_ != server_ || last_port_ != listener_port_)) {
    // Tunnel settings belong to one server and port.
    ssh_port_.clear();
    ssh_user_.clear();
    WipeText(ssh_pw_);
  }
  last_server_ = server_;
  last_port_ = listener_port_;
  connecting_ = true;

  bool opened_here = false;  // this attempt opened the socket
  bool stored = false;
  // Whatever ends the attempt early leaves the broker disconnected and able to
  // connect again; a socket this attempt opened is closed, not leaked.
  auto end_attempt = [&] {
    pulse_->stop();
    if (stored) ReleaseConnection();
    if (opened_here && socket_ != 0) winsock_->NetworkDisconnect(socket_);
    socket_ = 0;
    connected_ = false;
    connecting_ = false;
    if (TunnelProcessRunning()) TerminateTunnelProcess();
  };

  try {
    if (socket_ != 0) {
      // Handed an open connection by another broker: no transport work and no
      // sign-on.
      StoreConnection();
      stored = true;
      EnablePulse(true);
    } else {
      StartBrokerAgent();
      if (debug_mode_ && !old_connection_only_)
        CurrentBrokerUi().ShowMessage(BrokerMessageKind::DebugInstructions,
                                      QString::fromLatin1(kDebugMessage));
      ReadCommandLineOptions();

      QString host = server_;
      int port = listener_port_;
      if (use_secure_connection_ != secureNone) {
        const TunnelEnd end = StartTunnel();
        host = end.host;
        port = end.port.toInt();
      }

      winsock_->SetIsBackwardsCompatible(is_backward_compatible_);
      winsock_->SetOldConnectionOnly(old_connection_only_);
      socket_ = winsock_->NetworkConnect(debug_mode_, host, port, rpc_time_limit_);
      opened_here = true;
      prefix_ = winsock_->Prefix;
      is_new_style_connection_ = winsock_->IsNewStyle;

      SignOnServer();
      StoreConnection();
      stored = true;
      if (contextor_ && CCOWToken().isEmpty()) PublishUserContext();
      EnablePulse(true);
      CreateContext(QString());  // resets the server-side context
    }
    connected_ = true;
    connecting_ = false;
    if (TunnelProcessRunning()) SetCaptionSuffix(true);
  } catch (const EBrokerError& e) {
    end_attempt();
    ReportError(e);
  } catch (...) {
    end_attempt();
    throw;
  }
}

void TRPCBroker::Disconnect() {
  connected_ = false;
  EnablePulse(false);
  if (ReleaseConnection()) return;  // another broker still uses the socket
  winsock_->NetworkDisconnect(socket_);
  socket_ = 0;
  if (TunnelProcessRunning()) {
    TerminateTunnelProcess();
    SetCaptionSuffix(false);
  }
}

}  // namespace quillet
