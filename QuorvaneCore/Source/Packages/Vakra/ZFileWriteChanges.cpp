// Writing the changes of a modified archive when its last reference goes: the file table
// compacted, the listfile and attributes written as entries, then the tables and the header.
#include "Quorvane/Sys/Mutex.h"
#include "Archive.h"
#include "ArchiveChanges.h"
#include "ArchiveTables.h"
#include "Attributes.h"
#include "BetTable.h"
#include "Quorvane/Vakra/EntryFlags.h"
#include "FileRows.h"
#include "HashTableOps.h"
#include "IOStream.h"
#include "Listfile.h"
#include "SpecialEntries.h"
#include "Quorvane/Vakra/ZFileErrors.h"
#include "Quorvane/Vakra/ZFileFiles.h"
#include "Quorvane/Vakra/ZFileStream.h"

namespace Quorvane::Vakra {

namespace {

constexpr uint32_t kSpecialEntryFlags = kEntryCompressed;
// Marks a dropped row in the map from old to new row numbers.
constexpr uint32_t kNoNewIndex = UINT32_MAX;

// Drops the rows no longer in use and renumbers the rest; hash slots and names that pointed at
// a dropped row (a file whose writing never completed) go with it.
void CompactFileTable(Archive* archive) {
  STL::Vector<FileEntry>& rows = archive->fileTable;
  STL::Vector<uint32_t> newIndex(rows.size(), kNoNewIndex);
  size_t kept = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if ((rows[i].flags & kEntryExists) == 0) continue;
    newIndex[i] = static_cast<uint32_t>(kept);
    // The kept count is never ahead of i, so a row moves down onto a place already dealt with. For
    // rows in use, unused, in use, the map becomes 0, none, 1 and two rows remain.
    rows[kept++] = rows[i];
  }
  rows.resize(kept);
  for (HashEntry& entry : archive->hashTable) {
    if (!entry.IsUsed()) continue;
    const uint32_t moved = entry.blockIndex < newIndex.size() ? newIndex[entry.blockIndex] : kNoNewIndex;
    // The slot is marked deleted and not empty, so that a probe for another name goes on past it.
    entry.blockIndex = moved != kNoNewIndex ? moved : kHashSlotDeleted;
  }
  for (auto it = archive->nameMap.begin(); it != archive->nameMap.end();) {
    const int32_t block = it->second;
    // Negative values are not row numbers, so they stay as they are.
    if (block < 0) {
      ++it;
      continue;
    }
    const uint32_t moved = static_cast<size_t>(block) < newIndex.size() ? newIndex[block] : kNoNewIndex;
    if (moved == kNoNewIndex) {
      // Erasing returns the next element, so the iterator is not advanced again here.
      it = archive->nameMap.erase(it);
      ++archive->nameMapErasures;
    } else {
      it->second = static_cast<int32_t>(moved);
      ++it;
    }
  }
  archive->header.blockTableEntries = static_cast<uint32_t>(kept);
}

// Creates a special entry of exactly these bytes; the messages name the failing step.
bool WriteSpecialEntry(Archive* archive, const char* name, const void* bytes, uint32_t length,
                       const char* createFailed, const char* writeFailed, const char* closeFailed) {
  System_Vakra::FileHandle* file = nullptr;
  if (!CreateArchiveFile(archive, name, length, kSpecialEntryFlags, &file)) {
    ReportToStderr("%s", createFailed);
    return false;
  }
  bool ok = true;
  // An empty entry needs no write; creating and closing it is enough.
  if (length > 0 && !ZFileWriteFile(file, bytes, length)) {
    ReportToStderr("%s", writeFailed);
    ok = false;
  }
  // Closing deletes the handle, so the row number has to be taken before it. The close happens
  // after a failed write as well, so the handle is not leaked.
  const int32_t block = file->Stream()->rowIndex;
  ZFileCloseFile(file);
  // The entry is complete once closing stored its row as in use.
  const bool complete = block >= 0 && static_cast<size_t>(block) < archive->fileTable.size() &&
                        (archive->fileTable[block].flags & kEntryExists) != 0;
  // Reported only if the write succeeded, so that one failure gives one message.
  if (ok && !complete) {
    ReportToStderr("%s", closeFailed);
    ok = false;
  }
  return ok;
}

// The text is left with the caller, because WriteArchiveChanges builds the extended hash table
// from it later.
bool WriteListfile(Archive* archive, STL::String& text) {
  BuildListfileText(archive, text);
  if (text.size() > UINT32_MAX) return false;
  return WriteSpecialEntry(archive, kNamesEntry, text.data(), static_cast<uint32_t>(text.size()),
                           "*** WriteArchiveChanges: creating listfile failed\n",
                           "*** WriteArchiveChanges: writing listfile failed\n",
                           "*** WriteArchiveChanges: closing listfile failed\n");
}

bool WriteAttributes(Archive* archive) {
  STL::Vector<uint8_t> bytes;
  // False here means there are no attributes to store, which is not a failure.
  if (!BuildAttributes(archive->fileTable, bytes)) return true;
  if (bytes.size() > UINT32_MAX) return false;
  return WriteSpecialEntry(archive, kFileInfoEntry, bytes.data(), static_cast<uint32_t>(bytes.size()),
                           "*** WriteAttributeFile: creating attributes file failed\n",
                           "*** WriteAttributeFile: writing attributes file header failed\n",
                           "*** WriteAttributeFile: closing attributes file failed\n");
}

}  // namespace

