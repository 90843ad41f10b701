// Checks whole transport records on a pool thread while the calling thread goes on receiving the
// rest of the reply: the digests then cost next to nothing on top of the transfer. The caller
// offers records as they arrive; they must stay where they are until the check is collected.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Quorvane/Sys/Event.h"

namespace Quorvane::Streaming::Transport {

class BackgroundRecordCheck {
 public:
  BackgroundRecordCheck();
  ~BackgroundRecordCheck();  // waits for a check still running
  BackgroundRecordCheck(const BackgroundRecordCheck&) = delete;
  BackgroundRecordCheck& operator=(const BackgroundRecordCheck&) = delete;

  // Starts checking records [first, end) of the records at buffer; false (nothing started) when a
  // check is still to be collected or no pool thread can be had.
  bool Start(const char* buffer, int32_t md5Size, size_t first, size_t end);
  // More records have arrived: the check goes on up to end.
  void Offer(size_t end);
  // True when the check has gone through every record offered so far.
  bool CaughtUp() const { return progress_.load(std::memory_order_acquire) >= offered_.load(std::memory_order_relaxed); }
  // True while a started check has not been collected.
  bool Started() const { return started_; }
  // Lets the check finish the records offered and collects it: true when every one matched;
  // *end gets the end of the records it covered.
  bool Collect(size_t* end);

 private:
  static int32_t Run(void* self);

  Thread::Event more_;
  Thread::Event done_;
  const char* buffer_ = nullptr;
  int32_t md5Size_ = 0;
  size_t first_ = 0;
  std::atomic<size_t> offered_{0};
  std::atomic<bool> closing_{false};
  std::atomic<bool> finished_{false};
  std::atomic<size_t> progress_{0};  // records gone through
  size_t checked_ = 0;   // written by the pool thread before it signals done_
  bool matched_ = false;
  bool started_ = false;
};

}  // namespace Quorvane::Streaming::Transport
