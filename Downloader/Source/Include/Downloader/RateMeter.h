// A transfer rate as the engine reads it: bytes booked into two sliding windows, 8 seconds (20
// slots of 400 ms) and 24 seconds (40 slots of 600 ms), and a start time that lets a young meter
// say how long until its rate falls to a limit. No lock: the owner serialises the calls.
#pragma once

#include <cstdint>

#include "Downloader/RateWindow.h"

namespace Downloader {

class RateMeter {
 public:
  // ratePeriod and startOffset in seconds.
  RateMeter(int32_t ratePeriod, int32_t startOffset);

  void Update(uint64_t bytes);
  // Updates with no bytes, then the 24-second rate when which is 1, else the 8-second one.
  double GetRate(int which = 0);
  // The 8-second rate as last computed.
  double GetLastRate() const { return shortRate_; }
  uint64_t GetTotal() const { return total_; }
  // Whole seconds until the 8-second rate falls to limit; 0 when it is not above it; at most 20.
  uint32_t TimeUntilRate(double limit);
  void Reset();

  // With the time given (monotonic nanoseconds), for tests.
  void UpdateAt(uint64_t now, uint64_t bytes);
  uint32_t TimeUntilRateAt(uint64_t now, double limit) const;

 private:
  RateWindow short_;
  RateWindow long_;
  int32_t ratePeriod_;
  uint32_t startTime_;  // seconds of the monotonic clock
  double shortRate_ = 0;
  double longRate_ = 0;
  uint64_t total_ = 0;
};

}  // namespace Downloader
