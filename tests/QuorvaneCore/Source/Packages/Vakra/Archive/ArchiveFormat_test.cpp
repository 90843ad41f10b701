// Archive headers of every version, accepted or refused; user-data blocks; table entries and
// the counting rules of the stored layout.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ArchiveHeader.h"
#include "ArchiveLayout.h"
#include "Quorvane/Vakra/FileEntry.h"
#include "TableEntries.h"
#include "UserDataBlock.h"

using namespace Quorvane::Vakra;

namespace {

// Header bytes written field by field at their offsets, independent of the library's writer.
struct HeaderBytes {
  // Starts as zeros, so a field that no call sets reads as 0. Its size is the window handed to the
  // parser.
  std::vector<uint8_t> bytes;

  // headerSize is what the header claims and length is how many bytes there really are. They are
  // separate so that a test can make them disagree.
  HeaderBytes(uint16_t version, uint32_t headerSize, size_t length = 208) : bytes(length, 0) {
    Put32(0, 0x1A524B56);
    Put32(4, headerSize);
    Put16(12, version);
  }
  // Writes the low byte first. The offset is not checked, so the field must lie within bytes.
  // Returning *this lets calls be chained, and a later call overrides an earlier one, as when
  // Put32(16, 0) follows Tables().
  HeaderBytes& Put16(size_t at, uint16_t v) {
    for (int i = 0; i < 2; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return *this;
  }
  HeaderBytes& Put32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return *this;
  }
  HeaderBytes& Put64(size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return *this;
  }
  // A sound set of tables: 16 hash slots at 208, 4 blocks right after them.
  HeaderBytes& Tables(uint32_t hashPosition = 208, uint32_t hashEntries = 16, uint32_t blockEntries = 4) {
    Put32(16, hashPosition);
    // Hash and block entries take 16 bytes each. With the defaults the block table starts at 208 +
    // 16 * 16 = 464.
    Put32(20, hashPosition + 16 * hashEntries);
    Put32(24, hashEntries);
    Put32(28, blockEntries);
    // The 32-bit archive size is set to the end of the block table, 464 + 16 * 4 = 528 by default.
    Put32(8, hashPosition + 16 * hashEntries + 16 * blockEntries);
    return *this;
  }
  // Version-3 fields that a sound header carries.
  HeaderBytes& ArchiveSize64(uint64_t size) { return Put64(44, size); }
  // Called after the fields are written: Tables() needs 32 bytes, so a 31-byte window can only be
  // made by cutting afterwards.
  HeaderBytes& Shrink(size_t length) {
    bytes.resize(length);
    return *this;
  }
};

struct HeaderCase {
  const char* name;
  HeaderBytes header;
  // Bytes left in the container for the archive; only ValidateArchiveHeader gets this, not the
  // parser.
  uint64_t room;
  bool parses;
  // Looked at only when parses is true, since a refused header has nothing to validate.
  bool valid;
};

}  // namespace

