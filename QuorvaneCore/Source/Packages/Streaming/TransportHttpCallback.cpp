#include "Quorvane/Streaming/TransportHttpCallback.h"

#include <algorithm>

#include "Quorvane/Streaming/StreamingHttpSettings.h"

namespace Quorvane::Streaming::Transport {

TransportHttpCallback::TransportHttpCallback(STL::String* buffer)
    : buffer_(buffer), timeoutMs_(GetStreamingHttpSettings().timeoutMs) {
  Thread::EventCreateNamed(&event_, Thread::kEventNameFormat);
}

TransportHttpCallback::~TransportHttpCallback() { Thread::EventClose(&event_); }

bool TransportHttpCallback::IsSynchronous() { return GetStreamingHttpSettings().synchronous; }

URL::Cookie TransportHttpCallback::GetCookie() {
  if (cookieName_.empty() && cookieValue_.empty()) return {};
  return {cookieName_.c_str(), cookieValue_.c_str()};
}

void TransportHttpCallback::SetByteRange(int64_t first, int64_t last) {
  first_ = first;
  last_ = last;
}

void TransportHttpCallback::SetCookie(const char* name, const char* value) {
  cookieName_ = name != nullptr ? name : "";
  cookieValue_ = value != nullptr ? value : "";
}

bool TransportHttpCallback::OnData(const void* bytes, uint32_t count) {
  const int64_t expected = last_ - first_ + 1;
  if (received_ >= expected) overflow_ = true;
  if (count > 0) {
    const int64_t room = std::max<int64_t>(0, expected - received_);
    const uint32_t taken = static_cast<uint32_t>(std::min<int64_t>(count, room));
    buffer_->append(static_cast<const char*>(bytes), taken);
    received_ += static_cast<int32_t>(taken);
    if (taken < count) overflow_ = true;
  }
  return true;
}

void TransportHttpCallback::OnComplete(int32_t result) {
  result_ = result;
  if (result == 0 || result == 9) success_ = true;
  else if (result >= 1 && result <= 11) success_ = false;
  completed_ = true;
  Thread::EventSignal(&event_);
}

void TransportHttpCallback::Reset() {
  buffer_->clear();
  received_ = 0;
  overflow_ = false;
  success_ = false;
  completed_ = false;
  result_ = 0;
}

bool TransportHttpCallback::WaitForCompletion() {
  // A synchronous transfer has completed before Download returns; the wait only consumes the signal.
  return Thread::EventWaitTimeout(static_cast<uint32_t>(timeoutMs_) + 5000, &event_) != nullptr;
}

void TransportHttpCallback::ClearCompletion() { Thread::EventWaitTimeout(0, &event_); }

}  // namespace Quorvane::Streaming::Transport
