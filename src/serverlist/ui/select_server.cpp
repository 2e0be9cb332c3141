/*
 * Gets one server out of the stored list, asking the user just when there is a choice. The outcome
 * passes through TrpcConfig's static fields on both paths, preset to "chosen" and overwritten by
 * the dialog's handlers, and reaches the caller's variables at the end.
 */
#include "serverlist/ui/select_server.h"

#include <QComboBox>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "serverlist/server_list.h"
#include "serverlist/ui/rpc_config_form.h"
#include "widgets/application_state.h"
#include "wire/host_resolver.h"

namespace quillet {

int SelectServer(QString& server, QString& port, QWidget* owner) {
  const QString helpBefore = ApplicationHelpFile();
  auto dialog = std::make_unique<TrpcConfig>(owner);
  const int task = StartResolver();

  dialog->ServerPairs = MergedServerPairs();
  TrpcConfig::SelectResult = 1;
  if (dialog->ServerPairs.isEmpty()) {
    const QString entry = DefaultServerEntry();
    StoreMachineServerEntry(entry);  // offered even when it cannot be stored
    dialog->ServerPairs << entry;
  }

  if (dialog->ServerPairs.size() == 1) {
    TrpcConfig::SelectedServer = EntryHost(dialog->ServerPairs.first());
    TrpcConfig::SelectedPort = EntryPort(dialog->ServerPairs.first());
  } else {
    dialog->cboServer->addItems(dialog->ServerPairs);
    dialog->cboServer->setCurrentIndex(0);
    TrpcConfig::SelectedServer = EntryHost(dialog->ServerPairs.first());
    TrpcConfig::SelectedPort = EntryPort(dialog->ServerPairs.first());
    dialog->ShowPort(TrpcConfig::SelectedPort);
    // The first address is looked up once the dialog shows, so that the
    // (modal) dialog is there and responding while the look-up waits.
    QPointer<TrpcConfig> d = dialog.get();
    // Runs once exec() has its event loop going; with the dialog as context the call is dropped if
    // the dialog goes first.
    QTimer::singleShot(0, dialog.get(), [d] {
      if (d) RunGuarded(d, [d] { d->ShowSelectedAddress(); });
    });
    dialog->exec();
  }

  if (TrpcConfig::SelectResult == 1) {
    server = TrpcConfig::SelectedServer;
    port = TrpcConfig::SelectedPort;
  }
  const int result = TrpcConfig::SelectResult;
  StopResolver(task);
  dialog.reset();
  // A single entry never reaches done(), so the help file replaced by the dialog's constructor is
  // put back here.
  SetApplicationHelpFile(helpBefore);
  return result;
}

}  // namespace quillet
