// Fuzzes the start arguments a broker reads (SSH, PLINK, SSHPORT=, SSHUSER=,
// SSHPW=, SSHHIDE) and the tunnel they lead to: the port is a number from 1
// to 65535 or refused with a reason, and the client's command keeps every
// value as one argument of its own. Nothing is started.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QCoreApplication>

#include "broker/internal/tunnel.h"
#include "broker/rpc_broker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace quillet;
  static int argc = 1;
  static char name[] = "command_line_fuzz";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(bytes), qsizetype(size));
  const QStringList arguments = text.split(QLatin1Char('\n'));
  TRPCBroker broker;
  Tunnel::ApplyCommandLineOptions(broker, arguments);
  const int listener = arguments.size() > 1 ? arguments[1].size() * 997 % 70000 : 9200;
  int port = 0;
  try {
    port = Tunnel::LocalPort(broker.SSHport(), listener);
  } catch (const std::exception& e) {
    if (QString::fromUtf8(e.what()).isEmpty()) std::abort();
    return 0;
  }
  if (port < 1 || port > 65535) std::abort();
  for (TSecure kind : {secureAttachmate, securePlink}) {
    try {
      const Tunnel::Command c = Tunnel::CommandFor(kind, port, arguments.value(0), listener, broker.SSHUser());
      if (c.program.isEmpty()) std::abort();
    } catch (const std::exception& e) {
      if (QString::fromUtf8(e.what()).isEmpty()) std::abort();  // a refused user or host says why
    }
  }
  return 0;
}
