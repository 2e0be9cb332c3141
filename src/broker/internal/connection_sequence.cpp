#include "broker/internal/connection_sequence.h"

#include <algorithm>

#include "broker/broker_settings.h"
#include "broker/broker_ui.h"
#include "broker/internal/broker_state.h"
#include "broker/internal/keep_alive.h"
#include "broker/internal/server_sign_on.h"
#include "broker/internal/shared_context.h"
#include "broker/internal/tunnel.h"
#include "broker/rpc_broker.h"
#include "broker/internal/secret_text.h"
#include "broker/signon.h"
#include "platform/program_launcher.h"
#include "wire/broker_error.h"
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

using ConnectionList = BrokerProcessState::ConnectionList;

void DropListWhenEmpty() {
  std::unique_ptr<ConnectionList>& list = BrokerState().connections;
  if (list && list->isEmpty()) list.reset();
}

}  // namespace

void ConnectionSequence::Connect() {
  TRPCBroker& b = b_;
  if (!b.last_server_.isEmpty() && (b.last_server_ != b.server_ || b.last_port_ != b.listener_port_)) {
    // Tunnel settings belong to one server and port.
    b.ssh_port_.clear();
    b.ssh_user_.clear();
    WipeText(b.ssh_pw_);
  }
  b.last_server_ = b.server_;
  b.last_port_ = b.listener_port_;
  b.connecting_ = true;

  bool opened_here = false;  // this attempt opened the socket
  bool tunnel_started = false;
  bool stored = false;
  // Whatever ends the attempt early leaves the broker disconnected and able to
  // connect again; a socket this attempt opened is closed, not leaked.
  auto end_attempt = [&] {
    b.context_->EndOffer();
    b.keep_alive_->Stop();
    if (stored) ReleaseConnection();
    if (opened_here && b.socket_ != 0) b.winsock_->NetworkDisconnect(b.socket_);
    b.socket_ = 0;
    b.connected_ = false;
    b.connecting_ = false;
    if (TunnelProcessRunning()) TerminateTunnelProcess();
  };

  try {
    if (b.socket_ != 0) {
      // Handed an open connection by another broker: no transport work and no
      // sign-on.
      StoreConnection();
      stored = true;
      b.keep_alive_->Enable(true);
    } else {
      StartBrokerAgent();
      if (b.debug_mode_ && !b.old_connection_only_)
        CurrentBrokerUi().ShowMessage(BrokerMessageKind::DebugInstructions,
                                      QString::fromLatin1(kDebugMessage));
      b.tunnel_->ReadCommandLineOptions();

      QString host = b.server_;
      int port = b.listener_port_;
      if (b.use_secure_connection_ != secureNone) {
        const Tunnel::End end = b.tunnel_->StartTunnel();
        tunnel_started = true;
        host = end.host;
        port = end.port.toInt();
      }

      b.winsock_->SetIsBackwardsCompatible(b.is_backward_compatible_);
      b.winsock_->SetOldConnectionOnly(b.old_connection_only_);
      b.winsock_->SetMaxReplyBytes(qsizetype(b.max_reply_bytes_));
      b.socket_ = b.winsock_->NetworkConnect(b.debug_mode_, host, port, b.rpc_time_limit_);
      opened_here = true;
      b.prefix_ = b.winsock_->Prefix;
      b.is_new_style_connection_ = b.winsock_->IsNewStyle;

      ServerSignOn(b).Run();
      StoreConnection();
      stored = true;
      if (b.contextor_) b.context_->PublishAfterNewConnection();
      b.keep_alive_->Enable(true);
      b.CreateContext(QString());  // resets the server-side context
    }
    b.connected_ = true;
    b.connecting_ = false;
    if (TunnelProcessRunning()) b.tunnel_->SetCaptionSuffix(true);
  } catch (const EBrokerError& e) {
    // The transport could not reach the server through the tunnel: the
    // client's own last word (a refused forward, say) tells why.
    const QString why = tunnel_started && !opened_here ? b.tunnel_->ClientMessage() : QString();
    end_attempt();
    if (why.isEmpty()) {
      b.ReportError(e);
    } else {
      b.ReportError(e.WithLine(QStringLiteral("SSH client: ") + why));
    }
  } catch (...) {
    end_attempt();
    throw;
  }
}

void ConnectionSequence::Disconnect() {
  TRPCBroker& b = b_;
  b.connected_ = false;
  b.context_->EndOffer();
  b.keep_alive_->Enable(false);
  if (ReleaseConnection()) return;  // another broker still uses the socket
  b.winsock_->NetworkDisconnect(b.socket_);
  b.socket_ = 0;
  if (TunnelProcessRunning()) {
    TerminateTunnelProcess();
    b.tunnel_->SetCaptionSuffix(false);
  }
}

// ------------------------------------------------------- connections by socket

void ConnectionSequence::StoreConnection() {
  std::unique_ptr<ConnectionList>& list = BrokerState().connections;
  try {
    if (!list) list = std::make_unique<ConnectionList>();
    const QString key = QString::number(b_.socket_);
    auto at = std::upper_bound(list->begin(), list->end(), key,
                               [](const QString& k, const auto& e) { return k < e.first; });
    list->insert(at, qMakePair(key, &b_));
  } catch (const std::bad_alloc&) {
    throw MakeBrokerError(QStringLiteral("store connection"), 20005);
  }
}

bool ConnectionSequence::ReleaseConnection() {
  ConnectionList* list = BrokerState().connections.get();
  if (!list) return false;
  const QString key = QString::number(b_.socket_);
  for (qsizetype i = 0; i < list->size(); ++i) {
    if (list->at(i).second == &b_ && list->at(i).first == key) {
      list->removeAt(i);
      break;
    }
  }
  const bool shared = std::any_of(list->cbegin(), list->cend(),
                                  [&key](const auto& e) { return e.first == key; });
  DropListWhenEmpty();
  return shared;
}

void ConnectionSequence::Forget(const TRPCBroker* broker) {
  ConnectionList* list = BrokerState().connections.get();
  if (!list) return;
  list->removeIf([broker](const auto& e) { return e.second == broker; });
  DropListWhenEmpty();
}

QList<QPair<QString, TRPCBroker*>> ConnectionSequence::Snapshot() {
  const ConnectionList* list = BrokerState().connections.get();
  return list ? *list : ConnectionList();
}

}  // namespace quillet
