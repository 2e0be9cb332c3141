#pragma once
// A flag raised once when the server stops, that waiting code can sleep on:
// WaitFor returns early as soon as the flag is raised.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quillet::devserver {

class StopSignal {
 public:
  void Trigger() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }
  bool stopped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
  }
  // Sleeps up to `duration`; true when it slept the whole time, false when the
  // server is stopping.
  bool WaitFor(std::chrono::milliseconds duration) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return !changed_.wait_for(lock, duration, [this] { return stopped_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopped_ = false;
};

}  // namespace quillet::devserver
