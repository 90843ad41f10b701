// What a fetch request reports to when it has been served: reference counted, the last release
// calls OnComplete. The ok flag is cleared by any request that could not be served.
#pragma once

#include <atomic>
#include <cstdint>

#include "Quorvane/Sys/Event.h"

namespace Quorvane::Streaming {

class CompletionCallback {
 public:
  CompletionCallback() = default;
  virtual ~CompletionCallback() = default;
  CompletionCallback(const CompletionCallback&) = delete;
  CompletionCallback& operator=(const CompletionCallback&) = delete;

  void AddReference() { references_.fetch_add(1, std::memory_order_acq_rel); }
  void Release() {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) OnComplete();
  }
  void Fail() { ok_.store(false, std::memory_order_release); }
  bool Ok() const { return ok_.load(std::memory_order_acquire); }

 protected:
  virtual void OnComplete() = 0;

 private:
  std::atomic<bool> ok_{true};
  std::atomic<int32_t> references_{1};
};

// Signals its event when complete; the waiter destroys it after the event.
class FileCompletionCallback : public CompletionCallback {
 public:
  FileCompletionCallback() { Thread::EventCreate(&event_); }
  ~FileCompletionCallback() override { Thread::EventClose(&event_); }
  void Wait() { Thread::EventWait(&event_); }

 protected:
  void OnComplete() override { Thread::EventSignal(&event_); }

 private:
  Thread::Event event_;
};

}  // namespace Quorvane::Streaming
