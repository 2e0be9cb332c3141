#include "testsupport/test_files.h"

#include <QFile>

namespace quillet::testsupport {

bool WriteTestFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return f.write(bytes) == bytes.size();
}

}  // namespace quillet::testsupport
