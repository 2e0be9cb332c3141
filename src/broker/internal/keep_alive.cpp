/*
 * Keeps an idle connection alive with one QTimer that calls hold off by a flag. Pause sets
 * resting_ when a call begins and notes the call's end in from_; OnTimeout then either waits out
 * what is left of the interval or sends a pulse through the broker. Tick makes the pulse with the
 * broker's own call settings, so it saves them first and restores them on each way out.
 */
#include "broker/internal/keep_alive.h"

#include <QTimer>

#include <algorithm>
#include <climits>

#include "broker/broker_ui.h"
#include "broker/rpc_broker.h"
#include "platform/exception.h"
#include "wire/broker_error.h"
#include "wire/params.h"

namespace quillet {

namespace {
constexpr int kInitialPulseMs = 81000;
}  // namespace

KeepAlive::KeepAlive(TRPCBroker& broker) : broker_(broker), timer_(new QTimer(&broker)) {
  interval_ms_ = kInitialPulseMs;
  timer_->setInterval(kInitialPulseMs);
  QObject::connect(timer_, &QTimer::timeout, &broker_, [this] { OnTimeout(); });
}

KeepAlive::~KeepAlive() = default;

KeepAlive::Pause::Pause(KeepAlive& k) : k_(k), was_active_(k.Active()) {
  if (was_active_) k_.resting_ = true;
}

// A Pause made inside another finds the keep-alive already resting, so was_active_ is false and it
// changes nothing; the outermost one ends the rest.
KeepAlive::Pause::~Pause() {
  if (!was_active_ || cancelled_) return;
  k_.resting_ = false;
  k_.from_ = std::chrono::steady_clock::now();
  if (!k_.timer_->isActive()) k_.timer_->start(k_.interval_ms_);
}

void KeepAlive::Pause::Cancel() {
  if (cancelled_ || !was_active_) return;
  cancelled_ = true;
  k_.resting_ = false;
  k_.timer_->stop();
}

void KeepAlive::Tick() {
  TRPCBroker& b = broker_;
  const bool saved_clear = b.clear_parameters_;
  TParams saved_param;
  saved_param.Assign(b.param_);
  const QString saved_procedure = b.remote_procedure_;
  const QString saved_version = b.rpc_version_;

  auto restore = [&] {
    // ClearParameters goes back before Param, because setting it to true empties Param and would
    // lose the parameters just restored.
    b.SetClearParameters(saved_clear);
    b.param_->Assign(&saved_param);
    b.SetRemoteProcedure(saved_procedure);
    b.rpc_version_ = saved_version;
  };

  b.remote_procedure_ = QStringLiteral("QNJ IM HERE");
  b.SetClearParameters(true);
  b.rpc_version_ = QStringLiteral("1.106");
  try {
    b.strCall();
  } catch (const EBrokerError& e) {
    restore();
    if (b.on_pulse_error_) {
      b.on_pulse_error_(b, e.message());
      return;
    }
    throw;
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

void KeepAlive::OnTimeout() {
  // A tick inside a call (an event loop run during it) is ignored: the call
  // restarts the keep-alive as it ends.
  if (resting_) return;
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - from_);
  // With an interval of 81000 ms and a call that ended 50000 ms ago, 31000 ms are left and the
  // timer is set to that.
  const qint64 left = qint64(interval_ms_) - since.count();
  if (left > 0) {
    timer_->start(int(left));  // a call ended since: the interval counts from its end
    return;
  }
  // Waiting out a remainder left the timer with that shorter interval; this returns it to the full
  // one.
  if (timer_->interval() != interval_ms_) timer_->start(interval_ms_);
  // An exception must not unwind through the event loop: hand it to the
  // application's error display instead.
  try {
    broker_.PulseTimerTick();
  } catch (const Exception& e) {
    CurrentBrokerUi().ShowException(e);
  } catch (const std::exception& e) {
    CurrentBrokerUi().ShowException(EGeneralError(QString::fromLocal8Bit(e.what())));
  }
}

bool KeepAlive::Active() const { return timer_->isActive() && !resting_; }

void KeepAlive::Enable(bool on) {
  resting_ = false;
  if (on) {
    from_ = std::chrono::steady_clock::now();
    timer_->start(interval_ms_);
  } else {
    timer_->stop();
  }
}

void KeepAlive::Stop() { timer_->stop(); }

void KeepAlive::ApplyServerIdleTimeout(int seconds) {
  if (seconds <= 14) return;
  // A time-out of 180 seconds gives 81000 ms, and 15 gives 6750. The product is taken in 64 bits
  // and capped, since it passes INT_MAX from 4772186 seconds on.
  const qint64 ms = qint64(seconds) * 450;
  interval_ms_ = int(std::min<qint64>(ms, INT_MAX));
  timer_->setInterval(interval_ms_);
}

}  // namespace quillet
