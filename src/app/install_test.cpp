// `cmake --install` of this build puts the four programs, the desktop entry,
// the icon and the context manager's D-Bus service file where a Linux desktop
// looks for them.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include "testsupport/qt_print.h"

namespace quillet {
namespace {

TEST(Install, ProgramsDesktopEntryAndIconGoWhereADesktopFindsThem) {
  QTemporaryDir prefix;
  ASSERT_TRUE(prefix.isValid());
  const QString build = QFileInfo(QStringLiteral(QUILLET_BIN_DIR)).absolutePath();
  QProcess cmake;
  cmake.setProcessChannelMode(QProcess::MergedChannels);
  cmake.start(QStringLiteral("cmake"), {"--install", build, "--prefix", prefix.path()});
  ASSERT_TRUE(cmake.waitForFinished(120000));
  ASSERT_EQ(cmake.exitCode(), 0) << cmake.readAll().toStdString();

  const QDir root(prefix.path());
  for (const char* program :
       {"bin/quillet", "bin/quillet-cli", "bin/quillet-devserver", "bin/quillet-contextd"}) {
    const QFileInfo info(root.filePath(QString::fromLatin1(program)));
    EXPECT_TRUE(info.isFile() && info.isExecutable()) << program;
  }
  for (const char* icon : {"share/icons/hicolor/scalable/apps/quillet.svg", "share/icons/hicolor/48x48/apps/quillet.png",
                           "share/icons/hicolor/256x256/apps/quillet.png"})
    EXPECT_TRUE(QFileInfo(root.filePath(QString::fromLatin1(icon))).isFile()) << icon;

  const QString entry = root.filePath(QStringLiteral("share/applications/quillet.desktop"));
  ASSERT_TRUE(QFileInfo(entry).isFile());
  QSettings desktop(entry, QSettings::IniFormat);
  desktop.beginGroup(QStringLiteral("Desktop Entry"));
  EXPECT_EQ(desktop.value("Type").toString(), "Application");
  EXPECT_EQ(desktop.value("Name").toString(), "Quillet Test Framework");
  EXPECT_EQ(desktop.value("Exec").toString(), "quillet");  // found on the PATH of the prefix's bin
  EXPECT_EQ(desktop.value("Icon").toString(), "quillet");  // the icon theme's name, as installed above
  EXPECT_EQ(desktop.value("Terminal").toString(), "false");

  // The session bus starts the context manager from here on first use.
  QFile service(root.filePath(QStringLiteral("share/dbus-1/services/org.quillet.ContextManager.service")));
  ASSERT_TRUE(service.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(service.readAll()),
            QStringLiteral("[D-BUS Service]\nName=org.quillet.ContextManager\nExec=%1/bin/quillet-contextd\n")
                .arg(prefix.path()));
}

}  // namespace
}  // namespace quillet
