#include "app/quillet_application.h"

#include <QIcon>
#include <QStringList>

#include "app/ledgra_group_look_up.h"
#include "app/main_form.h"
#include "signon_ui/guarded_application.h"
#include "signon_ui/qt_broker_ui.h"

namespace quillet {

int RunQuillet(int argc, char** argv) {
  GuardedApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("quillet"));
  // The title: message boxes carry it, and the desktop shows it beside the
  // window's own caption.
  QApplication::setApplicationDisplayName(kApplicationTitle);
  QGuiApplication::setDesktopFileName(QStringLiteral("quillet"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("quillet")));
  InstallQtBrokerUi();
  InstallLedgraGroupLookUp();

  // The arguments as the user gave them; Qt's own options were taken out.
  QStringList arguments = QApplication::arguments();
  if (!arguments.isEmpty()) arguments.removeFirst();
  TForm1 form(arguments);
  form.show();
  return app.exec();
}

}  // namespace quillet
