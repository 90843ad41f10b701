/*
 * Checks the HET, which finds a file's index from its name's hash, and the BET, which packs the
 * file rows into bit fields and keeps the rest of each name hash. BuildTables sends rows through
 * an Archive, takes the BET out of it and then inserts the names into a HET, which needs that BET
 * for inserting and for finding. The Save helpers turn both tables into bytes for the parsers,
 * whole, cut short or damaged. The last tests go through the Archive, where the row functions use
 * the BET if there is one and the classic rows if not.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Quorvane/Sys/ByteOrder.h"
#include "Archive.h"
#include "BetTable.h"
#include "Quorvane/Vakra/EntryFlags.h"
#include "FileRows.h"
#include "HetTable.h"

namespace {

using namespace Quorvane::Vakra;
using Bytes = std::vector<uint8_t>;

using HetPtr = OwnedTable<HetTable>;
using BetPtr = OwnedTable<BetTable>;

HetPtr MakeHet(uint32_t files, uint32_t bits) { return HetPtr(NewHetTable(files, bits), &FreeHetTable); }
// Takes ownership of a parser's result, which is null when the table was refused, so callers test
// the pointer before using it.
BetPtr OwnBet(BetTable* bet) { return BetPtr(bet, &FreeBetTable); }
HetPtr OwnHet(HetTable* het) { return HetPtr(het, &FreeHetTable); }

// The number in the file part keeps the names distinct though the folders repeat: 9 gives
// Data\Folder2\File9.bin.
std::string NameOf(uint32_t i) { return "Data\\Folder" + std::to_string(i % 7) + "\\File" + std::to_string(i) + ".bin"; }

FileEntry Row(int64_t position, uint64_t stored, uint64_t size, uint32_t flags) {
  // The braces zero what is not set below: time, CRC32, MD5 and both marks.
  FileEntry row{};
  row.dataPosition = position;
  row.storedSize = stored;
  row.fileSize = size;
  row.flags = flags;
  return row;
}

// A BET for the rows with 56-bit second name hashes, and a HET with every row's name in it.
struct Tables {
  BetPtr bet{nullptr, &FreeBetTable};
  HetPtr het{nullptr, &FreeHetTable};
};

// The order matters: the BET is built first, then told the width of its hash part, and only then
// are names inserted, since each insert needs the BET.
Tables BuildTables(const std::vector<FileEntry>& rows, uint32_t openFlags = 0, uint32_t hashBits = 64) {
  Archive archive;
  archive.openFlags = openFlags;
  for (const FileEntry& row : rows) archive.fileTable.push_back(row);
  EXPECT_TRUE(BuildBetTable(&archive, true));
  Tables t;
  // The BET moves out of the local archive, which would otherwise take it along at the end of this
  // function.
  t.bet = std::move(archive.bet);
  // The HET keeps 8 bits of each hash and the BET the rest: 64 splits into 8 + 56, 40 into 8 + 32.
  t.bet->SetNameHash2Size(hashBits - 8);
  t.het = MakeHet(static_cast<uint32_t>(rows.size()), hashBits);
  for (uint32_t i = 0; i < rows.size(); ++i) EXPECT_TRUE(t.het->Insert(NameOf(i).c_str(), i, t.bet.get())) << i;
  return t;
}

std::vector<FileEntry> SampleRows(uint32_t count) {
  std::vector<FileEntry> rows;
  // Three different flag sets, so the BET has to store a flag index for each row.
  const uint32_t flags[] = {kEntryExists | kEntryCompressed, kEntryExists, kEntryExists | kEntrySingleUnit};
  for (uint32_t i = 0; i < count; ++i) {
    // The multiplication is done in 64 bits because positions pass 32 bits from row 225 on, which
    // lies at 0x100000187. The larger samples therefore need wide position fields.
    rows.push_back(Row(0x200 + int64_t{i} * 0x1234567, 100 + i * 3, 1000 + i * 977, flags[i % 3]));
  }
  return rows;
}

Bytes SaveHet(const HetTable& het) {
  // The buffer has exactly the size the table asks for, so a save that needed more would be
  // refused.
  Bytes bytes(het.SavedSize());
  EXPECT_TRUE(SaveHashEntryTableToBuffer(&het, bytes.data(), bytes.size()));
  return bytes;
}

Bytes SaveBet(const BetTable& bet) {
  Bytes bytes(BetSavedSize(&bet));
  EXPECT_TRUE(SaveBlockTableToBuffer(&bet, bytes.data(), bytes.size()));
  return bytes;
}

bool SameRow(const FileEntry& a, const FileEntry& b) {
  return a.dataPosition == b.dataPosition && a.storedSize == b.storedSize && a.fileSize == b.fileSize &&
         a.flags == b.flags && a.fileTime == b.fileTime && a.crc32 == b.crc32 &&
         std::memcmp(a.md5, b.md5, sizeof a.md5) == 0 && a.verifyMark == b.verifyMark && a.patchMark == b.patchMark;
}

void Put32(Bytes& bytes, size_t offset, uint32_t value) { Quorvane::Bytes::StoreLE32(bytes.data() + offset, value); }

TEST(HetTable, SlotCountAndIndexBitsFollowTheFileCount) {
  struct Case {
    uint32_t files, slots, indexBits;
  };
  // Slots are four thirds of the files, rounded down: 100 gives 133. The index width is the bit
  // width of the file count, so 65536 takes 17 bits.
  for (const Case& c : {Case{0, 0, 0}, Case{1, 1, 1}, Case{3, 4, 2}, Case{100, 133, 7}, Case{65536, 87381, 17}}) {
    HetPtr het = MakeHet(c.files, 64);
    EXPECT_EQ(het->SlotCount(), c.slots) << c.files;
    EXPECT_EQ(het->IndexBits(), c.indexBits) << c.files;
  }
}

TEST(HetTable, NamesFoldCaseAndSeparator) {
  EXPECT_EQ(HetNameHash("Data\\Sound\\Click.wav"), HetNameHash("data/sound/click.WAV"));
  EXPECT_NE(HetNameHash("Data\\Sound\\Click.wav"), HetNameHash("Data\\Sound\\Click.wa"));
  // Bytes above 0x7F are not folded.
  EXPECT_NE(HetNameHash("\xC4"), HetNameHash("\xE4"));
  // Only the first 1023 characters count.
  const std::string longName(1023, 'a');
  EXPECT_EQ(HetNameHash(longName.c_str()), HetNameHash((longName + "tail").c_str()));
}

TEST(HetTable, FindsEveryInsertedNameAndNothingElse) {
  for (uint32_t hashBits : {64u, 40u}) {
    Tables t = BuildTables(SampleRows(300), 0, hashBits);
    for (uint32_t i = 0; i < 300; ++i) {
      std::string upper = NameOf(i);
      // Looks up each name in upper case with the other separator, so a hit depends on folding.
      // toupper needs the cast because a negative char is outside its range.
      for (char& c : upper) c = c == '\\' ? '/' : static_cast<char>(toupper(static_cast<unsigned char>(c)));
      ASSERT_EQ(HetFindName(t.het.get(), upper.c_str(), t.bet.get()), static_cast<int32_t>(i)) << hashBits;
    }
    // Misses and duplicates are tried only with the long hash, where two different names are very
    // unlikely to match by chance.
    if (hashBits == 64) {
      EXPECT_EQ(HetFindName(t.het.get(), "Data\\missing.bin", t.bet.get()), kHetNotFound);
      EXPECT_FALSE(t.het->Insert(NameOf(5).c_str(), 5, t.bet.get())) << "duplicate";
    }
  }
}

TEST(HetTable, FullTableEndsAfterOneTurn) {
  // Two files times four thirds, rounded down, is 2 slots, and both are taken. With no free slot
  // to stop at, a search for an absent name has to end after one pass.
  Tables t = BuildTables(SampleRows(2));  // 2 files, 2 slots
  ASSERT_EQ(t.het->SlotCount(), 2u);
  EXPECT_EQ(HetFindName(t.het.get(), "not there", t.bet.get()), kHetNotFound);
  EXPECT_FALSE(t.het->Insert("not there", 0, t.bet.get()));
  // A table for no files has no slots: nothing found, nothing inserted.
  HetPtr empty = MakeHet(0, 64);
  EXPECT_EQ(HetFindName(empty.get(), "x", t.bet.get()), kHetNotFound);
  EXPECT_FALSE(empty->Insert("x", 0, t.bet.get()));
}

TEST(HetTable, InsertRefusesIndexesTheTablesCannotHold) {
  Tables t = BuildTables(SampleRows(3));
  HetPtr het = MakeHet(3, 64);
  // The BET has three rows, so 2 is the last index it can take.
  EXPECT_FALSE(het->Insert("a", 3, t.bet.get()));   // past the BET
  EXPECT_FALSE(het->Insert("a", 0, nullptr));
  EXPECT_TRUE(het->Insert("a", 2, t.bet.get()));
  // Three files give 4 slots, so slot 99 is past the end and reads as UINT32_MAX.
  EXPECT_EQ(het->ReadIndex(99), UINT32_MAX);
}

TEST(HetTable, GrowingEmptiesTheTableAndWidensTheHash) {
  Archive archive;
  for (const FileEntry& row : SampleRows(10)) archive.fileTable.push_back(row);
  ASSERT_TRUE(BuildBetTable(&archive, true));
  // A 16-bit hash leaves 8 bits for the BET, so its width is set to match before the HET is
  // filled.
  archive.bet->SetNameHash2Size(8);
  archive.het = MakeHet(10, 16);
  ASSERT_TRUE(archive.het->Insert("first", 0, archive.bet.get()));
  uint32_t bits = 0;
  // The hash grows by one bit, from 16 to 17, and the extra bit goes to the BET's part. Entries of
  // the old width are dropped, so names must be inserted again before they can be found.
  ASSERT_TRUE(GrowHetHash(&archive, &bits));
  EXPECT_EQ(bits, 17u);
  EXPECT_EQ(archive.bet->NameHash2Bits(), 9u);
  EXPECT_EQ(HetFindName(archive.het.get(), "first", archive.bet.get()), kHetNotFound);
  ASSERT_TRUE(archive.het->Insert("first", 0, archive.bet.get()));
  EXPECT_EQ(HetFindName(archive.het.get(), "first", archive.bet.get()), 0);

  archive.het = MakeHet(10, 64);
  // 64 bits is the widest hash, so there is nothing to grow into.
  EXPECT_FALSE(GrowHetHash(&archive, &bits));
}

TEST(ExtendedTables, SaveAndParseRoundTrip) {
  for (uint32_t openFlags : {0u, BetKeep::kVerifyMark}) {
    // 257 rows need a 9-bit index and include positions above 32 bits.
    std::vector<FileEntry> rows = SampleRows(257);
    // The mark is set only when the BET keeps it; otherwise it would read back as 0 and differ
    // from the row.
    if (openFlags != 0) rows[9].verifyMark = 1;
    Tables t = BuildTables(rows, openFlags);
    const Bytes hetBytes = SaveHet(*t.het);
    const Bytes betBytes = SaveBet(*t.bet);
    // The first word of a saved table is its own total size.
    EXPECT_EQ(Quorvane::Bytes::LoadLE32(hetBytes.data()), hetBytes.size());
    EXPECT_EQ(Quorvane::Bytes::LoadLE32(betBytes.data()), betBytes.size());

    HetPtr het = OwnHet(ParseHetTable(hetBytes.data(), hetBytes.size()));
    // The parser gets the same open flags the BET was built with.
    BetPtr bet = OwnBet(ParseBetTable(betBytes.data(), betBytes.size(), openFlags));
    ASSERT_TRUE(het && bet);
    for (uint32_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(HetFindName(het.get(), NameOf(i).c_str(), bet.get()), static_cast<int32_t>(i));
      FileEntry row{};
      ASSERT_TRUE(bet->ReadEntry(i, &row));
      EXPECT_EQ(row.dataPosition, rows[i].dataPosition);
      EXPECT_EQ(row.storedSize, rows[i].storedSize);
      EXPECT_EQ(row.fileSize, rows[i].fileSize);
      EXPECT_EQ(row.flags, rows[i].flags);
      EXPECT_EQ(row.verifyMark, rows[i].verifyMark);
    }
    // Saving the parsed tables again must give the same bytes, so nothing is lost or reordered on
    // the way.
    EXPECT_EQ(SaveHet(*het), hetBytes);
    EXPECT_EQ(SaveBet(*bet), betBytes);
    // A buffer one byte short is refused.
    Bytes shortBuffer(hetBytes.size() - 1);
    EXPECT_FALSE(SaveHashEntryTableToBuffer(het.get(), shortBuffer.data(), shortBuffer.size()));
    shortBuffer.resize(betBytes.size() - 1);
    EXPECT_FALSE(SaveBlockTableToBuffer(bet.get(), shortBuffer.data(), shortBuffer.size()));
  }
}

TEST(BetTable, GeometryFitsTheLargestValues) {
  // All files share their flags: no flag index is stored, and they still read back.
  std::vector<FileEntry> rows = {Row(0x200, 10, 20, kEntryExists), Row(0x1FFFF, 0xFFFF, 0x10000, kEntryExists),
                                 Row(int64_t{1} << 40, 1, 1, kEntryExists)};
  Tables t = BuildTables(rows);
  const BetGeometry& g = t.bet->Geometry();
  // Each field is as wide as its largest value: 2^40 takes 41 bits, 0xFFFF takes 16 and 0x10000
  // takes 17. With no flag index the entry is 74 bits.
  EXPECT_EQ(g.positionBits, 41u);
  EXPECT_EQ(g.storedSizeBits, 16u);
  EXPECT_EQ(g.fileSizeBits, 17u);
  EXPECT_EQ(g.flagIndexBits, 0u);
  EXPECT_EQ(g.extraBits, 0u);
  EXPECT_EQ(g.entrySize, 41u + 16 + 17);
  FileEntry row{};
  ASSERT_TRUE(t.bet->ReadEntry(2, &row));
  EXPECT_EQ(row.flags, kEntryExists);
  EXPECT_EQ(row.dataPosition, int64_t{1} << 40);
  EXPECT_FALSE(t.bet->ReadEntry(3, &row));

  // Two flag values take bit_width(2) = 2 bits of flag index.
  rows[1].flags = kEntryExists | kEntryCompressed;
  EXPECT_EQ(BuildTables(rows).bet->Geometry().flagIndexBits, 2u);

  // What does not fit the layout is refused, not cut.
  EXPECT_FALSE(t.bet->WriteEntry(0, Row(int64_t{1} << 41, 1, 1, kEntryExists)));
  // This flag combination is not among the values the table was built with, so no index stands for
  // it.
  EXPECT_FALSE(t.bet->WriteEntry(0, Row(0x200, 1, 1, kEntryExists | kEntryCompressed)));
  EXPECT_FALSE(t.bet->WriteEntry(0, Row(kNoDataPosition, 1, 1, kEntryExists)));
  // The three refused writes left row 0 as it was.
  ASSERT_TRUE(t.bet->ReadEntry(0, &row));
  EXPECT_EQ(row.dataPosition, 0x200);
}

TEST(BetTable, NoFlagValuesRejectEveryRead) {
  Tables t = BuildTables(SampleRows(4));
  Bytes bytes = SaveBet(*t.bet);
  // Cut the flag values out: flag count 0, the rest moves up by 12 bytes.
  Bytes cut(bytes.begin(), bytes.begin() + kBetHeaderSize);
  // Four sample rows use three flag values of 4 bytes each, stored right behind the header: the 12
  // bytes left out here.
  cut.insert(cut.end(), bytes.begin() + kBetHeaderSize + 12, bytes.end());
  // The size word has to follow the cut, because a table larger than its bytes is refused.
  Put32(cut, 0, static_cast<uint32_t>(cut.size()));
  Put32(cut, 72, 0);
  BetPtr bet = OwnBet(ParseBetTable(cut.data(), cut.size(), 0));
  ASSERT_TRUE(bet);
  FileEntry row{};
  // The table still parses, but with no flag values a row's flags cannot be resolved, so each read
  // fails.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_FALSE(bet->ReadEntry(i, &row));
}

TEST(ExtendedTables, DamagedHetIsRefused) {
  Tables t = BuildTables(SampleRows(20));
  const Bytes good = SaveHet(*t.het);
  const uint32_t slots = t.het->SlotCount();
  struct Damage {
    const char* what;
    size_t offset;
    uint32_t value;
  };
  // Each case overwrites one 32-bit header word. 20 files give 26 slots, so 27 and 25 are both
  // refused: the stored count must equal the computed one. The header is 32 bytes, so a table size
  // of 31 is too small.
  const Damage cases[] = {
      {"table size past the bytes", 0, static_cast<uint32_t>(good.size() + 1)},
      {"table size below the header", 0, 31},
      {"count that asks for more slots than stored", 4, 0x7FFFFFFF},
      {"slot count above the computed one", 8, slots + 1},
      {"slot count below the computed one", 8, slots - 1},
      {"hash of 7 bits", 12, 7},
      {"hash of 65 bits", 12, 65},
      {"index wider than 32 bits", 16, 33},
      {"index bits above the total", 24, 33},
      {"index array past the table", 28, static_cast<uint32_t>(good.size())},
  };
  for (const Damage& d : cases) {
    // Starts from the good bytes each time, so a refusal comes from this one change.
    Bytes bad = good;
    Put32(bad, d.offset, d.value);
    EXPECT_EQ(ParseHetTable(bad.data(), bad.size()), nullptr) << d.what;
  }
  // Every shorter length is tried, down to none at all.
  for (size_t length = 0; length < good.size(); ++length) {
    ASSERT_EQ(ParseHetTable(good.data(), length), nullptr) << length;
  }
}

TEST(ExtendedTables, DamagedBetIsRefused) {
  Tables t = BuildTables(SampleRows(20));
  const Bytes good = SaveBet(*t.bet);
  const uint32_t entrySize = t.bet->Geometry().entrySize;
  struct Damage {
    const char* what;
    size_t offset;
    uint32_t value;
  };
  // The field cases keep the width and move the start: a position field starting at entrySize has
  // no bits left, and a stored size starting at the last bit has room for only one. The last case
  // takes the index away although the sample rows use three flag sets.
  const Damage cases[] = {
      {"table size past the bytes", 0, static_cast<uint32_t>(good.size() + 1)},
      {"table size below the header", 0, 75},
      {"entry count past what the bytes hold", 4, 0xFFFFFFFF},
      {"entry size past the file table", 12, entrySize * 1000},
      {"position field past the entry", 16, entrySize},
      {"stored size field past the entry", 24, entrySize - 1},
      {"position of 65 bits", 36, 65},
      {"flag index of 33 bits", 48, 33},
      {"extra field of 2 bits", 52, 2},
      {"name hash wider than its total", 64, 57},
      {"name hash of 65 bits", 56, 65},
      {"name hash array past the table", 68, static_cast<uint32_t>(good.size())},
      {"flag count past the table", 72, 0x40000000},
      {"several flags without an index", 48, 0},
  };
  for (const Damage& d : cases) {
    Bytes bad = good;
    Put32(bad, d.offset, d.value);
    EXPECT_EQ(ParseBetTable(bad.data(), bad.size(), 0), nullptr) << d.what;
  }
  // Cuts fall in the header, the flag values and the arrays alike, and each one must be refused.
  for (size_t length = 0; length < good.size(); ++length) {
    ASSERT_EQ(ParseBetTable(good.data(), length, 0), nullptr) << length;
  }
}

// Whatever a damaged table parses to, using it stays within its arrays (the sanitizers watch).
TEST(ExtendedTables, RandomDamageNeverReadsOutOfBounds) {
  // Keeping the verify mark gives the BET an optional field, so damage can reach that part of the
  // layout too.
  Tables t = BuildTables(SampleRows(40), BetKeep::kVerifyMark);
  const Bytes het = SaveHet(*t.het);
  const Bytes bet = SaveBet(*t.bet);
  // The fixed seed repeats the same bit flips on every run.
  std::mt19937 random(1234);
  for (int round = 0; round < 3000; ++round) {
    Bytes h = het, b = bet;
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int f = 0; f < flips; ++f) {
      Bytes& target = (random() & 1) ? h : b;
      // Mostly the header words, where the counts live.
      const size_t at = (random() % 3 != 0) ? random() % 80 : random() % target.size();
      // The modulo keeps the position inside the chosen table's bytes.
      target[at % target.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
    }
    HetPtr ph = OwnHet(ParseHetTable(h.data(), h.size()));
    BetPtr pb = OwnBet(ParseBetTable(b.data(), b.size(), BetKeep::kVerifyMark));
    // Refusing a damaged table is a fine outcome; only pairs where both parse are used further.
    if (!ph || !pb) continue;
    // The tables were built for 40 files, so the last five indexes ask past their original end.
    // Results are ignored, since damaged tables may answer anything.
    for (uint32_t i = 0; i < 45; ++i) {
      FileEntry row{};
      pb->ReadEntry(i, &row);
      HetFindName(ph.get(), NameOf(i).c_str(), pb.get());
      ph->ReadIndex(i);
    }
  }
}

TEST(FileRows, ComeFromTheBetWhenThereIsOne) {
  // With all these flags set the BET stores every attribute, so whole rows can be compared after
  // the change of form.
  const uint32_t keep = BetKeep::kCRC32 | BetKeep::kMD5 | BetKeep::kFileTime | BetKeep::kPatchMark | BetKeep::kVerifyMark;
  Archive archive;
  archive.openFlags = keep;
  std::vector<FileEntry> rows = SampleRows(12);
  rows[3].crc32 = 0xDEADBEEF;
  rows[3].fileTime = 0x0123456789ABCDEF;
  rows[3].md5[0] = 0x5A;
  rows[3].patchMark = 1;
  for (const FileEntry& row : rows) archive.fileTable.push_back(row);

  // Classic rows: the setters write the fields.
  SetFileCRC32(&archive, 4, 7);
  EXPECT_EQ(GetFileRow(&archive, 4).crc32, 7u);
  SetPatchMark(&archive, 4, true);
  SetPatchMark(&archive, 4, false);
  // In a classic row the mark can be cleared again, unlike in the BET below.
  EXPECT_EQ(GetFileRow(&archive, 4).patchMark, 0);
  // Twelve rows end at index 11. Writing row 12 is refused and reading it gives an empty row.
  EXPECT_FALSE(SetFileRow(&archive, 12, rows[0]));
  EXPECT_EQ(GetFileRow(&archive, 12).flags, 0u);
  // Repeats the change made through the setter, so the expected rows match the archive before the
  // BET is built.
  rows[4].crc32 = 7;

  // Passing true drops the classic rows once the BET is built, so the count and the reads below
  // can come only from the BET.
  ASSERT_TRUE(BuildBetTable(&archive, true));
  EXPECT_TRUE(archive.fileTable.empty());
  EXPECT_EQ(FileRowCount(&archive), 12u);
  for (uint32_t i = 0; i < rows.size(); ++i) {
    const FileEntry row = GetFileRow(&archive, i);
    EXPECT_TRUE(SameRow(row, rows[i])) << i;
  }
  SetFileMD5(&archive, 5, rows[3].md5);
  // The low half of the time comes first, then the high half.
  SetFileTime(&archive, 5, 0x89ABCDEF, 0x01234567);
  SetVerifyMark(&archive, 5, true);
  SetPatchMark(&archive, 5, true);
  SetPatchMark(&archive, 5, false);  // only ever set
  const FileEntry changed = GetFileRow(&archive, 5);
  EXPECT_EQ(changed.md5[0], 0x5A);
  EXPECT_EQ(changed.fileTime, 0x0123456789ABCDEFu);
  EXPECT_EQ(changed.verifyMark, 1);
  EXPECT_EQ(changed.patchMark, 1);
  EXPECT_EQ(GetFileRow(&archive, 12).flags, 0u);

  // Without the keep flags the BET drops the attributes.
  Archive plain;
  for (const FileEntry& row : rows) plain.fileTable.push_back(row);
  // Passing false leaves the classic rows in place, yet reads still come from the BET.
  ASSERT_TRUE(BuildBetTable(&plain, false));
  EXPECT_EQ(plain.fileTable.size(), 12u);
  SetFileCRC32(&plain, 3, 1);
  const FileEntry bare = GetFileRow(&plain, 3);
  // The classic row holds 0xDEADBEEF and the setter was given 1, but this BET has no CRC32 field,
  // so the value reads as 0.
  EXPECT_EQ(bare.crc32, 0u);
  EXPECT_EQ(bare.fileTime, 0u);
  EXPECT_EQ(bare.patchMark, 0);
  EXPECT_EQ(bare.dataPosition, rows[3].dataPosition);
}

TEST(FileRows, BetIsNotBuiltFromRowsWithoutPlace) {
  Archive archive;
  archive.fileTable.push_back(Row(kNoDataPosition, 0, 10, kEntryExists));
  // A row without a data position cannot be stored in a BET, so the build fails as a whole. The
  // classic row stays although true was passed, and the archive gets no BET.
  EXPECT_FALSE(BuildBetTable(&archive, true));
  EXPECT_EQ(archive.bet, nullptr);
  EXPECT_EQ(archive.fileTable.size(), 1u);
}

}  // namespace
