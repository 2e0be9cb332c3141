#pragma once
// Programs a test starts (the devserver, sshd, dbus-daemon, the context
// manager) end with the test program, even when it dies without running its
// destructors (a sanitizer's report, an abort, a time-out's kill).

class QProcess;

namespace quillet::testsupport {

// Call before `process.start()`: the started program gets SIGTERM when the
// thread that started it ends (for these helpers: the test program's main
// thread), and does not start at all when that is already gone.
void EndWithThisProgram(QProcess& process);

}  // namespace quillet::testsupport
