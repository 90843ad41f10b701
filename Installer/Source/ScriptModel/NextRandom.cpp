/*
 * Produces pseudo-random numbers from one seed shared by all threads, taken from the clock on
 * first use unless SetRandomSeed replaces it.
 */
#include "ScriptModel/NextRandom.h"

#include <atomic>

#include "Quorvane/Sys/Time.h"

namespace {

constexpr uint32_t Step(uint32_t state) { return state * 1103515245u + 12345u; }

std::atomic<uint32_t>& Seed() {
  static std::atomic<uint32_t> seed{Quorvane::Time::GetMonotonicMilliseconds()};
  return seed;
}

}  // namespace

uint32_t NextRandom() {
  // Two threads asking at once each get their own pair of steps.
  std::atomic<uint32_t>& seed = Seed();
  uint32_t state = seed.load(std::memory_order_relaxed);
  uint32_t first, second;
  do {
    first = Step(state);
    second = Step(first);
  } while (!seed.compare_exchange_weak(state, second, std::memory_order_relaxed));
  // Joins the upper halves of both steps, since the low bits of such a generator repeat quickly.
  // Seed 0 gives steps 12345 and 3554416254, hence 0 | 54236.
  return (first & 0xFFFF0000u) | (second >> 16);
}

void SetRandomSeed(uint32_t seed) { Seed().store(seed, std::memory_order_relaxed); }