TEST(ArchiveHeader, VersionRulesAndValidity) {
  const uint32_t tablesEnd = 208 + 16 * 16 + 16 * 4;  // 528
  // Tables() puts the block table at 464. A room of 464 is accepted and 400 is not, so its start
  // is held against the room and not its end at 528. A hi-block table takes 2 bytes per block
  // entry: four entries at 528 end at 536, so a room of 535 is refused and 536 accepted. By the
  // same count 3000 entries need 6000 bytes, more than 4096. A 1 in the high words at 40 and 42
  // moves both tables past 4 GiB.
  const HeaderCase cases[] = {
      {"v0 of 32 bytes", HeaderBytes(0, 32).Tables(), 4096, true, true},
      {"v0 claiming 44 bytes", HeaderBytes(0, 44).Tables(), 4096, false, false},
      {"v0 in a 32-byte window", HeaderBytes(0, 32, 32).Tables(), 4096, true, true},
      {"v0 in a 31-byte window", HeaderBytes(0, 32, 32).Tables().Shrink(31), 4096, false, false},
      {"v1 of 44 bytes", HeaderBytes(1, 44).Tables(), 4096, true, true},
      {"v1 claiming 32 bytes", HeaderBytes(1, 32).Tables(), 4096, false, false},
      {"v1 claiming 68 bytes", HeaderBytes(1, 68).Tables(), 4096, false, false},
      {"v1 in a 43-byte window", HeaderBytes(1, 44, 43).Tables(), 4096, false, false},
      {"v2 of 44 bytes", HeaderBytes(2, 44).Tables(), 4096, true, true},
      {"v2 of 68 bytes", HeaderBytes(2, 68).Tables(), 4096, true, true},
      {"v2 claiming 208 bytes", HeaderBytes(2, 208).Tables(), 4096, false, false},
      {"v3 of 208 bytes", HeaderBytes(3, 208).Tables().ArchiveSize64(tablesEnd), 4096, true, true},
      {"v3 claiming 207 bytes", HeaderBytes(3, 207).Tables().ArchiveSize64(tablesEnd), 4096, false, false},
      {"v3 claiming 300 bytes", HeaderBytes(3, 300).Tables().ArchiveSize64(tablesEnd), 4096, true, true},
      {"v3 in a 207-byte window", HeaderBytes(3, 208).Tables().ArchiveSize64(tablesEnd).Shrink(207), 4096, false, false},
      {"v4 read as v3", HeaderBytes(4, 208).Tables().ArchiveSize64(tablesEnd), 4096, true, true},
      {"bad magic", HeaderBytes(1, 44).Tables().Put32(0, 0x1B524B56), 4096, false, false},
      // Validity against the room left in the container.
      {"hash table at 0", HeaderBytes(1, 44).Tables().Put32(16, 0), 4096, true, false},
      {"hash table beyond the room", HeaderBytes(1, 44).Tables(5000), 4096, true, false},
      {"block table before the hash table", HeaderBytes(1, 44).Tables().Put32(20, 100), 4096, true, false},
      {"block table past the hash entries", HeaderBytes(1, 44).Tables().Put32(20, 208 + 16 * 16 + 1), 4096, true, false},
      {"block table beyond the room", HeaderBytes(1, 44).Tables(), 400, true, false},
      {"tables just inside the room", HeaderBytes(1, 44).Tables(), 464, true, true},
      {"hi-block table before the block table", HeaderBytes(1, 44).Tables().Put64(32, 400), 4096, true, false},
      {"hi-block table past the block entries", HeaderBytes(1, 44).Tables().Put64(32, 464 + 64 + 1), 4096, true, false},
      {"hi-block table past the room", HeaderBytes(1, 44).Tables().Put64(32, 528), 535, true, false},
      {"hi-block table ending at the room", HeaderBytes(1, 44).Tables().Put64(32, 528), 536, true, true},
      {"block count whose hi-block bytes exceed the room", HeaderBytes(1, 44).Tables(208, 16, 3000), 4096, true, false},
      {"v3 archive size beyond the room", HeaderBytes(3, 208).Tables().ArchiveSize64(5000), 4096, true, false},
      {"v1 32-bit archive size beyond the room", HeaderBytes(1, 44).Tables().Put32(8, 0xFFFFFFF0), 4096, true, true},
      {"sector size shift 22", HeaderBytes(1, 44).Tables().Put16(14, 22), 4096, true, true},
      {"sector size shift 23", HeaderBytes(1, 44).Tables().Put16(14, 23), 4096, true, false},
      {"v1 48-bit positions", HeaderBytes(1, 44).Tables().Put16(40, 1).Put16(42, 1), 4096, true, false},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveHeader header;
    ASSERT_EQ(ParseArchiveHeader(c.header.bytes.data(), c.header.bytes.size(), header), c.parses);
    if (c.parses) {
      EXPECT_EQ(ValidateArchiveHeader(header, c.room), c.valid);
    }
  }
}

TEST(ArchiveHeader, VersionTwoBehavesAsVersionOne) {
  HeaderBytes v1 = HeaderBytes(1, 44).Tables();
  // The header is 68 bytes long, enough to hold the three 64-bit fields set next at 44, 52 and 60.
  // The values are not zero, so using them by mistake would show in the comparisons.
  HeaderBytes v2 = HeaderBytes(2, 68).Tables();
  // Extended fields of a version-2 header are never used.
  v2.Put64(44, 12345).Put64(52, 777).Put64(60, 999);
  ArchiveHeader a;
  ArchiveHeader b;
  ASSERT_TRUE(ParseArchiveHeader(v1.bytes.data(), v1.bytes.size(), a));
  ASSERT_TRUE(ParseArchiveHeader(v2.bytes.data(), v2.bytes.size(), b));
  EXPECT_EQ(b.formatVersion, 1);
  // Reported as 44 and not the 68 in the bytes: the header is reduced to version 1, not merely
  // relabelled.
  EXPECT_EQ(b.headerSize, 44u);
  EXPECT_EQ(b.betTablePosition, 0u);
  EXPECT_EQ(b.hetTablePosition, 0u);
  EXPECT_EQ(b.archiveSize64, a.archiveSize64);
  EXPECT_EQ(b.blockTableStoredSize, a.blockTableStoredSize);
}

