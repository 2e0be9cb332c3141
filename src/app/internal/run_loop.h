#pragma once
// RunLoop: drives a started TestRun to its end, one call at a time, on the
// thread it lives on, without ever leaving that thread's events waiting on
// the socket: between calls it handles them every few milliseconds, and while
// a call waits for its reply the transport waits inside the event loop (a
// reply that comes within a couple of milliseconds never enters it). Nothing
// else may call the server meanwhile; the transport refuses it.
//
// Stop ends the run after the call in progress, with the closing call made.
// While a run goes on a timer at 10 Hz reports the time so far (the call in
// progress included); no timer runs without a run. Whatever a call throws
// ends the loop and passes on; Ending() then says how the run ended.
//
// No widgets: the window shows what the signals say.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <utility>

#include "runner/test_run.h"

namespace quillet {

class EBrokerError;
class TRPCBroker;

class RunLoop : public QObject {
  Q_OBJECT
 public:
  // How the last run ended.
  enum class Ending {
    None,            // no run yet, or one going on
    Finished,        // the closing call was made after every tag
    Stopped,         // Stop: the closing call was made after the call in progress
    TimedOut,        // a call took longer than the call limit; the connection is kept
    ConnectionLost,  // the connection went (the broker counts itself disconnected)
    Failed,          // any other error of a call
  };

  explicit RunLoop(QObject* parent = nullptr);
  ~RunLoop() override;

  // Makes the calls of `run` (started) with `caller` until its closing call
  // is made, or until a call throws: the error passes on, with Ending() set
  // from it and the broker's state. Returns at once while a run goes on.
  void Go(TestRun& run, TagCaller& caller, const TRPCBroker& broker);
  bool Running() const { return run_ != nullptr; }
  Ending ending() const { return ending_; }

  // Asks the run to end after the call in progress. True when this is a new
  // request of a run going on (the window then says so at once).
  bool RequestStop();
  bool StopRequested() const { return stopRequested_; }

  // The call the run is making now ((-1, -1) for the closing call); none
  // outside a call.
  bool InCall() const { return inCall_; }
  std::pair<int, int> CallInProgress() const { return call_; }
  // Nanoseconds inside the run's calls so far, the call in progress counted
  // up to now.
  qint64 ElapsedNow() const;

  // How an error that ended a run is classed: a time-out (10060, or 10004 at
  // the deadline) while the broker keeps its connection is no lost
  // connection.
  static Ending EndingOf(const EBrokerError& e, const TRPCBroker& broker);

  // Called after each call, once its reply is applied to the run (a plain
  // function rather than a signal: it runs ten thousand times in a big run).
  std::function<void(const TagOutcome& outcome)> onCallDone;

  // Events are handled between calls at most this often.
  static constexpr qint64 kAnswerEveryNanoseconds = 15 * 1000 * 1000;
  // The timer's period while a run goes on.
  static constexpr int kTickMs = 100;

 signals:
  // A call has waited for its reply long enough to be seen: the window marks
  // the tag as running (a quick call never sends this).
  void CallWaiting(int routine, int tag);
  // About ten times a second while the run goes on.
  void Tick();

 private:
  void KeepAnswering();
  void WaitInEventLoop(int socket, int timeoutMs);

  TestRun* run_ = nullptr;
  bool stopRequested_ = false;
  bool inCall_ = false;
  bool waitingShown_ = false;
  std::pair<int, int> call_{-1, -1};
  Ending ending_ = Ending::None;
  QElapsedTimer callClock_;
  QElapsedTimer answerClock_;
  qint64 lastAnswered_ = 0;
  QTimer ticker_;
};

}  // namespace quillet
