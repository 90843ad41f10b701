// A blocking HTTP transfer on the calling thread, over one reused handle per thread (so
// keep-alive connections carry over from one request to the next).
#pragma once

#include <cstddef>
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

SynchronousResult SendSynchronousRequest(const URLRequest& request, size_t bodyCap, URLResponse* response,
                                         std::string* body, URLError* error);

}  // namespace Platform
