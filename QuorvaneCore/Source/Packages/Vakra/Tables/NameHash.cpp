/*
 * Hashes folded names by running two 32-bit states over the bytes, with the hash type choosing a
 * 256-word row of the crypt table. The pair hash advances two such runs side by side, and the file
 * key builds on the single hash.
 */
#include "NameHash.h"

#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Vakra/EntryFlags.h"

namespace Quorvane::Vakra {

namespace {

inline void HashStep(const uint32_t* row, uint32_t c, uint32_t& s1, uint32_t& s2) {
  s1 = row[c] ^ (s1 + s2);
  // This uses the s1 just updated, so the two statements cannot be swapped.
  s2 = c + s1 + s2 + (s2 << 5) + 3;
}

}  // namespace

uint32_t HashString(const char* name, uint32_t hashType) {
  QV_ASSERT(hashType < kHashTypeCount);
  const uint32_t* row = kCryptTable.data() + hashType * 256;
  uint32_t s1 = kHashInitialFirstState;
  uint32_t s2 = kInitialSecondState;
  if (name == nullptr) return s1;
  for (const auto* p = reinterpret_cast<const uint8_t*>(name); *p != 0; ++p) {
    HashStep(row, kNameFoldingTable[*p], s1, s2);
  }
  return s1;
}

uint64_t HashNamePair(const char* name) {
  const uint32_t* rowA = kCryptTable.data() + kHashTypeNameA * 256;
  const uint32_t* rowB = kCryptTable.data() + kHashTypeNameB * 256;
  uint32_t a1 = kHashInitialFirstState;
  uint32_t a2 = kInitialSecondState;
  uint32_t b1 = a1;
  uint32_t b2 = a2;
  if (name != nullptr) {
    for (const auto* p = reinterpret_cast<const uint8_t*>(name); *p != 0; ++p) {
      const uint32_t c = kNameFoldingTable[*p];
      HashStep(rowA, c, a1, a2);
      HashStep(rowB, c, b1, b2);
    }
  }
  return static_cast<uint64_t>(a1) | (static_cast<uint64_t>(b1) << 32);
}

uint32_t FileKey(const char* entryName, uint32_t entryFlags, uint64_t dataPosition, uint64_t fileSize,
                 uint64_t archiveBase) {
  const char* baseName = entryName != nullptr ? entryName : "";
  // Leaves the part after the last separator of either kind: "a/b\c.txt" is keyed as "c.txt", and
  // a name ending in a separator as "".
  for (const char* p = baseName; *p != 0; ++p) {
    if (*p == '/' || *p == '\\') baseName = p + 1;
  }
  uint32_t key = HashString(baseName, kHashTypeFileKey);
  if (entryFlags & kEntryKeyAdjusted) {
    // The addition comes before the XOR: key 0x10, relative position 0x20 and size 5 give 0x30 ^ 5
    // = 0x35. Only the low 32 bits of position and size count.
    key = (key + static_cast<uint32_t>(dataPosition - archiveBase)) ^ static_cast<uint32_t>(fileSize);
  }
  return key;
}

uint32_t FileKey(const char* entryName, const FileEntry& row, uint64_t archiveBase) {
  return FileKey(entryName, row.flags, static_cast<uint64_t>(row.dataPosition), row.fileSize, archiveBase);
}

}  // namespace Quorvane::Vakra
