#include "cli/internal/terminal.h"

#include "platform/safe_text.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iterator>
#include <string>

#include <QStringList>

namespace quillet::cli {

namespace {

// The terminal's settings while echo is off, for the signal handler: a
// Ctrl-C at the code prompt must not leave the user's shell without echo.
termios g_savedTerminal{};
volatile sig_atomic_t g_echoIsOff = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void RestoreEchoAndDie(int sig) {
  if (g_echoIsOff) tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
  g_echoIsOff = 0;
  std::signal(sig, SIG_DFL);
  raise(sig);
}

class EchoOff {
 public:
  EchoOff() {
    if (tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0) return;
    struct sigaction handler {};
    handler.sa_handler = RestoreEchoAndDie;
    sigemptyset(&handler.sa_mask);
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &handler, &previous_[i]);
    termios quiet = g_savedTerminal;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ECHONL;
    g_echoIsOff = 1;
    active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    if (!active_) Release();
  }
  ~EchoOff() {
    if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
    Release();
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  void Release() {
    g_echoIsOff = 0;
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &previous_[i], nullptr);
  }

  struct sigaction previous_[std::size(kEndingSignals)] {};
  bool active_ = false;
};

void Write(FILE* stream, const QString& line) {
  const QByteArray bytes = line.toUtf8();
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }
bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

std::optional<QString> ReadLine(const QString& prompt, bool secret) {
  // Echo goes off before the prompt shows: what is typed after it is neither
  // shown nor flushed away.
  std::optional<EchoOff> echoOff;
  if (secret && StdinIsTerminal()) echoOff.emplace();
  const QByteArray p = prompt.toUtf8();
  std::fwrite(p.constData(), 1, size_t(p.size()), stderr);
  std::fflush(stderr);
  std::string line;
  bool any = false;
  for (int c; (c = std::fgetc(stdin)) != EOF;) {
    any = true;
    if (c == '\n') break;
    line.push_back(char(c));
  }
  if (!any) {
    // End of input typed at the prompt: what is printed next starts a line.
    if (StdinIsTerminal()) std::fputc('\n', stderr);
    return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  QString text = QString::fromUtf8(line.data(), qsizetype(line.size()));
  // Overwrite the copy that held a secret before it is freed.
  std::fill(line.begin(), line.end(), '\0');
  return text;
}

QString Printable(const QString& text) { return SafeText(text); }

QString PrintableLines(const QString& text) { return SafeLines(text); }

void Out(const QString& line) { Write(stdout, line); }
void Err(const QString& line) { Write(stderr, line); }

}  // namespace quillet::cli
