/*
 * Estimates the seconds left of a download from its recent rate and steadies the number for
 * display. AddBytes feeds a sliding window; GetEstimate refreshes the rate, divides, rounds
 * coarser the longer the wait, and holds the shown value until the change is large or old enough.
 * Times are in nanoseconds.
 */
#include "Downloader/TimeLeftEstimator.h"

#include "Quorvane/Sys/Time.h"

namespace Downloader {

namespace {

// 32 slots of 0.375 s span 12 s.
constexpr uint64_t kSlotWidth = 375000000;
constexpr uint32_t kSlotCount = 32;
constexpr uint64_t kWarmUp = 60000000000;  // before this, an estimate needs kWarmUpBytes
constexpr uint64_t kWarmUpBytes = 2097152;
constexpr uint64_t kSlowestRate = 50;
constexpr uint64_t kLongestHold = 10000000000;
constexpr uint64_t kHoldPerStep = 750000000;

// The rounding step of an estimate of d seconds.
int64_t StepFor(int64_t d) {
  if (d <= 30) return 1;
  if (d <= 120) return 2;
  if (d <= 300) return 5;
  if (d <= 600) return 15;
  if (d <= 1800) return 30;
  return 60;
}

}  // namespace

TimeLeftEstimator::TimeLeftEstimator(int64_t remainingBytes)
    : window_(kSlotWidth, kSlotCount), remaining_(remainingBytes) {}

uint64_t TimeLeftEstimator::AddBytes(uint64_t count) { return AddBytes(Quorvane::Time::GetMonotonicNanoseconds(), count); }

uint64_t TimeLeftEstimator::AddBytes(uint64_t now, uint64_t count) {
  if (!started_) {
    started_ = true;
    startTime_ = now;
    shownTime_ = now;
  }
  return Update(now, count);
}

uint64_t TimeLeftEstimator::Update(uint64_t now, uint64_t count) {
  remaining_ -= static_cast<int64_t>(count);
  total_ += count;
  window_.AddBytes(now, count);
  currentRate_ = window_.ComputeRate(now);
  return currentRate_;
}

uint32_t TimeLeftEstimator::GetEstimate() { return GetEstimate(Quorvane::Time::GetMonotonicNanoseconds()); }

uint32_t TimeLeftEstimator::GetEstimate(uint64_t now) {
  if (!started_) return 0;
  // Recomputes the rate for the present time even when no bytes came in.
  Update(now, 0);
  if (remaining_ <= 0) {
    shown_ = 0;
    return 0;
  }
  if (now - startTime_ < kWarmUp && total_ < kWarmUpBytes) {
    shown_ = -1;
    return kUnknown;
  }
  // Also keeps the division below from a zero rate.
  if (currentRate_ < kSlowestRate) {
    shown_ = -1;
    return kUnknown;
  }
  int64_t d = remaining_ / static_cast<int64_t>(currentRate_);
  raw_ = static_cast<uint32_t>(d);
  const int64_t step = StepFor(d);
  // Rounds to a multiple of step: 126 s at step 5 gives 125, 128 s gives 130.
  if (step > 1) d = d % step < step / 2 ? d - d % step : d - d % step + step;
  if (d == 0) d = 1;  // bytes remain
  if (d > 0x7FFFFFFF) d = 0x7FFFFFFF;
  uint64_t hold = static_cast<uint64_t>(step) * kHoldPerStep;
  if (hold > kLongestHold) hold = kLongestHold;
  const int64_t change = d > shown_ ? d - shown_ : shown_ - d;
  if (change == 0) return static_cast<uint32_t>(shown_);
  // At step 5 a change of 20 s shows at once, a smaller one after 3.75 s.
  if ((step == 1 ? change >= step : change >= 4 * step) || now - shownTime_ > hold) {
    shown_ = static_cast<int32_t>(d);
    shownTime_ = now;
  }
  return static_cast<uint32_t>(shown_);
}

}  // namespace Downloader
