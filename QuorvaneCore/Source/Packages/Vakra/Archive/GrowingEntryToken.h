// The right to grow an entry at an archive's data end. A compressed entry does not know its
// stored size until it is finished, so from the raw write that places it until it is committed
// nothing else may be placed at the data end. The token belongs to the entry, not to a thread:
// the entry may be finished (closed) on another thread than the one that placed it.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Event.h"
#include "Quorvane/Sys/Mutex.h"

namespace Quorvane::Vakra {

struct GrowingEntryToken {
  GrowingEntryToken() { Thread::EventCreate(&released); }
  ~GrowingEntryToken() { Thread::EventClose(&released); }
  GrowingEntryToken(const GrowingEntryToken&) = delete;
  GrowingEntryToken& operator=(const GrowingEntryToken&) = delete;

  // Guards owner and base. Lock order: after the archive's mutex, before its append mutex.
  Thread::Mutex mutex;
  // Set when the token may have come free. It wakes one waiter, which passes it on unless it
  // took the token itself, so every waiter looks again.
  Thread::Event released;
  const void* owner = nullptr;  // the entry stream that grows at the data end, or null
  // The thread that placed it: that thread waiting for the token would wait for itself.
  const void* ownerThread = nullptr;
  uint64_t base = 0;            // where that entry's stored bytes start
};

}  // namespace Quorvane::Vakra
