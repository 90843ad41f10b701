// The classic hash table: finding a name's slot, removing a file, inserting a new one and
// rebuilding the table at another size from the name map.
#include <algorithm>

#include "HashTableOps.h"
#include "FileRows.h"
#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/Path.h"
#include "Archive.h"
#include "ArchiveSpace.h"
#include "ArchiveTables.h"
#include "Quorvane/Vakra/EntryFlags.h"
#include "Listfile.h"
#include "NameHash.h"
#include "Quorvane/Vakra/ZFileErrors.h"

namespace Quorvane::Vakra {

namespace {

constexpr uint32_t kGrownTableMinimum = 0x10000;
constexpr uint32_t kLargeTableWarning = 0xFFFFF;

uint64_t PairOf(const HashEntry& entry) {
  return entry.nameHashA | (static_cast<uint64_t>(entry.nameHashB) << 32);
}

// A free or deleted slot of the table for a name's index hash; -1 when every slot is used.
int32_t FreeSlotFor(const STL::Vector<HashEntry>& table, uint32_t indexHash) {
  const size_t size = table.size();
  if (size == 0) return -1;
  // The mask works as a modulo only for a power-of-two size: with 8 slots, hash 13 starts at 5 and
  // the probe goes 5, 6, 7, 0 and on.
  const size_t start = indexHash & (size - 1);
  for (size_t step = 0; step < size; ++step) {
    const size_t slot = (start + step) % size;
    if (!table[slot].IsUsed()) return static_cast<int32_t>(slot);
  }
  return -1;
}

// Gives a removed file's space back only when it is the last allocation, lies above what
// the tables on disk still point at, and no open handle reads or writes it any more.
void GiveBackSpace(Archive* archive, uint32_t block, const FileEntry& row) {
  // Also keeps a negative position from becoming a huge unsigned one in the cast below.
  if (row.dataPosition < 0) return;
  const auto position = static_cast<uint64_t>(row.dataPosition);
  {
    Thread::ScopedLock append(archive->appendMutex);
    if (archive->dataEnd == UINT64_MAX || position < archive->protectedDataEnd) return;
    if (archive->openEntryRows.count(block) != 0) return;
  }
  TrimLastAllocation(archive, position, row.storedSize, 0, false);
}

}  // namespace

// An exact match of locale and platform wins at once. With allowNeutral, entries whose locale and
// platform are each 0 or the archive's own are remembered, and the last one on the probe path is
// returned if no exact match turns up.
int32_t FindHashSlot(Archive* archive, const char* name, bool allowNeutral) {
  Thread::ScopedLock lock(archive->mutex);
  LoadTables(archive);
  const STL::Vector<HashEntry>& table = archive->hashTable;
  const size_t size = table.size();
  if (size == 0) return -1;
  const size_t start = HashString(name, kHashTypeIndex) & (size - 1);
  if (table[start].IsEmpty()) return -1;
  const uint64_t pair = HashNamePair(name);
  const uint16_t locale = archive->locale;
  const uint8_t platform = archive->platform;
  int32_t candidate = -1;
  for (size_t step = 0; step < size; ++step) {
    const size_t slot = (start + step) % size;
    const HashEntry& entry = table[slot];
    // An empty slot ends the search, a deleted one does not: the name may have been stored past it
    // while it was still in use.
    if (entry.IsEmpty()) break;
    if (entry.IsDeleted() || PairOf(entry) != pair) continue;
    if (entry.locale == locale && entry.platform == platform) return static_cast<int32_t>(slot);
    if (allowNeutral && (entry.locale == 0 || entry.locale == locale) &&
        (entry.platform == 0 || entry.platform == platform)) {
      candidate = static_cast<int32_t>(slot);
    }
  }
  return candidate;
}

bool RemoveByName(Archive* archive, const char* name, int32_t slot) {
  Thread::ScopedLock lock(archive->mutex);
  // FindHashSlot locks the archive's mutex again, so the mutex must allow its holder to do that.
  if (slot < 0) slot = FindHashSlot(archive, name, true);
  STL::Vector<HashEntry>& table = archive->hashTable;
  if (slot < 0 || static_cast<size_t>(slot) >= table.size()) return false;
  char converted[kArchiveNameCapacity];
  String::CopyWithBackslashes(name, converted, sizeof converted);
  // The count tells a walk over the map that an iterator it kept may no longer be valid.
  if (archive->nameMap.erase(STL::String(converted)) != 0) ++archive->nameMapErasures;
  const uint32_t block = table[slot].blockIndex;
  FileEntry row = GetFileRow(archive, block);
  // The row stays in place without its exists flag, so the block indices of other files do not
  // shift.
  row.flags &= ~kEntryExists;
  SetFileRow(archive, block, row);
  // If slot 5 is removed and slot 6 is empty, no probe needs to pass 5 and it can become empty. If
  // 6 is used or deleted, 5 must be marked deleted, or names stored further on would no longer be
  // found.
  const size_t next = (static_cast<size_t>(slot) + 1) % table.size();
  table[slot].blockIndex = table[next].IsEmpty() ? kHashSlotEmpty : kHashSlotDeleted;
  GiveBackSpace(archive, block, row);
  return true;
}

bool InsertHashEntry(Archive* archive, const char* name, const FileEntry& row, uint32_t blockIndex,
                     HashSlotUndo* undo) {
  Thread::ScopedLock lock(archive->mutex);
  const uint32_t indexHash = HashString(name, kHashTypeIndex);
  int32_t slot = FreeSlotFor(archive->hashTable, indexHash);
  if (slot < 0) {
    // Computed in 64 bits so that doubling cannot wrap. 0x1000 slots grow to the minimum of
    // 0x10000, 0x20000 to 0x40000; 0x80000000 would pass UINT32_MAX and is not grown.
    const uint64_t doubled = 2 * static_cast<uint64_t>(archive->hashTable.size());
    const uint64_t grown = doubled < kGrownTableMinimum ? kGrownTableMinimum : doubled;
    if (grown > kLargeTableWarning) ReportToStderr("ZFileCreateFile: warning - hash table about to exceed 2^24 items!\n");
    if (grown <= UINT32_MAX && GrowHashTable(archive, static_cast<uint32_t>(grown))) {
      slot = FreeSlotFor(archive->hashTable, indexHash);
    }
  }
  if (slot < 0) {
    ReportToStderr("ZFileCreateFile: unable to insert an entry into the hash table!\n");
    return false;
  }
  HashEntry& entry = archive->hashTable[slot];
  // Taken after any growth and before the slot and the rows change, so the slot number fits the
  // current table.
  if (undo != nullptr) *undo = HashSlotUndo{slot, entry, archive->fileTable.size()};
  const uint64_t pair = HashNamePair(name);
  entry = HashEntry{static_cast<uint32_t>(pair), static_cast<uint32_t>(pair >> 32), archive->locale,
                    archive->platform, 0, blockIndex};
  archive->fileTable.push_back(row);
  if (row.flags & kEntryDeletionMarker) archive->deletionMarkerStored = true;
  return true;
}

// Cuts the rows back to the recorded count, which also drops rows added by later inserts; several
// inserts must be undone newest first.
void UndoHashEntry(Archive* archive, const HashSlotUndo& undo) {
  Thread::ScopedLock lock(archive->mutex);
  if (undo.slot >= 0 && static_cast<size_t>(undo.slot) < archive->hashTable.size()) {
    archive->hashTable[undo.slot] = undo.previous;
  }
  if (archive->fileTable.size() > undo.rowCount) archive->fileTable.resize(undo.rowCount);
}

// Entries keep only the name pair, not the index hash that places them, so each is matched by pair
// to a listed name and hashed anew. Deleted slots are left behind.
bool GrowHashTable(Archive* archive, uint32_t slots) {
  if (slots == 0 || (slots & (slots - 1)) != 0) return false;
  Thread::ScopedLock lock(archive->mutex);
  if (!AcquireListfile(archive)) {
    ReleaseListfile(archive);
    return false;
  }
  struct NamedPair {
    uint64_t pair;
    uint32_t indexHash;
  };
  STL::Vector<NamedPair> names;
  names.reserve(archive->nameMap.size());
  for (const auto& [name, block] : archive->nameMap) {
    names.push_back({HashNamePair(name.c_str()), HashString(name.c_str(), kHashTypeIndex)});
  }
  ReleaseListfile(archive);
  std::sort(names.begin(), names.end(), [](const NamedPair& a, const NamedPair& b) { return a.pair < b.pair; });

  STL::Vector<HashEntry> grown(slots, EmptyHashEntry());
  for (const HashEntry& entry : archive->hashTable) {
    if (!entry.IsUsed()) continue;
    const uint64_t pair = PairOf(entry);
    auto it = std::lower_bound(names.begin(), names.end(), pair,
                               [](const NamedPair& named, uint64_t value) { return named.pair < value; });
    // One used entry without a listed name stops the growth; the old table is still untouched,
    // since the new one is swapped in only at the end.
    if (it == names.end() || it->pair != pair) return false;
    const int32_t slot = FreeSlotFor(grown, it->indexHash);
    if (slot < 0) return false;
    grown[slot] = entry;
  }
  archive->hashTable.swap(grown);
  archive->header.hashTableEntries = slots;
  return true;
}

}  // namespace Quorvane::Vakra
