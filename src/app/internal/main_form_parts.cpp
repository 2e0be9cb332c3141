/*
 * Turns program values into text for the user: a caption loses each "&", and a socket error
 * becomes a lower-case clause without a full stop, ready to stand inside a caller's sentence.
 */
#include "app/internal/main_form_parts.h"

#include "wire/broker_error.h"

namespace quillet::form {

QString Plain(const QString& caption) {
  QString text = caption;
  text.remove(QLatin1Char('&'));
  return text;
}

QString ConnectionWords(const EBrokerError& e) {
  // Tested before the code, so this wording wins whatever number the error carries.
  if (e.Action == QLatin1String("connection lost")) return QStringLiteral("the server closed the connection");
  switch (e.Code) {
    case 10053: return QStringLiteral("the connection was aborted on this computer");
    case 10054: return QStringLiteral("the server closed the connection");
    case 10057:
    case 10058: return QStringLiteral("the connection is no longer open");
    case 10060: return QStringLiteral("the server did not answer in time");
    case 10061: return QStringLiteral("the server refused the connection");
    case 10050:
    case 10051:
    case 10065: return QStringLiteral("the network or the server cannot be reached");
    case 11001: return QStringLiteral("the server's name is not known");
    // Without a mnemonic the number stands in, as in "the connection failed (10055)".
    default: return QStringLiteral("the connection failed (%1)").arg(e.Mnemonic.isEmpty() ? QString::number(e.Code) : e.Mnemonic);
  }
}

}  // namespace quillet::form
