// The extended hash table of version-3 archives: finds a file's index from a 64-bit hash of its
// name. Each slot keeps the top byte of its masked hash and a bit-packed file index; the rest of
// the hash lives in the extended block table as the file's second name hash, which confirms a
// look-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "Quorvane/Sys/PackedBits.h"

namespace Quorvane::Vakra {

class BetTable;

inline constexpr uint32_t kHetSignature = 0x1A544548;  // "HET\x1A" read little-endian
inline constexpr uint32_t kHetHeaderSize = 32;
inline constexpr int32_t kHetNotFound = -1;

// lookup3 over the name folded to lower case with "/" as "\" (at most 1023 characters).
uint64_t HetNameHash(const char* name);

class HetTable {
 public:
  // For maxFileCount files with hashBits-bit hashes (8 to 64): maxFileCount * 100 / 75 slots.
  HetTable(uint32_t maxFileCount, uint32_t hashBits);
  ~HetTable();
  HetTable(const HetTable&) = delete;
  HetTable& operator=(const HetTable&) = delete;

  uint32_t SlotCount() const { return slotCount_; }
  uint32_t MaxFileCount() const { return maxFileCount_; }
  uint32_t HashBits() const { return hashBits_; }
  uint32_t IndexBits() const { return indexBits_; }
  uint8_t SlotByte(uint32_t slot) const { return slot < slotCount_ ? slots_[slot] : 0; }

  // The index of the file whose hash this is, confirmed by its second name hash in the BET;
  // kHetNotFound after an empty slot or one full turn.
  int32_t Find(uint64_t hash, const BetTable* bet) const;
  // Fails for a duplicate name, a full table, or an index the table or the BET cannot hold.
  // Stores the file's second name hash in the BET.
  bool Insert(const char* name, uint32_t fileIndex, BetTable* bet);
  bool InsertHash(uint64_t hash, uint32_t fileIndex, BetTable* bet);
  // The file index stored in the slot: all ones for an unused slot or one past the table.
  uint32_t ReadIndex(uint32_t slot) const;

  // One more hash bit, fresh masks and empty slots; false at 64 bits.
  bool GrowHash();

  // Bytes the table takes after its block header; 0 when it would not fit a u32.
  uint32_t SavedSize() const;
  bool Save(uint8_t* buffer, size_t length) const;
  // Every count, width and size is checked against the table's length; null when any is wrong.
  static HetTable* Parse(const uint8_t* bytes, size_t length);

 private:
  struct Probe {
    uint64_t masked;  // the hash with the AND and OR masks applied
    uint32_t start;
    uint8_t slotByte;
    uint64_t nameHash2;
  };
  Probe ProbeFor(uint64_t hash) const;
  void SetHashBits(uint32_t bits);
  void MakeIndexArray();
  uint64_t IndexArrayBits() const;

  uint32_t indexTotalBits_;
  uint32_t indexExtraBits_ = 0;
  uint32_t indexBits_;
  std::optional<Util::PackedBits> index_;
  uint32_t maxFileCount_;
  uint32_t slotCount_;
  uint8_t* slots_;
  uint32_t hashBits_ = 0;
  uint64_t andMask_ = 0;
  uint64_t orMask_ = 0;
};

// Tables made here come from the core allocator; FreeHetTable gives one back (null is fine).
HetTable* NewHetTable(uint32_t maxFileCount, uint32_t hashBits);
void FreeHetTable(HetTable* het);

inline HetTable* ParseHetTable(const uint8_t* bytes, size_t length) { return HetTable::Parse(bytes, length); }
inline int32_t HetFindName(const HetTable* het, const char* name, const BetTable* bet) {
  return het->Find(HetNameHash(name), bet);
}

}  // namespace Quorvane::Vakra

// False when the buffer is shorter than the table.
inline bool SaveHashEntryTableToBuffer(const Quorvane::Vakra::HetTable* het, uint8_t* buffer, size_t length) {
  return het->Save(buffer, length);
}
