// Every HTTP request of the system goes through Download. Asynchronous transfers run on the main
// run loop (Platform::RunLoop::Main) and their callbacks run there; synchronous ones run on the
// calling thread, with one reused connection per thread, and are over when Download returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "Platform/URL/URLResponse.h"
#include "Quorvane/URL/DownloadCallback.h"

namespace Quorvane::URL {

// Bodies kept in memory by a synchronous transfer that asked for no range are capped at this;
// a ranged one at the length of its range.
inline constexpr size_t kMaxTextBody = 16u * 1024 * 1024;
// Redirects followed (http and https only).
inline constexpr int kMaxRedirects = 5;

// url: NUL-terminated UTF-8, unescaped (characters that may not stand in a URL are escaped here;
// escapes already present are kept). The callback must live until OnComplete was called, or until
// Download returned false without calling it.
// True when an asynchronous transfer was started (it always posts: no callback runs before this
// returns), or when a synchronous transfer ended with kResultFinished. False otherwise; OnComplete
// is not called when the URL does not parse or is not http/https.
bool Download(const char* url, DownloadCallback* callback);

// Passes a reply head to the callback. True: a 2xx reply whose body is to follow. False: the
// transfer is over and OnComplete has been called.
bool HandleResponse(const Platform::URLResponse& response, DownloadCallback* callback);

// Waits until done() answers true, at most limitMs; true when it does. Asynchronous transfers end
// only on the main loop: called on the main loop's thread, the loop runs meanwhile; on any other
// thread the caller sleeps between looks.
bool WaitForTransfers(const std::function<bool()>& done, uint32_t limitMs);

}  // namespace Quorvane::URL
