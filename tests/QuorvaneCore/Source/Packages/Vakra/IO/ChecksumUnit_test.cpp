// The checksum unit: CRC32 and MD5 of an entry's content, hashed in content order and stored into
// the entry's row once the whole content has passed; checked against the crc32 and md5sum tools.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Archive.h"
#include "IOStream.h"
#include "Quorvane/Vakra/EntryFlags.h"
#include "Quorvane/Vakra/StreamOpenFlags.h"
#include "Quorvane/Vakra/ZFileStream.h"
#include "support/EntryArchive.h"
#include "support/HexText.h"
#include "support/RandomData.h"
#include "support/TempDir.h"

using namespace Quorvane::Vakra;
using System_Vakra::FileHandle;
using System_Vakra::IOStream;
using QuorvaneTest::EntryArchive;
using QuorvaneTest::HexText;
using QuorvaneTest::TempDir;

namespace {

// The first word the tool prints for a file holding the content.
std::string ToolDigest(const TempDir& dir, const std::string& tool, const std::string& content) {
  const std::string path = dir / "content.bin";
  QuorvaneTest::WriteWholeFile(path, content);
  const std::string output = QuorvaneTest::RunCommand(tool + " '" + path + "'");
  return output.substr(0, output.find_first_of(" \t\n"));
}

std::string RowCRC32(const FileEntry& row) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", row.crc32);
  return text;
}

bool Read(FileHandle* handle, uint64_t offset, uint32_t count) {
  std::string out(count, '\0');
  uint32_t read = 0;
  return IOStream::ReadAt(handle, out.data(), offset, count, &read) && read == count;
}

const uint8_t kNoMD5[16] = {};

}  // namespace

TEST(ChecksumUnit, WrittenEntriesRecordTheSumsTheArchiveKeeps) {
  if (!QuorvaneTest::HaveTool("crc32") || !QuorvaneTest::HaveTool("md5sum")) GTEST_SKIP() << "crc32 or md5sum missing";
  TempDir dir;
  const std::string content = QuorvaneTest::RandomBytes(3 * 4096 + 5, 1) + std::string(5000, 'c');
  const std::string crc = ToolDigest(dir, "crc32", content);
  const std::string md5 = ToolDigest(dir, "md5sum", content);
  for (const uint32_t flags : {1u, 4u, 5u}) {
    for (const uint32_t rowFlags : {kEntryCompressed, 0u}) {
      SCOPED_TRACE(testing::Message() << "checksum flags " << flags << ", row flags " << rowFlags);
      EntryArchive archive(EntryArchive::Container::Memory, 4096);
      archive.Get()->checksumFlags = flags;
      int32_t index = -1;
      FileHandle* handle = archive.Create("summed", content.size(), rowFlags, 0, &index);
      ASSERT_NE(handle, nullptr);
      ASSERT_TRUE(ZFileWriteFile(handle, content.data(), 100));
      EXPECT_EQ(archive.Row(index).crc32, 0u);  // not before the last byte
      ASSERT_TRUE(ZFileWriteFile(handle, content.data() + 100, static_cast<uint32_t>(content.size() - 100)));
      ZFileCloseFile(handle);
      const FileEntry row = archive.Row(index);
      EXPECT_EQ(RowCRC32(row), (flags & 1) != 0 ? crc : "00000000");
      EXPECT_EQ(HexText(row.md5, 16), (flags & 4) != 0 ? md5 : HexText(kNoMD5, 16));
      EXPECT_EQ(archive.Read("summed", index), content);
    }
  }
}

TEST(ChecksumUnit, AnEmptyEntryNeverFinishesItsSums) {
  EntryArchive archive(EntryArchive::Container::Memory, 4096);
  archive.Get()->checksumFlags = 5;
  int32_t index = -1;
  ASSERT_TRUE(archive.Write("empty", "", kEntryCompressed, &index));
  const FileEntry row = archive.Row(index);
  EXPECT_EQ(row.crc32, 0u);
  EXPECT_EQ(HexText(row.md5, 16), HexText(kNoMD5, 16));
}

// Streams opened in place carry the unit for reading too: a pass over the whole content in order
// records its sums; a gap, or bytes already hashed, change nothing.
TEST(ChecksumUnit, ReadingInOrderThroughAnInPlaceStreamRecordsTheSums) {
  if (!QuorvaneTest::HaveTool("crc32") || !QuorvaneTest::HaveTool("md5sum")) GTEST_SKIP() << "crc32 or md5sum missing";
  TempDir dir;
  EntryArchive archive(EntryArchive::Container::Memory, 4096);
  archive.Get()->checksumFlags = 0;
  const std::string content = std::string(2 * 4096, 'r') + QuorvaneTest::RandomBytes(3000, 2);
  int32_t index = -1;
  ASSERT_TRUE(archive.Write("refreshed", content, kEntryCompressed, &index));
  EXPECT_EQ(archive.Row(index).crc32, 0u);
  archive.Get()->checksumFlags = 5;

  FileHandle* handle = archive.Open("refreshed", index, System_Vakra::OpenFlag::kInPlace);
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(Read(handle, 100, 50));  // a gap: nothing hashed
  ASSERT_TRUE(Read(handle, 0, 5000));
  ASSERT_TRUE(Read(handle, 1000, 6000));  // overlaps what was hashed: only the new part counts
  EXPECT_EQ(archive.Row(index).crc32, 0u);
  ASSERT_TRUE(Read(handle, 7000, static_cast<uint32_t>(content.size() - 7000)));
  ZFileCloseFile(handle);
  const FileEntry row = archive.Row(index);
  EXPECT_EQ(RowCRC32(row), ToolDigest(dir, "crc32", content));
  EXPECT_EQ(HexText(row.md5, 16), ToolDigest(dir, "md5sum", content));
  EXPECT_EQ(archive.Read("refreshed", index), content);  // the in-place open changed nothing else
}
