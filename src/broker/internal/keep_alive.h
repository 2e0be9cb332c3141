#pragma once
// KeepAlive: a broker's idle-connection timer. While connected it sends
// "QNJ IM HERE" once per interval (81000 ms until the server's idle time-out
// is known) without disturbing the broker's call settings; it rests during
// every call and counts the interval again from the call's end. Owned by one
// TRPCBroker; runs on that broker's thread.

#include <QObject>

#include <chrono>

class QTimer;

namespace quillet {

class TRPCBroker;

class KeepAlive {
 public:
  explicit KeepAlive(TRPCBroker& broker);
  ~KeepAlive();
  KeepAlive(const KeepAlive&) = delete;
  KeepAlive& operator=(const KeepAlive&) = delete;

  // Starts (interval counted from now) or stops the timer.
  void Enable(bool on);
  // Stops the timer, leaving a call's rest as it is.
  void Stop();
  int Interval() const { return interval_ms_; }
  bool Active() const;
  // A server idle time-out T above 14 seconds gives T * 450 ms.
  void ApplyServerIdleTimeout(int seconds);
  // One keep-alive call (TRPCBroker::PulseTimerTick).
  void Tick();

  // Rests the keep-alive for one call and starts it again when the call
  // ends, however it ends, unless Cancel says the call lost the connection.
  class Pause {
   public:
    explicit Pause(KeepAlive& k);
    ~Pause();
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;
    void Cancel();

   private:
    KeepAlive& k_;
    bool was_active_;
    bool cancelled_ = false;
  };

 private:
  void OnTimeout();

  TRPCBroker& broker_;
  QTimer* timer_;  // a child of the broker, so it follows the broker's thread
  // A call rests the keep-alive by this flag and restarts it by noting the
  // time it ended, so that a call costs no timer work; a tick that comes
  // sooner than the interval after from_ waits out the rest.
  bool resting_ = false;
  std::chrono::steady_clock::time_point from_{};
  int interval_ms_ = 81000;
};

}  // namespace quillet
