// A blocking HTTP transfer on the calling thread, on a handle of its own; the connections are kept
// per thread, so keep-alive carries over from one request to the next.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "Platform/URL/URLError.h"
#include "Platform/URL/URLRequest.h"
#include "Platform/URL/URLResponse.h"

namespace Platform {

enum class SynchronousResult {
  Completed,    // *response and *body hold the final reply
  Failed,       // no reply: *error says why
  BodyTooLarge  // the body passed bodyCap; the transfer was cut off
};

// Called with the body received so far each time it grows, before the reply is checked: for work
// on the bytes that can go on while the rest arrives.
using BodyGrowth = std::function<void(const char* body, size_t size)>;

SynchronousResult SendSynchronousRequest(const URLRequest& request, size_t bodyCap, URLResponse* response,
                                         std::string* body, URLError* error, const BodyGrowth* onGrowth = nullptr);

}  // namespace Platform
