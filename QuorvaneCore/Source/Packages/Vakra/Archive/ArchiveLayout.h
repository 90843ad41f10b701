// Counting rules of the stored layout: sectors of a file and raw chunks of a stored region.
#pragma once

#include <cstdint>

namespace Quorvane::Vakra {

inline constexpr uint32_t kSectorSizeUnit = 512;
// 512 << 22 is the largest sector size a 32-bit size holds.
inline constexpr uint16_t kMaxSectorSizeShift = 22;
inline constexpr uint32_t kChunkDigestSize = 16;

constexpr uint32_t SectorSizeFromShift(uint16_t shift) { return kSectorSizeUnit << shift; }

// Sectors of a file cut into sectorSize pieces; an empty file has none.
constexpr uint64_t SectorCount(uint64_t fileSize, uint32_t sectorSize) {
  if (fileSize == 0 || sectorSize == 0) return 0;
  return (fileSize - 1) / sectorSize + 1;
}

// Raw chunk MD5s behind a region of length bytes: one per started chunk.
constexpr uint64_t ChunkCount(uint64_t length, uint32_t chunkSize) {
  if (length == 0 || chunkSize == 0) return 0;
  return (length - 1) / chunkSize + 1;
}

// Length of a region in the archive including its chunk MD5s (none when chunkSize is 0).
constexpr uint64_t LengthWithChunkDigests(uint64_t length, uint32_t chunkSize) {
  return length + kChunkDigestSize * ChunkCount(length, chunkSize);
}

}  // namespace Quorvane::Vakra
