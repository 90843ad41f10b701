/*
 * Collects an HTTP reply up to a fixed limit and signals an event when the request completes. Data
 * past the limit is dropped and flagged, yet OnData still answers true.
 */
#include "Shared/Version/HttpPostCallback.h"

namespace Version {

HttpPostCallback::HttpPostCallback(const char* body, uint32_t replyCapacity) : body_(body ? body : "") {
  Quorvane::Thread::EventCreate(&completed_);
  reply_.reserve(replyCapacity);
}

HttpPostCallback::~HttpPostCallback() { Quorvane::Thread::EventClose(&completed_); }

bool HttpPostCallback::OnData(const void* bytes, uint32_t count) {
  if (count == 0) return true;
  const size_t room = reply_.size() < kMaxReplyBytes ? kMaxReplyBytes - reply_.size() : 0;
  // With room for 10 bytes, a piece of 25 adds 10 and sets replyCut_; received_ counts only the
  // bytes kept.
  const size_t take = count < room ? count : room;
  reply_.append(static_cast<const char*>(bytes), take);
  if (take < count) replyCut_ = true;
  received_ = static_cast<int32_t>(reply_.size());
  return true;
}

void HttpPostCallback::OnComplete(int32_t result) {
  // Stored before the signal, or a thread woken by the event could read an old result.
  result_ = result;
  Quorvane::Thread::EventSignal(&completed_);
}

// Clears only the reply state; the body, the result and the event stay as they are.
void HttpPostCallback::Reset() {
  reply_.clear();
  received_ = 0;
  replyCut_ = false;
}

}  // namespace Version
