// What an asynchronous URL connection tells its delegate, on the run loop's thread, in this order:
// the final reply head once, data blocks, then either finished or failed. After the delegate
// cancels the connection nothing more is called.
#pragma once

#include <cstddef>

#include "Platform/URL/URLError.h"
#include "Platform/URL/URLResponse.h"

namespace Platform {

class URLConnection;

class URLConnectionDelegate {
 public:
  virtual ~URLConnectionDelegate() = default;
  virtual void DidReceiveResponse(URLConnection& connection, const URLResponse& response) = 0;
  virtual void DidReceiveData(URLConnection& connection, const char* bytes, size_t count) = 0;
  virtual void DidFailWithError(URLConnection& connection, const URLError& error) = 0;
  virtual void DidFinishLoading(URLConnection& connection) = 0;
};

}  // namespace Platform
