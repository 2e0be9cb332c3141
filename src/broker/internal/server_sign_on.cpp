#include "broker/internal/server_sign_on.h"

#include "broker/broker_ui.h"
#include "broker/internal/keep_alive.h"
#include "broker/internal/shared_context.h"
#include "broker/rpc_broker.h"
#include "broker/signon.h"
#include "wire/broker_error.h"
#include "wire/m_text.h"
#include "wire/params.h"
#include "wire/qnj_winsock.h"

namespace quillet {

void ServerSignOn::Run() {
  TRPCBroker& b = b_;
  // Everything saved here is put back however the sign-on ends.
  TParams saved_param;
  saved_param.Assign(b.param_);
  const QString saved_procedure = b.remote_procedure_;
  const QString saved_version = b.rpc_version_;
  const bool saved_clear_parameters = b.clear_parameters_;
  const bool saved_clear_results = b.clear_results_;
  const bool saved_kernel_login = b.kernel_login_;
  struct Restore {
    TRPCBroker& b;
    TParams& param;
    const QString& procedure;
    const QString& version;
    bool clear_parameters, clear_results, kernel_login;
    // The setters first: a restored ClearParameters of true empties Param,
    // which must not take the caller's parameters of the call that is
    // connecting with it.
    ~Restore() {
      b.SetClearParameters(clear_parameters);
      b.SetClearResults(clear_results);
      b.param_->Assign(&param);
      b.SetRemoteProcedure(procedure);
      b.rpc_version_ = version;
      b.kernel_login_ = kernel_login;
    }
  };
  TTamselLogin& login = *b.login_;
  bool success = false;
  QString cause;  // why a quiet sign-on's call failed, when one did
  {
    Restore restore{b,
                    saved_param,
                    saved_procedure,
                    saved_version,
                    saved_clear_parameters,
                    saved_clear_results,
                    saved_kernel_login};
    b.SetClearParameters(true);
    b.SetClearResults(true);

    if (!b.access_verify_codes_.isEmpty()) {
      login.SetAccessCode(Piece(b.access_verify_codes_, QStringLiteral(";"), 1, 1));
      login.SetVerifyCode(Piece(b.access_verify_codes_, QStringLiteral(";"), 2, 2));
      login.SetMode(lmAVCodes);
      b.kernel_login_ = false;
    }

    if (b.kernel_login_ && b.contextor_) {
      if (!b.context_->TokenForSignOn(b.contextor_).isEmpty()) {
        b.kernel_login_ = false;
        login.SetMode(lmAppHandle);
        login.SetLogInHandle(CCOWToken());
      }
    }

    if (!b.kernel_login_) {
      success = QuietSignOn(b, &cause);
      if (success) {
        FetchBrokerInfo();
      } else if (b.contextor_) {
        // The context's token was refused (or its server is not this one):
        // sign on with the form, whose sign-on is then published and offered.
        b.kernel_login_ = true;
        login.SetMode(lmAVCodes);
      } else {
        b.winsock_->NetworkDisconnect(b.socket_);
      }
    }

    if (b.kernel_login_) {
      cause.clear();  // the window's sign-on reports for itself
      SetCCOWToken(QString());
      BrokerUi& ui = CurrentBrokerUi();
      const bool restore_handler = ui.InstallErrorWindowHandler();
      struct WindowsBack {
        BrokerUi& ui;
        bool restore_handler;
        ~WindowsBack() {
          ui.BringApplicationToFront();
          if (restore_handler) ui.RestoreApplicationErrorHandler();
        }
      } windows_back{ui, restore_handler};

      success = ui.SignOnInteractively(b);
      if (success) {
        FetchBrokerInfo();
        if (!ChooseDivision(QString(), b)) {
          success = false;
          login.SetErrorText(QStringLiteral("Failed to select Division"));
        }
      }
    }
  }
  if (!success) {
    EBrokerError e = MakeBrokerError(QString(), 20004);
    // A call that failed on the way says why: a lost connection, a time
    // limit, a reply not in the protocol's form; not only that it ended.
    if (!cause.isEmpty() && b.LogIn().ErrorText().isEmpty())
      throw e.WithLine(QStringLiteral("The sign-on's call failed: ") + cause);
    throw e;
  }
}

void ServerSignOn::FetchBrokerInfo() {
  FetchUserInfo(b_);
  try {
    b_.Param().Clear();
    b_.SetRemoteProcedure(QStringLiteral("QNJ GET BROKER INFO"));
    QStringList lines;
    b_.lstCall(lines);
    if (!lines.isEmpty()) {
      bool ok = false;
      const int seconds = lines.at(0).trimmed().toInt(&ok);
      b_.keep_alive_->ApplyServerIdleTimeout(ok ? seconds : 0);
    }
  } catch (const EBrokerError& e) {
    CurrentBrokerUi().ShowMessage(
        BrokerMessageKind::BrokerInfoProblem,
        QStringLiteral("A problem was encountered getting Broker information.  ") + e.message());
  }
}

}  // namespace quillet
