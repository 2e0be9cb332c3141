#pragma once
// The run as JUnit XML in the layout Jenkins and GitLab read: <testsuites>,
// one <testsuite> per routine, one <testcase> per tag (classname = routine,
// name = tag), <failure> or <error> with the failure rows as text. A tag whose
// call failed carries an <error>; tags the run never reached are <skipped>.
// The file is replaced safely (file_replace.h): a reader never sees half a
// report and a full disk keeps the old one, with the failure reported; a
// device (standard output) gets the document at the end in one write.

#include <QHash>
#include <memory>

#include "platform/file_replace.h"
#include "runner/report_writer.h"
#include "runner/run_mark.h"
#include "runner/run_report.h"

namespace quillet {

class JUnitReportWriter : public ReportWriter {
 public:
  // `hostName` goes into each suite's hostname attribute.
  JUnitReportWriter(QString path, QString hostName);
  // Writes to `out` instead of a file; Open() is then not needed.
  JUnitReportWriter(QIODevice* out, QString hostName);

  // Opens the temporary file beside the target now, so that an unwritable
  // place is known before the run starts. False with errorString() set.
  bool Open();
  QString errorString() const { return error_; }
  // Each suite names the run and part it came from.
  void SetMark(RunMark mark) { mark_ = std::move(mark); }

  void RunStarted(const TestListing& listing, const QDateTime& startedAt) override;
  void CallDone(const TestRun& run, const TagOutcome& outcome) override;
  // Writes and commits the file; raises EGeneralError when that fails.
  void RunEnded(const TestRun& run, const RunEnd& end) override;

  // The document itself: the run's counts and rows collected, then written.
  QByteArray Render(const TestRun& run, const RunEnd& end) const;
  QByteArray Write(const RunReport& report, const TestRun& run, const RunEnd& end) const;

 private:
  QString path_;
  QString hostName_;
  QString error_;
  std::unique_ptr<FileReplacement> file_;
  QIODevice* device_ = nullptr;
  QDateTime startedAt_;
  QHash<int, QDateTime> suiteStarted_;  // by routine index
  RunMark mark_;
};

}  // namespace quillet
