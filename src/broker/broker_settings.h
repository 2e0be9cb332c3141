#pragma once
// The broker's machine-wide defaults under "Software\Tamsel\Broker" (local
// machine root). A default is written back when the value is missing or
// empty, unless the machine root cannot be written.

#include <QString>

namespace quillet {

// The value `name`, or `def` (written back) when missing or empty.
QString BrokerDefault(const char* name, const QString& def);
// The same, read as an integer; text that is not a whole number counts as 0.
int BrokerDefaultAsInt(const char* name, const QString& def);
// The same, for a value that must lie in [low, high]: one outside it is never
// converted or used; a warning names the key and the range, and `def` is
// used instead.
qint64 BrokerDefaultInRange(const char* name, qint64 def, qint64 low, qint64 high);
// The value `name` read only (never written back), as an integer in
// [low, high]; `def` when missing, with the same warning when out of range.
qint64 BrokerSettingInRange(const char* name, qint64 def, qint64 low, qint64 high);
// The host name used for "Server" when the settings hold none: the machine
// value "DefaultServer" of the same key when set, else kDefaultServerHostName.
QString DefaultServerHostName();
// "BrokerDr": the folder of the broker client agent; empty when not set. Only
// read, never written.
QString BrokerAgentFolder();

}  // namespace quillet
