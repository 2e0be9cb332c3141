#pragma once
// SignOnThrottle: wrong codes counted across connections, per source address
// and per access code, so that opening new connections does not reset the
// count. Past a number of failures each further attempt from that address or
// for that access code is answered only after a wait that doubles with every
// failure, up to a most. Failures are forgotten a while after the last one; a
// sign-on that succeeds forgets those of its access code. Access codes are
// kept only as salted hashes. Safe to use from every connection's worker.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <chrono>
#include <mutex>

namespace quillet::devserver {

class SignOnThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  struct Settings {
    int failuresBeforeDelay = 50;  // per address and per access code
    int maxDelaySeconds = 30;
    int memorySeconds = 900;  // failures are forgotten this long after the last
  };
  // What the next attempt must wait, and why (for the log).
  struct Wait {
    std::chrono::milliseconds delay{0};
    int addressFailures = 0;
    int accessFailures = 0;
  };

  explicit SignOnThrottle(Settings settings);

  // Before an attempt from `address` with `accessCode` (empty: none, as for a
  // token) is checked.
  Wait Before(const QString& address, const QString& accessCode, Clock::time_point now = Clock::now());
  void Failed(const QString& address, const QString& accessCode, Clock::time_point now = Clock::now());
  void Succeeded(const QString& accessCode);

 private:
  struct Count {
    int failures = 0;
    Clock::time_point last;
  };
  QByteArray AccessKey(const QString& accessCode) const;
  int Current(QHash<QByteArray, Count>& counts, const QByteArray& key, Clock::time_point now);
  void Add(QHash<QByteArray, Count>& counts, const QByteArray& key, Clock::time_point now);

  Settings settings_;
  QByteArray salt_;
  std::mutex mutex_;
  QHash<QByteArray, Count> byAddress_;
  QHash<QByteArray, Count> byAccess_;
};

}  // namespace quillet::devserver