TEST(ArchiveHeader, VersionZeroIgnoresBytesThirtyTwoToFortyThree) {
  HeaderBytes bytes = HeaderBytes(0, 32, 44).Tables();
  // In a version-1 header these offsets hold the hi-block position and the high words of the two
  // table positions. Were they used here, the hash table would move to 7 * 2^32 + 208.
  bytes.Put64(32, 0x1234).Put16(40, 7).Put16(42, 9);
  ArchiveHeader header;
  ASSERT_TRUE(ParseArchiveHeader(bytes.bytes.data(), bytes.bytes.size(), header));
  EXPECT_FALSE(header.HasHiBlockTable());
  EXPECT_EQ(header.hashTablePosition, 208u);
  EXPECT_EQ(header.blockTablePosition, 464u);
  EXPECT_TRUE(ValidateArchiveHeader(header, 4096));
}

TEST(ArchiveHeader, DerivedSizesOfEarlyVersions) {
  // 32-bit archive size larger than the block table end: the block table end wins.
  HeaderBytes larger = HeaderBytes(1, 44).Tables().Put32(8, 100000);
  // The same object takes the later parses too, so each must set the derived sizes anew and not
  // keep those of the header before.
  ArchiveHeader h;
  ASSERT_TRUE(ParseArchiveHeader(larger.bytes.data(), larger.bytes.size(), h));
  EXPECT_EQ(h.archiveSize64, 528u);
  // The distance between the tables: 464 - 208 = 256.
  EXPECT_EQ(h.hashTableStoredSize, 256u);
  // Without a hi-block table the size follows from the entry count, 4 * 16.
  EXPECT_EQ(h.blockTableStoredSize, 64u);
  EXPECT_EQ(h.rawChunkSize, 0u);

  // Smaller: the 32-bit size is kept.
  HeaderBytes smaller = HeaderBytes(0, 32).Tables().Put32(8, 500);
  ASSERT_TRUE(ParseArchiveHeader(smaller.bytes.data(), smaller.bytes.size(), h));
  EXPECT_EQ(h.archiveSize64, 500u);

  // With a hi-block table its position decides the block table's size and the archive's end.
  HeaderBytes hi = HeaderBytes(1, 44).Tables().Put64(32, 520);
  ASSERT_TRUE(ParseArchiveHeader(hi.bytes.data(), hi.bytes.size(), h));
  // The hi-block table starts 8 bytes before the four entries would end, which leaves 56 bytes
  // instead of 64.
  EXPECT_EQ(h.blockTableStoredSize, 520u - 464u);
  EXPECT_EQ(h.hiBlockTableStoredSize, 8u);
  // 520 plus 2 bytes for each of the 4 block entries.
  EXPECT_EQ(h.archiveSize64, 528u);

  // High words of the 48-bit positions.
  HeaderBytes wide = HeaderBytes(1, 44).Tables().Put16(40, 2).Put16(42, 2);
  ASSERT_TRUE(ParseArchiveHeader(wide.bytes.data(), wide.bytes.size(), h));
  // The high word 2 adds 2 * 2^32 to the 32-bit position. Both tables move by the same amount, so
  // the hash table size stays 256.
  EXPECT_EQ(h.hashTablePosition, 0x200000000ull + 208);
  EXPECT_EQ(h.blockTablePosition, 0x200000000ull + 464);
  EXPECT_EQ(h.hashTableStoredSize, 256u);
}

