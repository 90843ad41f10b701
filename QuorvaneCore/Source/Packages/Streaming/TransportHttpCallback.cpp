#include "TransportHttpCallback.h"

#include <algorithm>

#include "DownloadURL.h"
#include "RecordDigests.h"
#include "StreamingHttpSettings.h"

namespace Quorvane::Streaming::Transport {

TransportHttpCallback::TransportHttpCallback(STL::String* buffer)
    : buffer_(buffer), timeoutMs_(GetStreamingHttpSettings().timeoutMs) {
  Thread::EventCreateNamed(&event_, Thread::kEventNameFormat);
}

TransportHttpCallback::~TransportHttpCallback() {
  FinishChecks();
  Thread::EventClose(&event_);
}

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

void TransportHttpCallback::OnBodyArriving(const void* bytes, uint64_t count) {
  // Records only, and only before OnData has taken a body.
  if (recordSize_ <= 0 || bytes == nullptr || received_ != 0) return;
  const int64_t expected = last_ - first_ + 1;
  if (expected <= 0) return;
  if (count < staged_) DropStaged();  // another body (the transfer started again)
  if (staged_ == 0) {
    // Reserved whole before the first byte, so the records never move while they are checked.
    buffer_->clear();
    buffer_->reserve(static_cast<size_t>(expected));
  }
  const size_t upTo = static_cast<size_t>(std::min<uint64_t>(count, static_cast<uint64_t>(expected)));
  if (upTo > staged_) {
    buffer_->append(static_cast<const char*>(bytes) + staged_, upTo - staged_);
    staged_ = upTo;
  }
  if (recordsFailed_) return;
  const size_t stride = static_cast<size_t>(recordSize_) + kDigestTextSize;
  // The check starts with the first bytes (a pool thread takes a while to get going), and only
  // for a reply long enough to offer it a group before the end: a shorter one is checked here
  // once it is whole, without waiting for another thread.
  const bool worthAThread = static_cast<uint64_t>(expected) / stride >= 2 * kRecordsPerGroup;
  if (worthAThread && !check_.Started()) check_.Start(buffer_->data(), recordSize_, handedRecords_, handedRecords_);
  const size_t whole = staged_ / stride;
  // Whole groups only; the last records are checked with the complete reply.
  const size_t end = whole / kRecordsPerGroup * kRecordsPerGroup;
  if (end <= handedRecords_) return;
  // With the reply whole, records a busy check would only queue are checked with the rest.
  if (staged_ == static_cast<size_t>(expected) && check_.Started() && !check_.CaughtUp()) return;
  if (check_.Started()) {
    check_.Offer(end);
  } else {
    // No pool thread: checked here, still before the rest has arrived.
    if (RecordDigestsMatch(buffer_->data(), recordSize_, checkedRecords_, end)) checkedRecords_ = end;
    else recordsFailed_ = true;
  }
  handedRecords_ = end;
}

void TransportHttpCallback::CollectCheck() {
  size_t end = 0;
  if (check_.Collect(&end)) checkedRecords_ = end;
  else recordsFailed_ = true;
}

void TransportHttpCallback::FinishChecks() {
  if (check_.Started()) CollectCheck();
}

void TransportHttpCallback::DropStaged() {
  FinishChecks();
  buffer_->clear();
  staged_ = 0;
  handedRecords_ = 0;
  checkedRecords_ = 0;
  recordsFailed_ = false;
}

bool TransportHttpCallback::OnData(const void* bytes, uint32_t count) {
  const int64_t expected = last_ - first_ + 1;
  if (received_ >= expected) overflow_ = true;
  // Bytes staged while the body arrived are the start of these; anything else is not kept.
  if (staged_ > 0 && (received_ != 0 || staged_ > count)) DropStaged();
  if (count > 0) {
    const int64_t room = std::max<int64_t>(0, expected - received_);
    const uint32_t taken = static_cast<uint32_t>(std::min<int64_t>(count, room));
    const size_t staged = std::min<size_t>(staged_, taken);
    buffer_->append(static_cast<const char*>(bytes) + staged, taken - staged);
    received_ += static_cast<int32_t>(taken);
    if (taken < count) overflow_ = true;
  }
  staged_ = 0;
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
  DropStaged();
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
