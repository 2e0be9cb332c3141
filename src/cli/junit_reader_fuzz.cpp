// Fuzzes the readers of an earlier JUnit report (--rerun-failed, and the
// times a run is balanced by): any bytes as the report are read or refused
// with a reason; nothing may crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QFile>
#include <QString>

#include <unistd.h>

#include "cli/internal/report_files.h"
#include "cli/internal/tag_selection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace quillet::cli;
  static const QString path = QStringLiteral("/tmp/quillet-junit-fuzz-%1.xml").arg(::getpid());
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    f.write(reinterpret_cast<const char*>(bytes), qint64(size));
  }
  QString error;
  const std::optional<FailedTags> failed = ReadFailedTags(path, &error);
  if (!failed && error.isEmpty()) std::abort();
  if (failed && failed->routines.size() > failed->tags.size()) std::abort();
  error.clear();
  if (!ReadJUnitReport(path, &error) && error.isEmpty()) std::abort();
  QFile::remove(path);  // nothing left behind when the run ends
  return 0;
}
