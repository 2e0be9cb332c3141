#pragma once
// The run as a TAP stream (version 13, which Debian's prove reads, or 14; the
// lines written are the same): the plan first, one test point per tag as its
// call returns, its counts, time and failure rows in a YAML block; a call that
// fails ends the stream with "Bail out!", and so does a closing call that
// reports failures or errors (they fail the run but belong to no point); a run
// stopped by a signal has a skipped point for each tag not run, so the plan
// still holds, and then ends with "Bail out!" too, as does every run that did
// not do all it was asked (nothing to run, no connection): a harness never
// reads such a stream as a pass. With no tags the plan is 1..0. Lines are flushed as they are written, so a reader
// follows the run live; a line that cannot be written makes the end of the run
// raise EGeneralError.

#include <QIODevice>

#include "runner/report_writer.h"

namespace quillet {

class TapReportWriter : public ReportWriter {
 public:
  explicit TapReportWriter(QIODevice* out, int version = 13);

  void RunStarted(const TestListing& listing, const QDateTime& startedAt) override;
  void CallDone(const TestRun& run, const TagOutcome& outcome) override;
  void RunEnded(const TestRun& run, const RunEnd& end) override;

  // Test point descriptions must not start a directive: "#" and "\" are escaped.
  static QString EscapeDescription(const QString& text);
  // A YAML double-quoted scalar.
  static QString YamlQuote(const QString& text);

 private:
  void Line(const QString& text);
  // Raises EGeneralError when a line did not reach the stream.
  void CheckWritten() const;

  QIODevice* out_;
  int version_;
  int point_ = 0;
  int lastRoutine_ = -1;
  bool lost_ = false;  // a line did not reach the stream
};

}  // namespace quillet
