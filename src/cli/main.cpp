// quillet-cli: lists and runs M unit tests without a window.
#include <QCoreApplication>

#include "cli/cli_app.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("quillet-cli"));
  return quillet::cli::CliMain(QCoreApplication::arguments().mid(1));
}
