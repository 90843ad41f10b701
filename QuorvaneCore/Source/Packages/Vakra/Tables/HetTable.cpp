// The extended hash table: name hash, look-up, insertion, growth and the table's bytes on disk.
#include "HetTable.h"

#include <bit>
#include <cstring>

#include "BitFields.h"
#include "Quorvane/Sys/ByteCursor.h"
#include "Quorvane/Sys/ByteOrder.h"
#include "Quorvane/Sys/Hash.h"
#include "Quorvane/Sys/Memory.h"
#include "BetTable.h"
#include "NewZerofill.h"

namespace Quorvane::Vakra {

namespace {

constexpr size_t kFoldCapacity = 1024;
constexpr uint32_t kMinHashBits = 8;
constexpr uint32_t kMaxHashBits = 64;
// File indexes are signed 32-bit values.
constexpr uint32_t kMaxIndexBits = 32;

// Multiplying in 64 bits keeps large counts from wrapping, and the division rounds down: 4 files
// give 400 / 75 = 5 slots, 1 file gives 1, and 0 gives 0.
uint64_t SlotCountFor(uint32_t maxFileCount) { return uint64_t{maxFileCount} * 100 / 75; }

}  // namespace

uint64_t HetNameHash(const char* name) {
  char folded[kFoldCapacity];
  size_t length = 0;
  if (name != nullptr) {
    // Characters past the first 1023 are dropped, so longer names that agree up to there get the
    // same hash. A null name hashes as the empty one.
    for (; name[length] != '\0' && length < kFoldCapacity - 1; ++length) {
      char c = name[length];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c == '/') c = '\\';
      folded[length] = c;
    }
  }
  // The seeds are part of the hash: with other values, look-ups in tables already saved would
  // miss. The first result becomes the low half.
  uint32_t primary = 2;
  uint32_t secondary = 1;
  Hash::Lookup3Hash2(folded, length, &primary, &secondary);
  return primary + (uint64_t{secondary} << 32);
}

// An index takes bit_width(maxFileCount) bits, so 4 files take 3 bits and the all-ones value 7
// lies above every index from 0 to 3. Members initialise in declaration order, so slotCount_ must
// stay declared before slots_, whose allocation reads it.
HetTable::HetTable(uint32_t maxFileCount, uint32_t hashBits)
    : indexTotalBits_(static_cast<uint32_t>(std::bit_width(maxFileCount))),
      indexBits_(indexTotalBits_),
      maxFileCount_(maxFileCount),
      slotCount_(static_cast<uint32_t>(SlotCountFor(maxFileCount))),
      slots_(static_cast<uint8_t*>(
          Memory::Allocate(slotCount_ != 0 ? slotCount_ : 1, Memory::kZeroFill, "ZFileArchives", __LINE__, ""))) {
  SetHashBits(hashBits);
}

HetTable::~HetTable() { Memory::Free(slots_); }

HetTable* NewHetTable(uint32_t maxFileCount, uint32_t hashBits) {
  // Counts above this would need more slots than a u32 counts; no archive has that many files.
  if (SlotCountFor(maxFileCount) > UINT32_MAX) return nullptr;
  return NewZerofill<HetTable>(maxFileCount, hashBits);
}

void FreeHetTable(HetTable* het) { DeleteZerofill(het); }

// The lower bound of 8 keeps the shift by hashBits_ - 8 in ProbeFor from going negative.
void HetTable::SetHashBits(uint32_t bits) {
  if (bits < kMinHashBits) bits = kMinHashBits;
  if (bits > kMaxHashBits) bits = kMaxHashBits;
  hashBits_ = bits;
  // Shifting a 64-bit value by 64 is undefined, so the full-width mask is written out.
  andMask_ = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  orMask_ = uint64_t{1} << (bits - 1);
}

uint64_t HetTable::IndexArrayBits() const { return uint64_t{slotCount_} * indexTotalBits_; }

// Made on first need and kept afterwards. The width fields must be final by then, since they set
// its size.
void HetTable::MakeIndexArray() {
  if (!index_) index_.emplace(IndexArrayBits(), 0xFF);
}

