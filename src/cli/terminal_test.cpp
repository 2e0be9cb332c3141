#include "cli/internal/terminal.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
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

// Server text that would act on the terminal showing it: an erase, a window
// title (OSC ending in BEL, also as the one-byte C1 OSC) and a colour, in a
// routine's and a tag's description and in a failure message. (The wire's
// character set has no layout characters; a --tag pattern brings those.)
QJsonObject HostileTextConfig() {
  QJsonObject config = testsupport::MinimalConfig();
  QJsonObject engine = config["engine"].toObject();
  QJsonArray routines = engine["routines"].toArray();
  QJsonObject demo = routines[0].toObject();
  demo["description"] = QStringLiteral("Demo \x1b[2J\x1b]0;owned\x07tests");
  QJsonArray tags = demo["tags"].toArray();
  QJsonObject t1 = tags[0].toObject();
  t1["description"] = QStringLiteral("Passing \u009d0;owned\x07test");
  tags[0] = t1;
  QJsonObject t2 = tags[1].toObject();
  t2["rows"] = QJsonArray{QJsonObject{{"type", "Failure"}, {"message", QStringLiteral("got \x1b[32m2")}}};
  tags[1] = t2;
  demo["tags"] = tags;
  routines[0] = demo;
  engine["routines"] = routines;
  config["engine"] = engine;
  return config;
}

// The terminal is sent none of it raw, and is shown each escaped.
void ExpectShownEscaped(const QByteArray& seen, const QList<QByteArray>& shown) {
  for (const QByteArray& raw : {QByteArray("\x1b[2J"), QByteArray("\x1b]0"), QByteArray("\x07"),
                                QByteArray("\x1b[32m2"), QString(QChar(0x9D)).toUtf8()})
    EXPECT_FALSE(seen.contains(raw)) << raw.toHex().toStdString() << "\n" << seen.toStdString();
  for (uint u : {0x202Eu, 0x2066u, 0x2067u, 0x2068u, 0x2069u})
    EXPECT_FALSE(seen.contains(QString(QChar(u)).toUtf8())) << std::hex << u;
  for (const QByteArray& text : shown) EXPECT_TRUE(seen.contains(text)) << text.toStdString() << "\n" << seen.toStdString();
}

// A run, a listing and an error about a --tag pattern on a terminal show such
// text escaped; a listing into a pipe too (a CI log is read on a terminal).
TEST(Terminal, OutsideTextIsShownEscapedNeverActedOn) {
  testsupport::DevServer server;
  ASSERT_TRUE(server.Start(HostileTextConfig()));
  const std::string port = std::to_string(server.Port());
  const QByteArray routine = "Demo \\x1b[2J\\x1b]0;owned\\x07tests";
  const QByteArray tag = "Passing \\x9d0;owned\\x07test";
  const std::string layout = QString(QStringLiteral("T9") + QChar(0x202E) + QChar(0x2066) + QChar(0x2067) +
                                     QChar(0x2068) + QChar(0x2069) + u'*').toStdString();
  const struct {
    const char* what;
    std::vector<std::string> extra;
    const char* until;
    int status;
    QList<QByteArray> shown;
  } cases[] = {
      {"run", {}, "errored)", 1, {tag, "got \\x1b[32m2"}},
      {"--list", {"--list"}, "Erroring test", 0, {routine, tag}},
      {"--tag", {"--tag", layout}, "matches no tag", 4,
       {"--tag T9\\u{202e}\\u{2066}\\u{2067}\\u{2068}\\u{2069}* matches no tag"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PtyCli cli;
    ASSERT_TRUE(cli.ok());
    std::vector<std::string> args{"run", "--server", "127.0.0.1", "--port", port, "--routine", "ZZUTDEMO",
                                  "--division", "500"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    cli.Start(args, {"QUILLET_ACCESS=DEMO", "QUILLET_VERIFY=DEMO1!", "NO_COLOR=1"});
    cli.ReadUntil(c.until);
    const int status = cli.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << status;
    ExpectShownEscaped(cli.seen(), c.shown);
  }

  QProcess piped;
  piped.setProcessEnvironment(testsupport::DemoCodesEnvironment());
  piped.start(QStringLiteral(QUILLET_BIN_DIR "/quillet-cli"),
              {"run", "--list", "--server", "127.0.0.1", "--port", QString::fromStdString(port), "--routine", "ZZUTDEMO"});
  piped.closeWriteChannel();
  ASSERT_TRUE(piped.waitForFinished(30000));
  EXPECT_EQ(piped.exitCode(), 0) << piped.readAllStandardError().toStdString();
  ExpectShownEscaped(piped.readAllStandardOutput(), {routine, tag});
}

}  // namespace
}  // namespace quillet::cli
