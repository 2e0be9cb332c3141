#pragma once
// The inside of LedgraStore, shared by the files that implement its
// procedures. Readers hold `mutex` shared; a filing holds it alone.

#include "devserver/ledgra_model.h"
#include "devserver/ledgra_store.h"

#include <mutex>
#include <optional>
#include <shared_mutex>

namespace quillet::devserver {

struct LedgraStore::Impl {
  mutable std::shared_mutex mutex;
  LedgraData data;
  quint64 generation = 0;  // bumped by every filing that changes data

  QString dataFile;
  mutable std::mutex saveMutex;  // guards the two below and the file itself
  mutable std::optional<quint64> savedGeneration;
  mutable QString lastSaveError;
};

}  // namespace quillet::devserver
