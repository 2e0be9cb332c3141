#pragma once
// The inside of LedgraStore, shared by the files that implement its
// procedures. Readers hold `mutex` shared; a filing holds it alone.

#include "devserver/ledgra/ledgra_model.h"
#include "devserver/ledgra/ledgra_store.h"

#include <mutex>
#include <optional>
#include <shared_mutex>

namespace quillet::devserver {

// A reader-writer lock that lets a waiting writer in before new readers: with
// many connections listing at once, a plain shared mutex may keep a filing
// waiting for as long as readers keep overlapping.
class WriterFirstMutex {
 public:
  void lock() {
    gate_.lock();
    rw_.lock();
  }
  void unlock() {
    rw_.unlock();
    gate_.unlock();
  }
  void lock_shared() {
    std::lock_guard<std::mutex> pass(gate_);
    rw_.lock_shared();
  }
  void unlock_shared() { rw_.unlock_shared(); }

 private:
  std::mutex gate_;  // held by a writer from its arrival to its end
  std::shared_mutex rw_;
};

struct LedgraStore::Impl {
  mutable WriterFirstMutex mutex;
  LedgraData data;
  quint64 generation = 0;  // bumped by every filing that changes data

  QString dataFile;
  mutable std::mutex saveMutex;  // guards the two below and the file itself
  mutable std::optional<quint64> savedGeneration;
  mutable QString lastSaveError;
};

}  // namespace quillet::devserver
