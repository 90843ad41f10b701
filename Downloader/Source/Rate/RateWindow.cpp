#include "Downloader/RateWindow.h"

#include "Quorvane/Sys/Time.h"

namespace Downloader {

namespace {

using Wide = unsigned __int128;

constexpr uint64_t kNanosecondsPerSecond = 1000000000;

}  // namespace

RateWindow::RateWindow(uint64_t slotWidthNanoseconds, uint32_t slotCount)
    : width_(slotWidthNanoseconds == 0 ? 1 : slotWidthNanoseconds),
      count_(slotCount == 0 ? 1 : (slotCount > kMaxSlots ? kMaxSlots : slotCount)) {}

uint64_t RateWindow::ClearSlots(uint64_t firstPeriod, uint64_t lastPeriod, uint32_t count, uint64_t* slots,
                                uint64_t sum) {
  if (firstPeriod > lastPeriod || count == 0) return sum;
  // A range longer than the ring visits every slot once.
  if (lastPeriod - firstPeriod >= count) lastPeriod = firstPeriod + count - 1;
  for (uint64_t period = firstPeriod; period <= lastPeriod; ++period) {
    uint64_t& slot = slots[period % count];
    sum -= slot;
    slot = 0;
  }
  return sum;
}

void RateWindow::Advance(uint64_t now) {
  const uint64_t span = Span();
  const uint64_t windowStart = now > span ? now - span : 0;
  const uint64_t from = lastUpdate_ > windowStart ? lastUpdate_ : windowStart;
  sum_ = ClearSlots(from / width_ + 1, now / width_, count_, slots_, sum_);
  lastUpdate_ = now;
}

void RateWindow::AddBytes(uint64_t now, uint64_t bytes) {
  Advance(now);
  const uint64_t period = now / width_;
  const uint64_t previous = lastAdd_ / width_;
  if (period == previous + 1) {
    const auto part = static_cast<uint64_t>(static_cast<Wide>(bytes) * (now % width_) / width_);
    slots_[period % count_] += part;
    slots_[previous % count_] += bytes - part;
  } else {
    slots_[period % count_] += bytes;
  }
  sum_ += bytes;
  lastAdd_ = now;
  lastUpdate_ = now;
}

uint64_t RateWindow::ComputeRate(uint64_t now) {
  Advance(now);
  const uint64_t offset = now % width_;
  const uint64_t oldest = slots_[(now / width_ + 1) % count_];
  total_ = sum_ + static_cast<uint64_t>(static_cast<Wide>(oldest) * (width_ - offset) / width_);
  const uint64_t span = Span();
  rate_ = static_cast<uint64_t>((static_cast<Wide>(total_) * kNanosecondsPerSecond + span / 2) / span);
  return rate_;
}

uint64_t RateWindow::ComputeRate() { return ComputeRate(Quorvane::Time::GetMonotonicNanoseconds()); }

}  // namespace Downloader
