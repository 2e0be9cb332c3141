/*
 * Runs the server selection dialog: a chosen entry is split into host and port, the port is shown
 * at once and the host is looked up while events still run. That makes the handlers re-entrant, so
 * resolving_ marks a waiting look-up and closed_ ends its retries after closing. ServerPairs and
 * the items of cboServer must stay in step, as the handler finds an entry by index. The caller
 * fills both before exec(); the result goes to the static fields, which done() leaves alone.
 */
#include "serverlist/ui/rpc_config_form.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "serverlist/server_list.h"
#include "serverlist/ui/internal/add_server_form.h"
#include "serverlist/ui/internal/port_marking.h"
#include "widgets/application_state.h"
#include "widgets/form_support.h"
#include "wire/host_resolver.h"

namespace quillet {

// Static, so the outcome can still be read when the dialog object is gone; a further run
// overwrites it.
int TrpcConfig::SelectResult = 0;
QString TrpcConfig::SelectedServer;
QString TrpcConfig::SelectedPort;

namespace {

QLabel* CaptionPanel(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return l;
}

QLabel* ValuePanel(QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  l->setAlignment(Qt::AlignCenter);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  return l;
}

// The wait cursor while a look-up waits, unless a program already shows a
// cursor of its own.
void InstallWaitCursor() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  SetResolverBusyHook([](bool busy) {
    // Remembers for each busy call whether it set the cursor, so that its end undoes just that.
    // With a nested look-up the list reads true, false: the inner end restores nothing, the outer
    // one takes the wait cursor away.
    static QList<bool> pushed;
    if (busy) {
      const bool push = QGuiApplication::overrideCursor() == nullptr;
      if (push) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
      pushed << push;
    } else if (!pushed.isEmpty() && pushed.takeLast()) {
      QGuiApplication::restoreOverrideCursor();
    }
  });
}

}  // namespace

TrpcConfig::TrpcConfig(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("rpcConfig"));
  setWindowTitle(QStringLiteral("Connect To"));
  // Single border, no border icons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  StayOnTop(this);
  InstallWaitCursor();

  cboServer = new QComboBox(this);
  cboServer->setObjectName(QStringLiteral("cboServer"));
  cboServer->setEditable(false);
  cboServer->setMaxVisibleItems(6);
  cboServer->setToolTip(QStringLiteral("Choose a Server Name"));
  cboServer->setMinimumWidth(260);
  cboServer->setSizeAdjustPolicy(QComboBox::AdjustToContents);

  Panel1 = CaptionPanel(QStringLiteral("Address:"), this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel4 = ValuePanel(this);
  Panel4->setObjectName(QStringLiteral("Panel4"));
  // Room for the longest dotted address, so short ones do not narrow the panel.
  Panel4->setMinimumWidth(Panel4->fontMetrics().horizontalAdvance(QStringLiteral("255.255.255.255")) + 16);
  Panel3 = CaptionPanel(QStringLiteral("Port:"), this);
  Panel3->setObjectName(QStringLiteral("Panel3"));
  pnlPort = ValuePanel(this);
  pnlPort->setObjectName(QStringLiteral("pnlPort"));
  pnlPort->setMinimumWidth(pnlPort->fontMetrics().horizontalAdvance(QStringLiteral("655350")) + 16);
  lblPortWarning = NewPortWarningLabel(this);

  btnOk = new QPushButton(QStringLiteral("&OK"), this);
  btnOk->setObjectName(QStringLiteral("btnOk"));
  btnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnHelp = new QPushButton(QStringLiteral("&Help"), this);
  btnHelp->setObjectName(QStringLiteral("btnHelp"));
  btnNew = new QPushButton(QStringLiteral("&New"), this);
  btnNew->setObjectName(QStringLiteral("btnNew"));
  // Otherwise a focused button would become the default and Enter would press it in place of OK.
  for (QPushButton* b : {btnOk, btnCancel, btnHelp, btnNew}) b->setAutoDefault(false);
  btnOk->setDefault(true);

  auto* strip = new QHBoxLayout;
  strip->addWidget(Panel1);
  strip->addWidget(Panel4, 1);
  strip->addSpacing(6);
  strip->addWidget(Panel3);
  strip->addWidget(pnlPort);

  auto* left = new QVBoxLayout;
  left->addWidget(cboServer);
  left->addStretch();
  left->addLayout(strip);
  left->addWidget(lblPortWarning);

  auto* right = new QVBoxLayout;
  for (QPushButton* b : {btnOk, btnCancel, btnHelp, btnNew}) right->addWidget(b);
  right->addStretch();

  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 1);
  layout->addSpacing(8);
  layout->addLayout(right);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  setTabOrder(cboServer, btnOk);
  setTabOrder(btnOk, btnCancel);
  setTabOrder(btnCancel, btnHelp);
  setTabOrder(btnHelp, btnNew);
  cboServer->setFocus();

  // activated comes from the user's choice and not from setCurrentIndex(), so filling the list
  // starts no look-up.
  connect(cboServer, &QComboBox::activated, this, [this] { RunGuarded(this, [this] { cboServerClick(); }); });
  connect(btnOk, &QPushButton::clicked, this, [this] { RunGuarded(this, [this] { btnOkClick(); }); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { RunGuarded(this, [this] { butCancelClick(); }); });
  connect(btnHelp, &QPushButton::clicked, this, [this] { RunGuarded(this, [this] { btnHelpClick(); }); });
  connect(btnNew, &QPushButton::clicked, this, [this] { RunGuarded(this, [this] { btnNewClick(); }); });

  // Creation: the broker client agent's help applies while the dialog exists.
  OrigHelp = ApplicationHelpFile();
  // OrigHelp has to be read before this replaces the help file, or done() would put the wrong one
  // back.
  SetApplicationHelpFile(BrokerHelpFile());
  ServerPairs.clear();
}

