/*
 * Keeps two tables of wrong codes, one by address and one by hashed access code, and turns the
 * larger count into a wait. The caller asks Before ahead of a check and reports the outcome
 * through Failed or Succeeded. Before only returns the wait and does not sleep, so mutex_ is held
 * just for the lookup.
 */
#include "devserver/signon/signon_throttle.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <algorithm>

namespace quillet::devserver {
namespace {

// Beyond this many remembered keys the forgotten ones are dropped first, so
// that guesses with ever new access codes cannot grow the tables without end.
constexpr qsizetype kPruneAbove = 4096;

}  // namespace

SignOnThrottle::SignOnThrottle(Settings settings) : settings_(settings) {
  salt_.resize(16);
  // Four 32-bit values fill exactly the 16 bytes; the two sizes must change together.
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(salt_.data()), 4);
}

QByteArray SignOnThrottle::AccessKey(const QString& accessCode) const {
  if (accessCode.isEmpty()) return {};
  // Codes are matched without regard to letter case.
  return QCryptographicHash::hash(salt_ + accessCode.toUpper().toUtf8(), QCryptographicHash::Sha256);
}

// Needs mutex_ held, as it also erases an entry that has outlived memorySeconds.
int SignOnThrottle::Current(QHash<QByteArray, Count>& counts, const QByteArray& key, Clock::time_point now) {
  if (key.isEmpty()) return 0;
  auto it = counts.find(key);
  if (it == counts.end()) return 0;
  if (now - it->last > std::chrono::seconds(settings_.memorySeconds)) {
    counts.erase(it);
    return 0;
  }
  return it->failures;
}

void SignOnThrottle::Add(QHash<QByteArray, Count>& counts, const QByteArray& key, Clock::time_point now) {
  if (key.isEmpty()) return;
  if (counts.size() > kPruneAbove) {
    // erase already returns the next entry, so the loop header has no step of its own.
    for (auto it = counts.begin(); it != counts.end();)
      it = now - it->last > std::chrono::seconds(settings_.memorySeconds) ? counts.erase(it) : std::next(it);
  }
  Count& c = counts[key];
  if (now - c.last > std::chrono::seconds(settings_.memorySeconds)) c.failures = 0;
  ++c.failures;
  c.last = now;
}

SignOnThrottle::Wait SignOnThrottle::Before(const QString& address, const QString& accessCode,
                                            Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Wait w;
  w.addressFailures = Current(byAddress_, address.toUtf8(), now);
  w.accessFailures = Current(byAccess_, AccessKey(accessCode), now);
  // With an allowance of 3, five failures give 2 and so 1000 << 2, or 4 s. The cut at 20 keeps the
  // shift from overflowing.
  const int over = std::max(w.addressFailures, w.accessFailures) - settings_.failuresBeforeDelay;
  if (over < 0) return w;
  // 1 s, 2 s, 4 s, ... up to the most.
  const qint64 ms = over >= 20 ? qint64(1) << 40 : qint64(1000) << over;
  w.delay = std::chrono::milliseconds(std::min<qint64>(ms, qint64(settings_.maxDelaySeconds) * 1000));
  return w;
}

void SignOnThrottle::Failed(const QString& address, const QString& accessCode, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Add(byAddress_, address.toUtf8(), now);
  Add(byAccess_, AccessKey(accessCode), now);
}

void SignOnThrottle::Succeeded(const QString& accessCode) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the access code is cleared; failures of the address stay until they age out.
  const QByteArray key = AccessKey(accessCode);
  if (!key.isEmpty()) byAccess_.remove(key);
}

}  // namespace quillet::devserver
