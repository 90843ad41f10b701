// Rate windows and the upload bandwidth estimator, driven with times the test chooses.
#include "Downloader/RateWindow.h"

#include <gtest/gtest.h>

#include "Downloader/UploadEstimator.h"

namespace {

using Downloader::RateWindow;
using Downloader::UploadBandwidthEstimator;

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kSecond = 1000 * kMs;
// A time far from 0, on a boundary of every slot width used here.
constexpr uint64_t kStart = 1200 * kSecond;

TEST(RateWindow, LoneBookingAgesOut) {
  RateWindow window(400 * kMs, 20);  // 8 s
  window.AddBytes(kStart, 1000);
  EXPECT_EQ(window.ComputeRate(kStart + 10 * kMs), 125u);  // the booking's slot is the newest
  EXPECT_EQ(window.Total(), 1000u);
  // When it is the ring's oldest slot it also stands for the part of the span before the ring
  // (a quarter of a slot here: 1250 bytes in 8 s), and once time enters its slot again it is gone.
  EXPECT_EQ(window.ComputeRate(kStart + 7 * kSecond + 900 * kMs), 156u);
  EXPECT_EQ(window.ComputeRate(kStart + 8 * kSecond), 0u);
  window.AddBytes(kStart + 9 * kSecond, 10);
  EXPECT_EQ(window.Sum(), 10u);
}

TEST(RateWindow, IdleForLongerThanTheSpanReadsZero) {
  RateWindow window(600 * kMs, 40);
  for (int i = 0; i < 40; ++i) window.AddBytes(kStart + i * 600 * kMs, 6000);
  EXPECT_GT(window.ComputeRate(kStart + 40 * 600 * kMs - kMs), 0u);
  EXPECT_EQ(window.ComputeRate(kStart + 100 * kSecond), 0u);
  EXPECT_EQ(window.Sum(), 0u);
}

TEST(RateWindow, SplitsABookingAcrossASlotBoundary) {
  RateWindow window(400 * kMs, 20);
  window.AddBytes(kStart + 100 * kMs, 0);           // the previous booking, in slot p
  window.AddBytes(kStart + 400 * kMs + 100 * kMs, 800);  // a quarter into slot p + 1
  const uint32_t p = static_cast<uint32_t>((kStart / (400 * kMs)) % 20);
  EXPECT_EQ(window.Slot((p + 1) % 20), 200u);
  EXPECT_EQ(window.Slot(p), 600u);
  EXPECT_EQ(window.Sum(), 800u);
  // Two slots further on, nothing is split.
  window.AddBytes(kStart + 1200 * kMs + 100 * kMs, 800);
  EXPECT_EQ(window.Slot((p + 3) % 20), 800u);
}

TEST(RateWindow, SteadyRateAndHugeCounts) {
  RateWindow window(375 * kMs, 32);
  uint64_t t = kStart;
  for (int i = 0; i < 100; ++i, t += 375 * kMs) window.AddBytes(t, 37500);  // 100000 bytes/s
  EXPECT_NEAR(static_cast<double>(window.ComputeRate(t - 375 * kMs)), 100000.0, 3200.0);
  // Counts whose products overflow 64 bits are still computed exactly.
  RateWindow big(400 * kMs, 20);
  big.AddBytes(kStart, uint64_t{1} << 60);
  big.AddBytes(kStart + 500 * kMs, uint64_t{1} << 60);
  EXPECT_EQ(big.Sum(), uint64_t{1} << 61);
  EXPECT_GT(big.ComputeRate(kStart + 500 * kMs), uint64_t{1} << 57);
}

TEST(RateWindow, ClearSlotsVisitsEachSlotAtMostOnce) {
  uint64_t slots[4] = {1, 2, 4, 8};
  EXPECT_EQ(RateWindow::ClearSlots(5, 6, 4, slots, 15), 9u);  // slots 1 and 2
  EXPECT_EQ(slots[1], 0u);
  EXPECT_EQ(slots[2], 0u);
  EXPECT_EQ(RateWindow::ClearSlots(0, UINT64_MAX, 4, slots, 9), 0u);
  EXPECT_EQ(RateWindow::ClearSlots(7, 3, 4, slots, 5), 5u);  // an empty range
}

TEST(UploadEstimator, Levels) {
  EXPECT_EQ(UploadBandwidthEstimator::LevelOf(0), 0);
  EXPECT_EQ(UploadBandwidthEstimator::LevelOf(1023), 0);
  EXPECT_EQ(UploadBandwidthEstimator::LevelOf(1024), 1);
  EXPECT_EQ(UploadBandwidthEstimator::LevelOf(3071), 1);
  EXPECT_EQ(UploadBandwidthEstimator::LevelOf(1u << 31), 127);
}

// Waiting, then holding the level estimate, then probing upward, then holding again.
TEST(UploadEstimator, StatesAndEstimates) {
  UploadBandwidthEstimator estimator;
  estimator.SetInputs(false, true, 1000000, 10, 0);
  const int64_t second = static_cast<int64_t>(kSecond);
  int64_t now = 100 * second;
  // A low upload rate keeps it waiting.
  estimator.Update(50000, 500, now, 1);
  EXPECT_EQ(estimator.CurrentState(), UploadBandwidthEstimator::kWaiting);
  // Uploading 40 KiB/s (level 20) hurts the download; after more than a minute: holding.
  for (int i = 1; i <= 61; ++i) estimator.Update(10000, 40960, now + i * second, 1);
  ASSERT_EQ(estimator.CurrentState(), UploadBandwidthEstimator::kHolding);
  EXPECT_EQ(estimator.HighestUpload(), 1023u + 2048u * 20);
  // At 20 KiB/s (level 10) the download is good: that level is the estimate, times 0.95.
  now += 62 * second;
  estimator.Update(60000, 20480, now, 1);
  EXPECT_EQ(estimator.UploadEstimate(), static_cast<uint32_t>(0.95 * (10 * 2048)));
  now += 51 * second;
  estimator.Update(60000, 20480, now, 1);
  ASSERT_EQ(estimator.CurrentState(), UploadBandwidthEstimator::kProbing);
  estimator.Update(60000, 20480, now + second, 1);
  EXPECT_EQ(estimator.UploadEstimate(), static_cast<uint32_t>(0.95 * (10 * 2048)));
  EXPECT_EQ(estimator.Ramp(), static_cast<uint32_t>(10 * 2048 * 0.008));
  estimator.Update(60000, 20480, now + 2 * second, 1);
  EXPECT_EQ(estimator.UploadEstimate(), static_cast<uint32_t>(0.95 * (10 * 2048 + 163)));
  now += 31 * second;
  estimator.Update(60000, 20480, now, 1);
  EXPECT_EQ(estimator.CurrentState(), UploadBandwidthEstimator::kHolding);
}

TEST(UploadEstimator, NothingQueuedMeansNoEstimate) {
  UploadBandwidthEstimator estimator;
  estimator.SetInputs(false, true, 1000, 10, 0);
  const int64_t second = static_cast<int64_t>(kSecond);
  const int64_t start = 100 * second;
  for (int i = 0; i < 70; ++i) estimator.Update(60000, 20480, start + i * second, 1);
  estimator.Update(60000, 20480, start + 71 * second, 0);
  EXPECT_EQ(estimator.UploadEstimate(), 0u);
  // Unless the download is complete, the application is in the back, or more went up than came:
  // then it is the highest upload rate (the top of its level after the histogram's reset).
  const uint32_t highest = estimator.HighestUpload();
  EXPECT_EQ(highest, 1023u + 2048u * 10);
  estimator.SetInputs(true, true, 1000, 10, 0);
  estimator.Update(60000, 20480, start + 72 * second, 0);
  EXPECT_NEAR(estimator.UploadEstimate(), highest * 0.475, 1.0);
  estimator.SetInputs(false, false, 1000, 10, 0);
  estimator.Update(60000, 20480, start + 73 * second, 0);
  EXPECT_NEAR(estimator.UploadEstimate(), highest * 0.95 * 0.9, 1.0);
}

TEST(UploadEstimator, FactorsAndFloor) {
  UploadBandwidthEstimator estimator;
  const int64_t second = static_cast<int64_t>(kSecond);
  const int64_t start = 100 * second;
  // More uploaded than downloaded: 1.2 times multiplies the factor by 0.68.
  estimator.SetInputs(false, true, 1000, 1200, 0);
  estimator.Update(0, 0, start, 0);
  EXPECT_EQ(estimator.UploadEstimate(), 0u);  // the highest upload is still 0
  estimator.Update(0, 40960, start + 1, 0);
  EXPECT_NEAR(estimator.UploadEstimate(), 40960 * 0.95 * 0.68, 1.0);
  // With nothing downloaded the multiplier is 0.2.
  estimator.SetInputs(false, true, 0, 5, 0);
  estimator.Update(0, 40960, start + 2, 0);
  EXPECT_NEAR(estimator.UploadEstimate(), 40960 * 0.95 * 0.2, 1.0);

  // A level estimate below 10240 (while not 0) is raised to 10240 before the factor. The first
  // update above 999 bytes/s starts holding at once.
  UploadBandwidthEstimator low;
  low.SetInputs(false, true, 1000000, 0, 0);
  low.Update(5000, 16384, start, 1);  // level 8, a poor download
  ASSERT_EQ(low.CurrentState(), UploadBandwidthEstimator::kHolding);
  low.Update(30000, 4096, start + second, 1);  // level 2, a good one
  low.Update(30000, 4096, start + 2 * second, 1);
  EXPECT_EQ(low.UploadEstimate(), static_cast<uint32_t>(0.95 * 10240));
}

TEST(UploadEstimator, HistogramReset) {
  UploadBandwidthEstimator estimator;
  estimator.SetInputs(false, true, 1, 0, 0);
  const int64_t t = static_cast<int64_t>(kSecond);
  // Level 3 (6144 bytes/s) with 3 samples, level 5 (10240) with one, level 1 with a slow download.
  for (int i = 0; i < 3; ++i) estimator.Update(9000 + 1000 * i, 6144, t, 1);
  estimator.Update(20000, 10240, t, 1);
  estimator.Update(500, 2048, t, 1);
  estimator.ResetHistogram();
  EXPECT_EQ(estimator.BestDownload(3), (11000u + 2 * 11000u) / 3);
  EXPECT_EQ(estimator.BestDownload(5), 20000u * 9 / 10);
  EXPECT_EQ(estimator.BestDownload(1), 500u);  // slow levels take their recent value
  EXPECT_EQ(estimator.Samples(3), 0u);
  EXPECT_EQ(estimator.RecentDownload(5), 0u);
  EXPECT_EQ(estimator.HighestUpload(), 1023u + 2048u * 5);
  EXPECT_EQ(estimator.HighestDownload(), 20000u);
}

}  // namespace
