/*
 * Keeps count of connection places under one mutex. Admit enters a newcomer as waiting, SignedOn
 * takes it off the waiting list, and Closed gives back its place in the total. Dropping only
 * raises a shared flag, so the dropped connection still counts as open until Closed is called for
 * it.
 */
#include "devserver/connection_slots.h"

namespace quillet::devserver {

// The caller holds the mutex. An address whose count reaches zero is erased, so the table holds
// only addresses with waiting connections.
void ConnectionSlots::Forget(std::map<int, Waiting>::iterator it) {
  auto count = waitingByAddress_.find(it->second.address);
  if (count != waitingByAddress_.end() && --*count <= 0) waitingByAddress_.erase(count);
  waiting_.erase(it);
}

int ConnectionSlots::DropOldest(const QString& address, Clock::time_point now) {
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (now - it->second.since < limits_.grace) return -1;  // the rest are younger still
    if (!address.isEmpty() && it->second.address != address) continue;
    const int id = it->first;
    // Raised before Forget, which erases the entry that `it` points to.
    it->second.dropped->store(true);
    Forget(it);  // its place is free now; it stays open until it has ended
    return id;
  }
  return -1;
}

ConnectionSlots::Admission ConnectionSlots::Admit(int id, const QString& address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Admission a;
  // The verdict starts as Full, so this return is a refusal.
  if (open_ >= limits_.total) return a;
  if (int(waiting_.size()) >= limits_.notSignedOn) {
    a.droppedId = DropOldest(QString(), now);
    if (a.droppedId < 0) {
      a.verdict = Verdict::NotSignedOnFull;
      return a;
    }
  }
  if (waitingByAddress_.value(address, 0) >= limits_.notSignedOnPerAddress) {
    a.droppedId = DropOldest(address, now);
    if (a.droppedId < 0) {
      a.verdict = Verdict::AddressFull;
      return a;
    }
  }
  a.verdict = Verdict::Admitted;
  a.dropped = std::make_shared<std::atomic<bool>>(false);
  waiting_[id] = Waiting{address, now, a.dropped};
  ++waitingByAddress_[address];
  ++open_;
  return a;
}

void ConnectionSlots::SignedOn(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A connection dropped earlier is no longer in the list, so finding nothing is normal here.
  if (auto it = waiting_.find(id); it != waiting_.end()) Forget(it);
}

void ConnectionSlots::Closed(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto it = waiting_.find(id); it != waiting_.end()) Forget(it);
  // Call this only for admitted ids, since a refused one never raised the count.
  --open_;
}

int ConnectionSlots::open() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

int ConnectionSlots::notSignedOn() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return int(waiting_.size());
}

int ConnectionSlots::notSignedOn(const QString& address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waitingByAddress_.value(address, 0);
}

}  // namespace quillet::devserver