uint32_t HashTableSizeFor(uint32_t blockCount) {
  // This range takes a fixed size: the rule below would double it for the largest counts, as
  // 0xFFFF blocks want 87380 slots and would get 0x20000.
  if (blockCount >= 0x8000 && blockCount <= 0xFFFF) return 0x10000;
  // Aims to keep the table at most three quarters full, rounded up to a power of two: 100 blocks
  // want 133 slots and get 256. The product is made in 64 bits so that large counts do not
  // overflow.
  const uint64_t wanted = 4 * static_cast<uint64_t>(blockCount) / 3;
  uint64_t size = 4;
  while (size < wanted) size *= 2;
  return size > 0x80000000u ? 0x80000000u : static_cast<uint32_t>(size);
}

// Failures gather in ok. Once it is false the remaining table writes are skipped, but the header
// write, the flush and the listfile release still run.
bool WriteArchiveChanges(Archive* archive) {
  Thread::ScopedLock lock(archive->mutex);
  archive->locale = 0;
  archive->platform = 0;
  archive->checksumFlags = 1;
  // Row numbers have to be final before the tables are written, as hash slots refer to rows by
  // number.
  CompactFileTable(archive);

  STL::String listfile;
  bool ok = WriteListfile(archive, listfile);
  NotifyArchiveWriteStep("listfile written");
  // The call stands on the left of the test so that the attributes are written even when the
  // listfile failed.
  ok = WriteAttributes(archive) && ok;
  NotifyArchiveWriteStep("attributes written");

  // A smaller table when files went; its failure (an incomplete listfile) keeps the old one.
  GrowHashTable(archive, HashTableSizeFor(static_cast<uint32_t>(archive->fileTable.size())));

  // Version 3 finds its files through extended tables made from the listfile; without them the
  // header names none.
  ArchiveHeader& h = archive->header;
  // Cleared first, so that places from an earlier write do not stay in the header when no extended
  // tables are written this time.
  h.hetTablePosition = h.betTablePosition = h.hetTableStoredSize = h.betTableStoredSize = 0;
  if (h.formatVersion >= 3 && !listfile.empty() && BuildBetTable(archive, false)) {
    RebuildHetFromListfile(archive, listfile.data(), listfile.size(), false);
  }
  if (ok && archive->het != nullptr && !WriteHetTable(archive)) ok = false;
  NotifyArchiveWriteStep("extended hash table written");
  if (ok && archive->bet != nullptr && !WriteBetTable(archive)) ok = false;
  NotifyArchiveWriteStep("extended block table written");
  if (ok && !WriteHashTable(archive)) ok = false;
  NotifyArchiveWriteStep("hash table written");
  bool needsHighPositions = false;
  // The block table finds out whether any position needs more than 32 bits, so it has to be
  // written before the choice about the high block table.
  if (ok && !WriteBlockTable(archive, &needsHighPositions, true)) ok = false;
  NotifyArchiveWriteStep("block table written");
  // Cleared before the choice below, so the header names a high block table only if one is placed
  // now.
  archive->header.hiBlockTablePosition = 0;
  archive->header.hiBlockTableStoredSize = 0;
  if (ok && needsHighPositions && !WriteHiBlockTable(archive, true)) ok = false;
  NotifyArchiveWriteStep("hi-block table written");

  // The header goes last among the archive's parts, because the table writers above fill in its
  // positions, counts, sizes and digests.
  if (!WriteArchiveHeader(archive)) {
    ReportToStderr("*** WriteArchiveChanges: writing archive header failed\n");
    ok = false;
  }
  NotifyArchiveWriteStep("header written");
  if (archive->createParams.setSizeOnWrite != 0) {
    uint64_t size = archive->archiveEnd;
    // The container ends with the archive but is not cut below the minimum: an end of 5000 with a
    // minimum of 8192 gives 8192.
    if (size < archive->createParams.minimumSize) size = archive->createParams.minimumSize;
    if (!System_Vakra::IOStream::SetSize(&archive->container, size)) ok = false;
  }
  if (!System_Vakra::IOStream::Flush(&archive->container)) {
    ReportToStderr("*** WriteArchiveChanges: flushing archive failed\n");
    ok = false;
  }
  NotifyArchiveWriteStep("archive flushed");
  ReleaseListfile(archive);
  // Users still counted after the release are reported, but the result stays as it is.
  if (archive->listfileUsers > 0) ReportToStderr("*** WriteArchiveChanges: listfile was Acquired more than Released\n");
  return ok;
}

}  // namespace Quorvane::Vakra
