#include "BackgroundRecordCheck.h"

#include "Quorvane/Sys/ThreadPool.h"
#include "Quorvane/Sys/Time.h"
#include "RecordDigests.h"

namespace Quorvane::Streaming::Transport {

namespace {

// Records come in bursts a few tens of microseconds apart, and the end of a reply is awaited
// right away: a short spin saves the two threads a wake-up each time, which on a busy machine
// costs about as long as checking a group of records.
constexpr uint64_t kSpinMicroseconds = 50;

template <typename Ready>
bool SpinUntil(Ready ready) {
  const uint64_t until = Time::GetMonotonicMicroseconds() + kSpinMicroseconds;
  do {
    if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  } while (Time::GetMonotonicMicroseconds() < until);
  return ready();
}

}  // namespace

BackgroundRecordCheck::BackgroundRecordCheck() {
  Thread::EventCreate(&more_);
  Thread::EventCreate(&done_);
}

BackgroundRecordCheck::~BackgroundRecordCheck() {
  size_t end = 0;
  if (started_) Collect(&end);
  Thread::EventClose(&more_);
  Thread::EventClose(&done_);
}

bool BackgroundRecordCheck::Start(const char* buffer, int32_t md5Size, size_t first, size_t end) {
  if (started_) return false;
  buffer_ = buffer;
  md5Size_ = md5Size;
  first_ = first;
  checked_ = first;
  matched_ = false;
  progress_.store(first, std::memory_order_release);
  finished_.store(false, std::memory_order_release);
  offered_.store(end, std::memory_order_release);
  closing_.store(false, std::memory_order_release);
  Thread::EventWaitTimeout(0, &more_);  // no signal left over from an earlier check
  started_ = Thread::PostToThreadPool(nullptr, &BackgroundRecordCheck::Run, this, 0, 0);
  return started_;
}

void BackgroundRecordCheck::Offer(size_t end) {
  if (!started_ || end <= offered_.load(std::memory_order_relaxed)) return;
  // The records' bytes are in place before the count that covers them.
  offered_.store(end, std::memory_order_release);
  Thread::EventSignal(&more_);
}

int32_t BackgroundRecordCheck::Run(void* self) {
  auto* check = static_cast<BackgroundRecordCheck*>(self);
  size_t checked = check->first_;
  bool matched = true;
  for (;;) {
    const bool closing = check->closing_.load(std::memory_order_acquire);
    const size_t end = check->offered_.load(std::memory_order_acquire);
    if (checked < end) {
      if (!RecordDigestsMatch(check->buffer_, check->md5Size_, checked, end)) {
        matched = false;
        break;
      }
      checked = end;
      check->progress_.store(checked, std::memory_order_release);
      continue;
    }
    if (closing) break;  // everything offered before closing is done
    const bool moved = SpinUntil([check, checked] {
      return check->closing_.load(std::memory_order_acquire) || check->offered_.load(std::memory_order_acquire) > checked;
    });
    if (!moved) Thread::EventWait(&check->more_);
  }
  check->checked_ = checked;
  check->matched_ = matched;
  check->finished_.store(true, std::memory_order_release);
  // The owner may go as soon as it sees the signal: nothing of it is touched afterwards.
  Thread::EventSignal(&check->done_);
  return 0;
}

bool BackgroundRecordCheck::Collect(size_t* end) {
  if (!started_) return false;
  closing_.store(true, std::memory_order_release);
  Thread::EventSignal(&more_);
  SpinUntil([this] { return finished_.load(std::memory_order_acquire); });
  Thread::EventWait(&done_);  // also consumes the signal of a check seen finished
  started_ = false;
  *end = checked_;
  return matched_;
}

}  // namespace Quorvane::Streaming::Transport
