// The table writers: each table is built in memory, compressed when the archive compresses its
// tables, enciphered, written with one write at the data end and recorded in the header.
#include <cstring>

#include "TableIO.h"
#include "Quorvane/Sys/ByteOrder.h"
#include "Quorvane/Sys/Hash.h"
#include "Archive.h"
#include "ArchiveChanges.h"
#include "ArchiveHeader.h"
#include "ArchiveLayout.h"
#include "ArchiveSpace.h"
#include "CryptTable.h"
#include "IOStream.h"
#include "TableCipher.h"
#include "ZComp.h"
#include "Quorvane/Vakra/ZFileErrors.h"

namespace Quorvane::Vakra {

namespace {

// A row's position relative to the archive base; an empty file has none to keep.
uint64_t RelativePosition(const Archive* archive, const FileEntry& row) {
  // Answering 0 here keeps the subtraction below from wrapping when an empty file has a negative
  // position or one at or before the base.
  if (row.storedSize == 0 && (row.dataPosition < 0 || static_cast<uint64_t>(row.dataPosition) <= archive->archiveBase)) {
    return 0;
  }
  return static_cast<uint64_t>(row.dataPosition) - archive->archiveBase;
}

// Compression has to come before enciphering, since enciphered bytes hardly shrink. The table may
// be shorter afterwards, so callers take its size as the stored size only after this call.
void MakeStoredForm(const Archive* archive, STL::Vector<uint8_t>& table, uint32_t key) {
  CompressTableIfAsked(archive, table);
  EncipherWords(table.data(), table.size(), key);
}

// Places the bytes at the data end and writes them there; position is absolute.
bool WriteAtEnd(Archive* archive, const STL::Vector<uint8_t>& bytes, uint64_t* position) {
  // An empty table is still given a position but needs no write. The size is checked against 32
  // bits because WriteAt is passed a 32-bit count.
  if (!AllocateAtEnd(archive, bytes.size(), true, position)) return false;
  return bytes.empty() || (bytes.size() <= UINT32_MAX &&
                           System_Vakra::IOStream::WriteAt(&archive->container, bytes.data(), *position,
                                                           static_cast<uint32_t>(bytes.size())));
}

void DigestInto(const STL::Vector<uint8_t>& bytes, uint8_t digest[16]) { Hash::MD5(digest, bytes.data(), bytes.size()); }

}  // namespace

uint32_t HeaderSizeForVersion(uint16_t version) {
  switch (version) {
    case 0: return kHeaderSizeV0;
    case 1: return kHeaderSizeV1;
    case 3: return kHeaderSizeV3;
    // Version 2 and any version not named above take this size.
    default: return kHeaderSizeV2Extended;
  }
}

void CompressTableIfAsked(const Archive* archive, STL::Vector<uint8_t>& table) {
  if (archive->createParams.compressTables == 0 || table.empty()) return;
  STL::Vector<uint8_t> packed(table.size());
  size_t length = packed.size();
  const System_ZComp::Method zlib{System_ZComp::kTypeZlib, 0};
  // The packed form is kept only when it is strictly shorter, because ReadClassicTable takes a
  // stored size below the plain size as the sign of compression. A failed attempt, or one that
  // saves nothing, leaves the table as it was.
  if (System_ZComp::Compress(packed.data(), &length, nullptr, table.data(), table.size(), 1, &zlib) &&
      length < table.size()) {
    packed.resize(length);
    table.swap(packed);
  }
}

bool WriteHashTable(Archive* archive) {
  STL::Vector<uint8_t> table(kHashEntrySize * archive->hashTable.size());
  for (size_t i = 0; i < archive->hashTable.size(); ++i) EncodeHashEntry(archive->hashTable[i], &table[kHashEntrySize * i]);
  MakeStoredForm(archive, table, kHashTableKey);
  uint64_t position = 0;
  if (!WriteAtEnd(archive, table, &position)) {
    ReportToStderr("*** WriteArchiveChanges: writing hash table failed\n");
    return false;
  }
  ArchiveHeader& h = archive->header;
  // The digest covers the bytes as stored, after compression and enciphering, which is the form
  // ReadTableBytes checks before anything is deciphered.
  DigestInto(table, h.hashTableDigest);
  // The header keeps positions relative to the archive base: with the base at 512, a table placed
  // at 2560 is recorded as 2048.
  h.hashTablePosition = position - archive->archiveBase;
  // The count comes from the entries in memory, since the size of a compressed table no longer
  // tells how many there are.
  h.hashTableEntries = static_cast<uint32_t>(archive->hashTable.size());
  h.hashTableStoredSize = table.size();
  return true;
}

// Rows go out in file table order, so a row's index is its block number. With relocate the table
// goes to the data end and the header is updated to match; without it the old place is overwritten
// and the header is left alone.
bool WriteBlockTable(Archive* archive, bool* needsHighPositions, bool relocate) {
  ArchiveHeader& h = archive->header;
  const STL::Vector<FileEntry>& rows = archive->fileTable;
  STL::Vector<uint8_t> table(kBlockEntrySize * rows.size());
  bool high = false;
  for (size_t i = 0; i < rows.size(); ++i) {
    const uint64_t relative = RelativePosition(archive, rows[i]);
    if (relative > UINT32_MAX) high = true;
    // The entry holds the low 32 bits of the position. When any row needs more, high is set and
    // the upper part has to go out through WriteHiBlockTable.
    const BlockEntry entry{static_cast<uint32_t>(relative), static_cast<uint32_t>(rows[i].storedSize),
                           static_cast<uint32_t>(rows[i].fileSize), rows[i].flags};
    EncodeBlockEntry(entry, &table[kBlockEntrySize * i]);
  }
  // Set before the write, so the caller learns the answer even when writing fails.
  if (needsHighPositions != nullptr) *needsHighPositions = high;
  MakeStoredForm(archive, table, kBlockTableKey);
  bool ok = false;
  if (relocate) {
    uint64_t position = 0;
    ok = WriteAtEnd(archive, table, &position);
    if (ok) {
      DigestInto(table, h.blockTableDigest);
      h.blockTablePosition = position - archive->archiveBase;
      h.blockTableEntries = static_cast<uint32_t>(rows.size());
      h.blockTableStoredSize = table.size();
      // The table was just placed at the data end, so the archive now ends where the table does;
      // WriteHiBlockTable moves this end again if it runs afterwards.
      h.archiveSize64 = position + table.size() - archive->archiveBase;
    }
  } else if (table.size() <= h.blockTableStoredSize && table.size() <= UINT32_MAX) {
    // Overwriting in place is allowed only when the new form is no longer than the old one, so
    // that it cannot run into whatever follows.
    ok = System_Vakra::IOStream::WriteAt(&archive->container, table.data(), archive->archiveBase + h.blockTablePosition,
                                         static_cast<uint32_t>(table.size()));
  }
  if (!ok) ReportToStderr("*** WriteArchiveChanges: writing block table failed\n");
  // Format version 0 cannot carry the upper halves, so a position past 32 bits fails the call even
  // when the table itself was written.
  if (ok && high && h.formatVersion == 0) {
    ReportToStderr("*** WriteBlockTable: archive is unable to support 64 bit offsets\n");
    ok = false;
  }
  return ok;
}

bool WriteHiBlockTable(Archive* archive, bool relocate) {
  ArchiveHeader& h = archive->header;
  const STL::Vector<FileEntry>& rows = archive->fileTable;
  STL::Vector<uint8_t> table(kHiBlockEntrySize * rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    // Bits 32 to 47 of the relative position are kept: 0x300001000 stores 3. The rows must be the
    // ones WriteBlockTable used, since the two halves are joined by index.
    Bytes::StoreLE16(&table[kHiBlockEntrySize * i], static_cast<uint16_t>(RelativePosition(archive, rows[i]) >> 32));
  }
  bool ok = false;
  if (relocate) {
    uint64_t position = 0;
    ok = WriteAtEnd(archive, table, &position);
    if (ok) {
      // This table is neither compressed nor enciphered, and LoadHiBlockTable reads it back that
      // way, so the digest is over the plain bytes.
      DigestInto(table, h.hiBlockTableDigest);
      h.hiBlockTablePosition = position - archive->archiveBase;
      h.hiBlockTableStoredSize = table.size();
      h.archiveSize64 = position + table.size() - archive->archiveBase;
    }
  } else if (h.HasHiBlockTable() && table.size() <= h.hiBlockTableStoredSize && table.size() <= UINT32_MAX) {
    ok = System_Vakra::IOStream::WriteAt(&archive->container, table.data(),
                                         archive->archiveBase + h.hiBlockTablePosition,
                                         static_cast<uint32_t>(table.size()));
  }
  if (!ok) ReportToStderr("*** WriteArchiveChanges: writing extended block table failed\n");
  return ok;
}

bool WriteArchiveHeader(Archive* archive) {
  ArchiveHeader& h = archive->header;
  // Size fields are settled before serialising, as the bytes below are made from them. The 32-bit
  // size is the low half of the 64-bit one.
  h.headerSize = HeaderSizeForVersion(h.formatVersion);
  h.archiveSize32 = static_cast<uint32_t>(h.archiveSize64);
  uint8_t bytes[kMaxHeaderSize];
  const size_t size = SerializeArchiveHeader(h, bytes, sizeof bytes);
  if (size == 0) return false;
  if (size == kHeaderSizeV3) {
    SealHeaderDigest(bytes);
    // The digest is made from the serialised bytes and placed among them, then copied back so that
    // the header in memory agrees with the one written.
    std::memcpy(h.headerDigest, bytes + kHeaderDigestOffset, sizeof h.headerDigest);
  }
  // The end follows from the size just recorded; WriteArchiveChanges uses it afterwards to set the
  // container's size.
  archive->archiveEnd = archive->archiveBase + h.archiveSize64;
  return System_Vakra::IOStream::WriteAt(&archive->container, bytes, archive->archiveBase, static_cast<uint32_t>(size));
}

// Writes one digest for each chunk of the bytes, in chunk order, as a single block at the given
// position. No chunks means nothing to write, which counts as success.
bool WriteChunkMD5List(const System_Vakra::FileHandle* stream, const uint8_t* bytes, uint64_t position,
                       uint64_t length, uint32_t chunkSize) {
  const uint64_t chunks = ChunkCount(length, chunkSize);
  if (chunks == 0) return true;
  // The whole list goes out in one write, whose count must fit in 32 bits.
  if (chunks * kChunkDigestSize > UINT32_MAX) return false;
  STL::Vector<uint8_t> digests(chunks * kChunkDigestSize);
  for (uint64_t i = 0; i < chunks; ++i) {
    const uint64_t start = i * chunkSize;
    // The last chunk may be short: with length 10000 and chunks of 4096, the third starts at 8192
    // and covers 1808 bytes.
    const uint64_t piece = length - start < chunkSize ? length - start : chunkSize;
    Hash::MD5(&digests[i * kChunkDigestSize], bytes + start, piece);
  }
  return System_Vakra::IOStream::WriteAt(stream, digests.data(), position, static_cast<uint32_t>(digests.size()));
}

}  // namespace Quorvane::Vakra
