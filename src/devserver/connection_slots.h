#pragma once
// ConnectionSlots: the server's connection places and who may take one. All
// connections share the total; those not yet signed on also share a smaller
// part of it, and one address may hold only some of that part. When the part
// (or the address's share) is full, the oldest connection in it that has
// waited at least the grace time is dropped to make room, as an SSH server
// drops unauthenticated connections early: a program holding idle
// connections cannot lock a colleague on the same host out. A newcomer that
// finds no such place, or the total full, is refused (the server then says
// it is busy). Safe from every thread.

#include <QHash>
#include <QString>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>

namespace quillet::devserver {

class ConnectionSlots {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    int total = 256;
    int notSignedOn = 128;            // of the total
    int notSignedOnPerAddress = 64;   // of those
    // A connection not signed on is not dropped before it has had this long.
    std::chrono::milliseconds grace = std::chrono::seconds(2);
  };
  enum class Verdict { Admitted, Full, NotSignedOnFull, AddressFull };
  struct Admission {
    Verdict verdict = Verdict::Full;
    // Raised when this connection is dropped to make room for a newer one;
    // the connection then ends. Set when admitted.
    std::shared_ptr<std::atomic<bool>> dropped;
    int droppedId = -1;  // the connection dropped to admit this one, if any
  };

  explicit ConnectionSlots(Limits limits) : limits_(limits) {}

  // A new connection `id` from `address` (ids rise with each connection); it
  // counts as not signed on until SignedOn. Nothing is counted unless admitted.
  Admission Admit(int id, const QString& address, Clock::time_point now = Clock::now());
  // Once per connection, when it first signs on.
  void SignedOn(int id);
  void Closed(int id);

  int open() const;
  int notSignedOn() const;
  int notSignedOn(const QString& address) const;
  const Limits& limits() const { return limits_; }

 private:
  struct Waiting {
    QString address;
    Clock::time_point since;
    std::shared_ptr<std::atomic<bool>> dropped;
  };
  // Drops the oldest waiting connection (of `address`, when not empty) older
  // than the grace time; its id, or -1.
  int DropOldest(const QString& address, Clock::time_point now);
  void Forget(std::map<int, Waiting>::iterator it);

  Limits limits_;
  mutable std::mutex mutex_;
  int open_ = 0;
  std::map<int, Waiting> waiting_;  // not signed on, oldest first
  QHash<QString, int> waitingByAddress_;
};

}  // namespace quillet::devserver
