#include "broker/broker_settings.h"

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

QString DefaultServerHostName() {
  const QString configured =
      ReadRegistryText(RegistryRoot::LocalMachine, Key(), QStringLiteral("DefaultServer"));
  return configured.isEmpty() ? QString::fromLatin1(kDefaultServerHostName) : configured;
}

QString BrokerAgentFolder() {
  return ReadRegistryText(RegistryRoot::LocalMachine, Key(), QStringLiteral("BrokerDr"));
}

}  // namespace quillet
