/*
 * Counts open connections under one mutex, in total, not signed on, and not signed on per address.
 * Admit raises all three, SignedOn lowers the last two, and Closed lowers whatever is still held.
 */
#include "devserver/connection_slots.h"

namespace quillet::devserver {

ConnectionSlots::Verdict ConnectionSlots::Admit(const QString& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (open_ >= limits_.total) return Verdict::Full;
  if (notSignedOn_ >= limits_.notSignedOn) return Verdict::NotSignedOnFull;
  // operator[] adds a zero entry for a new address; the refusal below removes it again when the
  // limit itself is 0.
  int& mine = notSignedOnByAddress_[address];
  if (mine >= limits_.notSignedOnPerAddress) {
    if (mine == 0) notSignedOnByAddress_.remove(address);
    return Verdict::AddressFull;
  }
  ++mine;
  ++notSignedOn_;
  ++open_;
  return Verdict::Admitted;
}

void ConnectionSlots::SignedOn(const QString& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = notSignedOnByAddress_.find(address);
  if (it == notSignedOnByAddress_.end()) return;
  if (--*it == 0) notSignedOnByAddress_.erase(it);
  --notSignedOn_;
}

void ConnectionSlots::Closed(const QString& address, bool signedOn) {
  // Must come before the lock: SignedOn takes the same mutex, which is not recursive.
  if (!signedOn) SignedOn(address);  // frees its place among those not signed on
  std::lock_guard<std::mutex> lock(mutex_);
  --open_;
}

int ConnectionSlots::open() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

int ConnectionSlots::notSignedOn() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return notSignedOn_;
}

int ConnectionSlots::notSignedOn(const QString& address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return notSignedOnByAddress_.value(address, 0);
}

}  // namespace quillet::devserver
