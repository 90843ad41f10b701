// The time left of a download: the rate over the last 12 seconds (32 slots of 375 ms) turned into
// a rounded, steady estimate of the seconds still needed for the bytes still missing. Short
// estimates follow every change; long ones move only by large jumps or after they have held.
#pragma once

#include <cstdint>

#include "Downloader/RateWindow.h"

namespace Downloader {

class TimeLeftEstimator {
 public:
  static constexpr uint32_t kUnknown = 0xFFFFFFFF;

  explicit TimeLeftEstimator(int64_t remainingBytes);

  // Returns the window's rate (bytes per second) after the addition.
  uint64_t AddBytes(uint64_t count);
  uint64_t AddBytes(uint64_t now, uint64_t count);
  uint64_t Update(uint64_t now, uint64_t count);
  // Seconds; 0 when done (or before any bytes), kUnknown while the data says too little.
  uint32_t GetEstimate();
  uint32_t GetEstimate(uint64_t now);

  int64_t Remaining() const { return remaining_; }
  uint64_t Total() const { return total_; }
  uint64_t CurrentRate() const { return currentRate_; }
  int32_t Shown() const { return shown_; }
  uint32_t Raw() const { return raw_; }

 private:
  RateWindow window_;
  bool started_ = false;
  int64_t remaining_;
  uint64_t total_ = 0;
  uint64_t currentRate_ = 0;
  uint64_t startTime_ = 0;
  int32_t shown_ = 0;
  uint32_t raw_ = 0;
  uint64_t shownTime_ = 0;
};

}  // namespace Downloader