// Splits the masked hash into a start slot, a slot byte and a remainder. With 16 hash bits and 16
// slots, hash 0x1234 becomes 0x9234: start 4, slot byte 0x92, second name hash 0x34. The modulo
// needs a nonzero slotCount_, which Find and InsertHash check first.
HetTable::Probe HetTable::ProbeFor(uint64_t hash) const {
  Probe probe;
  probe.masked = (hash & andMask_) | orMask_;
  probe.start = static_cast<uint32_t>(probe.masked % slotCount_);
  // The OR mask sets the top bit, so the slot byte of a used slot is never 0.
  probe.slotByte = static_cast<uint8_t>(probe.masked >> (hashBits_ - 8));
  probe.nameHash2 = probe.masked & (andMask_ >> 8);
  return probe;
}

// Entries lie indexTotalBits_ apart, but only the low indexBits_ of each are read. An unused slot
// therefore gives all ones of that width, such as 7 for 3 bits, while a failed read gives
// UINT32_MAX.
uint32_t HetTable::ReadIndex(uint32_t slot) const {
  uint64_t value = 0;
  if (slot >= slotCount_ || !index_ || !ReadBitField(*index_, uint64_t{slot} * indexTotalBits_, indexBits_, &value)) {
    return UINT32_MAX;
  }
  return static_cast<uint32_t>(value);
}

// Probes linearly from the start slot. An empty slot ends the search because InsertHash fills the
// first empty one it meets and no method empties a single slot.
int32_t HetTable::Find(uint64_t hash, const BetTable* bet) const {
  if (slotCount_ == 0 || bet == nullptr) return kHetNotFound;
  const Probe probe = ProbeFor(hash);
  uint32_t slot = probe.start;
  do {
    const uint8_t slotByte = slots_[slot];
    if (slotByte == 0) return kHetNotFound;
    if (slotByte == probe.slotByte) {
      const uint32_t index = ReadIndex(slot);
      uint64_t nameHash2 = 0;
      // A matching slot byte is only a first filter; on a different second hash the probe goes on.
      // The INT32_MAX bound keeps the result from turning negative and being taken for
      // kHetNotFound.
      if (index <= INT32_MAX && bet->GetNameHash2(index, &nameHash2) && nameHash2 == probe.nameHash2) {
        return static_cast<int32_t>(index);
      }
    }
    slot = slot + 1 == slotCount_ ? 0 : slot + 1;
  } while (slot != probe.start);
  return kHetNotFound;
}

bool HetTable::Insert(const char* name, uint32_t fileIndex, BetTable* bet) {
  return InsertHash(HetNameHash(name), fileIndex, bet);
}

bool HetTable::InsertHash(uint64_t hash, uint32_t fileIndex, BetTable* bet) {
  if (slotCount_ == 0 || bet == nullptr || fileIndex >= bet->EntryCount() || fileIndex > INT32_MAX ||
      !FitsBits(fileIndex, indexBits_)) {
    return false;
  }
  MakeIndexArray();
  const Probe probe = ProbeFor(hash);
  uint32_t slot = probe.start;
  do {
    const uint8_t slotByte = slots_[slot];
    if (slotByte == 0) {
      // The slot byte is written last because it marks the slot as used: if either write before it
      // fails, the slot still counts as empty.
      if (!bet->SetNameHash2(fileIndex, probe.nameHash2)) return false;
      if (!WriteBitField(*index_, uint64_t{slot} * indexTotalBits_, indexBits_, fileIndex)) return false;
      slots_[slot] = probe.slotByte;
      return true;
    }
    if (slotByte == probe.slotByte) {
      uint64_t nameHash2 = 0;
      const uint32_t index = ReadIndex(slot);
      // Slot byte and second hash together make up the whole masked hash, so two different names
      // that agree in it are refused as duplicates too. GrowHash can separate such names.
      if (bet->GetNameHash2(index, &nameHash2) && nameHash2 == probe.nameHash2) return false;
    }
    slot = slot + 1 == slotCount_ ? 0 : slot + 1;
  } while (slot != probe.start);
  return false;
}

