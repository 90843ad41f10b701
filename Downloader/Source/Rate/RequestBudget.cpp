#include "Downloader/RequestBudget.h"

namespace Downloader {

namespace {

constexpr double kNanosecondsPerSecond = 1e9;
// A peer asks every session round (10 ms) while it waits; one silent this long has gone.
constexpr uint64_t kWaiterForgotten = 1000000000;

}  // namespace

bool RequestBudget::MayAsk(uint64_t now, uint32_t cap, uint64_t* waitingSince) {
  const double most = cap / 2.0;
  if (cap_ == 0 || now < lastFill_) {
    // The first request under a cap starts with nothing saved.
    level_ = 0;
  } else {
    level_ += static_cast<double>(now - lastFill_) * cap / kNanosecondsPerSecond;
  }
  if (level_ > most) level_ = most;
  lastFill_ = now;
  cap_ = cap;

  const uint64_t mine = *waitingSince != 0 ? *waitingSince : now;
  const bool othersFirst = oldestWaiter_ != 0 && oldestWaiter_ < mine && now - oldestAsked_ < kWaiterForgotten;
  if (level_ >= 0 && !othersFirst) {
    if (oldestWaiter_ == mine || (oldestWaiter_ != 0 && now - oldestAsked_ >= kWaiterForgotten)) oldestWaiter_ = 0;
    *waitingSince = 0;
    return true;
  }
  *waitingSince = mine;
  if (oldestWaiter_ == 0 || mine <= oldestWaiter_ || now - oldestAsked_ >= kWaiterForgotten) {
    oldestWaiter_ = mine;
    oldestAsked_ = now;
  }
  return false;
}

bool RequestBudget::Spend(uint32_t bytes) {
  level_ -= bytes;
  return level_ >= 0;
}

}  // namespace Downloader
