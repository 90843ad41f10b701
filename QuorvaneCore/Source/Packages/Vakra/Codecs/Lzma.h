// The LZMA block of type 0x12: a 14-byte header {0, properties byte (pb × 5 + lp) × 9 + lc,
// dictionary size (LE32), uncompressed length (LE64)} and then a raw LZMA stream without end marker.
#pragma once

#include <cstddef>
#include <cstdint>

namespace System_ZComp {

inline constexpr size_t kLzmaBlockHeaderSize = 14;

// Where the coder's memory comes from. Null hooks mean the calling thread's compression arena.
struct LzmaHooks {
  void* (*allocate)(void* context, size_t count, size_t size);
  void (*release)(void* context, void* pointer);
  void* context;
};

enum LzmaCompressResult : int {
  kLzmaCompressOk = 0,
  kLzmaCompressDidNotFit = 1,
  kLzmaCompressFailed = -1,
};

// Encodes with lc 3, lp 0, pb 2, 64 fast bytes, the normal (maximum) mode and a dictionary of the
// smallest power of two above the source length (at most 2^26). written gets the block's length.
int LzmaCompressBlock(const void* source, uint64_t sourceLength, void* destination, uint64_t capacity,
                      uint64_t* written, const LzmaHooks* hooks);

// Decodes exactly capacity bytes; the header's dictionary size and length are not consulted. A
// block of 13 bytes or fewer, a first byte other than 0 or a properties byte above 224 fails.
bool LzmaDecompressBlock(const void* block, size_t blockLength, void* destination, size_t capacity,
                         size_t* produced, const LzmaHooks* hooks);

}  // namespace System_ZComp
