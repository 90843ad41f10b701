// How much longer a test waits for real programs and peers in a build that runs far slower than
// usual: ThreadSanitizer slows every instrumented step several times over.
#pragma once

#include <chrono>

namespace QuorvaneTest {

#if defined(QV_TSAN_BUILD)
inline constexpr int kWaitFactor = 4;
#else
inline constexpr int kWaitFactor = 1;
#endif

template <typename Rep, typename Period>
constexpr std::chrono::duration<Rep, Period> Scaled(std::chrono::duration<Rep, Period> wait) {
  return wait * kWaitFactor;
}

}  // namespace QuorvaneTest
