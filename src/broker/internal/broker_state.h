#pragma once
// The one record of the broker's process-wide state (listed in
// broker/process_state.h). Only this folder's sources reach it.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "broker/broker_ui.h"
#include "platform/program_launcher.h"

namespace quillet {

class TRPCBroker;

struct BrokerProcessState {
  // (socket as decimal text, broker), kept sorted by the text, duplicates
  // allowed. Null while empty.
  using ConnectionList = QList<QPair<QString, TRPCBroker*>>;
  std::unique_ptr<ConnectionList> connections;

  // The SSH client launched for the tunnel, and the mark that one was
  // started (the sign-on form then sends the codes plain inside it).
  std::unique_ptr<StartedProgram> tunnelProcess;
  bool tunnelProcessStarted = false;
  // The unnamed file the client writes its messages to (-1: none); closed
  // when the client is ended.
  int tunnelOutputFd = -1;
  // The longest the client is given to log in and open its forward (tests
  // against a real sshd on a loaded machine give it longer).
  static constexpr int kTunnelWaitMs = 5000;
  int tunnelWaitMs = kTunnelWaitMs;

  // The arguments the broker reads its tunnel keys from; unset: the
  // program's own.
  std::optional<QStringList> commandLine;

  // The division list of the sign-on.
  QString selectedDivision;
  int divisionCount = 0;
  QStringList divisionLines;

  // The single sign-on token, the logon identifier given with it, and the two
  // parts of the passcode the broker joins the context manager with (secrets;
  // wiped when replaced).
  QString ccowToken;
  QString ccowLogonId;
  // The domain the server that issued the sign-on's token names itself by: a
  // token is sent only to a server of that domain.
  QString ccowDomain;
  QString vaultName;
  QString vaultPassPart;

  // The registered user interface (not owned), and the quiet one.
  BrokerUi* ui = nullptr;
  BrokerUi quietUi;
};

BrokerProcessState& BrokerState();

}  // namespace quillet
