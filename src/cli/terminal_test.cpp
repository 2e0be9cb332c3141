#include "cli/internal/terminal.h"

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
#include <cstring>
#include <string>
#include <vector>

#include "testsupport/devserver_process.h"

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

// quillet-cli run on a pseudo-terminal (standard input, output and error),
// with no codes in its environment, against a port nobody listens on.
class PtyCli {
 public:
  PtyCli() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
  }
  ~PtyCli() {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      Wait();
    }
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return slave_ >= 0; }
  int slave() const { return slave_; }

  // `args` after the program name; `env` NAME=VALUE entries set in the child.
  void Start(std::vector<std::string> args = {"run", "--server", "127.0.0.1", "--port", "1", "--routine", "ZZ"},
             const std::vector<std::string>& env = {}) {
    child_ = fork();
    if (child_ != 0) return;
    dup2(slave_, STDIN_FILENO);
    dup2(slave_, STDOUT_FILENO);
    dup2(slave_, STDERR_FILENO);
    unsetenv("QUILLET_ACCESS");
    unsetenv("QUILLET_VERIFY");
    unsetenv("NO_COLOR");
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::string program = QUILLET_BIN_DIR "/quillet-cli";
    std::vector<char*> argv{program.data()};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // Reads what the program wrote until `wanted` shows, or time runs out.
  bool ReadUntil(const char* wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!seen_.contains(wanted) && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      seen_.append(buf, n);
    }
    return seen_.contains(wanted);
  }
  void Type(const char* text) { ASSERT_EQ(write(master_, text, strlen(text)), ssize_t(strlen(text))); }
  void Signal(int sig) { kill(child_, sig); }
  int Wait() {
    int status = 0;
    waitpid(child_, &status, 0);
    child_ = -1;
    return status;
  }
  const QByteArray& seen() const { return seen_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  pid_t child_ = -1;
  QByteArray seen_;
};

// A Ctrl-C (or a kill) at the code prompt must not leave the terminal without
// echo: shells that do not reset the terminal would stay blind.
TEST(Terminal, EchoComesBackWhenTheCodePromptIsInterrupted) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    PtyCli cli;
    ASSERT_TRUE(cli.ok());
    termios before{};
    ASSERT_EQ(tcgetattr(cli.slave(), &before), 0);
    ASSERT_TRUE(before.c_lflag & ECHO);
    cli.Start();
    ASSERT_TRUE(cli.ReadUntil("Access code: ")) << cli.seen().toStdString();
    termios during{};
    tcgetattr(cli.slave(), &during);
    EXPECT_FALSE(during.c_lflag & ECHO);
    cli.Signal(sig);
    const int status = cli.Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    termios after{};
    ASSERT_EQ(tcgetattr(cli.slave(), &after), 0);
    EXPECT_TRUE(after.c_lflag & ECHO);
  }
}

// End of input (Ctrl-D) at the access code prompt ends the asking, on a line
// of its own, as a usage error.
TEST(Terminal, EndOfInputAtTheCodePromptStopsAsking) {
  PtyCli cli;
  ASSERT_TRUE(cli.ok());
  cli.Start();
  ASSERT_TRUE(cli.ReadUntil("Access code: "));
  cli.Type("\x04");
  EXPECT_TRUE(cli.ReadUntil("code given")) << cli.seen().toStdString();
  if (!cli.seen().contains("code given")) cli.Signal(SIGKILL);
  const int status = cli.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  EXPECT_FALSE(cli.seen().contains("Verify code")) << cli.seen().toStdString();
  EXPECT_TRUE(cli.seen().contains("Access code: \r\nquillet-cli: no access code given")) << cli.seen().toStdString();
}

// On a terminal: the outcomes in colour, unless NO_COLOR says no, and the
// live line with the tag running and done/total, cleared before each line.
TEST(Terminal, ColourFollowsNoColorAndTheLiveLineShowsTheRunningTag) {
  testsupport::DevServer server;
  ASSERT_TRUE(server.Start(testsupport::MinimalConfig()));
  const std::string port = std::to_string(server.Port());
  for (bool noColor : {false, true}) {
    SCOPED_TRACE(noColor ? "NO_COLOR=1" : "colour");
    PtyCli cli;
    ASSERT_TRUE(cli.ok());
    std::vector<std::string> env{"QUILLET_ACCESS=DEMO", "QUILLET_VERIFY=DEMO1!"};
    if (noColor) env.push_back("NO_COLOR=1");
    cli.Start({"run", "--server", "127.0.0.1", "--port", port, "--routine", "ZZUTDEMO", "--division", "500"}, env);
    ASSERT_TRUE(cli.ReadUntil(" in ")) << cli.seen().toStdString();
    cli.ReadUntil("errored)");
    const int status = cli.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const QByteArray& seen = cli.seen();
    EXPECT_TRUE(seen.contains("\r\x1b[K[0/3] ")) << seen.toStdString();
    EXPECT_TRUE(seen.contains("T1^ZZUTDEMO")) << seen.toStdString();
    EXPECT_TRUE(seen.contains("[2/3] ")) << seen.toStdString();
    EXPECT_EQ(seen.contains("\x1b[32m  ok    \x1b[0m"), !noColor) << seen.toStdString();
    EXPECT_EQ(seen.contains("\x1b[31m  FAIL  \x1b[0m"), !noColor) << seen.toStdString();
    EXPECT_EQ(seen.contains("\x1b[3"), !noColor) << seen.toStdString();
  }
}

}  // namespace
}  // namespace quillet::cli
