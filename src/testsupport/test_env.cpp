#include "testsupport/test_env.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>
#include <unistd.h>

namespace quillet::testsupport {
namespace {
QTemporaryDir* g_root = nullptr;
pid_t g_owner = 0;

// Runs at exit: the folder outlives every static that may still read the
// settings, and only the process that made it removes it (a forked child that
// exits must not take its parent's settings away).
void RemoveRoot() {
  if (g_root && getpid() == g_owner) delete g_root;
  g_root = nullptr;
}
}  // namespace

void UsePrivateSettingsFolders() {
  if (g_root) return;
  g_root = new QTemporaryDir();
  g_owner = getpid();
  std::atexit(RemoveRoot);
  const QString machine = g_root->filePath("machine");
  const QString user = g_root->filePath("user");
  QDir().mkpath(machine);
  QDir().mkpath(user);
  qputenv("QUILLET_MACHINE_CONFIG_DIR", machine.toLocal8Bit());
  qputenv("QUILLET_USER_CONFIG_DIR", user.toLocal8Bit());
}

}  // namespace quillet::testsupport
