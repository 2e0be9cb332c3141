#include "testsupport/test_env.h"

#include <QDir>
#include <QTemporaryDir>

namespace quillet::testsupport {
namespace {
QTemporaryDir* g_root = nullptr;
}

void UsePrivateSettingsFolders() {
  if (g_root) return;
  g_root = new QTemporaryDir();  // lives until exit on purpose
  const QString machine = g_root->filePath("machine");
  const QString user = g_root->filePath("user");
  QDir().mkpath(machine);
  QDir().mkpath(user);
  qputenv("QUILLET_MACHINE_CONFIG_DIR", machine.toLocal8Bit());
  qputenv("QUILLET_USER_CONFIG_DIR", user.toLocal8Bit());
}

}  // namespace quillet::testsupport
