#include "devserver/server_log.h"

#include <QDateTime>

#include "platform/safe_text.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace quillet::devserver {
namespace {
std::mutex g_mutex;
std::atomic<bool> g_verbose{false};
}  // namespace

void LogLine(const QString& line) {
  // Lines carry what clients sent (procedure names, context names): those are
  // shown, never let loose on the terminal the log is read on.
  const QString safe = SafeText(line);
  // The local-time conversion runs under the lock too: the C library's time
  // zone state is shared by all threads.
  std::lock_guard<std::mutex> lock(g_mutex);
  const QByteArray text =
      (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")) + safe).toUtf8();
  std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void LogVerbose(const QString& line) {
  if (g_verbose.load(std::memory_order_relaxed)) LogLine(line);
}

void SetVerboseLog(bool on) { g_verbose = on; }

}  // namespace quillet::devserver
