// The byte range a request asked for, and the check of the reply against it: a ranged request
// succeeds only with 206 and a Content-Range that starts at the first byte asked for (and ends no
// later than the last); anything else would store the wrong bytes.
#pragma once

#include <cstdint>

#include "Platform/URL/URLResponse.h"
#include "Quorvane/URL/DownloadCallback.h"

namespace Quorvane::URL {

struct RangeExpectation {
  bool sent = false;
  int64_t first = -1;
  int64_t last = -1;  // -1: to the end
};

inline constexpr uint64_t kNoBodyLimit = UINT64_MAX;

// True when the reply fits; *bodyLimit is then the number of body bytes it may carry.
bool CheckRangeReply(const Platform::URLResponse& response, const RangeExpectation& range, uint64_t* bodyLimit);

// HandleResponse with the range check for 2xx replies (failing it ends the transfer with result 1).
bool HandleResponseForRange(const Platform::URLResponse& response, DownloadCallback* callback,
                            const RangeExpectation& range, uint64_t* bodyLimit);

}  // namespace Quorvane::URL
