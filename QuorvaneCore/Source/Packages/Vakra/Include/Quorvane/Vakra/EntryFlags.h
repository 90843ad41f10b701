// Entry flags of the block table and of the in-memory file rows.
#pragma once

#include <cstdint>

namespace Quorvane::Vakra {

inline constexpr uint32_t kEntryExists = 0x80000000;
// The offset table has one more entry, pointing past the last sector to the CRC block.
inline constexpr uint32_t kEntrySectorChecksums = 0x04000000;
// With kEntryExists: the name is deleted in this (patch) archive; the entry has no data.
inline constexpr uint32_t kEntryDeletionMarker = 0x02000000;
inline constexpr uint32_t kEntrySingleUnit = 0x01000000;
// The bits that make an opened entry go through patch detection; kEntryPatchFile is the one set.
inline constexpr uint32_t kEntryPatchBits = 0x00F00000;
inline constexpr uint32_t kEntryPatchFile = 0x00100000;
inline constexpr uint32_t kEntryEncipherMask = 0x000F0000;
inline constexpr uint32_t kEntryKeyAdjusted = 0x00020000;
inline constexpr uint32_t kEntryEnciphered = 0x00010000;
inline constexpr uint32_t kEntryCompressionMask = 0x0000FF00;
inline constexpr uint32_t kEntryCompressed = 0x00000200;  // each sector starts with a type byte
inline constexpr uint32_t kEntryImploded = 0x00000100;
// Compression, encipherment and patch bits: an entry with none of them is stored as it is.
inline constexpr uint32_t kEntryTransformBits = 0x001FFF00;

// Any encipherment bit means the sector offset table is enciphered.
constexpr bool IsEnciphered(uint32_t flags) { return (flags & kEntryEncipherMask) != 0; }
// Exactly 0x200 in the compression bits: sectors carry a compression type byte.
constexpr bool HasCompressionTypeByte(uint32_t flags) {
  return (flags & kEntryCompressionMask) == kEntryCompressed;
}
// Any other compression value means imploded sectors without a type byte.
constexpr bool IsImploded(uint32_t flags) {
  return (flags & kEntryCompressionMask) != 0 && !HasCompressionTypeByte(flags);
}
constexpr bool IsDeletionMarker(uint32_t flags) {
  return (flags & (kEntryExists | kEntryDeletionMarker)) == (kEntryExists | kEntryDeletionMarker);
}

}  // namespace Quorvane::Vakra
