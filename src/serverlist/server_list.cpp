/*
 * Keeps server entries as registry value names under two roots, merges both lists and takes an
 * entry apart at its comma. An entry stored by either Store function shows up in the next merge,
 * as they share kServersKey. The host piece feeds the address look-up, the port piece the range
 * check.
 */
#include "serverlist/server_list.h"

#include "broker/broker_settings.h"
#include "platform/registry.h"
#include "wire/host_resolver.h"
#include "wire/m_text.h"

namespace quillet {

QStringList MergedServerPairs() {
  QStringList pairs = ListRegistryValueNames(RegistryRoot::LocalMachine, kServersKey);
  // Compared with the growing list, so "beta,9300" is dropped after "Beta,9300", while
  // "alpha,9201" stays beside "alpha,9200".
  for (const QString& name : ListRegistryValueNames(RegistryRoot::CurrentUser, kServersKey))
    if (!pairs.contains(name, Qt::CaseInsensitive)) pairs << name;
  return pairs;
}

QString DefaultServerEntry() {
  return DefaultServerHostName() + QLatin1Char(',') + QString::number(kDefaultServerPort);
}

bool StoreMachineServerEntry(const QString& entry) {
  return WriteRegistryText(RegistryRoot::LocalMachine, kServersKey, entry, QString());
}

bool StoreUserServerEntry(const QString& entry) {
  return WriteRegistryText(RegistryRoot::CurrentUser, kServersKey, entry, QString());
}

QString EntryHost(const QString& entry) { return Piece(entry, QStringLiteral(","), 1); }
QString EntryPort(const QString& entry) { return Piece(entry, QStringLiteral(","), 2); }

bool IsDottedNumber(const QString& host) {
  for (QChar c : host)
    if (!(c.isDigit() && c.unicode() < 128) && c != QLatin1Char('.')) return false;
  return true;
}

QString ResolveAddressText(const QString& host) {
  if (IsDottedNumber(host)) return host;
  const int task = StartResolver();
  QString result;
  ResolveHostName(task, host, result);
  StopResolver(task);
  return result;
}

bool IsValidPortText(const QString& port) {
  if (port.isEmpty()) return false;
  for (QChar c : port)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  qsizetype first = 0;  // leading zeros do not change the number
  while (first < port.size() - 1 && port[first] == QLatin1Char('0')) ++first;
  // Counted after the zeros: "0000000000080" passes as 80, and toInt() gets five digits at most,
  // too few to overflow.
  if (port.size() - first > 5) return false;
  const int v = port.mid(first).toInt();
  return v >= 1 && v <= 65535;
}

}  // namespace quillet
