#pragma once
// The stored server list, apart from its windows. Entries are the value names
// (their data is empty) of "Software\Tamsel\Broker\Servers" under both the
// machine root and the user root, each written host + "," + port.
//
// The default entry, written to the machine list when both lists are empty,
// is DefaultServerHostName() + ",9200": the host is the installation setting
// "DefaultServer" of "Software\Tamsel\Broker" under the machine root ("localhost"
// when not set), the same setting the broker's "Server" default is taken from.

#include <QString>
#include <QStringList>

namespace quillet {

inline const QString kServersKey = QStringLiteral("Software\\Tamsel\\Broker\\Servers");
inline constexpr int kDefaultServerPort = 9200;

// The machine list in stored order, then each user entry that the list does
// not hold yet (compared without regard to case).
QStringList MergedServerPairs();

// The default server's host name + ",9200".
QString DefaultServerEntry();
// Writes `entry` (empty data) to the machine list; false when the machine
// root cannot be written.
bool StoreMachineServerEntry(const QString& entry);
// Writes `entry` (empty data) to the user list; false when the user root
// cannot be written.
bool StoreUserServerEntry(const QString& entry);

// Piece 1 and piece 2 of an entry at ",": the host, and the port as text
// (empty when the entry has no comma).
QString EntryHost(const QString& entry);
QString EntryPort(const QString& entry);

// True when every character is a digit or "." (also for empty text).
bool IsDottedNumber(const QString& host);
// The text the address panel shows for `host`: the host itself when it is a
// dotted number, otherwise what host-name resolution answers (an address,
// or "Unknown!"; "Call in Progress" while another look-up still waits).
QString ResolveAddressText(const QString& host);

// True for a whole number from 1 to 65535 written in digits only. Entries
// are stored as typed whatever their port; this only decides whether the
// dialog marks the port as one a connection will not accept.
bool IsValidPortText(const QString& port);

}  // namespace quillet
