// The callback of one HTTP transfer: it describes the request (method, headers, time-out, byte
// range, synchronous or not) and receives the reply (status, two headers, body bytes, a result).
// Callers derive from it and override what they need; OnData and OnComplete are theirs to write.
#pragma once

#include <cstdint>

namespace Quorvane::URL {

// Result codes passed to OnComplete (2 and 7 are never produced).
inline constexpr int32_t kResultFinished = 0;     // the whole body was delivered
inline constexpr int32_t kResultFailed = 1;       // connection error, not HTTP, or an unlisted status
inline constexpr int32_t kResultNotFound = 3;     // HTTP 404
inline constexpr int32_t kResultNotModified = 4;  // HTTP 304
inline constexpr int32_t kResultRefused = 5;      // OnData refused the bytes
inline constexpr int32_t kResultForbidden = 6;    // HTTP 403
inline constexpr int32_t kResultURLError = 8;     // a synchronous request failed in the transfer itself
inline constexpr int32_t kResultStopped = 9;      // ShouldStop asked to stop (asynchronous only)
inline constexpr int32_t kResultBadRequest = 10;  // HTTP 400

// {first, last} inclusive; {-1, -1} asks for no range. last -1 means "to the end".
struct ByteRange {
  int64_t first = -1;
  int64_t last = -1;
};

struct Cookie {
  const char* name = nullptr;
  const char* value = nullptr;
};

class DownloadCallback {
 public:
  virtual ~DownloadCallback();

  virtual const char* GetIfModifiedSince();
  // False asks for a HEAD request (a POST body wins over it).
  virtual bool WantsBody();
  virtual void OnLastModified(const char* value);
  virtual void OnContentLength(int64_t length);
  virtual void OnResponseOk();
  // -1 when the reply is not HTTP.
  virtual void OnStatusCode(int32_t status);
  // The idle time-out: for connecting, and for any stretch in which no byte moves.
  virtual uint32_t GetTimeoutMs();
  // The longest the whole transfer may take, bytes moving or not; 0 (the default) sets no limit.
  virtual uint32_t GetTotalTimeoutMs();
  virtual ByteRange GetByteRange();
  virtual bool ShouldStop();
  virtual bool IsSynchronous();
  // Non-null makes the request a POST of this text followed by CR LF.
  virtual const char* GetPostBody();
  virtual const char* GetContentType();
  virtual Cookie GetCookie();
  // A synchronous transfer's body so far (count bytes from its start) each time more arrives,
  // before the reply is checked: for work on the bytes that can go on meanwhile. OnData still
  // gets the body once it is checked.
  virtual void OnBodyArriving(const void* bytes, uint64_t count);
  // False refuses the bytes and ends the transfer with kResultRefused.
  virtual bool OnData(const void* bytes, uint32_t count) = 0;
  // Always the last call of a transfer, exactly once for every transfer that was made.
  virtual void OnComplete(int32_t result) = 0;
};

}  // namespace Quorvane::URL
