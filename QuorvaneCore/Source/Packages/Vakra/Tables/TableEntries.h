// Entries of the classic hash and block tables, as they lie in deciphered table bytes.
#pragma once

#include <cstdint>

#include "Quorvane/Vakra/FileEntry.h"

namespace Quorvane::Vakra {

inline constexpr uint32_t kHashSlotEmpty = 0xFFFFFFFF;    // ends probing
inline constexpr uint32_t kHashSlotDeleted = 0xFFFFFFFE;  // probing goes on past it

struct HashEntry {
  uint32_t nameHashA;
  uint32_t nameHashB;
  uint16_t locale;    // 0 is neutral
  uint8_t platform;   // 0 is neutral
  uint8_t reserved;   // cleared when a table is loaded
  uint32_t blockIndex;

  bool IsEmpty() const { return blockIndex == kHashSlotEmpty; }
  bool IsDeleted() const { return blockIndex == kHashSlotDeleted; }
  bool IsUsed() const { return !IsEmpty() && !IsDeleted(); }
};
static_assert(sizeof(HashEntry) == 16);

struct BlockEntry {
  uint32_t position;    // low 32 bits, relative to the archive base
  uint32_t storedSize;  // without raw chunk MD5s
  uint32_t fileSize;
  uint32_t flags;
};
static_assert(sizeof(BlockEntry) == 16);

// A slot of a new table: every byte 0xFF.
constexpr HashEntry EmptyHashEntry() {
  return HashEntry{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF, 0xFF, 0xFF, kHashSlotEmpty};
}

HashEntry DecodeHashEntry(const uint8_t bytes[16]);
void EncodeHashEntry(const HashEntry& entry, uint8_t bytes[16]);
BlockEntry DecodeBlockEntry(const uint8_t bytes[16]);
void EncodeBlockEntry(const BlockEntry& entry, uint8_t bytes[16]);

// A row from a block entry: the position made absolute with the archive base and bits 32 to 47
// from the hi-block table; time, checksums and marks zero.
FileEntry FileEntryFromBlock(uint64_t archiveBase, const BlockEntry& block, uint16_t positionHigh);

}  // namespace Quorvane::Vakra
