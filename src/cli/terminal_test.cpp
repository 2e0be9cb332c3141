#include "cli/terminal.h"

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

namespace quillet::cli {
namespace {

TEST(Terminal, PrintableLinesKeepsLineBreaksAndEscapesTheRest) {
  struct Case {
    QString text;
    QString printed;
  };
  const std::vector<Case> cases = {
      {"Error encountered.\r\nFunction was: connect\r\nError was: WSAECONNREFUSED",
       "Error encountered.\nFunction was: connect\nError was: WSAECONNREFUSED"},
      {"a\rb\nc\r\n", "a\nb\nc\n"},
      {"bell\x07 and \x1b[2J\tx", "bell\\x07 and \\x1b[2J\tx"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PrintableLines(c.text), c.printed) << c.text.toStdString();
}

// Reads from the pseudo-terminal's master until `wanted` shows or time runs out.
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

// A Ctrl-C (or a kill) at the code prompt must not leave the terminal without
// echo: shells that do not reset the terminal would stay blind.
TEST(Terminal, EchoComesBackWhenTheCodePromptIsInterrupted) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ECHO);

  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(slave, STDIN_FILENO);
      dup2(slave, STDOUT_FILENO);
      dup2(slave, STDERR_FILENO);
      unsetenv("QUILLET_ACCESS");
      unsetenv("QUILLET_VERIFY");
      const char* program = QUILLET_BIN_DIR "/quillet-cli";
      execl(program, program, "run", "--server", "127.0.0.1", "--port", "1", "--routine", "ZZ", (char*)nullptr);
      _exit(127);
    }
    QByteArray seen;
    const bool prompted = ReadUntil(master, "Access code: ", &seen);
    termios during{};
    tcgetattr(slave, &during);
    kill(child, sig);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(prompted) << seen.toStdString();
    EXPECT_FALSE(during.c_lflag & ECHO);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_TRUE(after.c_lflag & ECHO);
    tcsetattr(slave, TCSANOW, &before);
  }
  close(slave);
  close(master);
}

}  // namespace
}  // namespace quillet::cli
