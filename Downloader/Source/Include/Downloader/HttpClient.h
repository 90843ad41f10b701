// A small asynchronous HTTP/1.0 GET client on the connection layer: one request per connection
// with "Connection: Close", at most kMaxRedirects redirects followed, and one answer through the
// callback per request. The tracker's announces use it through HttpGetSync.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Downloader/Conn.h"
#include "Downloader/HttpReply.h"

namespace Downloader {

using Quorvane::Net::Conn::ConnId;

inline constexpr int kMaxRedirects = 5;
inline constexpr size_t kDefaultMaxHttpBody = 1 << 20;
inline constexpr size_t kRequestCapacity = 4096;
inline constexpr size_t kMaxHostLength = 2048;

enum HttpEvent : int {
  kHttpConnected = 1,      // status 0, no data
  kHttpConnectFailed = 3,  // status 0, no data, length = HttpError::kConnectFailed
  kHttpFinished = 4,       // a 2xx with its whole body, or a status of 400 or more without data
  kHttpFailed = 5,         // status as far as read, no data, length = the HttpError
};

// (event, status, user, data, length). Runs on the network thread; the connect events of the
// first connection may come on the caller's thread during StartHttpGet.
using HttpClientCallback = void (*)(int event, int status, int32_t user, const uint8_t* data, size_t length);
// Called with the request text (a buffer of capacity bytes) before it is sent; may change it.
using HttpRequestHook = void (*)(ConnId id, char* request, size_t capacity);

// The first connection's id, or 0 (and why in *error) when the request cannot be started: a URL
// that is not http (or holds control characters or spaces), a host longer than kMaxHostLength, a
// bad port, a host that gives no address, a request that does not fit kRequestCapacity, or a
// connect that failed at once. Nothing is called back then.
ConnId StartHttpGet(const char* url, int32_t user, HttpClientCallback callback, HttpRequestHook hook,
                    size_t maxBody = kDefaultMaxHttpBody, HttpError* error = nullptr);
// Closes the request's connection, and the connection of the redirect it led to.
void CloseHttpGet(ConnId id);

// The parts of an http URL: "http://" (or "http:\\", any case) may be left out; the port is 80
// unless given. False for another scheme, a host longer than kMaxHostLength or a bad port.
struct HttpUrl {
  Quorvane::STL::String host;
  uint16_t port = 80;
  Quorvane::STL::String path;  // from its "/", with the query; "/" when the URL has none
};
bool SplitHttpUrl(const char* url, HttpUrl* out);

}  // namespace Downloader
