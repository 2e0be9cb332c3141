// quillet-devserver --hash-code at a terminal: the code typed is not shown.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QByteArray>
#include <chrono>
#include <cstdlib>

namespace quillet::devserver::testing {
namespace {

// Collects terminal output in `seen` until `wanted` turns up. Text read by an earlier call counts
// too, so it can return at once. False means that the 20 seconds ran out or the terminal gave no
// more data.
bool ReadUntil(int master, const char* wanted, QByteArray* seen) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!seen->contains(wanted) && std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen->append(buf, n);
  }
  return seen->contains(wanted);
}

TEST(HashCodePrompt, TheCodeTypedAtATerminalIsNotEchoed) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  // The test keeps its own descriptor on the child's side of the terminal, so the echo flag can
  // still be read after the child has ended.
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    const char* program = QUILLET_BIN_DIR "/quillet-devserver";
    execl(program, program, "--hash-code", "--iterations", "1000", (char*)nullptr);
    // Reached only when execl fails. _exit keeps the forked copy from running on through the test,
    // and 127 fails the status check at the end.
    _exit(127);
  }
  QByteArray seen;
  // The prompt has to be seen first: the terminal flags are read next, and echo must be off by
  // then.
  const bool prompted = ReadUntil(master, "Code (not shown): ", &seen);
  termios during{};
  tcgetattr(slave, &during);
  const char typed[] = "SECRETX1!\n";
  // The length leaves out the terminating NUL, which is not part of the typed line.
  EXPECT_EQ(write(master, typed, sizeof typed - 1), ssize_t(sizeof typed - 1));
  const bool hashed = ReadUntil(master, "pbkdf2-sha256$1000$", &seen) && ReadUntil(master, "\n", &seen);
  if (!hashed) kill(child, SIGKILL);  // a stuck child must not hang the test
  int status = 0;
  waitpid(child, &status, 0);
  termios after{};
  tcgetattr(slave, &after);
  close(slave);
  close(master);

  EXPECT_TRUE(prompted) << seen.toStdString();
  EXPECT_TRUE(hashed) << seen.toStdString();
  EXPECT_FALSE(during.c_lflag & ECHO);
  EXPECT_TRUE(after.c_lflag & ECHO);
  EXPECT_FALSE(seen.contains("SECRETX1")) << seen.toStdString();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace quillet::devserver::testing
