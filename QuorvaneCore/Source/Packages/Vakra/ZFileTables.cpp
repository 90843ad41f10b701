// Loading an archive's tables on first use, and the table-level look-ups over them.
#include <cstring>

#include "TableIO.h"
#include "FileRows.h"
#include "Quorvane/Sys/Hash.h"
#include "Quorvane/Sys/Mutex.h"
#include "Archive.h"
#include "Quorvane/Vakra/ArchiveOpenFlags.h"
#include "ArchiveTables.h"
#include "Attributes.h"
#include "BetTable.h"
#include "CryptTable.h"
#include "Quorvane/Vakra/EntryFlags.h"
#include "IOStream.h"
#include "RangeCopy.h"
#include "SectionRepairHooks.h"
#include "SpecialEntries.h"
#include "TableCipher.h"
#include "ZComp.h"
#include "Quorvane/Vakra/ZFileErrors.h"

namespace Quorvane::Vakra {

namespace {

// A table is never expanded beyond this many entries.
constexpr uint64_t kMaxTableEntries = 1u << 24;
// Caps the plain size of a classic table before a buffer is allocated for it.
constexpr uint64_t kMaxTableBytes = kMaxTableEntries * kHashEntrySize;

// A classic table: storedSize bytes at an absolute position, deciphered with the key and, when
// shorter than plainSize, decompressed into it. Every size is checked against the container.
bool ReadClassicTable(Archive* archive, uint64_t position, uint64_t storedSize, uint64_t plainSize, uint32_t key,
                      const uint8_t md5[16], STL::Vector<uint8_t>& plain, bool* compressed) {
  const uint64_t containerSize = System_Vakra::IOStream::GetSize(&archive->container);
  // UINT64_MAX means the container's size could not be found, so no range could be checked against
  // it.
  if (containerSize == UINT64_MAX || plainSize > kMaxTableBytes) return false;
  // The stored size is measured as the gap up to whatever comes next, so it may exceed the table.
  // With a plain size of 512, a gap of 900 reads 512 bytes as they are, while a gap of 300 reads
  // 300 and decompresses them.
  const uint64_t readSize = storedSize < plainSize ? storedSize : plainSize;
  // Comparing with what is left after position avoids a sum of position and size that could
  // overflow.
  if (position > containerSize || readSize > containerSize - position) return false;
  *compressed = storedSize < plainSize;
  // Refuses a plain size out of proportion to the stored bytes before memory is set aside for it.
  if (*compressed && (storedSize == 0 || plainSize / kMaxExpansionRatio > storedSize)) return false;
  STL::Vector<uint8_t> stored(readSize);
  // The digest is checked on the stored bytes, so this has to happen before they are deciphered.
  if (!ReadTableBytes(archive, stored.data(), position, static_cast<uint32_t>(readSize), md5)) return false;
  DecipherWords(stored.data(), stored.size(), key);
  if (!*compressed) {
    plain = std::move(stored);
    return true;
  }
  plain.resize(plainSize);
  size_t length = plainSize;
  // The result must fill the table exactly; a shorter one would leave entries that were never
  // read.
  return System_ZComp::Decompress(plain.data(), &length, stored.data(), stored.size()) && length == plainSize;
}

// A failure part-way leaves hashTable partly filled; LoadTables then clears it or resets it.
bool LoadHashTable(Archive* archive) {
  const ArchiveHeader& h = archive->header;
  // The hash table reaches to the block table.
  const uint64_t storedSize = static_cast<uint32_t>(h.blockTablePosition - h.hashTablePosition);
  const uint64_t plainSize = kHashEntrySize * h.hashTableEntries;
  STL::Vector<uint8_t> plain;
  bool compressed = false;
  if (!ReadClassicTable(archive, archive->archiveBase + h.hashTablePosition, storedSize, plainSize, kHashTableKey,
                        h.hashTableDigest, plain, &compressed)) {
    return false;
  }
  // Remembered so that tables written later are compressed as these were.
  if (compressed) archive->createParams.compressTables = 1;
  archive->hashTable.resize(h.hashTableEntries);
  for (uint32_t i = 0; i < h.hashTableEntries; ++i) {
    HashEntry entry = DecodeHashEntry(plain.data() + kHashEntrySize * i);
    entry.reserved = 0;
    // One used slot pointing past the block table rejects the whole load, so block numbers from
    // accepted slots stay within the header's row count.
    if (entry.IsUsed() && entry.blockIndex >= h.blockTableEntries) return false;
    archive->hashTable[i] = entry;
  }
  return true;
}

bool LoadBlockTable(Archive* archive) {
  const ArchiveHeader& h = archive->header;
  // The block table's size is taken from what follows it: the high block table when there is one,
  // otherwise the end of the archive.
  const uint64_t end = h.HasHiBlockTable() ? h.hiBlockTablePosition : archive->archiveEnd - archive->archiveBase;
  // Both differences are unsigned and would wrap to huge sizes if their ends were in the wrong
  // order.
  if (end < h.blockTablePosition || archive->archiveEnd < archive->archiveBase) return false;
  const uint64_t plainSize = kBlockEntrySize * h.blockTableEntries;
  STL::Vector<uint8_t> plain;
  bool compressed = false;
  if (!ReadClassicTable(archive, archive->archiveBase + h.blockTablePosition, end - h.blockTablePosition, plainSize,
                        kBlockTableKey, h.blockTableDigest, plain, &compressed)) {
    return false;
  }
  archive->fileTable.resize(h.blockTableEntries);
  for (uint32_t i = 0; i < h.blockTableEntries; ++i) {
    // Positions hold just their low 32 bits at this stage; LoadHiBlockTable adds the upper part to
    // these same rows.
    archive->fileTable[i] = FileEntryFromBlock(archive->archiveBase, DecodeBlockEntry(plain.data() + kBlockEntrySize * i), 0);
  }
  return true;
}

bool LoadHiBlockTable(Archive* archive) {
  const ArchiveHeader& h = archive->header;
  const uint64_t size = kHiBlockEntrySize * h.blockTableEntries;
  const uint64_t position = archive->archiveBase + h.hiBlockTablePosition;
  const uint64_t containerSize = System_Vakra::IOStream::GetSize(&archive->container);
  if (containerSize == UINT64_MAX || position > containerSize || size > containerSize - position) return false;
  STL::Vector<uint8_t> bytes(size);
  if (!ReadTableBytes(archive, bytes.data(), position, static_cast<uint32_t>(size), h.hiBlockTableDigest)) return false;
  for (uint32_t i = 0; i < h.blockTableEntries; ++i) {
    // The two bytes are little-endian: 03 00 gives 3, which adds 0x300000000 to the row's
    // position.
    const uint64_t high = bytes[2 * i] | (static_cast<uint64_t>(bytes[2 * i + 1]) << 8);
    archive->fileTable[i].dataPosition += static_cast<int64_t>(high << 32);
  }
  return true;
}

// The attributes go into the rows (or the extended block table) last.
void FinishLoad(Archive* archive) {
  // Missing attributes are reported but do not fail the load, since the files can be found without
  // them.
  if (!LoadAttributes(archive)) ReportToStderr("Unable to read extra attributes: \"%s\"\n", archive->name);
  // An empty index marked as not built makes FindBlockByMD5 build it from the new rows when first
  // asked.
  archive->md5Index.clear();
  archive->md5IndexBuilt = false;
  archive->tablesLoaded = true;
}

// The hash, block and high block tables; the message for the one that failed, or null.
const char* LoadClassicTables(Archive* archive) {
  if (!LoadHashTable(archive)) return "Unable to read archive hash table: \"%s\"\n";
  if (!LoadBlockTable(archive)) return "Unable to read archive block table: \"%s\"\n";
  // This has to follow LoadBlockTable, because it adds to rows that must already exist.
  if (archive->header.HasHiBlockTable() && !LoadHiBlockTable(archive)) {
    return "Unable to read extended block table: \"%s\"\n";
  }
  return nullptr;
}

// The extended block table keeps absolute positions, the classic one positions from the
// header: after the archive moved in its container (a prefix put before it) they disagree, and
// only the classic ones still point at the files.
bool ExtendedPositionsAgree(const Archive* archive) {
  const BetTable* bet = archive->bet.get();
  // A differing row count is already a disagreement, as rows are compared by index.
  if (bet == nullptr || bet->EntryCount() != archive->fileTable.size()) return false;
  for (uint32_t i = 0; i < bet->EntryCount(); ++i) {
    const FileEntry& classic = archive->fileTable[i];
    // Rows not in use are passed over, so their positions cannot cause a mismatch.
    if ((classic.flags & kEntryExists) == 0) continue;
    FileEntry extended{};
    if (!bet->ReadEntry(i, &extended) || extended.dataPosition != classic.dataPosition) return false;
  }
  return true;
}

// Leaves empty tables that count as loaded, so LoadTables will not try again. The damaged mark
// tells this state from an archive that simply has no files. The message is a format string with
// one place, for the archive's name.
void FailLoad(Archive* archive, const char* message) {
  ReportToStderr(message, archive->name);
  ResetTables(archive, 1);
  archive->tablesDamaged = true;
}

}  // namespace

// An archive with a parent uses the parent's tables; one step up is taken, not a whole chain.
Archive* TablesArchive(Archive* archive) { return archive->parent != nullptr ? archive->parent : archive; }

bool TablesDamaged(const Archive* archive) { return archive->tablesDamaged; }

void LoadTables(Archive* archive) {
  // FindBlockByMD5 calls this with the mutex already held, and ResetTables locks it again below,
  // so the mutex must let its owner lock it more than once.
  Thread::ScopedLock lock(archive->mutex);
  // Tables already in memory count as loaded too, so reading from the container cannot overwrite
  // them.
  if (archive->tablesLoaded || !archive->hashTable.empty() || archive->bet != nullptr) return;
  const ArchiveHeader& h = archive->header;
  if (h.hashTableEntries == 0 || h.blockTableEntries == 0) {
    // No files: an empty archive, which may be changed.
    ReportToStderr("Unable to read archive hash/block table: \"%s\"\n", archive->name);
    ResetTables(archive, 1);
    return;
  }
  // The counts come from the header, so they are limited before they size any table.
  if (h.hashTableEntries > kMaxTableEntries || h.blockTableEntries > kMaxTableEntries) {
    FailLoad(archive, "Unable to read archive hash/block table: \"%s\"\n");
    return;
  }
  // An archive opened for writing works from the classic tables, even when the caller asked for
  // the extended ones.
  const bool useExtended = (archive->openFlags & ArchiveOpenFlag::kUseExtendedTables) != 0 &&
                           (archive->openFlags & ArchiveOpenFlag::kWritable) == 0;
  const bool extended = useExtended && h.formatVersion >= 3 && LoadExtendedTables(archive);
  // The classic tables are read even when the extended ones loaded, because their positions are
  // what the extended ones are checked against.
  const char* failure = LoadClassicTables(archive);
  if (extended) {
    // Classic tables that cannot be read cannot be checked against: the extended ones serve.
    if (failure != nullptr || ExtendedPositionsAgree(archive)) {
      // Look-ups and rows now come from the extended tables.
      archive->fileTable.clear();
      archive->hashTable.clear();
      FinishLoad(archive);
      return;
    }
    // Made again from the classic tables below, as for an archive without them.
    archive->bet.reset();
    archive->het.reset();
  }
  if (failure != nullptr) {
    FailLoad(archive, failure);
    return;
  }
  // Reached when no extended tables were accepted: the block part is made from the classic rows
  // first, and the hash part only if that worked. Failing here does not fail the load.
  if (useExtended && BuildBetTable(archive, true)) RebuildHetFromListfile(archive, nullptr, 0, true);
  FinishLoad(archive);
}

void ResetTables(Archive* archive, uint32_t hashSlots) {
  Thread::ScopedLock lock(archive->mutex);
  archive->fileTable.clear();
  archive->bet.reset();
  archive->het.reset();
  archive->header.blockTableEntries = 0;
  // LoadTables asks for one slot and not none, which leaves a table that look-ups can probe and
  // find empty.
  archive->hashTable.assign(hashSlots, EmptyHashEntry());
  archive->header.hashTableEntries = hashSlots;
  archive->md5Index.clear();
  // With no rows there is nothing to index, so the empty index is marked as complete and a search
  // by digest scans nothing.
  archive->md5IndexBuilt = true;
  archive->tablesLoaded = true;
}

uint64_t GetDataPosition(Archive* archive, const char* name) {
  Thread::ScopedLock lock(archive->mutex);
  const int32_t block = FindNamedBlock(archive, name);
  if (block < 0) return kNoDataPositionFound;
  const FileEntry row = GetFileRow(archive, static_cast<uint32_t>(block));
  // A row whose position is negative has no data placed, and is answered like a name that was not
  // found.
  return row.dataPosition < 0 ? kNoDataPositionFound : static_cast<uint64_t>(row.dataPosition);
}

uint64_t GetSpecialFilesStart(Archive* archive) {
  uint64_t start = kNoDataPositionFound;
  for (const char* name : {kFileInfoEntry, kNamesEntry, kSignatureEntry}) {
    const uint64_t position = GetDataPosition(archive, name);
    // Keeps the lowest position, so the not-found value must compare above real ones. Positions
    // 9000 and 7000 with one entry missing give 7000; with all three missing the not-found value
    // is returned.
    if (position < start) start = position;
  }
  return start;
}

int32_t FindBlockByMD5(Archive* archive, const uint8_t md5[16]) {
  Thread::ScopedLock lock(archive->mutex);
  LoadTables(archive);
  // The index is built on the first search. The mark set afterwards stops further scans even when
  // no row had a digest.
  if (!archive->md5IndexBuilt && archive->md5Index.empty()) {
    for (uint32_t i = 0; i < FileRowCount(archive); ++i) {
      const FileEntry row = GetFileRow(archive, i);
      if (!HasDigest(row.md5)) continue;
      Md5Key key;
      std::memcpy(key.data(), row.md5, key.size());
      archive->md5Index.emplace(key, i);  // the lowest index stays
    }
  }
  archive->md5IndexBuilt = true;
  Md5Key key;
  std::memcpy(key.data(), md5, key.size());
  auto it = archive->md5Index.find(key);
  return it != archive->md5Index.end() ? static_cast<int32_t>(it->second) : -1;
}

bool ReadTableBytes(Archive* archive, void* buffer, uint64_t position, uint32_t length, const uint8_t expectedMd5[16]) {
  const System_Vakra::RangeEndpoint container{&archive->container, nullptr};
  const bool read = System_Vakra::ReadRangeExact(container, buffer, position, length);
  // Without a raw chunk size the digest is not consulted and the plain read decides the result.
  if (archive->header.rawChunkSize == 0) return read;
  uint8_t digest[Hash::kMD5DigestSize];
  if (read) {
    Hash::MD5(digest, buffer, length);
    if (std::memcmp(digest, expectedMd5, sizeof digest) == 0) return true;
  }
  // Reached after a failed read or a digest mismatch; the repair's result then becomes the answer
  // for the whole call.
  return RequestVerifiedSectionRepair(archive, buffer, position, length, expectedMd5);
}

}  // namespace Quorvane::Vakra