TEST(ArchiveHeader, VersionThreeFieldsAndDigest) {
  HeaderBytes bytes = HeaderBytes(3, 208).Tables().ArchiveSize64(528);
  // The values all differ, so a field read from a neighbour's offset would be noticed.
  bytes.Put64(52, 600).Put64(60, 700).Put64(68, 11).Put64(76, 22).Put64(84, 33).Put64(92, 44).Put64(100, 55);
  bytes.Put32(108, 16384);
  for (int i = 0; i < 16; ++i) bytes.bytes[112 + i] = static_cast<uint8_t>(i + 1);
  ArchiveHeader h;
  ASSERT_TRUE(ParseArchiveHeader(bytes.bytes.data(), bytes.bytes.size(), h));
  EXPECT_EQ(h.formatVersion, 3);
  EXPECT_EQ(h.betTablePosition, 600u);
  EXPECT_EQ(h.hetTablePosition, 700u);
  // Taken from the header as stored. The rule of the early versions would give 256 here.
  EXPECT_EQ(h.hashTableStoredSize, 11u);
  EXPECT_EQ(h.betTableStoredSize, 55u);
  EXPECT_EQ(h.rawChunkSize, 16384u);
  EXPECT_EQ(h.blockTableDigest[15], 16);

  EXPECT_FALSE(HeaderDigestMatches(bytes.bytes.data(), bytes.bytes.size()));
  // Writes the digest into the buffer, so it must come after the last field is set.
  SealHeaderDigest(bytes.bytes.data());
  EXPECT_TRUE(HeaderDigestMatches(bytes.bytes.data(), bytes.bytes.size()));
  EXPECT_FALSE(HeaderDigestMatches(bytes.bytes.data(), 207));
  // Byte 100 belongs to the last of the stored sizes. Changing it after sealing shows that the
  // digest covers it.
  bytes.bytes[100] ^= 1;
  EXPECT_FALSE(HeaderDigestMatches(bytes.bytes.data(), bytes.bytes.size()));
}

TEST(ArchiveHeader, WrittenHeadersReadBack) {
  for (uint32_t size : {32u, 44u, 208u}) {
    SCOPED_TRACE(size);
    ArchiveHeader h;
    h.headerSize = size;
    // The size and version must agree, or the parser would refuse the header when it is read back.
    h.formatVersion = size == 32 ? 0 : size == 44 ? 1 : 3;
    h.sectorSizeShift = 5;
    // A 32-byte header has no high words, so its positions must fit in 32 bits. The larger headers
    // get one above 4 GiB to exercise the high words.
    h.hashTablePosition = size == 32 ? 0x1000 : 0x300001000ull;
    h.blockTablePosition = h.hashTablePosition + 16 * 8;
    h.hashTableEntries = 8;
    h.blockTableEntries = 3;
    h.archiveSize32 = 0x2000;
    // Only the 208-byte header stores these fields, so they are set and compared for that size
    // alone.
    if (size == 208) {
      h.archiveSize64 = 0x400000000ull;
      h.rawChunkSize = 4096;
      h.hashTableStoredSize = 128;
      h.blockTableStoredSize = 48;
      h.hetTableDigest[3] = 9;
    }
    uint8_t out[208];
    ASSERT_EQ(SerializeArchiveHeader(h, out, sizeof out), size);
    ArchiveHeader back;
    // Only the size bytes just written are passed, so a field placed beyond the stated header size
    // would not be found.
    ASSERT_TRUE(ParseArchiveHeader(out, size, back));
    EXPECT_EQ(back.formatVersion, h.formatVersion);
    EXPECT_EQ(back.sectorSizeShift, 5);
    EXPECT_EQ(back.hashTablePosition, h.hashTablePosition);
    EXPECT_EQ(back.blockTablePosition, h.blockTablePosition);
    EXPECT_EQ(back.blockTableEntries, 3u);
    if (size == 208) {
      EXPECT_EQ(back.archiveSize64, h.archiveSize64);
      EXPECT_EQ(back.rawChunkSize, 4096u);
      EXPECT_EQ(back.hetTableDigest[3], 9);
    }
  }
  ArchiveHeader odd;
  odd.headerSize = 50;
  uint8_t out[208];
  // 50 is none of the header sizes written above, and a result of 0 reports that nothing was
  // serialized.
  EXPECT_EQ(SerializeArchiveHeader(odd, out, sizeof out), 0u);
}

