// The digests of transport records: each record is md5Size data bytes followed by the 32
// hexadecimal digits of their MD5.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quorvane::Streaming::Transport {

// Records hashed together go best in multiples of this many.
inline constexpr size_t kRecordsPerGroup = 16;

// True when whole records [first, end) of the records at buffer all match their digests.
bool RecordDigestsMatch(const char* buffer, int32_t md5Size, size_t first, size_t end);

}  // namespace Quorvane::Streaming::Transport
