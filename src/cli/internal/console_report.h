#pragma once
// The run as text: each routine as its first tag runs (and those without tags
// in their place, so none goes unseen), each tag's outcome with its failure
// rows as the call returns, then one summary line that counts tags and tests
// apart ("11 tags, 15 tests, 2 failures, 2 errors in 0.412 s (tags: 7 passed,
// 2 failed, 2 errored)"). Quiet prints only what failed or errored and the
// summary; verbose adds each tag's time. A failure row shows its extra text
// (the values and the place of a failed assertion) always. Server text
// is always made safe (SafeText), for a pipe too: a CI log is read on a
// terminal. On a terminal the outcomes may be coloured, and a live line shows
// the tag now running.

#include <functional>
#include <memory>

#include "cli/cli_options.h"
#include "runner/report_writer.h"
#include "runner/run_report.h"

namespace quillet::cli {

class ProgressLine;

struct ConsoleStyle {
  bool terminal = false;  // standard output is a terminal
  bool colour = false;    // ANSI colours for ok / FAIL / ERROR and the summary
  Verbosity verbosity = Verbosity::Normal;
};

// Whether to colour. --color always or never decides; auto colours a terminal,
// and anything when FORCE_COLOR is set and not empty (as CI systems set it to
// keep colours in their logs); NO_COLOR set and not empty turns auto off.
bool UseColour(ColourChoice choice, bool terminal);

class ConsoleReportWriter : public ReportWriter {
 public:
  // `print` takes one line; by default standard output. `progress`, when
  // given, shows the running tag and carries every line printed.
  explicit ConsoleReportWriter(ConsoleStyle style, std::function<void(const QString&)> print = {},
                               ProgressLine* progress = nullptr);
  // The old form: normal verbosity, no colour.
  explicit ConsoleReportWriter(bool forTerminal, std::function<void(const QString&)> print = {});

  void RunStarted(const TestListing& listing, const QDateTime& startedAt) override;
  void CallStarting(const TestRun& run, int routineIndex, int tagIndex) override;
  void CallDone(const TestRun& run, const TagOutcome& outcome) override;
  void RunEnded(const TestRun& run, const RunEnd& end) override;

  // "3 tags, 9 tests, 1 failure, 0 errors in 0.123 s (tags: 2 passed, 1 failed)"
  static QString SummaryLine(const RunReport& report, const RunTotals& totals, const QString& elapsed);

 private:
  QString Safe(const QString& text) const;
  QString Paint(const char* colour, const QString& text) const;
  void Print(const QString& line);
  // Prints the routine lines not yet printed, up to `routineIndex`.
  void RoutinesUpTo(const TestListing& listing, int routineIndex);

  ConsoleStyle style_;
  std::function<void(const QString&)> print_;
  ProgressLine* progress_ = nullptr;
  int lastRoutine_ = -1;
  int done_ = 0;
  int total_ = 0;
};

}  // namespace quillet::cli
