#include "broker/internal/tunnel.h"

#include <QVariant>

#include "broker/rpc_broker.h"
#include "wire/broker_error.h"

namespace quillet {

namespace {
const char kCaptionMark[] = "(SSH Secure connection)";
const char kCaptionSuffix[] = " (SSH Secure connection)";
}  // namespace

void Tunnel::ReadCommandLineOptions() {}

Tunnel::End Tunnel::StartTunnel() {
  // No SSH client can be started by this build: refuse rather than fall back
  // to a connection in the clear.
  throw EBrokerError(QStringLiteral("Process Creation Failed"));
}

void Tunnel::SetCaptionSuffix(bool on) {
  QObject* owner = broker_.parent();
  if (!owner) return;
  const QVariant title = owner->property("windowTitle");
  if (!title.isValid()) return;  // the owner is not a window
  QString caption = title.toString();
  if (on) {
    if (caption.contains(QLatin1String(kCaptionMark))) return;
    caption += QLatin1String(kCaptionSuffix);
  } else {
    if (!caption.contains(QLatin1String(kCaptionMark))) return;
    caption.chop(int(sizeof(kCaptionSuffix) - 1));
  }
  owner->setProperty("windowTitle", caption);
}

}  // namespace quillet
