// The right to grow an entry at an archive's data end. A compressed entry does not know its
// stored size until it is finished, so from the raw write that places it until it is committed
// nothing else may be placed at the data end. The token belongs to the entry, not to a thread:
// the entry may be finished (closed) on another thread than the one that placed it.
#pragma once

#include <condition_variable>
#include <cstdint>

#include "Quorvane/Vakra/VakraMutex.h"

namespace Quorvane::Vakra {

struct GrowingEntryToken {
  // Guards owner and base. Lock order: before the archive's append mutex.
  RecursiveMutex mutex;
  std::condition_variable_any released;  // signalled when owner goes back to null
  const void* owner = nullptr;           // the entry stream that grows at the data end, or null
  uint64_t base = 0;                     // where that entry's stored bytes start
};

}  // namespace Quorvane::Vakra
