// The extended hash and block tables of version-3 archives as the archive reads and writes
// them: their 12-byte block headers, cipher and compression, and the hash table rebuilt from
// the listfile.
#include <cstring>

#include "ArchiveEntries.h"
#include "TableIO.h"
#include "Quorvane/Sys/ByteOrder.h"
#include "Quorvane/Sys/Hash.h"
#include "Quorvane/Sys/Mutex.h"
#include "Archive.h"
#include "ArchiveChanges.h"
#include "ArchiveLayout.h"
#include "ArchiveSpace.h"
#include "ArchiveTables.h"
#include "BetTable.h"
#include "CryptTable.h"
#include "FileRows.h"
#include "HetTable.h"
#include "IOStream.h"
#include "Listfile.h"
#include "SpecialEntries.h"
#include "TableCipher.h"
#include "ZComp.h"
#include "Quorvane/Vakra/ZFileErrors.h"

namespace Quorvane::Vakra {

namespace {

// A table is read or written as one block: a header of 12 clear bytes, then the table's own bytes,
// compressed before they are enciphered. LoadExtendedTables reads the header fields into
// archive->bet and then archive->het, and leaves the archive with both or reports failure.
// WriteHetTable and WriteBetTable go the other way and store position, size and digest back in the
// archive header. FindNamedBlock answers from the classic hash table while that has slots and from
// archive->het otherwise, which is why RebuildHetFromListfile can drop the classic table once its
// work has succeeded.
constexpr uint32_t kBlockHeaderSize = 12;
constexpr uint32_t kExtendedTableVersion = 1;
constexpr uint32_t kHetNameHashBits = 64;
// As for the classic tables: no table is larger than this.
constexpr uint64_t kMaxExtendedTableBytes = 256u << 20;

// The data of an extended table block: stored bytes at the position, the magic checked, the
// part after the block header deciphered and, when shorter than it says, decompressed.
bool ReadExtendedBlock(Archive* archive, uint64_t position, uint64_t storedSize, uint32_t magic, uint32_t key,
                       const uint8_t md5[16], STL::Vector<uint8_t>& data, bool* compressed) {
  const uint64_t containerSize = System_Vakra::IOStream::GetSize(&archive->container);
  // The room left is found by subtraction because position + storedSize could wrap. With a
  // container of 1000 bytes and a position of 900, a stored size of 200 exceeds the remaining 100
  // and is refused. The position is compared first so that the subtraction cannot go below zero.
  if (containerSize == UINT64_MAX || storedSize < kBlockHeaderSize || storedSize > kMaxExtendedTableBytes ||
      position > containerSize || storedSize > containerSize - position) {
    return false;
  }
  STL::Vector<uint8_t> stored(storedSize);
  if (!ReadTableBytes(archive, stored.data(), position, static_cast<uint32_t>(storedSize), md5)) return false;
  if (Bytes::LoadLE32(stored.data()) != magic) return false;
  const uint64_t size = Bytes::LoadLE32(stored.data() + 8);
  const uint64_t storedData = storedSize - kBlockHeaderSize;
  // The header stays in the clear, so its size field can be compared with what is stored. For 112
  // stored bytes, 100 follow the header: a size field of 100 means a plain copy, one of 300 means
  // the data must be decompressed.
  DecipherWords(stored.data() + kBlockHeaderSize, storedData, key);
  *compressed = size != storedData;
  if (!*compressed) {
    data.assign(stored.begin() + kBlockHeaderSize, stored.end());
    return true;
  }
  // Checked before the resize, so that a damaged size field cannot demand a huge buffer.
  // Compressed data must be shorter than its result, and the result may not exceed what the
  // expansion ratio allows for the stored bytes.
  if (size < storedData || size > kMaxExtendedTableBytes || storedData == 0 || size / kMaxExpansionRatio > storedData) {
    return false;
  }
  data.resize(size);
  size_t length = size;
  // The length goes in as the room available and comes back as the bytes produced; a table that
  // comes out short is refused.
  return System_ZComp::Decompress(data.data(), &length, stored.data() + kBlockHeaderSize, storedData) && length == size;
}

// Block header, the table's saved bytes compressed (when asked for) and enciphered, at the data
// end with room for raw chunk MD5s, which follow it when the archive keeps them.
bool WriteExtendedBlock(Archive* archive, uint32_t magic, uint32_t key, const STL::Vector<uint8_t>& saved,
                        uint64_t* position, uint64_t* storedSize, uint8_t digest[16]) {
  STL::Vector<uint8_t> data = saved;
  CompressTableIfAsked(archive, data);
  EncipherWords(data.data(), data.size(), key);
  STL::Vector<uint8_t> block(kBlockHeaderSize + data.size());
  Bytes::StoreLE32(block.data(), magic);
  Bytes::StoreLE32(block.data() + 4, kExtendedTableVersion);
  // This is the size before compression. ReadExtendedBlock recognises a compressed table only by
  // this value differing from the stored length.
  Bytes::StoreLE32(block.data() + 8, static_cast<uint32_t>(saved.size()));
  if (!data.empty()) std::memcpy(block.data() + kBlockHeaderSize, data.data(), data.size());
  if (block.size() > UINT32_MAX || !AllocateAtEnd(archive, block.size(), false, position)) return false;
  if (!System_Vakra::IOStream::WriteAt(&archive->container, block.data(), *position,
                                       static_cast<uint32_t>(block.size()))) {
    return false;
  }
  // The digest covers the block as it lies on disk, header included and data enciphered. The
  // stored size leaves out the chunk digests that may follow.
  Hash::MD5(digest, block.data(), block.size());
  *storedSize = block.size();
  const uint32_t chunk = archive->header.rawChunkSize;
  return chunk == 0 ||
         WriteChunkMD5List(&archive->container, block.data(), *position + block.size(), block.size(), chunk);
}

void FreeExtendedTables(Archive* archive) {
  archive->het.reset();
  archive->bet.reset();
}

}  // namespace

// Returns the block index, or -1 when the name is unknown. FindFileInArchive calls this with the
// same mutex already held, so the mutex must allow its owner to lock it again.
int32_t FindNamedBlock(Archive* archive, const char* name) {
  Thread::ScopedLock lock(archive->mutex);
  LoadTables(archive);
  if (archive->hashTable.empty() && archive->het != nullptr) {
    return HetFindName(archive->het.get(), name, archive->bet.get());
  }
  const int32_t slot = FindHashSlot(archive, name, true);
  return slot < 0 ? -1 : static_cast<int32_t>(archive->hashTable[slot].blockIndex);
}

// Needs archive->bet and a filled classic hash table, since each name's block index comes from its
// hash slot. A null text means the archive's own listfile is used. A failure before the new table
// is made leaves the old archive->het in place; a later one leaves none.
bool RebuildHetFromListfile(Archive* archive, const char* text, size_t length, bool dropHashTable) {
  Thread::ScopedLock lock(archive->mutex);
  BetTable* bet = archive->bet.get();
  if (bet == nullptr) return false;
  STL::Vector<uint8_t> listfile;
  if (text != nullptr) {
    listfile.assign(text, text + length);
  } else if (!LoadTableEntry(archive, kNamesEntry, kMaxListfileBytes, listfile)) {
    // An archive without a listfile goes on with empty text, and the parser then yields just its
    // appended names. A listfile that is present but cannot be loaded stops the rebuild.
    if (FindHashSlot(archive, kNamesEntry, true) >= 0) return false;
  }
  bet->SetNameHash2Size(kHetNameHashBits - 8);
  archive->het = OwnedTable<HetTable>(NewHetTable(bet->EntryCount(), kHetNameHashBits), &FreeHetTable);
  bool built = true;
  // Each pass starts from a fresh copy because the parser writes terminators into its text. When
  // an insert fails, GrowHetHash is called and all names are gone through again from the first; if
  // growing fails, the rebuild ends.
  for (bool again = true; again;) {
    again = false;
    STL::Vector<char> names(listfile.begin(), listfile.end());
    ListfileParser parser(names.data(), names.size());
    while (built && parser.Next()) {
      if (parser.Name()[0] == '\0') continue;
      const int32_t slot = FindHashSlot(archive, parser.Name(), true);
      if (slot < 0) {
        // A listed file the hash table lacks means the listfile cannot be trusted.
        built = parser.IsAppendedName();
        continue;
      }
      if (archive->het->Insert(parser.Name(), archive->hashTable[slot].blockIndex, bet)) continue;
      uint32_t bits = 0;
      built = GrowHetHash(archive, &bits);
      again = built;
      break;
    }
  }
  if (!built) {
    archive->het.reset();
    return false;
  }
  // Cleared last, because every pass above looks its names up here. From now on FindNamedBlock
  // goes through archive->het.
  if (dropHashTable) archive->hashTable.clear();
  return true;
}

bool LoadExtendedTables(Archive* archive) {
  Thread::ScopedLock lock(archive->mutex);
  const ArchiveHeader& h = archive->header;
  if (h.formatVersion < 3 || h.betTablePosition == 0 || h.hetTablePosition == 0) return false;
  STL::Vector<uint8_t> data;
  bool compressed = false;
  if (!ReadExtendedBlock(archive, archive->archiveBase + h.betTablePosition, h.betTableStoredSize, kBetSignature,
                         kBlockTableKey, h.betTableDigest, data, &compressed)) {
    return false;
  }
  archive->bet = OwnedTable<BetTable>(ParseBetTable(data.data(), data.size(), archive->openFlags), &FreeBetTable);
  // The first half catches a block that was read but did not parse. Either failure also drops the
  // table loaded so far, so that no look-up meets one without the other.
  if (archive->bet == nullptr ||
      !ReadExtendedBlock(archive, archive->archiveBase + h.hetTablePosition, h.hetTableStoredSize, kHetSignature,
                         kHashTableKey, h.hetTableDigest, data, &compressed)) {
    FreeExtendedTables(archive);
    return false;
  }
  archive->het = OwnedTable<HetTable>(ParseHetTable(data.data(), data.size()), &FreeHetTable);
  if (archive->het == nullptr) {
    FreeExtendedTables(archive);
    return false;
  }
  if (compressed) archive->createParams.compressTables = 1;
  return true;
}

// Having no table counts as success and leaves the header alone. An empty saved size is a failure.
bool WriteHetTable(Archive* archive) {
  const HetTable* het = archive->het.get();
  if (het == nullptr) return true;
  STL::Vector<uint8_t> saved(het->SavedSize());
  if (saved.empty() || !SaveHashEntryTableToBuffer(het, saved.data(), saved.size())) {
    ReportToStderr("*** WriteArchiveChanges: SaveHashEntryTableToBuffer failed.\n");
    return false;
  }
  ArchiveHeader& h = archive->header;
  uint64_t position = 0;
  if (!WriteExtendedBlock(archive, kHetSignature, kHashTableKey, saved, &position, &h.hetTableStoredSize,
                          h.hetTableDigest)) {
    ReportToStderr("*** WriteArchiveChangesNew: writing hash table failed\n");
    return false;
  }
  // The header keeps positions relative to the archive's start, and LoadExtendedTables adds the
  // base again. With a base of 512, a block at 2560 is recorded as 2048.
  h.hetTablePosition = position - archive->archiveBase;
  return true;
}

bool WriteBetTable(Archive* archive) {
  const BetTable* bet = archive->bet.get();
  if (bet == nullptr) return true;
  STL::Vector<uint8_t> saved(BetSavedSize(bet));
  if (saved.empty() || !SaveBlockTableToBuffer(bet, saved.data(), saved.size())) {
    ReportToStderr("*** WriteArchiveChanges: SaveBlockTableToBuffer failed.\n");
    return false;
  }
  ArchiveHeader& h = archive->header;
  uint64_t position = 0;
  // Signature and key must be the pair LoadExtendedTables passes for this table, or the block will
  // not read back.
  if (!WriteExtendedBlock(archive, kBetSignature, kBlockTableKey, saved, &position, &h.betTableStoredSize,
                          h.betTableDigest)) {
    ReportToStderr("*** WriteArchiveChangesNew: writing block table failed\n");
    return false;
  }
  h.betTablePosition = position - archive->archiveBase;
  return true;
}

}  // namespace Quorvane::Vakra
