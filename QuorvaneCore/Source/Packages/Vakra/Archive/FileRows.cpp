// Row access over the BET or the classic file table, building a BET from the file table and
// growing the HET beside it.
#include "FileRows.h"

#include <algorithm>
#include <cstring>

#include "Archive.h"
#include "BetTable.h"
#include "HetTable.h"
#include "Quorvane/Vakra/EntryFlags.h"

namespace Quorvane::Vakra {

namespace {

// Null as soon as a BET exists, even while the file table still has rows, so the setters below
// leave those rows alone and write to the BET instead.
FileEntry* ClassicRow(Archive* archive, uint32_t index) {
  return archive->bet == nullptr && index < archive->fileTable.size() ? &archive->fileTable[index] : nullptr;
}

}  // namespace

uint32_t FileRowCount(const Archive* archive) {
  if (archive->bet != nullptr) return archive->bet->EntryCount();
  return static_cast<uint32_t>(archive->fileTable.size());
}

FileEntry GetFileRow(const Archive* archive, uint32_t index) {
  FileEntry row{};
  const BetTable* bet = archive->bet.get();
  if (bet == nullptr) {
    if (index < archive->fileTable.size()) row = archive->fileTable[index];
    return row;
  }
  // A fresh zero row goes back on failure, so a partly filled one never reaches the caller.
  if (!bet->ReadEntry(index, &row)) return FileEntry{};
  // Only attributes named in the open flags are copied in; the other fields stay as ReadEntry left
  // them.
  const uint32_t kept = bet->OpenFlags();
  if ((kept & BetKeep::kCRC32) != 0) row.crc32 = bet->CRC32(index);
  if (const uint8_t* md5 = bet->MD5(index); (kept & BetKeep::kMD5) != 0 && md5 != nullptr) {
    std::memcpy(row.md5, md5, sizeof row.md5);
  }
  if ((kept & BetKeep::kFileTime) != 0) row.fileTime = bet->FileTime(index);
  if ((kept & BetKeep::kPatchMark) != 0) row.patchMark = bet->PatchMark(index) ? 1 : 0;
  return row;
}

bool HoldsDeletionMarkers(const Archive* archive) {
  // SetFileRow sets this and does not clear it when the marker row is later overwritten, so the
  // answer can stay true.
  if (archive->deletionMarkerStored) return true;
  if (archive->bet != nullptr) {
    // Checks the table's list of flag values instead of reading every entry.
    for (uint32_t flags : archive->bet->FlagValues()) {
      if (flags & kEntryDeletionMarker) return true;
    }
  }
  for (const FileEntry& row : archive->fileTable) {
    if (row.flags & kEntryDeletionMarker) return true;
  }
  return false;
}

// With a BET present the stored row stays invisible to GetFileRow until BuildBetTable runs again;
// once the file table has been dropped, every index fails.
bool SetFileRow(Archive* archive, uint32_t index, const FileEntry& row) {
  if (index >= archive->fileTable.size()) return false;
  archive->fileTable[index] = row;
  if (row.flags & kEntryDeletionMarker) archive->deletionMarkerStored = true;
  return true;
}

void SetFileCRC32(Archive* archive, uint32_t index, uint32_t crc32) {
  if (FileEntry* row = ClassicRow(archive, index)) row->crc32 = crc32;
  if (archive->bet != nullptr) archive->bet->SetCRC32(index, crc32);
}

void SetFileTime(Archive* archive, uint32_t index, uint32_t timeLow, uint32_t timeHigh) {
  // The high half is widened before the shift, which would otherwise overflow 32 bits: low 2 and
  // high 1 give 0x100000002.
  const uint64_t time = timeLow | (uint64_t{timeHigh} << 32);
  if (FileEntry* row = ClassicRow(archive, index)) row->fileTime = time;
  if (archive->bet != nullptr) archive->bet->SetFileTime(index, time);
}

void SetFileMD5(Archive* archive, uint32_t index, const uint8_t md5[16]) {
  if (FileEntry* row = ClassicRow(archive, index)) std::memcpy(row->md5, md5, sizeof row->md5);
  if (archive->bet != nullptr) archive->bet->SetMD5(index, md5);
}

void SetVerifyMark(Archive* archive, uint32_t index, bool mark) {
  if (FileEntry* row = ClassicRow(archive, index)) row->verifyMark = mark ? 1 : 0;
  if (archive->bet != nullptr && (archive->bet->OpenFlags() & BetKeep::kVerifyMark) != 0) {
    archive->bet->SetExtraBit(index, mark);
  }
}

void SetPatchMark(Archive* archive, uint32_t index, bool mark) {
  if (FileEntry* row = ClassicRow(archive, index)) row->patchMark = mark ? 1 : 0;
  if (archive->bet != nullptr) archive->bet->SetPatchMark(index, mark);
}

bool BuildBetTable(Archive* archive, bool dropFileTable) {
  const STL::Vector<FileEntry>& rows = archive->fileTable;
  // Entry counts and indexes are 32 bits wide here, so a larger table would be cut short by the
  // casts below.
  if (rows.size() > UINT32_MAX) return false;
  uint64_t maxPosition = 0, maxFileSize = 0, maxStoredSize = 0;
  STL::Vector<uint32_t> flagValues;
  for (const FileEntry& row : rows) {
    // Checked before the cast, which would turn -1 into the largest 64-bit value and spoil the
    // maximum.
    if (row.dataPosition < 0) return false;
    maxPosition = std::max(maxPosition, static_cast<uint64_t>(row.dataPosition));
    maxFileSize = std::max(maxFileSize, row.fileSize);
    maxStoredSize = std::max(maxStoredSize, row.storedSize);
    // Keeps each flag combination once, in order of first appearance: rows with flags A, B, A give
    // the list A, B.
    if (std::find(flagValues.begin(), flagValues.end(), row.flags) == flagValues.end()) {
      flagValues.push_back(row.flags);
    }
  }
  OwnedTable<BetTable> bet(NewBetTable(static_cast<uint32_t>(rows.size()), archive->openFlags), &FreeBetTable);
  bet->SetLayout(maxPosition, maxFileSize, maxStoredSize, flagValues);
  for (uint32_t i = 0; i < rows.size(); ++i) {
    const FileEntry& row = rows[i];
    // Leaving here frees the half-filled table through its owner, and the archive keeps its old
    // tables.
    if (!bet->WriteEntry(i, row)) return false;
    // Attributes loaded into the rows stay readable once the file table is gone.
    bet->SetCRC32(i, row.crc32);
    bet->SetFileTime(i, row.fileTime);
    bet->SetMD5(i, row.md5);
    bet->SetPatchMark(i, row.patchMark != 0);
  }
  // Installed only once every row is in; from here on GetFileRow and FileRowCount answer from the
  // BET.
  archive->bet = std::move(bet);
  // Must follow the loop, because rows is a reference to this same table.
  if (dropFileTable) archive->fileTable.clear();
  return true;
}

bool GrowHetHash(Archive* archive, uint32_t* hashBits) {
  HetTable* het = archive->het.get();
  BetTable* bet = archive->bet.get();
  // GrowHash runs last, so the HET never grows without a BET to match.
  if (het == nullptr || bet == nullptr || !het->GrowHash()) return false;
  // The BET's part follows the new size: at 49 hash bits it gets 41.
  bet->SetNameHash2Size(het->HashBits() - 8);
  if (hashBits != nullptr) *hashBits = het->HashBits();
  return true;
}

}  // namespace Quorvane::Vakra
