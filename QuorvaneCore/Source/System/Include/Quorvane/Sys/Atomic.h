// Atomic add and compare-and-swap on plain 32-bit words shared between threads.
#pragma once

#include <atomic>
#include <cstdint>

namespace Quorvane::Thread {

// True when the word held expected and now holds desired.
inline bool CompareAndSwap(int32_t expected, int32_t desired, int32_t* address) {
  return std::atomic_ref<int32_t>(*address).compare_exchange_strong(expected, desired, std::memory_order_acq_rel);
}

// Adds amount and returns the value the word held before.
inline int32_t AtomicAdd(int32_t amount, int32_t* address) {
  return std::atomic_ref<int32_t>(*address).fetch_add(amount, std::memory_order_acq_rel);
}

}  // namespace Quorvane::Thread
