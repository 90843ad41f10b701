#include "Downloader/RateWindow.h"

#include <cstdint>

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

void RateWindow::Advance(uint64_t now) { AdvanceTo(now, now / width_); }

// The window starts at the later of the last update and now - span; whole periods make the span,
// so the start's period is the later of the last update's and now's less the slot count.
void RateWindow::AdvanceTo(uint64_t now, uint64_t period) {
  const uint64_t startPeriod = period > count_ ? period - count_ : 0;
  const uint64_t from = lastUpdatePeriod_ > startPeriod ? lastUpdatePeriod_ : startPeriod;
  if (from < period) sum_ = ClearSlots(from + 1, period, count_, slots_, sum_);
  lastUpdate_ = now;
  lastUpdatePeriod_ = period;
}

void RateWindow::AddBytes(uint64_t now, uint64_t bytes) {
  const uint64_t period = now / width_;
  AdvanceTo(now, period);
  const uint32_t slot = static_cast<uint32_t>(period % count_);
  if (period == lastAddPeriod_ + 1) {
    const uint64_t offset = now - period * width_;
    // bytes * offset / width, in 64 bits while the product fits.
    const uint64_t part = bytes <= UINT64_MAX / width_ ? bytes * offset / width_
                                                       : static_cast<uint64_t>(static_cast<Wide>(bytes) * offset / width_);
    slots_[slot] += part;
    slots_[slot == 0 ? count_ - 1 : slot - 1] += bytes - part;
  } else {
    slots_[slot] += bytes;
  }
  sum_ += bytes;
  lastAdd_ = now;
  lastAddPeriod_ = period;
}

uint64_t RateWindow::ComputeRate(uint64_t now) {
  const uint64_t period = now / width_;
  AdvanceTo(now, period);
  const uint64_t offset = now - period * width_;
  const uint64_t oldest = slots_[(period + 1) % count_];
  const uint64_t left = width_ - offset;
  total_ = sum_ + (oldest <= UINT64_MAX / width_ ? oldest * left / width_
                                                 : static_cast<uint64_t>(static_cast<Wide>(oldest) * left / width_));
  const uint64_t span = Span();
  rate_ = total_ <= (UINT64_MAX - span) / kNanosecondsPerSecond
              ? (total_ * kNanosecondsPerSecond + span / 2) / span
              : static_cast<uint64_t>((static_cast<Wide>(total_) * kNanosecondsPerSecond + span / 2) / span);
  return rate_;
}

uint64_t RateWindow::ComputeRate() { return ComputeRate(Quorvane::Time::GetMonotonicNanoseconds()); }

}  // namespace Downloader
