#include "app/internal/quillet_application.h"

#include <strings.h>

#include <cstring>

#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>

#include "app/internal/ledgra_group_look_up.h"
#include "app/internal/main_form.h"
#include "broker/broker_command_line.h"
#include "widgets/application_state.h"
#include "widgets/guarded_application.h"
#include "signon_ui/qt_broker_ui.h"

namespace quillet {
namespace {

// The installed icon of the icon theme; run from the build folder, the same
// picture painted here.
QIcon ProgramIcon() {
  QIcon icon = QIcon::fromTheme(QStringLiteral("quillet"));
  if (!icon.isNull()) return icon;
  QPixmap p(64, 64);
  p.fill(Qt::transparent);
  QPainter painter(&p);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x1f, 0x3b, 0x63));
  painter.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
  painter.setBrush(QColor(0xe2, 0x3a, 0x3a));
  painter.drawRoundedRect(QRectF(44, 10, 10, 10), 2, 2);
  QPainterPath tick;
  tick.moveTo(18, 36);
  tick.lineTo(28, 46);
  tick.lineTo(50, 24);
  painter.setPen(QPen(QColor(0x2e, 0xcc, 0x55), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(tick);
  icon.addPixmap(p);
  return icon;
}

}  // namespace

QStringList TakeArguments(int argc, char** argv) {
  static const char kPasswordKey[] = "SSHPW=";
  constexpr size_t kKeyLength = sizeof kPasswordKey - 1;
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  SetBrokerCommandLine(arguments);
  for (int i = 1; i < argc; ++i)
    if (::strncasecmp(argv[i], kPasswordKey, kKeyLength) == 0)
      std::memset(argv[i] + kKeyLength, 0, std::strlen(argv[i] + kKeyLength));
  return arguments;
}

int RunQuillet(int argc, char** argv) {
  GuardedApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("quillet"));
  // The title: message boxes carry it. (Not Qt's display name, which the
  // desktop would append to every window's caption.)
  SetApplicationTitle(kApplicationTitle);
  QGuiApplication::setDesktopFileName(QStringLiteral("quillet"));
  QApplication::setWindowIcon(ProgramIcon());
  InstallQtBrokerUi();
  InstallLedgraGroupLookUp();

  // The arguments as the user gave them; Qt's own options were taken out of
  // argv by the application object.
  TForm1 form(TakeArguments(argc, argv));
  form.show();
  return app.exec();
}

}  // namespace quillet
