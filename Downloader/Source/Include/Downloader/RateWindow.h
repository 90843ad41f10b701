// A sliding-window byte counter: a ring of slots of fixed width, bytes booked into the slot of
// their time, old slots emptied as time moves on, and the rate the window's bytes over its span.
// Times are monotonic nanoseconds. No lock: the owner serialises the calls.
#pragma once

#include <cstdint>

namespace Downloader {

class RateWindow {
 public:
  static constexpr uint32_t kMaxSlots = 64;

  // slotCount is at least 1 and at most kMaxSlots; slotWidth is at least 1.
  RateWindow(uint64_t slotWidthNanoseconds, uint32_t slotCount);

  // Empties the slots that time has left behind.
  void Advance(uint64_t now);
  // Advance, then books the bytes (split with the slot before when the previous booking fell
  // there, as if they arrived evenly since then).
  void AddBytes(uint64_t now, uint64_t bytes);
  // Bytes per second over the span, to the nearest whole number; stores the total and the rate.
  uint64_t ComputeRate(uint64_t now);
  uint64_t ComputeRate();  // at the monotonic clock's time

  // For every period p from first to last: subtracts slot p mod count from sum and empties it.
  static uint64_t ClearSlots(uint64_t firstPeriod, uint64_t lastPeriod, uint32_t count, uint64_t* slots, uint64_t sum);

  uint64_t SlotWidth() const { return width_; }
  uint32_t SlotCount() const { return count_; }
  uint64_t Span() const { return width_ * count_; }
  uint64_t LastUpdate() const { return lastUpdate_; }
  uint64_t LastAdd() const { return lastAdd_; }
  uint64_t Sum() const { return sum_; }
  uint64_t Total() const { return total_; }  // as the last ComputeRate found it
  uint64_t Rate() const { return rate_; }    // as the last ComputeRate found it
  uint64_t Slot(uint32_t index) const { return index < count_ ? slots_[index] : 0; }

 private:
  // Advance with now's period (now / width) already known.
  void AdvanceTo(uint64_t now, uint64_t period);

  uint64_t width_;
  uint32_t count_;
  uint64_t lastUpdate_ = 0;
  uint64_t lastAdd_ = 0;
  uint64_t lastUpdatePeriod_ = 0;  // lastUpdate_ / width_, kept to spare the division
  uint64_t lastAddPeriod_ = 0;
  uint64_t sum_ = 0;
  uint64_t total_ = 0;
  uint64_t rate_ = 0;
  uint64_t slots_[kMaxSlots] = {};
};

}  // namespace Downloader
