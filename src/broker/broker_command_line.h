#pragma once
// The arguments a broker reads its tunnel keys from ("SSH", "PLINK",
// "SSHPORT=", "SSHUSER=", "SSHPW=", "SSHHIDE") at each new connection: by
// default the program's own command line without the program name. A
// program whose command line means something else (quillet-cli) gives its
// own list, usually an empty one, and sets the broker's tunnel properties
// itself. Process-wide (broker/process_state.h).

#include <QStringList>

namespace quillet {

QStringList BrokerCommandLine();
void SetBrokerCommandLine(const QStringList& arguments);

}  // namespace quillet
