#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "Platform/RunLoop/RunLoop.h"
#include "Platform/URL/URLSynchronous.h"
#include "Quorvane/Sys/Thread.h"
#include "QuorvaneCoreURLConnectionDelegate.h"
#include "Quorvane/URL/URL.h"
#include "RangeCheck.h"
#include "URLEscape.h"

namespace Quorvane::URL {
namespace {

// Header values come partly from servers (a Last-Modified handed back as If-Modified-Since):
// a CR or LF would start a header of its own.
bool SafeHeaderValue(const char* value) { return std::strpbrk(value, "\r\n") == nullptr; }

// The request the callback describes; false when it cannot be made.
bool BuildRequest(const char* url, DownloadCallback* callback, Platform::URLRequest* request,
                  RangeExpectation* range) {
  request->url = EscapeURLText(url);
  if (!IsHTTPURL(request->url)) return false;
  request->timeoutMs = callback->GetTimeoutMs();
  request->totalTimeoutMs = callback->GetTotalTimeoutMs();
  request->maxRedirects = kMaxRedirects;

  if (const char* post = callback->GetPostBody()) {
    const char* type = callback->GetContentType();
    if (type && !SafeHeaderValue(type)) return false;
    request->method = "POST";
    request->body = std::string(post) + "\r\n";
    request->headers.emplace_back("Content-type", type ? type : "text/html");
  } else if (!callback->WantsBody()) {
    request->method = "HEAD";
  }
  if (const char* since = callback->GetIfModifiedSince()) {
    if (!SafeHeaderValue(since)) return false;
    request->headers.emplace_back("If-Modified-Since", since);
  }
  const ByteRange asked = callback->GetByteRange();
  if (asked.first != -1 || asked.last != -1) {
    // "bytes=first-last"; an open end is "bytes=first-". No other forms (a suffix range would
    // answer bytes from elsewhere than the caller stores them).
    if (asked.first < 0 || (asked.last != -1 && asked.last < asked.first)) return false;
    char value[64];
    if (asked.last == -1)
      std::snprintf(value, sizeof value, "bytes=%lld-", static_cast<long long>(asked.first));
    else
      std::snprintf(value, sizeof value, "bytes=%lld-%lld", static_cast<long long>(asked.first),
                    static_cast<long long>(asked.last));
    request->headers.emplace_back("Range", value);
    *range = RangeExpectation{true, asked.first, asked.last};
  }
  const Cookie cookie = callback->GetCookie();
  if (cookie.name && cookie.value) {
    if (!SafeHeaderValue(cookie.name) || !SafeHeaderValue(cookie.value)) return false;
    request->headers.emplace_back("Cookie", std::string(cookie.name) + "=" + cookie.value);
  }
  return true;
}

// The largest reply buffer a thread keeps between synchronous requests.
constexpr size_t kMaxKeptBody = 64u << 20;

bool DownloadSynchronously(const Platform::URLRequest& request, const RangeExpectation& range,
                           DownloadCallback* callback) {
  size_t cap = kMaxTextBody;
  if (range.sent && range.last >= 0) cap = static_cast<size_t>(range.last - range.first + 1);
  Platform::URLResponse response;
  // The thread keeps the reply buffer between requests (a request made from a callback meanwhile
  // finds none and makes its own), sized for a known range up front, so a large reply is neither
  // regrown nor freshly mapped each time.
  thread_local std::string kept;
  struct Borrowed {
    std::string text = std::move(kept);
    ~Borrowed() {
      if (text.capacity() <= kMaxKeptBody) kept = std::move(text);
    }
  } borrowed;
  std::string& body = borrowed.text;
  if (range.sent && range.last >= 0 && cap <= kMaxKeptBody && body.capacity() < cap) body.reserve(cap);
  Platform::URLError error;
  const Platform::BodyGrowth onGrowth = [callback](const char* bytes, size_t size) {
    callback->OnBodyArriving(bytes, size);
  };
  switch (Platform::SendSynchronousRequest(request, cap, &response, &body, &error, &onGrowth)) {
    case Platform::SynchronousResult::Failed:
      callback->OnComplete(kResultURLError);
      return false;
    case Platform::SynchronousResult::BodyTooLarge:
      callback->OnComplete(kResultFailed);
      return false;
    case Platform::SynchronousResult::Completed:
      break;
  }
  uint64_t limit = kNoBodyLimit;
  if (!HandleResponseForRange(response, callback, range, &limit)) return false;
  if (limit != kNoBodyLimit && body.size() != limit) {
    callback->OnComplete(kResultFailed);
    return false;
  }
  if (!callback->OnData(body.data(), static_cast<uint32_t>(body.size()))) {
    callback->OnComplete(kResultRefused);
    return false;
  }
  callback->OnComplete(kResultFinished);
  return true;
}

}  // namespace

bool Download(const char* url, DownloadCallback* callback) {
  if (!url || !callback) return false;
  Platform::URLRequest request;
  RangeExpectation range;
  if (!BuildRequest(url, callback, &request, &range)) return false;
  if (callback->IsSynchronous()) return DownloadSynchronously(request, range, callback);

  auto* delegate = new QuorvaneCoreURLConnectionDelegate(callback, range);
  if (!delegate) return false;
  // Always posted, also from the main thread itself: no callback runs before Download returns.
  Platform::PerformOnMainThread([delegate, request = std::move(request)] { delegate->ConnectOnMainThread(request); },
                                false);
  return true;
}

bool HandleResponse(const Platform::URLResponse& response, DownloadCallback* callback) {
  uint64_t limit;
  return HandleResponseForRange(response, callback, RangeExpectation{}, &limit);
}

bool WaitForTransfers(const std::function<bool()>& done, uint32_t limitMs) {
  Platform::RunLoop& loop = Platform::RunLoop::Main();
  if (done()) return true;
  if (loop.IsLoopThread()) return loop.RunUntil(done, limitMs);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Quorvane::Thread::Sleep(10);
  }
  return true;
}

}  // namespace Quorvane::URL
