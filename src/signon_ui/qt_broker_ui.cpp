/*
 * Implements the broker's user interface with Qt windows, each made on the stack for one call.
 * Input reaches a form through its fields or through statics set beforehand, and the answer is
 * read back after the modal run. The application's exception handler is the state kept between
 * calls: it is saved on install and put back on restore, so those two calls belong in pairs.
 */
#include "signon_ui/qt_broker_ui.h"

#include <QApplication>
#include <QLabel>

#include "broker/rpc_broker.h"
#include "platform/exception.h"
#include "signon_ui/internal/debug_info_form.h"
#include "signon_ui/internal/foreground_return.h"
#include "widgets/err_msg_form.h"
#include "signon_ui/internal/sel_div_form.h"
#include "signon_ui/signon_form.h"
#include "signon_ui/internal/ssh_prompts.h"

namespace quillet {
namespace {

QWidget* MainWindow() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->property("quilletMainWindow").toBool()) return w;
  }
  // A second pass, so that a marked window wins over a plain QMainWindow wherever each stands in
  // the list.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->inherits("QMainWindow")) return w;
  }
  return nullptr;
}

}  // namespace

bool QtBrokerUi::SignOnInteractively(TRPCBroker& broker) {
  ForegroundReturn giveBack;
  TfrmSignon form;
  form.raise();
  form.activateWindow();
  SignonBroker = &broker;
  // A false result here means success without running the form. An empty server label means
  // failure; otherwise Tag decides after exec().
  if (!form.PrepareSignonForm()) return true;
  if (form.lblServer->text().isEmpty()) return false;
  form.exec();
  return form.Tag == 1;
}

QString QtBrokerUi::SelectDivision(const QStringList& divisionLines, int divisionCount) {
  TSelDivForm::DivisionLines = divisionLines;
  TSelDivForm::DivisionCount = divisionCount;
  TSelDivForm form;
  BringQtApplicationToFront();
  form.raise();
  form.activateWindow();
  form.Enter();
  return TSelDivForm::SelectedDivision;
}

void QtBrokerUi::ShowMessage(BrokerMessageKind, const QString& text) { ShowPlainMessage(text); }

void QtBrokerUi::ShowDebugInfo(const QString& text) {
  TfrmDebugInfo form(MainWindow());
  form.lblDebugInfo->setText(text);
  BringQtApplicationToFront();
  form.exec();
}

QString QtBrokerUi::AskSSHUser() { return AskSshUsername(); }
QString QtBrokerUi::AskSSHPassword() { return AskPlinkPassword(); }

void QtBrokerUi::BringApplicationToFront() { BringQtApplicationToFront(); }

bool QtBrokerUi::InstallErrorWindowHandler() {
  saved_ = CurrentApplicationExceptionHandler();
  // Tells the caller whether a handler was already set; the saved one may be empty.
  const bool hadOwn = static_cast<bool>(saved_);
  SetApplicationExceptionHandler(&TfrmErrMsg::RPCBShowException);
  return hadOwn;
}

void QtBrokerUi::RestoreApplicationErrorHandler() {
  SetApplicationExceptionHandler(saved_);
  saved_ = nullptr;
}

void QtBrokerUi::ShowException(const Exception& error) { HandleApplicationException(nullptr, error); }

QtBrokerUi& InstallQtBrokerUi() {
  // A function-local static lives until the program ends, so the registered pointer stays valid.
  static QtBrokerUi ui;
  SetBrokerUi(&ui);
  return ui;
}

}  // namespace quillet
