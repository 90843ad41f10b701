/*
 * Answers the downloader's questions for an announce and absorbs its reply. Download runs the
 * request to its end on the calling thread, passing the body to OnData and then signalling through
 * OnComplete; TakeCompletion clears that signal so the object can serve another request.
 */
#include "TrackerHttpDataDownloadCallBack.h"

#include <algorithm>

namespace Tracker {

// Replies are never read; a little of one is enough to keep.
static constexpr size_t kMaxReplyKept = 64 * 1024;

TrackerHttpDataDownloadCallBack::TrackerHttpDataDownloadCallBack() { Quorvane::Thread::EventCreate(&completion_); }

TrackerHttpDataDownloadCallBack::~TrackerHttpDataDownloadCallBack() { Quorvane::Thread::EventClose(&completion_); }

bool TrackerHttpDataDownloadCallBack::WantsBody() { return true; }
uint32_t TrackerHttpDataDownloadCallBack::GetTimeoutMs() { return timeoutMs_; }
bool TrackerHttpDataDownloadCallBack::IsSynchronous() { return synchronous_; }
void TrackerHttpDataDownloadCallBack::SetTimeoutMs(uint32_t milliseconds) { timeoutMs_ = milliseconds; }
uint32_t TrackerHttpDataDownloadCallBack::GetTotalTimeoutMs() { return totalTimeoutMs_; }
void TrackerHttpDataDownloadCallBack::SetTotalTimeoutMs(uint32_t milliseconds) { totalTimeoutMs_ = milliseconds; }

bool TrackerHttpDataDownloadCallBack::OnData(const void* bytes, uint32_t count) {
  // The cap covers all requests made with this object, as reply_ is not cleared between them. With
  // 65,000 bytes held, a block of 1,000 adds only 536.
  if (bytes && count > 0 && reply_.size() < kMaxReplyKept)
    reply_.append(static_cast<const char*>(bytes), std::min<size_t>(count, kMaxReplyKept - reply_.size()));
  // Accepts even what it drops; false would end the request as refused.
  return true;
}

void TrackerHttpDataDownloadCallBack::OnComplete(int32_t) { Quorvane::Thread::EventSignal(&completion_); }

bool TrackerHttpDataDownloadCallBack::TakeCompletion() {
  return Quorvane::Thread::EventWaitTimeout(0, &completion_) != nullptr;
}

}  // namespace Tracker
