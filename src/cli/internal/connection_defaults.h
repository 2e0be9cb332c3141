#pragma once
// Where quillet-cli connects when the command line does not say: the
// environment (QUILLET_SERVER, QUILLET_PORT), then server= and port= in the
// [cli] section of the user settings, then the server list's default entry,
// the one the window's Select Server offers first. Each of server and port is
// taken from the first place that has it.

#include <QString>

#include "cli/cli_options.h"

namespace quillet::cli {

// The settings key of the section.
inline const QString kCliSettingsKey = QStringLiteral("cli");

// With no --server, QUILLET_SERVERS (HOST[:PORT] entries split by commas or
// blanks) names the servers of a run, the first before QUILLET_SERVER.
// Fills what `o` lacks. Returns the reason when a value found is no good
// (a port that is not a number from 1 to 65535, say), else empty.
QString FillConnectionDefaults(ConnectionOptions& o);

// Every server of a run, the first the one it lists on, each with its port.
QVector<ServerAddress> AllServers(const ConnectionOptions& o);

}  // namespace quillet::cli
