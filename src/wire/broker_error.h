#pragma once
// EBrokerError: the one exception class of the broker and its transport. It
// carries a message plus what was being done (Action), a number (Code: 0 for
// errors the server reports, Windows Sockets numbers for socket failures,
// 20001..20201 for the broker's own) and the code's short name (Mnemonic).

#include <QString>

#include "platform/exception.h"

namespace quillet {

class EBrokerError : public Exception {
 public:
  explicit EBrokerError(QString message, QString action = {}, int code = 0,
                        QString mnemonic = {})
      : Exception(std::move(message)),
        Action(std::move(action)),
        Code(code),
        Mnemonic(std::move(mnemonic)) {}

  QString className() const override { return QStringLiteral("EBrokerError"); }

  // The same error with `more` on a line of its own after the message.
  EBrokerError WithLine(const QString& more) const {
    return EBrokerError(message() + QStringLiteral("\r\n") + more, Action, Code, Mnemonic);
  }

  QString Action;
  int Code = 0;
  QString Mnemonic;
};

// The short name of a socket or broker code; a code without one gives its
// decimal number ("0" for a failure with no recorded socket error).
QString BrokerErrorMnemonic(int code);

// Whether `code` is a failure of the socket itself (10004 to 11004), not one
// the server reported or the broker's own.
bool IsSocketErrorCode(int code);

// The socket code whose short name is `mnemonic` ("WSAECONNRESET" gives
// 10054); 0 for a name that is no socket code's.
int SocketCodeNamed(const QString& mnemonic);

// "Error encountered." CR LF "Function was: " action CR LF "Error was: " mnemonic.
QString BrokerErrorMessage(const QString& action, const QString& mnemonic);

// The error for `code` raised at `action`, laid out as above.
EBrokerError MakeBrokerError(const QString& action, int code);

// Windows Sockets number for a POSIX errno value, so that codes and messages
// read the same on every platform. An errno without a counterpart is kept.
int WinsockCodeFromErrno(int err);

// Windows Sockets number for a getaddrinfo() failure (EAI_*).
int WinsockCodeFromAddrInfoError(int eai);

}  // namespace quillet
