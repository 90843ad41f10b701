// Collects the reply head from the header lines curl hands over. Interim heads (1xx, and 3xx that
// curl follows) are dropped, so the head that completes is the final reply's; lines after it
// (trailers) are ignored.
#pragma once

#include <cstddef>

#include "Platform/URL/URLResponse.h"

namespace Platform {

class ResponseHeadReader {
 public:
  // True when this line completed the final head.
  bool Feed(const char* line, size_t size);
  bool Complete() const { return complete_; }
  const URLResponse& Response() const { return response_; }

 private:
  URLResponse response_;
  bool complete_ = false;
};

}  // namespace Platform
