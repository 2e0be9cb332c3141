#include "cli/internal/terminal.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include <QStringList>

#include "platform/safe_text.h"
#include "platform/secret_line.h"

namespace quillet::cli {

namespace {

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
