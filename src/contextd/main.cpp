// quillet-contextd: the user's context manager on the D-Bus session bus. The
// session bus starts it on first use (its service file), or the first program
// that needs it does. It ends when the bus ends.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <string>

#include "contextd/internal/context_manager.h"
#include "contextd/internal/contextd_config.h"
#include "wire/secret_hash.h"
#include "platform/secret_line.h"

namespace {

constexpr const char* kUsage =
    "usage: quillet-contextd [--config FILE] [--address BUS-ADDRESS]\n"
    "       quillet-contextd --hash-passcode [--iterations N]   (reads the passcode on standard "
    "input)\n"
    "       quillet-contextd --help | --version\n"
    "Without --config it reads contextd.json in the user's settings folder when there is one.\n";

// Returns the exit status, so a caller can print and leave in one statement. 2 covers bad
// arguments, a missing passcode and an unusable configuration file; main returns 1 when serving
// fails.
int Usage(const QString& why) {
  std::fprintf(stderr, "quillet-contextd: %s\n%s", why.toLocal8Bit().constData(), kUsage);
  return 2;
}

// Runs before any configuration is read or bus opened. The hash goes to standard output and
// refusals to standard error, so the output can be redirected and used as a value under
// "passcodes".
int HashPasscodeCommand(int iterations) {
  std::string line;
  if (!quillet::ReadSecretLine("Passcode (not shown): ", &line))
    return Usage(QStringLiteral("no passcode on standard input"));
  if (line.empty()) return Usage(QStringLiteral("the passcode is empty"));
  std::printf("%s\n", quillet::HashSecret(QByteArray::fromStdString(line), iterations)
                          .toLatin1()
                          .constData());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  QString configPath, address;
  bool hashPasscode = false;
  int iterations = quillet::kDefaultHashIterations;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    // Takes the argument after the current one and moves `i` onto it, so the loop does not read
    // the value as an option. The next argument is taken whatever it looks like: "--config --help"
    // names a file called "--help". False when nothing follows.
    auto value = [&](QString* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    QString v;
    if (a == QLatin1String("--config")) {
      if (!value(&configPath)) return Usage(QStringLiteral("--config needs a file"));
    } else if (a == QLatin1String("--address")) {
      if (!value(&address)) return Usage(QStringLiteral("--address needs a bus address"));
    } else if (a == QLatin1String("--hash-passcode")) {
      hashPasscode = true;
    } else if (a == QLatin1String("--iterations")) {
      bool ok = false;
      // The order matters: value() fills `v`, the comma expression converts it, and only then is
      // `ok` looked at. The minimum is compared last, on a number known to have converted.
      if (!value(&v) || (iterations = v.toInt(&ok), !ok) || iterations < quillet::kMinHashIterations)
        return Usage(QStringLiteral("--iterations needs a number of at least %1")
                         .arg(quillet::kMinHashIterations));
    } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == QLatin1String("--version")) {
      std::printf("quillet-contextd %s\nLicense: %s\n", QUILLET_VERSION, QUILLET_LICENSE);
      return 0;
    } else {
      return Usage(QStringLiteral("unknown argument %1").arg(a));
    }
  }
  // Decided after the loop so that --iterations works on either side of --hash-passcode.
  if (hashPasscode) return HashPasscodeCommand(iterations);

  quillet::contextd::ContextdSettings settings;
  // Must be noted before the default path is filled in, because afterwards the two cases look
  // alike. An empty --config value counts as none given.
  const bool explicitConfig = !configPath.isEmpty();
  if (!explicitConfig) configPath = quillet::contextd::DefaultContextdConfigPath();
  QFile file(configPath);
  // A missing default file is skipped and the built-in settings stay. A file named by the user is
  // opened regardless, so its absence ends the program with an error.
  if (explicitConfig || file.exists()) {
    QString why;
    if (!file.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "quillet-contextd: %s: %s\n", configPath.toLocal8Bit().constData(),
                   file.errorString().toLocal8Bit().constData());
      return 2;
    }
    if (!quillet::contextd::ParseContextdSettings(file.readAll(), &settings, &why)) {
      std::fprintf(stderr, "quillet-contextd: %s: %s\n", configPath.toLocal8Bit().constData(),
                   why.toLocal8Bit().constData());
      return 2;
    }
  }

  const QDBusConnection bus =
      address.isEmpty()
          ? QDBusConnection::sessionBus()
          : QDBusConnection::connectToBus(address, QStringLiteral("quillet-contextd"));
  quillet::contextd::ContextManager manager(bus, settings);
  QString why;
  if (!manager.Serve(&why)) {
    std::fprintf(stderr, "quillet-contextd: %s\n", why.toLocal8Bit().constData());
    return 1;
  }
  quillet::contextd::Log(QStringLiteral("serving the user context"));

  // The context belongs to the session: when its bus ends, so does the manager.
  QTimer watch;
  // Polls the connection, so the program ends within about half a second of losing the bus. The
  // captured references stay valid because exec() returns before main's locals are destroyed.
  QObject::connect(&watch, &QTimer::timeout, &app, [&] {
    if (!bus.isConnected()) {
      quillet::contextd::Log(QStringLiteral("the session bus is gone; ending"));
      app.quit();
    }
  });
  watch.start(500);
  return app.exec();
}
