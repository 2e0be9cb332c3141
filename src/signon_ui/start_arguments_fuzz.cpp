// Fuzzes what the window does with its S=/SERVER= and P=/PORT= start
// arguments: the text after "=" becomes the broker's server, and the port's
// text is read as a number (a refusal says why) before the broker takes it.
// Nothing may crash and a port that is read is the number written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QCoreApplication>

#include "broker/rpc_broker.h"
#include "platform/exception.h"
#include "signon_ui/signon_values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace quillet;
  static int argc = 1;
  static char name[] = "start_arguments_fuzz";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(bytes), qsizetype(size));
  TRPCBroker broker;
  for (const QString& argument : text.split(QLatin1Char('\n'))) {
    const QString upper = argument.toUpper();
    const QString value = argument.mid(argument.indexOf(QLatin1Char('=')) + 1);
    if (upper.contains(QLatin1String("P=")) || upper.contains(QLatin1String("PORT="))) {
      try {
        const int port = StrToInt(value);
        if (!IsInteger(value) || QString::number(port) != QString::number(value.trimmed().toLongLong())) std::abort();
        broker.SetListenerPort(port);
      } catch (const Exception& e) {
        if (e.message().isEmpty() || IsInteger(value)) std::abort();
      }
    }
    if (upper.contains(QLatin1String("S=")) || upper.contains(QLatin1String("SERVER="))) broker.SetServer(value);
  }
  return 0;
}
