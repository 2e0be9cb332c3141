#pragma once
// One M process running the driver routine QDRIVER for one connection. It is
// started on first use, fed one tag at a time over its command channel, and
// stopped and started again when a tag overruns its time limit or the
// process ends by itself. What a tag recorded before that is kept.

#include <QByteArray>
#include <QString>

#include <chrono>

#include "devserver/gtm/internal/gtm_answer.h"
#include "devserver/gtm/internal/gtm_child_process.h"

namespace quillet::devserver {

class GtmWorkspace;
class StopSignal;

class GtmProcess {
 public:
  // With `coverage`, the driver traces the lines each tag runs.
  GtmProcess(const GtmWorkspace& workspace, bool coverage = false);
  ~GtmProcess();  // asks the driver to end, then stops it; drops the connection's database copy
  GtmProcess(const GtmProcess&) = delete;
  GtmProcess& operator=(const GtmProcess&) = delete;

  enum class Outcome {
    Answered,     // `answer` holds the counts and rows
    TimedOut,     // over the limit; the process was stopped
    Ended,        // the process ended or could not start; see `detail`
    ServerStops,  // the stop signal was raised while waiting
  };
  struct Result {
    Outcome outcome = Outcome::Ended;
    DriverAnswer answer;       // also what was recorded before a time-out or end
    QList<DriverRecord> lines; // the C records, with coverage
    QString detail;
  };

  // Runs label^routine (names already checked by the caller), with SETUP and
  // TEARDOWN around it when asked; `relink` links the routine again first
  // (its source changed since this process last ran it).
  Result Run(const QString& label, const QString& routine, bool setup, bool teardown, bool relink,
             std::chrono::milliseconds limit, const StopSignal* stop);

  // Ends the M process now (the connection's database copy stays); the next
  // Run starts another, which links every routine afresh.
  void EndProcess() { Discard(); }

  // How many M processes this object has started so far.
  int starts() const { return starts_; }
  // Whether an M process is running now, and its process id (-1 when none).
  bool running() const { return child_ && child_->started() && !child_->HasEnded(); }
  qint64 pid() const { return running() ? child_->pid() : -1; }

 private:
  bool EnsureStarted(const StopSignal* stop, QString* error);
  void Discard();
  QString EndedText();

  // Reads the next record of this process (others, such as a test's JOB,
  // are skipped) until `deadline`.
  enum class Next { Record, Ended, TimedOut, Bad, ServerStops };
  Next ReadRecord(DriverRecord* record, ChildProcess::Clock::time_point deadline,
                  const StopSignal* stop, ChildProcess::Clock::time_point lookUntil = {});

  const GtmWorkspace& workspace_;
  bool coverage_;
  std::unique_ptr<ChildProcess> child_;
  QByteArray pending_;
  qsizetype pendingAt_ = 0;
  int starts_ = 0;
  QString copyFolder_;  // this connection's copy of the template database
  // Looking for a quick tag's answer before sleeping (see Run): only with
  // more than one CPU to run on, and not for the tags after a slow one.
  bool looks_;
  int skipLooks_ = 0;
};

}  // namespace quillet::devserver
