#pragma once
// ConnectionSlots: the server's connection places and who may take one. All
// connections share the total; those not yet signed on also share a smaller
// part of it, and one address may hold only some of that part, so that
// connections which never sign on cannot lock everyone else out. Safe from
// every thread.

#include <QHash>
#include <QString>

#include <mutex>

namespace quillet::devserver {

class ConnectionSlots {
 public:
  struct Limits {
    int total = 256;
    int notSignedOn = 128;            // of the total
    int notSignedOnPerAddress = 64;   // of those
  };
  enum class Verdict { Admitted, Full, NotSignedOnFull, AddressFull };

  explicit ConnectionSlots(Limits limits) : limits_(limits) {}

  // A new connection from `address`; it counts as not signed on until
  // SignedOn. Nothing is counted unless Admitted.
  Verdict Admit(const QString& address);
  // Once per connection, when it first signs on.
  void SignedOn(const QString& address);
  void Closed(const QString& address, bool signedOn);

  int open() const;
  int notSignedOn() const;
  int notSignedOn(const QString& address) const;
  const Limits& limits() const { return limits_; }

 private:
  Limits limits_;
  mutable std::mutex mutex_;
  int open_ = 0;
  int notSignedOn_ = 0;
  QHash<QString, int> notSignedOnByAddress_;
};

}  // namespace quillet::devserver
