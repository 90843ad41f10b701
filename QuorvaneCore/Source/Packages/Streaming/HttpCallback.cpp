/*
 * Gathers a reply piece by piece and signals an event at its end, so a waiting caller can read
 * text and result.
 */
#include "HttpCallback.h"

namespace System_Streaming {

HttpCallback::HttpCallback() {
  reply_.reserve(1024);
  Quorvane::Thread::EventCreateNamed(&event_, Quorvane::Thread::kEventNameFormat);
}

HttpCallback::~HttpCallback() { Quorvane::Thread::EventClose(&event_); }

bool HttpCallback::OnData(const void* bytes, uint32_t count) {
  if (count > 0) {
    reply_.append(static_cast<const char*>(bytes), count);
    total_ += static_cast<int32_t>(count);
  }
  return true;
}

void HttpCallback::OnComplete(int32_t result) {
  // Stored before the signal, so a woken waiter finds the result in place.
  result_ = result;
  Quorvane::Thread::EventSignal(&event_);
}

bool HttpCallback::WaitForCompletion() {
  // By default 3000 + 5000 = 8000 ms.
  return Quorvane::Thread::EventWaitTimeout(static_cast<uint32_t>(timeoutMs_) + 5000, &event_) != nullptr;
}

void HttpCallback::Clear() {
  reply_.clear();
  total_ = 0;
  result_ = 0;
  // Takes a leftover signal without blocking; it would end the next wait at once.
  Quorvane::Thread::EventWaitTimeout(0, &event_);
}

}  // namespace System_Streaming
