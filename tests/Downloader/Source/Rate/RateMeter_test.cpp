// RateMeter: the 8- and 24-second rates of what was booked, and how long until a rate falls to a
// limit, never more than 20 seconds.
#include <gtest/gtest.h>

#include "Downloader/RateMeter.h"
#include "Quorvane/Sys/Time.h"

namespace {

using Downloader::RateMeter;
constexpr uint64_t kSecond = 1000000000;

TEST(RateMeter, RatesOverTheirWindowsAndTheTotal) {
  RateMeter meter(20, 5);
  const uint64_t start = Quorvane::Time::GetMonotonicNanoseconds();
  // 80000 bytes a second for 8 seconds fills the short window: 80000 a second over 8 s.
  for (int tenth = 0; tenth <= 80; ++tenth) meter.UpdateAt(start + tenth * kSecond / 10, 8000);
  EXPECT_EQ(meter.GetTotal(), 81u * 8000);
  EXPECT_NEAR(meter.GetLastRate(), 80000, 8000);
  // After 10 quiet seconds the short window is empty.
  meter.UpdateAt(start + 18 * kSecond, 0);
  EXPECT_EQ(meter.GetLastRate(), 0);
}

TEST(RateMeter, TimeUntilARateFallsToALimit) {
  const uint64_t now = Quorvane::Time::GetMonotonicNanoseconds();
  struct Case {
    uint64_t bytes;
    double limit;
    uint32_t most, least;
  } cases[] = {
      {0, 1000, 0, 0},            // no rate: nothing to wait for
      {8000, 1000000, 0, 0},      // under the limit
      {800000, 10000, 20, 20},    // far above: capped at 20 s
      {80000, 5000, 20, 1},       // above: some wait, never beyond 20 s
  };
  for (const Case& c : cases) {
    RateMeter meter(20, 5);
    meter.UpdateAt(now, c.bytes);
    const uint32_t wait = meter.TimeUntilRateAt(now, c.limit);
    EXPECT_LE(wait, c.most) << c.bytes << " " << c.limit;
    EXPECT_GE(wait, c.least) << c.bytes << " " << c.limit;
  }
}

}  // namespace