TrpcConfig::~TrpcConfig() = default;

void TrpcConfig::ShowPort(const QString& port) {
  pnlPort->setText(port);
  // An empty port is marked here, unlike in the add form: "nocomma.test" as an entry gives one.
  const bool marked = !IsValidPortText(port);
  MarkPort(pnlPort, marked);
  lblPortWarning->setVisible(marked);
}

void TrpcConfig::ShowSelectedAddress() {
  // Reached when an event handled during the wait picks another entry. The flag stays with the
  // outer call, whose loop then sees the changed SelectedServer.
  if (resolving_) {
    // Another look-up is still waiting further down the stack.
    Panel4->setText(ResolveAddressText(SelectedServer));
    return;
  }
  resolving_ = true;
  QString host = SelectedServer;
  QString text = ResolveAddressText(host);
  // The user may have chosen another entry while the look-up waited.
  while (!closed_ && host != SelectedServer) {
    // Copied again before each look-up, so a choice made during this one starts another round;
    // alpha then beta gives two look-ups and beta's address.
    host = SelectedServer;
    text = ResolveAddressText(host);
  }
  resolving_ = false;
  Panel4->setText(text);
}

void TrpcConfig::cboServerClick() {
  const int i = cboServer->currentIndex();
  if (i < 0 || i >= ServerPairs.size()) return;
  SelectedPort = EntryPort(ServerPairs.at(i));
  ShowPort(SelectedPort);
  // Set before the look-up, which reads it; the port comes first because the look-up may wait.
  SelectedServer = EntryHost(ServerPairs.at(i));
  ShowSelectedAddress();
}

void TrpcConfig::btnOkClick() {
  SelectResult = 1;
  // Both values are read before done(), which clears the list and the port panel.
  SelectedServer = EntryHost(cboServer->currentText());
  SelectedPort = pnlPort->text();
  done(QDialog::Accepted);
}

void TrpcConfig::butCancelClick() {
  SelectResult = 2;
  done(QDialog::Rejected);
}

void TrpcConfig::reject() { butCancelClick(); }

void TrpcConfig::btnHelpClick() { ShowApplicationHelp(); }

void TrpcConfig::btnNewClick() {
  TfrmAddServer add(this);
  if (add.exec() == QDialog::Rejected) return;
  const QString entry = add.edtAddress->text() + QLatin1Char(',') + add.edtPortNumber->text();
  StoreUserServerEntry(entry);
  // Appended to both lists, so the new index means the same entry in each.
  ServerPairs << entry;
  cboServer->addItem(entry);
  // Searched from the end: with a duplicate the copy just added is selected.
  for (int i = cboServer->count() - 1; i >= 0; --i) {
    if (cboServer->itemText(i) == entry) {
      cboServer->setCurrentIndex(i);
      break;
    }
  }
  // Called directly, since setCurrentIndex() does not emit activated.
  cboServerClick();
}

void TrpcConfig::done(int r) {
  // Closing: the list goes, and the application's help file is put back.
  closed_ = true;
  cboServer->clear();
  pnlPort->clear();
  ServerPairs.clear();
  SetApplicationHelpFile(OrigHelp);
  QDialog::done(r);
}

}  // namespace quillet