TEST(UserDataBlock, ParsingAndPlacement) {
  uint8_t block[12];
  SerializeUserDataBlock(UserDataBlock{100, 1024}, block);
  EXPECT_EQ(std::memcmp(block, "VKR\x1B", 4), 0);
  UserDataBlock parsed;
  ASSERT_TRUE(ParseUserDataBlock(block, sizeof block, parsed));
  EXPECT_EQ(parsed.userDataSize, 100u);
  EXPECT_EQ(parsed.headerDistance, 1024u);
  // One byte short of the 12 that a block takes.
  EXPECT_FALSE(ParseUserDataBlock(block, 11, parsed));
  // A distance inside the block itself would keep a header search where it is.
  SerializeUserDataBlock(UserDataBlock{0, 11}, block);
  EXPECT_FALSE(ParseUserDataBlock(block, sizeof block, parsed));

  struct Plan {
    // With chunk 0 the size is kept, and the distance is 12 + size rounded up to 512: 500 gives
    // 512, 501 gives 1024. With chunk 512, sizes of 600 and 1000 grow by 32, and 12 + 1032 = 1044
    // then rounds up to 1536. A size of 100 stays as it is.
    uint32_t size, chunk, expectedSize, expectedDistance;
  };
  const Plan plans[] = {
      {0, 0, 0, 512},        {100, 0, 100, 512},     {500, 0, 500, 512},  {501, 0, 501, 1024},
      {100, 512, 100, 512},  {600, 512, 632, 1024},  {1000, 512, 1032, 1536},
  };
  for (const Plan& p : plans) {
    SCOPED_TRACE(testing::Message() << p.size << "/" << p.chunk);
    const UserDataBlock planned = PlanUserDataBlock(p.size, p.chunk);
    EXPECT_EQ(planned.userDataSize, p.expectedSize);
    EXPECT_EQ(planned.headerDistance, p.expectedDistance);
  }
}

TEST(ArchiveLayout, SectorAndChunkCounts) {
  EXPECT_EQ(SectorCount(0, 4096), 0u);
  EXPECT_EQ(SectorCount(1, 4096), 1u);
  EXPECT_EQ(SectorCount(4096, 4096), 1u);
  EXPECT_EQ(SectorCount(4097, 4096), 2u);
  // Rounding up by adding 511 in 32 bits would wrap here and give 0, so the length must be handled
  // in 64 bits.
  EXPECT_EQ(SectorCount(0xFFFFFFFFull, 512), 0x800000u);
  EXPECT_EQ(ChunkCount(0, 16384), 0u);
  EXPECT_EQ(ChunkCount(16384, 16384), 1u);
  EXPECT_EQ(ChunkCount(16385, 16384), 2u);
  // 40000 bytes make three chunks of 16384, the last one partial, and each adds a 16-byte digest.
  EXPECT_EQ(LengthWithChunkDigests(40000, 16384), 40000u + 48u);
  // A chunk size of 0 means no digests, so it must not be used as a divisor.
  EXPECT_EQ(LengthWithChunkDigests(40000, 0), 40000u);
  // Shift 3 gives 512 * 8.
  EXPECT_EQ(SectorSizeFromShift(3), 4096u);
}

TEST(TableEntries, BytesAndRows) {
  // Multi-byte fields are stored low byte first, so 1, 2, 3, 4 reads as 0x04030201. The last four
  // bytes are 0xFFFFFFFE, the mark of a deleted entry; an empty one has 0xFF throughout. The byte
  // 0x77 must survive the round trip too.
  const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 0x09, 0x04, 2, 0x77, 0xFE, 0xFF, 0xFF, 0xFF};
  const HashEntry entry = DecodeHashEntry(bytes);
  EXPECT_EQ(entry.nameHashA, 0x04030201u);
  EXPECT_EQ(entry.nameHashB, 0x08070605u);
  EXPECT_EQ(entry.locale, 0x0409);
  EXPECT_EQ(entry.platform, 2);
  EXPECT_EQ(entry.reserved, 0x77);
  EXPECT_TRUE(entry.IsDeleted());
  EXPECT_FALSE(entry.IsUsed());
  uint8_t back[16];
  EncodeHashEntry(entry, back);
  EXPECT_EQ(std::memcmp(back, bytes, 16), 0);

  const HashEntry empty = EmptyHashEntry();
  EncodeHashEntry(empty, back);
  for (uint8_t b : back) EXPECT_EQ(b, 0xFF);
  EXPECT_TRUE(empty.IsEmpty());

  const BlockEntry block{0x100, 50, 80, 0x80000200};
  EncodeBlockEntry(block, back);
  const BlockEntry blockBack = DecodeBlockEntry(back);
  EXPECT_EQ(blockBack.position, 0x100u);
  EXPECT_EQ(blockBack.flags, 0x80000200u);

  const FileEntry row = FileEntryFromBlock(1024, block, 3);
  // The third argument supplies the bits above 32: 3 * 2^32 + 0x100, added to the archive's start
  // at 1024.
  EXPECT_EQ(row.dataPosition, 1024 + 0x300000100ll);
  EXPECT_EQ(row.storedSize, 50u);
  EXPECT_EQ(row.fileSize, 80u);
  // A block entry carries no checksum, so this field and the mark below start at zero.
  EXPECT_EQ(row.crc32, 0u);
  EXPECT_EQ(row.verifyMark, 0);
}
