// Entry point of the widget test programs: Qt's offscreen platform unless the
// caller chose another (an Xvfb display for screenshots, say).
#include <gtest/gtest.h>

#include <QApplication>

#include "testsupport/test_env.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  quillet::testsupport::UsePrivateSettingsFolders();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
