// Bytes needed for a number of bits, for the bit containers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace Quorvane::Util::Detail {

// A count beyond what a size can hold becomes the impossible size, which the allocator refuses
// by stopping the process.
inline size_t BytesForBits(uint64_t bitCount) {
  const uint64_t bytes = bitCount / 8 + (bitCount % 8 != 0);
  return bytes > std::numeric_limits<size_t>::max() ? std::numeric_limits<size_t>::max() : static_cast<size_t>(bytes);
}

}  // namespace Quorvane::Util::Detail
