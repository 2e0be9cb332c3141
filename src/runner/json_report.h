#pragma once
// The run as JSON Lines, for editors and scripts: one compact JSON object per
// line and per event, written and flushed as the event happens. Every object
// has "event":
//   "run-start"    "tags" (count), "routines": [{"name", "description",
//                  "tags": [{"name", "description"}]}]
//                  and, for a part of a sharded run, "quillet-run", "quillet-shard"
//                  ("K/N") and each routine's "quillet-order" in the whole listing
//   "tag-start"    "routine", "tag", "index" (1-based among the tags), "tags"
//   "tag-result"   "routine", "tag", "verdict" ("passed", "failed", "errored"),
//                  "tests", "failures", "errors", "seconds",
//                  "rows": [{"tag", "type", "message", "extra"}]
//   "closing-call" the same counts, "seconds" and "rows", when it reported any
//   "run-end"      "tags", "tagsRun", "passed", "failed", "errored", "notRun",
//                  "tests", "failures", "errors", "seconds", and "error" (a call
//                  that failed) or "stoppedBy" ("SIGTERM" ...) when the run
//                  ended early
// Text is the server's, as it came; JSON's escapes carry control characters.

#include <QIODevice>
#include <QJsonObject>

#include "runner/report_writer.h"
#include "runner/run_mark.h"

namespace quillet {

class JsonReportWriter : public ReportWriter {
 public:
  explicit JsonReportWriter(QIODevice* out);
  void SetMark(RunMark mark) { mark_ = std::move(mark); }

  void RunStarted(const TestListing& listing, const QDateTime& startedAt) override;
  void CallStarting(const TestRun& run, int routineIndex, int tagIndex) override;
  void CallDone(const TestRun& run, const TagOutcome& outcome) override;
  void RunEnded(const TestRun& run, const RunEnd& end) override;

 private:
  void Emit(const QJsonObject& event);

  QIODevice* out_;
  int tags_ = 0;
  int started_ = 0;
  RunMark mark_;
};

}  // namespace quillet
