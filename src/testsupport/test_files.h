#pragma once
// Writing the files a test sets up (configs, routines, scripts, samples), and
// finding and checking files of the source tree.

#include <QByteArray>
#include <QString>

namespace quillet::testsupport {

// Writes `bytes` to `path`, replacing what was there. False when the file
// cannot be opened or not all of it is written; the caller asserts on it.
bool WriteTestFile(const QString& path, const QByteArray& bytes);

// A file of the source tree, by its path from the top.
QString SourcePath(const QString& relative);

// Checks a JUnit XML file against the schema the reports follow
// (src/runner/testdata/junit.xsd) with xmllint: empty when it conforms,
// otherwise what xmllint said (or why it did not run).
QString LintJUnit(const QString& xmlPath);

}  // namespace quillet::testsupport
