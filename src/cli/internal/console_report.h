#pragma once
// The run as text on standard output: each routine as its first tag runs
// (and those without tags in their place, so none goes unseen),
// each tag's outcome with its failure rows as the call returns, then one
// summary line with tags, tests, failures, errors and elapsed seconds.

#include <functional>

#include "runner/report_writer.h"

namespace quillet::cli {

class ConsoleReportWriter : public ReportWriter {
 public:
  // `print` takes one line; by default standard output. Server text is made
  // printable first when `forTerminal`.
  explicit ConsoleReportWriter(bool forTerminal, std::function<void(const QString&)> print = {});

  void RunStarted(const TestListing& listing, const QDateTime& startedAt) override;
  void CallDone(const TestRun& run, const TagOutcome& outcome) override;
  void RunEnded(const TestRun& run, const RunEnd& end) override;

  // "Tags: 3  Tests: 9  Failures: 1  Errors: 0  Elapsed: 0.123 s"
  static QString SummaryLine(int tags, const RunTotals& totals, const QString& elapsed);

 private:
  QString Safe(const QString& text) const;
  // Prints the routine lines not yet printed, up to `routineIndex`.
  void RoutinesUpTo(const TestListing& listing, int routineIndex);

  bool forTerminal_;
  std::function<void(const QString&)> print_;
  int lastRoutine_ = -1;
};

}  // namespace quillet::cli
