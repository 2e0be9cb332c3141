#pragma once
// The devserver's own procedures ("utQUILLET-DEV ..."): whether a server
// offers one is asked of "utQUILLET-DEV PROCEDURES", which lists them; any
// other server answers that with an error.

#include <QString>

namespace quillet {

class TRPCBroker;

inline const QString kDevProcedures = QStringLiteral("utQUILLET-DEV PROCEDURES");

// Whether the server offers `procedure`; the context must be created.
// Throws when the question loses the connection.
bool ServerOffers(TRPCBroker& broker, const QString& procedure);

}  // namespace quillet
