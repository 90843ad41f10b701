// What the archive's table readers and writers share: the limits put on sizes read from an
// archive, the header size of each version, and the compression of written tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Quorvane/Sys/Containers.h"

namespace Quorvane::Vakra {

struct Archive;

// A compressed table never expands beyond this ratio of its stored bytes (more than any codec
// the writer uses reaches), so that sizes read from an archive cannot make the library allocate
// more than the container could describe.
inline constexpr uint64_t kMaxExpansionRatio = 1100;
// A listfile read whole: at most this much of it.
inline constexpr uint64_t kMaxListfileBytes = 256u << 20;

// 32 for version 0, 44 for 1, 208 for 3, 68 for any other.
uint32_t HeaderSizeForVersion(uint16_t version);

// A digest given and not all zero.
inline bool HasDigest(const uint8_t* digest) {
  if (digest == nullptr) return false;
  for (size_t i = 0; i < 16; ++i) {
    if (digest[i] != 0) return true;
  }
  return false;
}

// Compresses the table in place with zlib when the archive compresses its tables and the
// result is smaller.
void CompressTableIfAsked(const Archive* archive, STL::Vector<uint8_t>& table);

}  // namespace Quorvane::Vakra
