#pragma once
// One M process running the driver routine QDRIVER for one connection. It is
// started on first use, fed one tag at a time, and stopped and started again
// when a tag overruns its time limit or the process ends by itself.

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
  explicit GtmProcess(const GtmWorkspace& workspace);
  ~GtmProcess();  // asks the driver to end, then stops it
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
    DriverAnswer answer;
    QString detail;
  };

  // Runs label^routine (names already checked by the caller), with SETUP and
  // TEARDOWN around it when asked.
  Result Run(const QString& label, const QString& routine, bool setup, bool teardown,
             std::chrono::milliseconds limit, const StopSignal* stop);

  // How many M processes this object has started so far.
  int starts() const { return starts_; }
  // Whether an M process is running now, and its process id (-1 when none).
  bool running() const { return child_ && child_->started(); }
  qint64 pid() const { return running() ? child_->pid() : -1; }

 private:
  bool EnsureStarted(const StopSignal* stop, QString* error);
  void Discard();
  QString EndedText();

  const GtmWorkspace& workspace_;
  std::unique_ptr<ChildProcess> child_;
  QByteArray marker_;
  QByteArray pending_;
  int starts_ = 0;
};

}  // namespace quillet::devserver
