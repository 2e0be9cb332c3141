#pragma once
// The devserver's own procedures ("utQUILLET-DEV ..."): whether a server
// offers one is asked of "utQUILLET-DEV PROCEDURES", which lists them; any
// other server answers that with an error.

#include <QString>
#include <QStringList>
#include <optional>

namespace quillet {

class TRPCBroker;

inline const QString kDevProcedures = QStringLiteral("utQUILLET-DEV PROCEDURES");

// Whether the server offers `procedure`; the context must be created.
// Throws when the question loses the connection.
bool ServerOffers(TRPCBroker& broker, const QString& procedure);

// The names of the routines the server can list ("utQUILLET-DEV ROUTINES"),
// sorted; none when it does not offer that. The context must be created.
// Throws when a call fails.
std::optional<QStringList> ServerRoutineNames(TRPCBroker& broker);

}  // namespace quillet