// Everything inserted is lost, since slot bytes and start slots depend on the hash width, so each
// file must be inserted again. The slot count stays the same. The second name hashes grow by one
// bit as well, and the BET is not touched here.
bool HetTable::GrowHash() {
  if (hashBits_ >= kMaxHashBits) return false;
  SetHashBits(hashBits_ + 1);
  std::memset(slots_, 0, slotCount_);
  index_.reset();
  return true;
}

// For 4 files with 3-bit indexes this is 32 header bytes, 5 slot bytes and 15 index bits rounded
// up to 2 bytes, 39 in all.
uint32_t HetTable::SavedSize() const {
  const uint64_t size = kHetHeaderSize + uint64_t{slotCount_} + BytesForBits(IndexArrayBits());
  return size <= UINT32_MAX ? static_cast<uint32_t>(size) : 0;
}

bool HetTable::Save(uint8_t* buffer, size_t length) const {
  const uint32_t size = SavedSize();
  if (size == 0 || length < size) return false;
  const uint64_t indexBytes = BytesForBits(IndexArrayBits());
  // Parse reads these words back by position, so their order is part of the format.
  const uint32_t words[] = {size,           maxFileCount_,   slotCount_,  hashBits_,
                            indexTotalBits_, indexExtraBits_, indexBits_, static_cast<uint32_t>(indexBytes)};
  static_assert(sizeof(words) == kHetHeaderSize);
  uint8_t* out = buffer;
  for (uint32_t word : words) {
    Bytes::StoreLE32(out, word);
    out += 4;
  }
  std::memcpy(out, slots_, slotCount_);
  out += slotCount_;
  if (index_) {
    CopyBitsOrZero(out, &*index_, indexBytes);
  } else {
    std::memset(out, 0xFF, indexBytes);  // a table nothing was inserted into: every slot unused
  }
  return true;
}

HetTable* HetTable::Parse(const uint8_t* bytes, size_t length) {
  if (bytes == nullptr) return nullptr;
  Bytes::ByteCursor cursor(bytes, length);
  uint32_t words[kHetHeaderSize / 4];
  for (uint32_t& word : words) {
    if (!cursor.ReadLE32(word)) return nullptr;
  }
  const uint32_t tableSize = words[0];
  const uint32_t maxFileCount = words[1];
  const uint32_t slotCount = words[2];
  const uint32_t hashBits = words[3];
  const uint32_t indexTotalBits = words[4];
  const uint32_t indexExtraBits = words[5];
  const uint32_t indexBits = words[6];
  const uint32_t indexArrayBytes = words[7];
  if (tableSize < kHetHeaderSize || tableSize > length) return nullptr;
  if (hashBits < kMinHashBits || hashBits > kMaxHashBits) return nullptr;
  // An index wider than its stride would run into the next slot's entry.
  if (indexTotalBits > kMaxIndexBits || indexBits > indexTotalBits) return nullptr;
  // The slots a count makes must be the slots the table carries: a smaller stored count would
  // have us allocate slots from a count nothing bounds.
  if (SlotCountFor(maxFileCount) != slotCount) return nullptr;
  // The sum is taken in 64 bits so that a huge stored array size cannot wrap and pass the check.
  if (uint64_t{kHetHeaderSize} + slotCount + indexArrayBytes > tableSize) return nullptr;

  HetTable* het = NewHetTable(maxFileCount, hashBits);
  if (het == nullptr) return nullptr;
  // The constructor derived the widths from the file count, but the stored ones may differ. They
  // must be set before MakeIndexArray sizes the array from them.
  het->indexTotalBits_ = indexTotalBits;
  het->indexExtraBits_ = indexExtraBits;
  het->indexBits_ = indexBits;
  const uint8_t* slots = bytes + kHetHeaderSize;
  std::memcpy(het->slots_, slots, slotCount);
  het->MakeIndexArray();
  // Takes the shorter of the two lengths: surplus stored bytes are ignored, and entries the table
  // does not carry keep their all-ones fill.
  const size_t indexCopy = std::min<size_t>(indexArrayBytes, het->index_->ByteLength());
  std::memcpy(het->index_->Data(), slots + slotCount, indexCopy);
  return het;
}

}  // namespace Quorvane::Vakra
