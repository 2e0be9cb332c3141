// quillet-devserver: a substitute M server for development, the demo and the
// tests. See CONFIG.md.

#include "devserver/signon/code_hash.h"
#include "devserver/config.h"
#include "devserver/server.h"
#include "devserver/server_log.h"
#include "platform/secret_line.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <string>

namespace {

constexpr const char* kUsage =
    "usage: quillet-devserver --config FILE [--listen HOST:PORT] [--coverage FILE] [--verbose]\n"
    "       quillet-devserver --hash-code [--iterations N]   (reads the code on standard input)\n";

int Usage(const QString& why) {
  std::fprintf(stderr, "quillet-devserver: %s\n%s", why.toLocal8Bit().constData(), kUsage);
  return 2;
}

int HashCodeCommand(int iterations) {
  std::string line;
  if (!quillet::ReadSecretLine("Code (not shown): ", &line))
    return Usage(QStringLiteral("no code on standard input"));
  const QString code = QString::fromStdString(line);
  if (code.isEmpty()) return Usage(QStringLiteral("the code is empty"));
  std::printf("%s\n", quillet::devserver::HashCode(code, iterations).toLatin1().constData());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  QString configPath, listen, coverage;
  bool hashCode = false;
  int iterations = quillet::devserver::kDefaultHashIterations;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    auto value = [&](QString* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    QString v;
    if (a == QLatin1String("--config")) {
      if (!value(&configPath)) return Usage(QStringLiteral("--config needs a file"));
    } else if (a == QLatin1String("--listen")) {
      if (!value(&listen)) return Usage(QStringLiteral("--listen needs HOST:PORT"));
    } else if (a == QLatin1String("--coverage")) {
      if (!value(&coverage) || coverage.isEmpty()) return Usage(QStringLiteral("--coverage needs a file"));
    } else if (a == QLatin1String("--verbose")) {
      quillet::devserver::SetVerboseLog(true);
    } else if (a == QLatin1String("--hash-code")) {
      hashCode = true;
    } else if (a == QLatin1String("--iterations")) {
      bool ok = false;
      if (!value(&v) || (iterations = v.toInt(&ok), !ok) ||
          iterations < quillet::devserver::kMinHashIterations)
        return Usage(QStringLiteral("--iterations needs a number of at least %1")
                         .arg(quillet::devserver::kMinHashIterations));
    } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      return Usage(QStringLiteral("unknown argument %1").arg(a));
    }
  }
  if (hashCode) return HashCodeCommand(iterations);
  if (configPath.isEmpty()) return Usage(QStringLiteral("--config is required"));

  QString host;
  int port = -1;
  if (!listen.isEmpty()) {
    const qsizetype colon = listen.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    port = colon > 0 ? listen.mid(colon + 1).toInt(&ok) : -1;
    if (!ok || port < 0 || port > 65535) return Usage(QStringLiteral("--listen needs HOST:PORT"));
    host = listen.left(colon);
  }

  QString error;
  auto config = quillet::devserver::LoadConfig(configPath, &error);
  if (!config) {
    std::fprintf(stderr, "quillet-devserver: %s\n", error.toLocal8Bit().constData());
    return 2;
  }

  if (!coverage.isEmpty()) {
    // Line coverage is the GT.M engine's; the file is named from here.
    if (config->engineKind != QLatin1String("gtm")) {
      std::fprintf(stderr, "quillet-devserver: --coverage needs the GT.M engine (\"engine\": {\"kind\": \"gtm\"})\n");
      return 2;
    }
    config->engine.insert(QStringLiteral("coverage"), QFileInfo(coverage).absoluteFilePath());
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
  std::signal(SIGPIPE, SIG_IGN);

  quillet::devserver::Server server(std::move(*config));
  if (!server.Start(&error, host, port)) {
    std::fprintf(stderr, "quillet-devserver: %s\n", error.toLocal8Bit().constData());
    return 2;
  }
  std::printf("listening on %s:%d\n", server.host().toLatin1().constData(), server.port());
  std::fflush(stdout);
  server.Run(true);
  return 0;
}
