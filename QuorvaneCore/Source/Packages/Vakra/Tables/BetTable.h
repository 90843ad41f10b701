// The extended block table of version-3 archives: every file's position, sizes and flags packed
// in as few bits as the archive needs, plus the second name hashes the extended hash table
// confirms its look-ups with. Attribute arrays kept beside it (never saved in the table) hold
// what the attributes file carries, for the archive open flags that ask for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/PackedBits.h"
#include "Quorvane/Vakra/FileEntry.h"

namespace Quorvane::Vakra {

inline constexpr uint32_t kBetSignature = 0x1A544542;  // "BET\x1A" read little-endian
inline constexpr uint32_t kBetHeaderSize = 76;

// Archive open flags that keep attributes beside the table.
namespace BetKeep {
inline constexpr uint32_t kMD5 = 0x40;
inline constexpr uint32_t kCRC32 = 0x80;
inline constexpr uint32_t kFileTime = 0x100;
inline constexpr uint32_t kVerifyMark = 0x200;  // as the entry's extra bit
inline constexpr uint32_t kPatchMark = 0x1000;  // a bitmap, most significant bit of a byte first
}  // namespace BetKeep

// Where each field of an entry lies, in bits from the entry's start.
struct BetGeometry {
  uint32_t entrySize;
  uint32_t positionIndex, fileSizeIndex, storedSizeIndex, flagIndexIndex, extraIndex;
  uint32_t positionBits, fileSizeBits, storedSizeBits, flagIndexBits, extraBits;
};

class BetTable {
 public:
  // For entryCount files; the attribute arrays the open flags ask for are made zero-filled.
  // The file table is made by the first WriteEntry, the name hash 2 array by SetNameHash2Size.
  BetTable(uint32_t entryCount, uint32_t openFlags);
  BetTable(const BetTable&) = delete;
  BetTable& operator=(const BetTable&) = delete;

  uint32_t EntryCount() const { return entryCount_; }
  uint32_t OpenFlags() const { return openFlags_; }
  const BetGeometry& Geometry() const { return geometry_; }
  const STL::Vector<uint32_t>& FlagValues() const { return flagValues_; }
  uint32_t NameHash2Bits() const { return nameHash2Bits_; }

  // Fits the entries to the largest values and the distinct flags, in order of first
  // appearance, of the rows; drops a file table made before.
  void SetLayout(uint64_t maxPosition, uint64_t maxFileSize, uint64_t maxStoredSize,
                 const STL::Vector<uint32_t>& flagValues);

  // Position, sizes, flags and (with the verify-mark flag) the extra bit of entry index; the
  // other fields of the row are zero. False for an index past the entry count, a table without
  // flag values or entries, or a flag index past the flag values.
  bool ReadEntry(uint32_t index, FileEntry* row) const;
  // False when the index is past the entry count, a value does not fit its bit count, or the
  // row's flags are not among the flag values; nothing is changed then.
  bool WriteEntry(uint32_t index, const FileEntry& row);
  bool SetExtraBit(uint32_t index, bool value);

  // A zeroed name hash 2 array of bits per entry (at most 64).
  void SetNameHash2Size(uint32_t bits);
  bool SetNameHash2(uint32_t index, uint64_t value);
  // False for an index past the entry count or a table without name hashes.
  bool GetNameHash2(uint32_t index, uint64_t* value) const;

  // The attribute arrays; each setter is ignored unless the open flags keep that attribute.
  uint32_t CRC32(uint32_t index) const;
  uint64_t FileTime(uint32_t index) const;
  const uint8_t* MD5(uint32_t index) const;  // null when not kept
  bool PatchMark(uint32_t index) const;
  void SetCRC32(uint32_t index, uint32_t value);
  void SetFileTime(uint32_t index, uint64_t value);
  void SetMD5(uint32_t index, const uint8_t md5[16]);
  // Only sets the mark: false leaves it as it is.
  void SetPatchMark(uint32_t index, bool value);

  // Bytes the table takes after its block header; 0 when it would not fit a u32.
  uint32_t SavedSize() const;
  bool Save(uint8_t* buffer, size_t length) const;
  // Every count, width and size is checked against the table's length; null when any is wrong.
  static BetTable* Parse(const uint8_t* bytes, size_t length, uint32_t openFlags);

 private:
  uint64_t FileTableBits() const;
  uint64_t NameHashBits() const;
  bool ReadField(uint64_t base, uint32_t index, uint32_t bits, uint64_t* value) const;
  bool WriteField(uint64_t base, uint32_t index, uint32_t bits, uint64_t value);

  uint32_t entryCount_;
  uint32_t openFlags_;
  BetGeometry geometry_{};
  uint32_t nameHash2TotalBits_ = 0;
  uint32_t nameHash2ExtraBits_ = 0;
  uint32_t nameHash2Bits_ = 0;
  STL::Vector<uint32_t> flagValues_;
  std::optional<Util::PackedBits> fileTable_;
  std::optional<Util::PackedBits> nameHashes_;
  STL::Vector<uint64_t> fileTimes_;
  STL::Vector<uint32_t> crc32s_;
  STL::Vector<uint8_t> md5s_;
  STL::Vector<uint8_t> patchMarks_;
};

// Tables made here come from the core allocator; FreeBetTable gives one back (null is fine).
BetTable* NewBetTable(uint32_t entryCount, uint32_t openFlags);
void FreeBetTable(BetTable* bet);

inline BetTable* ParseBetTable(const uint8_t* bytes, size_t length, uint32_t openFlags) {
  return BetTable::Parse(bytes, length, openFlags);
}
inline uint32_t BetSavedSize(const BetTable* bet) { return bet->SavedSize(); }

}  // namespace Quorvane::Vakra

// False when the buffer is shorter than the table.
inline bool SaveBlockTableToBuffer(const Quorvane::Vakra::BetTable* bet, uint8_t* buffer, size_t length) {
  return bet->Save(buffer, length);
}
