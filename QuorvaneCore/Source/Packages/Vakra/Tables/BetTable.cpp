// The extended block table: packed entries, second name hashes, attribute arrays, and the
// table's bytes on disk.
#include "BetTable.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "BitFields.h"
#include "Quorvane/Sys/ByteCursor.h"
#include "Quorvane/Sys/ByteOrder.h"
#include "NewZerofill.h"

namespace Quorvane::Vakra {

namespace {

constexpr uint32_t kMaxValueBits = 64;
constexpr uint32_t kMaxFlagIndexBits = 32;

// With two or more flag values each entry stores its index among them.
uint32_t FlagIndexBitsFor(size_t flagCount) {
  // The width is that of the count, not of the highest index: 3 values take 2 bits and 4 take 3,
  // so each index fits. A single value needs no index at all.
  return flagCount >= 2 ? static_cast<uint32_t>(std::bit_width(flagCount)) : 0;
}

// Each field must lie inside the entry and be no wider than its value.
bool FieldFits(uint32_t index, uint32_t bits, uint32_t maxBits, uint32_t entrySize) {
  // The sum is made in 64 bits because both numbers can come from a file: index 0xFFFFFFFF with 2
  // bits would wrap to 1 in 32 bits and pass.
  return bits <= maxBits && uint64_t{index} + bits <= entrySize;
}

bool GeometryIsSound(const BetGeometry& g) {
  return FieldFits(g.positionIndex, g.positionBits, kMaxValueBits, g.entrySize) &&
         FieldFits(g.fileSizeIndex, g.fileSizeBits, kMaxValueBits, g.entrySize) &&
         FieldFits(g.storedSizeIndex, g.storedSizeBits, kMaxValueBits, g.entrySize) &&
         FieldFits(g.flagIndexIndex, g.flagIndexBits, kMaxFlagIndexBits, g.entrySize) &&
         FieldFits(g.extraIndex, g.extraBits, 1, g.entrySize);
}

}  // namespace

// Only the arrays asked for get a size. The getters and setters below test that size, so an
// attribute that is not kept reads as 0, null or false, and writes to it do nothing. Patch marks
// take one bit per entry, rounded up to bytes: 9 entries use 2.
BetTable::BetTable(uint32_t entryCount, uint32_t openFlags) : entryCount_(entryCount), openFlags_(openFlags) {
  if ((openFlags & BetKeep::kFileTime) != 0) fileTimes_.assign(entryCount, 0);
  if ((openFlags & BetKeep::kCRC32) != 0) crc32s_.assign(entryCount, 0);
  if ((openFlags & BetKeep::kMD5) != 0) md5s_.assign(size_t{entryCount} * 16, 0);
  if ((openFlags & BetKeep::kPatchMark) != 0) patchMarks_.assign((size_t{entryCount} + 7) / 8, 0);
}

BetTable* NewBetTable(uint32_t entryCount, uint32_t openFlags) {
  return NewZerofill<BetTable>(entryCount, openFlags);
}

void FreeBetTable(BetTable* bet) { DeleteZerofill(bet); }

// Widening one factor first keeps the product of two 32-bit numbers from overflowing.
uint64_t BetTable::FileTableBits() const { return uint64_t{entryCount_} * geometry_.entrySize; }

uint64_t BetTable::NameHashBits() const { return uint64_t{entryCount_} * nameHash2TotalBits_; }

// Sizes each field for its largest value and packs the fields back to back. Maxima of 1000, 300
// and 200 with three flag values and a verify mark give widths 10, 9, 8, 2 and 1, starting at bits
// 0, 10, 19, 27 and 29, in an entry of 30 bits. It must run before WriteEntry on a new table,
// which has no flag values until then.
void BetTable::SetLayout(uint64_t maxPosition, uint64_t maxFileSize, uint64_t maxStoredSize,
                         const STL::Vector<uint32_t>& flagValues) {
  flagValues_ = flagValues;
  BetGeometry g{};
  // A maximum of 0 has a width of 0, so that field takes no room in the entry.
  g.positionBits = static_cast<uint32_t>(std::bit_width(maxPosition));
  g.fileSizeBits = static_cast<uint32_t>(std::bit_width(maxFileSize));
  g.storedSizeBits = static_cast<uint32_t>(std::bit_width(maxStoredSize));
  g.flagIndexBits = FlagIndexBitsFor(flagValues_.size());
  g.extraBits = (openFlags_ & BetKeep::kVerifyMark) != 0 ? 1 : 0;
  g.positionIndex = 0;
  g.fileSizeIndex = g.positionIndex + g.positionBits;
  g.storedSizeIndex = g.fileSizeIndex + g.fileSizeBits;
  g.flagIndexIndex = g.storedSizeIndex + g.storedSizeBits;
  g.extraIndex = g.flagIndexIndex + g.flagIndexBits;
  g.entrySize = g.extraIndex + g.extraBits;
  geometry_ = g;
  // Entries packed under the former layout cannot be read with the new one, so they are dropped;
  // the next write makes a zeroed table.
  fileTable_.reset();
}

// Dereferences the file table without a test, so callers make sure that it exists first.
bool BetTable::ReadField(uint64_t base, uint32_t index, uint32_t bits, uint64_t* value) const {
  return ReadBitField(*fileTable_, base + index, bits, value);
}

bool BetTable::WriteField(uint64_t base, uint32_t index, uint32_t bits, uint64_t value) {
  return WriteBitField(*fileTable_, base + index, bits, value);
}

// The row is assigned only after every field was read, so a failure leaves the caller's row
// untouched. Success resets the whole row first, so attributes held in the separate arrays, such
// as the CRC32, are not filled in here.
bool BetTable::ReadEntry(uint32_t index, FileEntry* row) const {
  if (index >= entryCount_ || !fileTable_ || flagValues_.empty()) return false;
  const BetGeometry& g = geometry_;
  const uint64_t base = uint64_t{index} * g.entrySize;
  uint64_t position = 0, fileSize = 0, storedSize = 0, flagIndex = 0, extra = 0;
  if (!ReadField(base, g.positionIndex, g.positionBits, &position) ||
      !ReadField(base, g.fileSizeIndex, g.fileSizeBits, &fileSize) ||
      !ReadField(base, g.storedSizeIndex, g.storedSizeBits, &storedSize)) {
    return false;
  }
  // With one flag value no index is read and flagIndex stays 0, which selects it. Otherwise the
  // range test is needed because the bits can hold more than the list does: three values use 2
  // bits, which can also store 3.
  if (flagValues_.size() > 1) {
    if (!ReadField(base, g.flagIndexIndex, g.flagIndexBits, &flagIndex) || flagIndex >= flagValues_.size()) {
      return false;
    }
  }
  if ((openFlags_ & BetKeep::kVerifyMark) != 0 && !ReadField(base, g.extraIndex, g.extraBits, &extra)) return false;
  *row = FileEntry{};
  row->dataPosition = static_cast<int64_t>(position);
  row->fileSize = fileSize;
  row->storedSize = storedSize;
  row->flags = flagValues_[static_cast<size_t>(flagIndex)];
  row->verifyMark = static_cast<uint8_t>(extra);
  return true;
}

// Tests the whole row before touching the table, so a value that does not fit cannot leave a
// half-written entry. A negative position is refused before the unsigned cast would turn it into a
// huge one.
bool BetTable::WriteEntry(uint32_t index, const FileEntry& row) {
  if (index >= entryCount_ || row.dataPosition < 0) return false;
  const BetGeometry& g = geometry_;
  size_t flagIndex = 0;
  while (flagIndex < flagValues_.size() && flagValues_[flagIndex] != row.flags) ++flagIndex;
  // Flags must be among the values given to SetLayout or read by Parse; a new combination is
  // refused, not added.
  if (flagIndex == flagValues_.size()) return false;
  const auto position = static_cast<uint64_t>(row.dataPosition);
  const uint64_t extra = row.verifyMark != 0 ? 1 : 0;
  // Both tests are needed: in a parsed table the open flags come from the caller but the field
  // widths come from the bytes, so the mark may be wanted where the entry has no bit for it.
  const bool keepsExtra = (openFlags_ & BetKeep::kVerifyMark) != 0 && g.extraBits != 0;
  // A value too wide is refused, not cut: position 1024 fails in a 10-bit field, which ends at
  // 1023.
  if (!FitsBits(position, g.positionBits) || !FitsBits(row.fileSize, g.fileSizeBits) ||
      !FitsBits(row.storedSize, g.storedSizeBits) ||
      (flagValues_.size() > 1 && !FitsBits(flagIndex, g.flagIndexBits)) || (keepsExtra && !FitsBits(extra, 1))) {
    return false;
  }
  // Made on the first write and filled with zeros, so entries not yet written read back with zero
  // fields.
  if (!fileTable_) fileTable_.emplace(FileTableBits(), 0);
  const uint64_t base = uint64_t{index} * g.entrySize;
  bool ok = WriteField(base, g.positionIndex, g.positionBits, position) &&
            WriteField(base, g.fileSizeIndex, g.fileSizeBits, row.fileSize) &&
            WriteField(base, g.storedSizeIndex, g.storedSizeBits, row.storedSize);
  if (ok && flagValues_.size() > 1) ok = WriteField(base, g.flagIndexIndex, g.flagIndexBits, flagIndex);
  if (ok && keepsExtra) ok = WriteField(base, g.extraIndex, 1, extra);
  return ok;
}

// Depends on the layout alone, not on the open flags. A later WriteEntry for the same index
// replaces the bit with the row's verify mark when that mark is kept.
bool BetTable::SetExtraBit(uint32_t index, bool value) {
  if (index >= entryCount_ || geometry_.extraBits == 0) return false;
  if (!fileTable_) fileTable_.emplace(FileTableBits(), 0);
  return WriteField(uint64_t{index} * geometry_.entrySize, geometry_.extraIndex, 1, value ? 1 : 0);
}

// Replaces the hash array with a zeroed one, so it must come before the first SetNameHash2 and
// discards hashes set earlier. Widths above 64 are lowered to 64, as a hash travels in a uint64_t.
void BetTable::SetNameHash2Size(uint32_t bits) {
  if (bits > kMaxValueBits) bits = kMaxValueBits;
  nameHash2TotalBits_ = bits;
  nameHash2ExtraBits_ = 0;
  nameHash2Bits_ = bits;
  nameHashes_.emplace(NameHashBits(), 0);
}

bool BetTable::SetNameHash2(uint32_t index, uint64_t value) {
  if (index >= entryCount_ || !nameHashes_ || !FitsBits(value, nameHash2Bits_)) return false;
  // Slots are spaced by the total width while only the hash width is written, since a parsed table
  // may have slots wider than its hashes. At 64 total bits, entry 2 starts at bit 128.
  return WriteBitField(*nameHashes_, uint64_t{index} * nameHash2TotalBits_, nameHash2Bits_, value);
}

bool BetTable::GetNameHash2(uint32_t index, uint64_t* value) const {
  if (index >= entryCount_ || !nameHashes_) return false;
  return ReadBitField(*nameHashes_, uint64_t{index} * nameHash2TotalBits_, nameHash2Bits_, value);
}

uint32_t BetTable::CRC32(uint32_t index) const { return index < crc32s_.size() ? crc32s_[index] : 0; }

uint64_t BetTable::FileTime(uint32_t index) const { return index < fileTimes_.size() ? fileTimes_[index] : 0; }

// Points into the table's own array, so the result must not outlive the table.
const uint8_t* BetTable::MD5(uint32_t index) const {
  return size_t{index} * 16 < md5s_.size() ? md5s_.data() + size_t{index} * 16 : nullptr;
}

bool BetTable::PatchMark(uint32_t index) const {
  // Marks run from the high bit down: entry 10 is bit 0x20 of byte 1.
  return index / 8 < patchMarks_.size() && (patchMarks_[index / 8] & (0x80u >> (index % 8))) != 0;
}

void BetTable::SetCRC32(uint32_t index, uint32_t value) {
  if (index < crc32s_.size()) crc32s_[index] = value;
}

void BetTable::SetFileTime(uint32_t index, uint64_t value) {
  if (index < fileTimes_.size()) fileTimes_[index] = value;
}

void BetTable::SetMD5(uint32_t index, const uint8_t md5[16]) {
  // The array's size is a multiple of 16, so a start inside it leaves room for the whole digest.
  if (size_t{index} * 16 < md5s_.size()) std::memcpy(md5s_.data() + size_t{index} * 16, md5, 16);
}

void BetTable::SetPatchMark(uint32_t index, bool value) {
  if (value && index / 8 < patchMarks_.size()) patchMarks_[index / 8] |= static_cast<uint8_t>(0x80u >> (index % 8));
}

// Counts the header, flag values, packed entries and hashes, but not the attribute arrays, which
// Save does not write. Three flag values and 16 entries of 30 bits with 64-bit hashes give 76 + 12
// + 60 + 128 = 276 bytes. The size field has 32 bits, so a larger sum returns 0, which Save takes
// as failure.
uint32_t BetTable::SavedSize() const {
  const uint64_t size = kBetHeaderSize + 4 * uint64_t{flagValues_.size()} + BytesForBits(FileTableBits()) +
                        BytesForBits(NameHashBits());
  return size <= UINT32_MAX ? static_cast<uint32_t>(size) : 0;
}

bool BetTable::Save(uint8_t* buffer, size_t length) const {
  const uint32_t size = SavedSize();
  if (size == 0 || length < size) return false;
  const BetGeometry& g = geometry_;
  const uint64_t tableBytes = BytesForBits(FileTableBits());
  const uint64_t hashBytes = BytesForBits(NameHashBits());
  // Parse picks these words by position, so any change of order must be made there too; the
  // assertion below catches only a change in their number.
  const uint32_t words[] = {size,
                            entryCount_,
                            openFlags_,
                            g.entrySize,
                            g.positionIndex,
                            g.fileSizeIndex,
                            g.storedSizeIndex,
                            g.flagIndexIndex,
                            g.extraIndex,
                            g.positionBits,
                            g.fileSizeBits,
                            g.storedSizeBits,
                            g.flagIndexBits,
                            g.extraBits,
                            nameHash2TotalBits_,
                            nameHash2ExtraBits_,
                            nameHash2Bits_,
                            static_cast<uint32_t>(hashBytes),
                            static_cast<uint32_t>(flagValues_.size())};
  static_assert(sizeof(words) == kBetHeaderSize);
  uint8_t* out = buffer;
  for (uint32_t word : words) {
    Bytes::StoreLE32(out, word);
    out += 4;
  }
  for (uint32_t flags : flagValues_) {
    Bytes::StoreLE32(out, flags);
    out += 4;
  }
  // A table never written is passed as null, yet its section still takes tableBytes, so the hashes
  // land where Parse expects them.
  CopyBitsOrZero(out, fileTable_ ? &*fileTable_ : nullptr, tableBytes);
  out += tableBytes;
  CopyBitsOrZero(out, nameHashes_ ? &*nameHashes_ : nullptr, hashBytes);
  return true;
}

// Reads the layout that Save writes and returns a table the caller frees with FreeBetTable, or
// null for bytes that do not hold together. The attributes kept follow the caller's openFlags; the
// flags stored in word 2 are not used. Everything needed is copied, so the input may go away
// afterwards.
BetTable* BetTable::Parse(const uint8_t* bytes, size_t length, uint32_t openFlags) {
  if (bytes == nullptr) return nullptr;
  Bytes::ByteCursor cursor(bytes, length);
  uint32_t words[kBetHeaderSize / 4];
  for (uint32_t& word : words) {
    if (!cursor.ReadLE32(word)) return nullptr;
  }
  const uint32_t tableSize = words[0];
  const uint32_t entryCount = words[1];
  BetGeometry g{words[3], words[4], words[5], words[6], words[7], words[8],
                words[9], words[10], words[11], words[12], words[13]};
  const uint32_t hashTotalBits = words[14];
  const uint32_t hashExtraBits = words[15];
  const uint32_t hashBits = words[16];
  const uint32_t hashArrayBytes = words[17];
  const uint32_t flagCount = words[18];
  // The size must be proven to lie within the given bytes and to cover the header before a cursor
  // is limited to it.
  if (tableSize < kBetHeaderSize || tableSize > length || !GeometryIsSound(g)) return nullptr;
  if (hashTotalBits > kMaxValueBits || hashBits > hashTotalBits) return nullptr;
  // Only the table's own bytes count from here on.
  Bytes::ByteCursor table(bytes, tableSize);
  table.Skip(kBetHeaderSize);
  // The 64-bit product matters: a count of 0x40000000 times 4 would wrap to 0. Passing this test
  // also bounds the reserve, lets the flag loop read without checks and keeps the subtraction in
  // the next test from going below zero. A 276-byte table with three flag values leaves 188 bytes,
  // so at most 1504 entries.
  if (uint64_t{flagCount} * 4 > table.Remaining()) return nullptr;
  // A count is held to one bit of the table per entry, so that no count asks for memory out of
  // proportion to the table's length.
  if (uint64_t{entryCount} > uint64_t{table.Remaining() - uint64_t{flagCount} * 4} * 8) return nullptr;
  // Without index bits, entries could not tell several flag values apart.
  if (flagCount > 1 && g.flagIndexBits == 0) return nullptr;

  // From here on the table is owned by this function, so a failure must free it before returning.
  BetTable* bet = NewBetTable(entryCount, openFlags);
  bet->geometry_ = g;
  bet->flagValues_.reserve(flagCount);
  for (uint32_t i = 0; i < flagCount; ++i) {
    uint32_t flags = 0;
    table.ReadLE32(flags);
    bet->flagValues_.push_back(flags);
  }
  const uint64_t tableBytes = BytesForBits(bet->FileTableBits());
  const uint8_t* fileTable = table.Take(static_cast<size_t>(tableBytes));
  if (fileTable == nullptr || hashArrayBytes > table.Remaining()) {
    FreeBetTable(bet);
    return nullptr;
  }
  bet->fileTable_.emplace(bet->FileTableBits(), 0);
  std::memcpy(bet->fileTable_->Data(), fileTable, static_cast<size_t>(tableBytes));

  bet->nameHash2TotalBits_ = hashTotalBits;
  bet->nameHash2ExtraBits_ = hashExtraBits;
  bet->nameHash2Bits_ = hashBits;
  bet->nameHashes_.emplace(bet->NameHashBits(), 0);
  // The stored length need not match the computed one. If 16 hashes of 64 bits need 128 bytes and
  // 100 are stored, the last 28 stay zero; surplus stored bytes are ignored.
  const size_t hashCopy = std::min<size_t>(hashArrayBytes, bet->nameHashes_->ByteLength());
  std::memcpy(bet->nameHashes_->Data(), table.Current(), hashCopy);
  return bet;
}

}  // namespace Quorvane::Vakra
