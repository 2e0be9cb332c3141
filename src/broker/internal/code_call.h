#pragma once
// The one way a sign-on call that carries codes (or a handle) is made: after
// it, answered or failed, neither the broker's parameters nor the text it
// was given hold them.

#include <QString>
#include <QStringList>

namespace quillet {

class TRPCBroker;

// Calls `procedure` with `parameter` as its one literal parameter and returns
// the reply's lines; `parameter` is overwritten and emptied, and the broker's
// parameters cleared, whether the call is answered or raises.
QStringList CallLinesWiping(TRPCBroker& broker, const QString& procedure, QString& parameter);

}  // namespace quillet
