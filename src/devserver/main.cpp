// quillet-devserver: a substitute M server for development, the demo and the
// tests. See CONFIG.md.

#include "devserver/config.h"
#include "devserver/demo_config.h"
#include "devserver/server.h"
#include "devserver/server_log.h"
#include "devserver/signon/code_hash.h"
#include "platform/secret_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <string>

namespace {

// Turns the command line into one of three outcomes: printed text (the usage or version), a hash
// of a code read from standard input, or a running server. For the server, the config path comes
// from --config or the installed demo, the loaded config is adjusted by the remaining options, and
// the result is moved into the server, which is started and then run. Failures found here end with
// status 2 and a message on standard error, so standard output carries only results. The signal
// mask must be set before the server is built.
constexpr const char* kUsage =
    "usage: quillet-devserver --config FILE [--listen HOST:PORT] [--coverage FILE] [--verbose]\n"
    "       quillet-devserver --demo [--listen HOST:PORT]   (the installed demo)\n"
    "       quillet-devserver --hash-code [--iterations N]   (reads the code on standard input)\n"
    "       quillet-devserver --help | --version\n"
    "Options take their value as the next argument or after '=' (--listen=[::1]:0).\n"
    "HOST is an IPv4 address, or an IPv6 one in brackets; PORT 0 takes a free port.\n";

// Returns the exit status as well as printing, so a caller can leave with `return Usage(...)`.
int Usage(const QString& why) {
  std::fprintf(stderr, "quillet-devserver: %s\n%s", why.toLocal8Bit().constData(), kUsage);
  return 2;
}

// A failed read and an empty line are told apart, so an empty code is never hashed. Only the hash
// goes to standard output here, ready to be captured.
int HashCodeCommand(int iterations) {
  std::string line;
  if (!quillet::ReadSecretLine("Code (not shown): ", &line))
    return Usage(QStringLiteral("no code on standard input"));
  const QString code = QString::fromStdString(line);
  if (code.isEmpty()) return Usage(QStringLiteral("the code is empty"));
  std::printf("%s\n", quillet::devserver::HashCode(code, iterations).toLatin1().constData());
  return 0;
}

// "HOST:PORT", "[V6]:PORT" or ":PORT". False when it is none of them.
// HOST:PORT (PORT 0: a free one). Returns what is wrong with it, or nothing.
QString SplitListen(const QString& listen, QString* host, int* port) {
  // The last colon separates the port, because an IPv6 address has colons of its own: "[::1]:0"
  // splits into "[::1]" and "0".
  const qsizetype colon = listen.lastIndexOf(QLatin1Char(':'));
  if (colon < 0) return QStringLiteral("--listen needs HOST:PORT, not '%1'").arg(listen);
  const QString digits = listen.mid(colon + 1);
  bool ok = false;
  *port = digits.toInt(&ok);
  // toInt skips surrounding blanks, so the trimmed comparison is what refuses " 80". Empty digits,
  // as in "host:", fail in toInt. Refusing negatives keeps -1 free for main, where it means that
  // no --listen was given.
  if (!ok || digits.trimmed() != digits || *port < 0)
    return QStringLiteral("--listen needs HOST:PORT; '%1' is not a port number").arg(digits);
  // Reached only by numbers that fit an int: 70000 gets this message, while 99999999999 already
  // failed above as not a number.
  if (*port > 65535) return QStringLiteral("--listen: the port %1 is out of range (0 to 65535; 0 for a free one)").arg(digits);
  *host = listen.left(colon);
  // The brackets only shield the address's colons and are dropped: "[::1]" becomes "::1".
  if (host->startsWith(QLatin1Char('['))) {
    if (!host->endsWith(QLatin1Char(']'))) return QStringLiteral("--listen: the address %1 lacks its ']'").arg(*host);
    *host = host->mid(1, host->size() - 2);
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("quillet-devserver"));
  QCoreApplication::setApplicationVersion(QStringLiteral(QUILLET_VERSION));

  QCommandLineParser parser;
  // Makes -config mean --config; by default Qt would read it as the bundled short options c, o, n
  // and so on.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption config(QStringLiteral("config"), QStringLiteral("the server's config"), QStringLiteral("FILE"));
  const QCommandLineOption demo(QStringLiteral("demo"), QStringLiteral("serve the installed demo"));
  const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("where to listen"), QStringLiteral("HOST:PORT"));
  const QCommandLineOption coverage(QStringLiteral("coverage"), QStringLiteral("line coverage as lcov"), QStringLiteral("FILE"));
  const QCommandLineOption verbose(QStringLiteral("verbose"), QStringLiteral("log every request"));
  const QCommandLineOption hashCode(QStringLiteral("hash-code"), QStringLiteral("hash a code for a config"));
  const QCommandLineOption iterationsOption(QStringLiteral("iterations"), QStringLiteral("hash rounds"), QStringLiteral("N"));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("print the usage"));
  const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("print the version"));
  parser.addOptions({config, demo, listen, coverage, verbose, hashCode, iterationsOption, help, version});
  // parse() only reports errors, whereas process() would print and exit by itself, bypassing Usage
  // and its status 2.
  if (!parser.parse(app.arguments())) return Usage(parser.errorText());
  if (parser.isSet(help)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (parser.isSet(version)) {
    std::printf("quillet-devserver %s\nLicense: %s\n", QUILLET_VERSION, QUILLET_LICENSE);
    return 0;
  }
  if (!parser.positionalArguments().isEmpty())
    return Usage(QStringLiteral("unknown argument %1").arg(parser.positionalArguments().first()));
  if (parser.isSet(verbose)) quillet::devserver::SetVerboseLog(true);

  // Hashing needs no config, so it returns before one is asked for.
  if (parser.isSet(hashCode)) {
    int iterations = quillet::devserver::kDefaultHashIterations;
    if (parser.isSet(iterationsOption)) {
      bool ok = false;
      iterations = parser.value(iterationsOption).toInt(&ok);
      if (!ok || iterations < quillet::devserver::kMinHashIterations)
        return Usage(QStringLiteral("--iterations needs a number of at least %1")
                         .arg(quillet::devserver::kMinHashIterations));
    }
    return HashCodeCommand(iterations);
  }

  // An option that was not given reads as empty text, so the emptiness check further down catches
  // both a missing --config and "--config=".
  QString configPath = parser.value(config);
  if (parser.isSet(demo)) {
    if (!configPath.isEmpty()) return Usage(QStringLiteral("--demo names its own config; leave out --config"));
    QString why;
    configPath = quillet::devserver::InstalledDemoConfig(&why);
    if (configPath.isEmpty()) {
      std::fprintf(stderr, "quillet-devserver: %s\n", why.toLocal8Bit().constData());
      return 2;
    }
    std::fprintf(stderr, "quillet-devserver: serving the demo %s\n", configPath.toLocal8Bit().constData());
  }
  if (configPath.isEmpty()) return Usage(QStringLiteral("--config (or --demo) is required"));

  QString host;
  // Stays -1, with an empty host, when --listen is absent; 0 would instead ask for a free port.
  int port = -1;
  if (parser.isSet(listen)) {
    if (const QString wrong = SplitListen(parser.value(listen), &host, &port); !wrong.isEmpty()) return Usage(wrong);
  }

  QString error;
  auto loaded = quillet::devserver::LoadConfig(configPath, &error);
  if (!loaded) {
    std::fprintf(stderr, "quillet-devserver: %s\n", error.toLocal8Bit().constData());
    return 2;
  }

  // What users of the installed demo file goes to their own state folder.
  if (parser.isSet(demo)) quillet::devserver::KeepDemoDataInStateFolder(*loaded);

  if (parser.isSet(coverage)) {
    const QString file = parser.value(coverage);
    if (file.isEmpty()) return Usage(QStringLiteral("--coverage needs a file"));
    // Line coverage is the GT.M engine's; the file is named from here.
    if (loaded->engineKind != QLatin1String("gtm")) {
      std::fprintf(stderr, "quillet-devserver: --coverage needs the GT.M engine (\"engine\": {\"kind\": \"gtm\"})\n");
      return 2;
    }
    // The path is made absolute against the current directory, so it no longer depends on where it
    // is later used. It replaces any coverage entry the config had.
    loaded->engine.insert(QStringLiteral("coverage"), QFileInfo(file).absoluteFilePath());
  }

  // Signals are taken by the accept loop only: block them before any worker
  // thread exists, so every thread inherits the mask. SIGUSR1 asks for the
  // coverage so far.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Writing to a connection the client has closed then fails with an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);

  // The config is moved out here, so `loaded` must not be read after this line.
  quillet::devserver::Server server(std::move(*loaded));
  if (!server.Start(&error, host, port)) {
    std::fprintf(stderr, "quillet-devserver: %s\n", error.toLocal8Bit().constData());
    return 2;
  }
  // An IPv6 host gets its brackets back, giving the form --listen accepts.
  const QString shown = server.host().contains(QLatin1Char(':')) ? u'[' + server.host() + u']' : server.host();
  std::printf("listening on %s:%d\n", shown.toLatin1().constData(), server.port());
  // Standard output is fully buffered when it is a pipe or file; without the flush, a script
  // waiting for this line would not see it while the server runs.
  std::fflush(stdout);
  server.Run(true);
  return 0;
}
