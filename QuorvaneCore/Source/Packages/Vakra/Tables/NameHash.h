// Name hashing of archive entries: the folding of names, the name hash with its five hash types,
// the pair of hashes stored in hash table entries, and the key of an enciphered file.
#pragma once

#include <array>
#include <cstdint>

#include "CryptTable.h"
#include "Quorvane/Vakra/FileEntry.h"

namespace Quorvane::Vakra {

enum HashType : uint32_t {
  kHashTypeIndex = 0,    // start slot in the hash table
  kHashTypeNameA = 1,    // first name check stored in a hash entry
  kHashTypeNameB = 2,    // second name check stored in a hash entry
  kHashTypeFileKey = 3,  // key of an enciphered file
  kHashTypeCipher = 4,   // the row the table cipher uses
};
inline constexpr uint32_t kHashTypeCount = 5;

// Every byte maps to itself except "a".."z" to "A".."Z" and "/" to "\"; bytes above 0x7F included.
inline constexpr std::array<uint8_t, 256> kNameFoldingTable = [] {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = static_cast<uint8_t>(c);
  for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<uint8_t>(c - 'a' + 'A');
  table['/'] = '\\';
  return table;
}();

// The name hash of one type over a NUL-terminated name; null counts as the empty name.
// hashType must be below kHashTypeCount.
uint32_t HashString(const char* name, uint32_t hashType);

// Name hash A in the low 32 bits and name hash B in the high 32 bits, in one pass over the name.
uint64_t HashNamePair(const char* name);

// The key of an enciphered file: the type-3 hash of the name's last component ("" for null),
// adjusted by the data position relative to the archive base and by the file size when the row
// carries kEntryKeyAdjusted. The row's data position is the absolute container position.
uint32_t FileKey(const char* entryName, const FileEntry& row, uint64_t archiveBase);
// The same from the row's fields.
uint32_t FileKey(const char* entryName, uint32_t entryFlags, uint64_t dataPosition, uint64_t fileSize,
                 uint64_t archiveBase);

}  // namespace Quorvane::Vakra
