/*
 * Feeds byte counts into two sliding windows, one of 20 slots of 0.4 s (8 s) and one of 40 slots
 * of 0.6 s (24 s), and caches both rates. TimeUntilRate works from the cached short rate and does
 * not refresh it.
 */
#include "Downloader/RateMeter.h"

#include "Quorvane/Sys/Time.h"

namespace Downloader {

namespace {

constexpr uint64_t kNanosecondsPerSecond = 1000000000;
constexpr uint32_t kMaxWaitSeconds = 20;

uint32_t Seconds(uint64_t nanoseconds) { return static_cast<uint32_t>(nanoseconds / kNanosecondsPerSecond); }

}  // namespace

RateMeter::RateMeter(int32_t ratePeriod, int32_t startOffset)
    : short_(400000000, 20), long_(600000000, 40), ratePeriod_(ratePeriod) {
  startTime_ = Quorvane::Time::GetMonotonicSeconds() - static_cast<uint32_t>(startOffset);
}

void RateMeter::Update(uint64_t bytes) { UpdateAt(Quorvane::Time::GetMonotonicNanoseconds(), bytes); }

void RateMeter::UpdateAt(uint64_t now, uint64_t bytes) {
  total_ += bytes;
  short_.AddBytes(now, bytes);
  long_.AddBytes(now, bytes);
  shortRate_ = static_cast<double>(short_.ComputeRate(now));
  longRate_ = static_cast<double>(long_.ComputeRate(now));
  const uint32_t earliest = Seconds(now) - static_cast<uint32_t>(ratePeriod_);
  // Keeps the start at most ratePeriod_ seconds old. The signed difference still orders the two
  // times when the 32-bit seconds wrap.
  if (static_cast<int32_t>(earliest - startTime_) > 0) startTime_ = earliest;
}

double RateMeter::GetRate(int which) {
  // Adding zero bytes advances the windows, so the rate falls during silence.
  Update(0);
  return which == 1 ? longRate_ : shortRate_;
}

uint32_t RateMeter::TimeUntilRate(double limit) {
  return TimeUntilRateAt(Quorvane::Time::GetMonotonicNanoseconds(), limit);
}

uint32_t RateMeter::TimeUntilRateAt(uint64_t now, double limit) const {
  if (limit >= shortRate_ || limit <= 0) return 0;
  const uint32_t seconds = Seconds(now);
  const double elapsed = static_cast<double>(seconds - startTime_);
  // The time at which the bytes so far would average out to the limit: 10 s at 300 against a limit
  // of 200 gives 15, hence a wait of 5 s.
  const double t = elapsed * shortRate_ / limit;
  // Unsigned arithmetic as the rest of the engine's times: a start in the past wraps back.
  const uint32_t wait = static_cast<uint32_t>(static_cast<uint64_t>(t)) + startTime_ - seconds;
  return wait > kMaxWaitSeconds ? kMaxWaitSeconds : wait;
}

void RateMeter::Reset() {
  short_ = RateWindow(short_.SlotWidth(), short_.SlotCount());
  long_ = RateWindow(long_.SlotWidth(), long_.SlotCount());
}

}  // namespace Downloader
