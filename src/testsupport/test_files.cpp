/*
 * Writes test files, builds source tree paths and runs xmllint on reports.
 */
#include "testsupport/test_files.h"

#include <QFile>
#include <QProcess>

namespace quillet::testsupport {

bool WriteTestFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  // A short write counts as failure too.
  return f.write(bytes) == bytes.size();
}

QString SourcePath(const QString& relative) { return QStringLiteral(QUILLET_SOURCE_DIR "/") + relative; }

QString LintJUnit(const QString& xmlPath) {
  QProcess lint;
  lint.setProcessChannelMode(QProcess::MergedChannels);
  lint.start(QStringLiteral("xmllint"),
             {QStringLiteral("--noout"), QStringLiteral("--schema"), SourcePath(QStringLiteral("src/runner/testdata/junit.xsd")), xmlPath});
  // Empty text means a valid file, so a run that failed must return some text.
  if (!lint.waitForFinished(30000) || lint.exitStatus() != QProcess::NormalExit)
    return QStringLiteral("xmllint did not run: ") + lint.errorString();
  // xmllint also prints a line on success, so the exit code decides.
  return lint.exitCode() == 0 ? QString() : QString::fromUtf8(lint.readAll());
}

}  // namespace quillet::testsupport
