// Entry point of the test programs that need no window system.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "testsupport/test_env.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  quillet::testsupport::UsePrivateSettingsFolders();
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
