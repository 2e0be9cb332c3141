/*
 * Runs a test's calls one after another while the user interface stays responsive. Go lends the
 * transport a wait function that spins a nested event loop until the socket is readable or the
 * time is up, and handles pending events between calls. Handlers run from there may call
 * RequestStop or Go again: the first only sets a flag read before the next call, the second
 * returns at once because run_ is set.
 */
#include "app/internal/run_loop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>

#include "broker/rpc_broker.h"
#include "wire/broker_error.h"
#include "wire/qnj_winsock.h"

namespace quillet {

RunLoop::RunLoop(QObject* parent) : QObject(parent) {
  ticker_.setInterval(kTickMs);
  connect(&ticker_, &QTimer::timeout, this, [this] {
    if (inCall_ && !waitingShown_ && callClock_.elapsed() >= kTickMs) {
      // A call that has not answered by the first tick shows as running even
      // if its reply came just too late for the event loop to be entered.
      waitingShown_ = true;
      emit CallWaiting(call_.first, call_.second);
    }
    emit Tick();
  });
  answerClock_.start();
}

RunLoop::~RunLoop() = default;

bool RunLoop::RequestStop() {
  if (!run_ || stopRequested_) return false;
  stopRequested_ = true;
  return true;
}

qint64 RunLoop::ElapsedNow() const {
  if (!run_) return 0;
  return run_->elapsedNanoseconds() + (inCall_ ? callClock_.nsecsElapsed() : 0);
}

RunLoop::Ending RunLoop::EndingOf(const EBrokerError& e, const TRPCBroker& broker) {
  // Checked first, so a time-out code on a dropped connection counts as ConnectionLost.
  if (!broker.Connected()) return Ending::ConnectionLost;
  if (e.Code == 10060 || e.Code == 10004) return Ending::TimedOut;
  return Ending::Failed;
}

void RunLoop::KeepAnswering() {
  const qint64 now = answerClock_.nsecsElapsed();
  if (now - lastAnswered_ < kAnswerEveryNanoseconds) return;
  lastAnswered_ = now;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void RunLoop::WaitInEventLoop(int socket, int timeoutMs) {
  // The transport has waited a couple of milliseconds already.
  if (!waitingShown_) {
    waitingShown_ = true;
    emit CallWaiting(call_.first, call_.second);
  }
  QEventLoop loop;
  QSocketNotifier readable(socket, QSocketNotifier::Read);
  connect(&readable, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
  QTimer deadline;
  deadline.setSingleShot(true);
  connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  // A negative timeout waits for the socket alone. The caller is not told which of the two ended
  // the wait.
  if (timeoutMs >= 0) deadline.start(timeoutMs);
  loop.exec();
}

void RunLoop::Go(TestRun& run, TagCaller& caller, const TRPCBroker& broker) {
  if (run_) return;
  run_ = &run;
  stopRequested_ = false;
  ending_ = Ending::None;
  lastAnswered_ = 0;
  // Undoes the set-up on return and on exception alike; `restore` lives outside the try, so the
  // catch blocks set ending_ before run_ is cleared.
  struct Restore {
    RunLoop& loop;
    ReplyWait kept;
    ~Restore() {
      SetReplyWait(std::move(kept));
      loop.ticker_.stop();
      loop.inCall_ = false;
      loop.run_ = nullptr;
    }
  } restore{*this, SetReplyWait([this](int socket, int timeoutMs) { WaitInEventLoop(socket, timeoutMs); })};
  ticker_.start();
  try {
    while (!run.AtEnd()) {
      if (stopRequested_) run.Stop();
      call_ = run.nextCall();
      inCall_ = true;
      waitingShown_ = false;
      callClock_.start();
      const TagOutcome& outcome = run.Step(caller);
      // Cleared before the callback, so ElapsedNow stops adding this call's clock to the total the
      // run now holds.
      inCall_ = false;
      if (onCallDone) onCallDone(outcome);
      KeepAnswering();
    }
  } catch (const EBrokerError& e) {
    ending_ = EndingOf(e, broker);
    throw;
  } catch (...) {
    ending_ = Ending::Failed;
    throw;
  }
  ending_ = run.stopped() ? Ending::Stopped : Ending::Finished;
}

}  // namespace quillet
