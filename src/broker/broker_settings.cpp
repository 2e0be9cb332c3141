#include "broker/broker_settings.h"

#include <QDebug>

#include <algorithm>

#include "broker/rpc_broker.h"
#include "platform/registry.h"

namespace quillet {

namespace {
QString Key() { return QString::fromLatin1(kBrokerRegistryKey); }
}  // namespace

QString BrokerDefault(const char* name, const QString& def) {
  return ReadRegistryTextDefault(RegistryRoot::LocalMachine, Key(), QString::fromLatin1(name), def);
}

int BrokerDefaultAsInt(const char* name, const QString& def) {
  bool ok = false;
  const int v = BrokerDefault(name, def).trimmed().toInt(&ok);
  return ok ? v : 0;
}

namespace {

// The text as an integer in [low, high]; `def` (with a warning naming the key
// and the range) when it is a number outside it. Text that is no whole number
// at all counts as 0, as everywhere in these settings, where 0 is allowed.
qint64 InRange(const char* name, const QString& text, qint64 def, qint64 low, qint64 high) {
  bool ok = false;
  const QString t = text.trimmed();
  const qint64 v = t.toLongLong(&ok);
  const bool digits = !t.isEmpty() && t.size() < 40 &&
                      std::all_of(t.begin() + ((t[0] == u'-' || t[0] == u'+') ? 1 : 0), t.end(),
                                  [](QChar c) { return c.isDigit(); });
  if (ok && v >= low && v <= high) return v;
  if (!ok && !digits && low <= 0 && 0 <= high) return 0;
  qWarning().noquote() << QStringLiteral("The setting %1 in %2 is %3; it must be from %4 to %5, so %6 is used.")
                              .arg(QLatin1String(name), Key(), t.left(40))
                              .arg(low)
                              .arg(high)
                              .arg(def);
  return def;
}

}  // namespace

qint64 BrokerDefaultInRange(const char* name, qint64 def, qint64 low, qint64 high) {
  return InRange(name, BrokerDefault(name, QString::number(def)), def, low, high);
}

qint64 BrokerSettingInRange(const char* name, qint64 def, qint64 low, qint64 high) {
  const QString text = ReadRegistryText(RegistryRoot::LocalMachine, Key(), QString::fromLatin1(name));
  return text.trimmed().isEmpty() ? def : InRange(name, text, def, low, high);
}

QString DefaultServerHostName() {
  const QString configured =
      ReadRegistryText(RegistryRoot::LocalMachine, Key(), QStringLiteral("DefaultServer"));
  return configured.isEmpty() ? QString::fromLatin1(kDefaultServerHostName) : configured;
}

QString BrokerAgentFolder() {
  return ReadRegistryText(RegistryRoot::LocalMachine, Key(), QStringLiteral("BrokerDr"));
}

}  // namespace quillet
