// The monotonic clocks and the current time. On Linux the tick counter is CLOCK_MONOTONIC, which
// already counts nanoseconds, so the unit conversions are exact integer divisions.
#include <time.h>

#include <atomic>

#include "Quorvane/Sys/Time.h"

namespace Quorvane::Time {

namespace {

// What AdvanceClocks added; zero in the programs.
std::atomic<uint64_t> gAdvanced{0};

uint64_t ReadTicks() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * kNanosecondsPerSecond + static_cast<uint64_t>(now.tv_nsec) +
         gAdvanced.load(std::memory_order_relaxed);
}

struct ClockStart {
  uint64_t ticks;
  int64_t wallTime;
};

// Set once, by whichever thread first asks for a clock.
const ClockStart& Start() {
  static const ClockStart start = [] {
    ClockStart s{};
    s.ticks = ReadTicks();
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    s.wallTime = (static_cast<int64_t>(wall.tv_sec) - kUnixSecondsAt2000) * kNanosecondsPerSecond + wall.tv_nsec;
    return s;
  }();
  return start;
}

}  // namespace

void AdvanceClocks(uint64_t nanoseconds) { gAdvanced.fetch_add(nanoseconds, std::memory_order_relaxed); }

int64_t Now() {
  const ClockStart& start = Start();
  return start.wallTime + static_cast<int64_t>(ReadTicks() - start.ticks);
}

uint64_t GetMonotonicNanoseconds() {
  Start();
  return ReadTicks();
}

uint64_t GetMonotonicMicroseconds() { return GetMonotonicNanoseconds() / 1000; }

uint32_t GetMonotonicMilliseconds() { return static_cast<uint32_t>(GetMonotonicNanoseconds() / 1000000); }

uint32_t GetMonotonicSeconds() {
  return static_cast<uint32_t>(GetMonotonicNanoseconds() / static_cast<uint64_t>(kNanosecondsPerSecond));
}

}  // namespace Quorvane::Time
