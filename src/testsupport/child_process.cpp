#include "testsupport/child_process.h"

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace quillet::testsupport {

void EndWithThisProgram(QProcess& process) {
  const pid_t starter = ::getpid();
  // Runs in the child between fork and exec: system calls only.
  process.setChildProcessModifier([starter] {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != starter) ::_exit(127);
  });
}

}  // namespace quillet::testsupport
