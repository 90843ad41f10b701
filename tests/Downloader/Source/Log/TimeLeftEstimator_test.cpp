// The time-left estimate, with bytes fed at times the test chooses.
#include "Downloader/TimeLeftEstimator.h"

#include <gtest/gtest.h>

namespace {

using Downloader::TimeLeftEstimator;

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kSlot = 375 * kMs;
constexpr uint64_t kStart = 3200 * kSlot;  // far from 0, on a slot boundary
constexpr uint64_t kBooking = 37500;        // per slot: 100000 bytes per second
constexpr int kBookings = 64;               // 24 s, 2.4 MB: past the warm-up

// An estimator with `left` bytes still missing after a steady 100000 bytes per second; *end is
// the time of the last booking.
TimeLeftEstimator Steady(int64_t left, uint64_t* end) {
  TimeLeftEstimator estimator(left + static_cast<int64_t>(kBooking) * kBookings);
  uint64_t t = kStart;
  for (int i = 0; i < kBookings; ++i, t += kSlot) estimator.AddBytes(t, kBooking);
  *end = t - kSlot;
  return estimator;
}

TEST(TimeLeftEstimator, NothingYetAndDone) {
  TimeLeftEstimator fresh(1000);
  EXPECT_EQ(fresh.GetEstimate(kStart), 0u);
  uint64_t end = 0;
  TimeLeftEstimator done = Steady(0, &end);
  EXPECT_EQ(done.GetEstimate(end), 0u);
  EXPECT_EQ(done.Shown(), 0);
}

TEST(TimeLeftEstimator, UnknownWhileTheDataSaysTooLittle) {
  TimeLeftEstimator early(100 << 20);
  early.AddBytes(kStart, 1 << 20);
  EXPECT_EQ(early.GetEstimate(kStart + 10000 * kMs), TimeLeftEstimator::kUnknown);  // 1 MiB after 10 s
  // Past a minute the amount does not matter, only the rate: 48 bytes/s is too slow, 51 is not.
  for (const auto& [booking, unknown] : {std::pair<uint64_t, bool>{18, true}, {19, false}}) {
    TimeLeftEstimator slow(1 << 20);
    uint64_t t = kStart;
    for (int i = 0; i < 200; ++i, t += kSlot) slow.AddBytes(t, booking);
    EXPECT_EQ(slow.GetEstimate(t - kSlot) == TimeLeftEstimator::kUnknown, unknown) << booking;
  }
}

TEST(TimeLeftEstimator, RoundsByTheSizeOfTheEstimate) {
  struct Case {
    int64_t left;
    uint32_t shown;
  };
  const Case cases[] = {
      {450000, 4},      // 4.5 s: the division truncates, steps of 1
      {2000000, 20},
      {3100000, 32},    // 31 in steps of 2 rounds up
      {4400000, 44},
      {4500000, 46},
      {25000000, 250},  // steps of 5
      {60000000, 600},  // steps of 15
      {60010000, 600},  // 600.1 s
      {200000000, 1980},  // 2000 s in steps of 60
      {50, 1},          // a fraction of a second left still shows 1
  };
  for (const Case& c : cases) {
    uint64_t end = 0;
    TimeLeftEstimator estimator = Steady(c.left, &end);
    EXPECT_EQ(estimator.GetEstimate(end), c.shown) << c.left;
    EXPECT_EQ(estimator.CurrentRate(), 100000u);
  }
}

// A long estimate moves by a small step only after it has held for its hold time (3.75 s for
// steps of 5); a short one follows every change.
TEST(TimeLeftEstimator, HoldsLongEstimates) {
  uint64_t t = 0;
  TimeLeftEstimator estimator = Steady(25000000, &t);
  ASSERT_EQ(estimator.GetEstimate(t), 250u);
  const uint64_t shownAt = t;
  for (int k = 1; k <= 11; ++k) {
    t += kSlot;
    estimator.AddBytes(t, kBooking);
    const uint32_t shown = estimator.GetEstimate(t);
    if (t - shownAt <= 3750 * kMs) {
      EXPECT_EQ(shown, 250u) << k;  // 246.6 s at k = 9 rounds to 245, but is held
    } else {
      EXPECT_EQ(shown, 245u) << k;
    }
  }

  TimeLeftEstimator quick = Steady(2000000, &t);
  ASSERT_EQ(quick.GetEstimate(t), 20u);
  t += kSlot;
  quick.AddBytes(t, kBooking);  // 19.6 s left
  EXPECT_EQ(quick.GetEstimate(t), 19u);
}

}  // namespace
