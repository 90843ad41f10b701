/*
 * Packs hand-built binary lists into real archives, loads them with LoadInterleavedMD5List and
 * checks which digests FindMD5Run returns for a key. The counts in the header are given apart from
 * the records, so a test can make the two disagree. Malformed lists must end in an error and an
 * empty list, while a missing entry also leaves the list empty but counts as success.
 */
#include "Operations/InterleavedMD5List.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace {

// Writes the low byte first whatever the machine's own byte order: 1000, or 0x3e8, becomes e8 03
// 00 00.
void Put32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

struct Record {
  uint32_t key;
  uint32_t count;
  char fill;
};

// Header {0, R, D} and the records; each digest is 16 bytes of the record's fill.
std::string ListBytes(const std::vector<Record>& records, uint32_t recordCount, uint32_t digestTotal) {
  std::string out;
  Put32(out, 0xdeadbeef);
  Put32(out, recordCount);
  Put32(out, digestTotal);
  // A record takes 12 bytes plus 16 for each digest, so one with two digests takes 44.
  for (const Record& record : records) {
    Put32(out, record.key);
    Put32(out, 0x55555555);
    Put32(out, record.count);
    out += std::string(16 * record.count, record.fill);
  }
  return out;
}

struct LoadCase {
  const char* name;
  std::string bytes;
  int32_t level;
  const char* textEnd;
  size_t entries;
};

class InterleavedMD5ListTest : public ::testing::Test {
 protected:
  // The checks on the archive are EXPECT and not ASSERT, because ASSERT returns without a value
  // and cannot be used in a function that returns one.
  InstallerStatus Load(const std::string& bytes, InterleavedMD5List& list) {
    const std::string archive = dir_ / "list.vkr";
    EXPECT_TRUE(QuorvaneTest::MakeArchive(archive, {{"Data\\game-md5.lst", bytes}}));
    InstallerStatus status;
    EXPECT_TRUE(QuorvaneTest::WithArchive(archive, 0, [&](Quorvane::Vakra::Archive* opened) {
      status = LoadInterleavedMD5List(list, opened, "Data\\game-md5.lst");
    }));
    return status;
  }
  QuorvaneTest::TempDir dir_;
};

TEST_F(InterleavedMD5ListTest, RunsByKeyFirstRecordWinsAndEmptyRecordsStay) {
  InterleavedMD5List list;
  const InstallerStatus status =
      Load(ListBytes({{7, 2, 'a'}, {3, 0, 'b'}, {7, 1, 'c'}, {9, 1, 'd'}}, 4, 4), list);
  ASSERT_EQ(status.level, 0) << status.text;
  // Four records but three keys: the second record of key 7 is dropped, and key 3 stays although
  // it has no digests.
  EXPECT_EQ(list.Size(), 3u);
  const MD5Run seven = FindMD5Run(list, 7);
  ASSERT_EQ(seven.count, 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(seven.digests), 32), std::string(32, 'a'));
  EXPECT_EQ(FindMD5Run(list, 3).count, 0);
  // The duplicate counted toward the total, so the walk reached key 9.
  ASSERT_EQ(FindMD5Run(list, 9).count, 1);
  EXPECT_EQ(FindMD5Run(list, 9).digests[15], 'd');
  // An unknown key gives count 0 just as the empty key 3 does, so the count alone does not tell
  // them apart.
  EXPECT_EQ(FindMD5Run(list, 8).count, 0);
  EXPECT_EQ(FindMD5Run(list, 8).digests, nullptr);
}

TEST_F(InterleavedMD5ListTest, MalformedListsGiveTheirErrorsAndNoEntries) {
  // The counts call for 12 bytes per record plus 16 per digest. One record and two digests need 44
  // bytes, but the third case supplies 28. In "record count past the body" the counts give 72
  // bytes: the first record uses 28 and the second header 12, which leaves 32, or two digests, for
  // a record claiming five. In "total reached early" the first record already meets the total of
  // 1, so the second is not taken.
  const std::vector<LoadCase> cases = {
      {"short header", std::string("\1\2\3\4\5\6\7", 7), 3, "(ReadInterleavedMD5List-Header)", 0},
      {"empty entry", "", 3, "(ReadInterleavedMD5List-Header)", 0},
      {"body short of its counts", ListBytes({{1, 1, 'x'}}, 1, 2), 3, "(ReadInterleavedMD5List-MD5 Count)", 0},
      {"counts whose size passes 32 bits", ListBytes({{1, 1, 'x'}}, 0xffffffff, 0xffffffff), 3,
       "(ReadInterleavedMD5List-MD5 Count)", 0},
      {"record count lying high", ListBytes({{1, 1, 'x'}}, 1000, 1), 3, "(ReadInterleavedMD5List-MD5 Count)", 0},
      // The walk stops at the body's end: a record claiming more digests than remain is dropped.
      {"record count past the body", ListBytes({{1, 1, 'x'}, {2, 5, 'y'}}, 2, 3) + std::string(4 * 16 - 2 * 12, 'z'),
       0, "", 1},
      {"total reached early", ListBytes({{1, 1, 'x'}, {2, 1, 'y'}}, 2, 1), 0, "", 1},
      {"no records", ListBytes({}, 0, 0), 0, "", 0},
  };
  for (const LoadCase& row : cases) {
    InterleavedMD5List list;
    // A list loaded before is released by the next load.
    ASSERT_EQ(Load(ListBytes({{5, 1, 'p'}}, 1, 1), list).level, 0);
    ASSERT_EQ(list.Size(), 1u);
    const InstallerStatus status = Load(row.bytes, list);
    EXPECT_EQ(status.level, row.level) << row.name;
    const std::string text(status.text.c_str());
    // The length is compared first, since the subtraction would wrap on a shorter text and compare
    // would throw. An empty textEnd matches any text.
    EXPECT_TRUE(text.size() >= std::strlen(row.textEnd) && text.compare(text.size() - std::strlen(row.textEnd),
                                                                         std::string::npos, row.textEnd) == 0)
        << row.name << ": " << text;
    if (row.level != 0) {
      EXPECT_NE(text.find("Data\\game-md5.lst"), std::string::npos) << row.name << ": " << text;
    }
    EXPECT_EQ(list.Size(), row.entries) << row.name;
    EXPECT_EQ(FindMD5Run(list, 5).count, 0) << row.name;
  }
}

TEST_F(InterleavedMD5ListTest, MissingEntryIsNoErrorAndLeavesTheListEmpty) {
  const std::string archive = dir_ / "other.vkr";
  ASSERT_TRUE(QuorvaneTest::MakeArchive(archive, {{"Data\\other.txt", "x"}}));
  InterleavedMD5List& list = GetInterleavedMD5List();
  // Starts at level 3, so the 0 expected below can only have been set by the load.
  InstallerStatus status(3);
  ASSERT_TRUE(QuorvaneTest::WithArchive(archive, 0, [&](Quorvane::Vakra::Archive* opened) {
    status = LoadInterleavedMD5List(list, opened, "Data\\game-md5.lst");
  }));
  EXPECT_EQ(status.level, 0);
  EXPECT_EQ(list.Size(), 0u);
}

}  // namespace
