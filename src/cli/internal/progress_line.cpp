/*
 * Keeps one status line current on a terminal. Running stores the state and draws at once; Loop
 * redraws it from a background thread so the seconds advance between calls. One mutex guards state
 * and output, so the Locked methods need it held.
 */
#include "cli/internal/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace quillet::cli {

namespace {

int TerminalColumns(FILE* terminal) {
  winsize size{};
  if (ioctl(fileno(terminal), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void Put(FILE* terminal, const QString& text) {
  const QByteArray bytes = text.toUtf8();
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), terminal);
}

}  // namespace

// thread_ is declared last, so the mutex, flags and start time exist before Loop uses them.
ProgressLine::ProgressLine(FILE* terminal)
    : terminal_(terminal), started_(std::chrono::steady_clock::now()), thread_([this] { Loop(); }) {}

ProgressLine::~ProgressLine() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so Loop cannot redraw after the clear.
    stopping_ = true;
    ClearLocked();
  }
  wake_.notify_all();
  thread_.join();
}

void ProgressLine::Running(const QString& tag, int done, int total) {
  std::lock_guard lock(mutex_);
  active_ = true;
  tag_ = tag;
  done_ = done;
  total_ = total;
  DrawLocked();
}

void ProgressLine::Clear() {
  std::lock_guard lock(mutex_);
  // Without this, Loop would redraw the line within 200 ms.
  active_ = false;
  ClearLocked();
}

void ProgressLine::Print(const QString& line) {
  std::lock_guard lock(mutex_);
  ClearLocked();
  Put(terminal_, line + u'\n');
  if (active_) DrawLocked();
  std::fflush(terminal_);
}

void ProgressLine::Loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, std::chrono::milliseconds(200));
    if (!stopping_ && active_) DrawLocked();
  }
}

void ProgressLine::DrawLocked() {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  // The tag goes in last, so a %1 inside it stays as it is.
  QString text = QStringLiteral("[%1/%2] %3 s  %4").arg(done_).arg(total_).arg(seconds, 0, 'f', 1).arg(tag_);
  // One terminal line, or the carriage return cannot take it back.
  const int columns = TerminalColumns(terminal_) - 1;
  if (text.size() > columns) text.truncate(qMax(0, columns));
  Put(terminal_, QStringLiteral("\r\x1b[K") + text);
  std::fflush(terminal_);
  shown_ = true;
}

void ProgressLine::ClearLocked() {
  // Writes no escape codes when no line is up.
  if (!shown_) return;
  Put(terminal_, QStringLiteral("\r\x1b[K"));
  std::fflush(terminal_);
  shown_ = false;
}

}  // namespace quillet::cli
