#pragma once
// The inside of LedgraStore, shared by the files that implement its
// procedures. Readers hold `mutex` shared; a filing holds it alone.

#include "devserver/ledgra/ledgra_model.h"
#include "devserver/ledgra/ledgra_store.h"

#include <mutex>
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
  ~Impl();

  mutable WriterFirstMutex mutex;
  LedgraData data;

  QString dataFile;
  int lockFd = -1;        // holds the data file's lock while the store lives
  std::mutex filingMutex;  // one filing at a time, from its copy to its file
};

}  // namespace quillet::devserver
