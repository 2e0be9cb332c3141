#pragma once
// Writing the files a test sets up (configs, routines, scripts, samples).

#include <QByteArray>
#include <QString>

namespace quillet::testsupport {

// Writes `bytes` to `path`, replacing what was there. False when the file
// cannot be opened or not all of it is written; the caller asserts on it.
bool WriteTestFile(const QString& path, const QByteArray& bytes);

}  // namespace quillet::testsupport
