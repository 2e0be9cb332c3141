#pragma once
// TrpcConfig ("Connect To"): the server selection dialog. The user picks an
// entry of the merged server list in cboServer, sees its address (Panel4,
// resolved while the dialog keeps responding) and its port (pnlPort, marked
// when no connection would accept it), and may add an entry with New, which
// stores it in the user's list as typed. SelectServer (select_server.h)
// creates, fills and shows it; the outcome is left in the static fields.

#include <QDialog>
#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;
class QPushButton;

namespace quillet {

class TrpcConfig : public QDialog {
  Q_OBJECT
 public:
  explicit TrpcConfig(QWidget* owner = nullptr);
  ~TrpcConfig() override;

  // The outcome of one run of SelectServer: 1 chosen, 2 cancelled, with the
  // host and the port in the making.
  static int SelectResult;
  static QString SelectedServer;
  static QString SelectedPort;

  // The merged entries, in the order of cboServer's items.
  QStringList ServerPairs;
  // The application's help file before the dialog pointed it elsewhere.
  QString OrigHelp;

  QComboBox* cboServer;
  QLabel* Panel1;  // "Address:"
  QLabel* Panel4;  // the chosen host's address
  QLabel* Panel3;  // "Port:"
  QLabel* pnlPort;  // the chosen port; also the port returned by OK
  QLabel* lblPortWarning;  // shown while pnlPort is marked
  QPushButton* btnOk;
  QPushButton* btnCancel;
  QPushButton* btnHelp;
  QPushButton* btnNew;

  // Event handlers.
  void cboServerClick();
  void btnOkClick();
  void butCancelClick();
  void btnNewClick();
  void btnHelpClick();

  // Shows `port` in pnlPort, marked when no connection would accept it.
  void ShowPort(const QString& port);
  // Puts ResolveAddressText(SelectedServer) into Panel4. While an earlier
  // look-up still waits, Panel4 shows what the resolver says then ("Call in
  // Progress"), and once that look-up ends the address of the entry chosen
  // by then is shown, not that of the entry it was started for.
  void ShowSelectedAddress();

  // Esc and the window's close both count as Cancel.
  void reject() override;
  void done(int r) override;

 private:
  bool resolving_ = false;
  bool closed_ = false;
};

}  // namespace quillet
