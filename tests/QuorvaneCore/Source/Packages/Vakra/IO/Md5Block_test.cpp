// The MD5-block unit under a plain entry handler, over a real container file.
#include "Md5Block.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "Quorvane/Sys/FileLayer.h"
#include "Quorvane/Sys/Hash.h"
#include "Archive.h"
#include "IOHandler.h"
#include "IOStream.h"
#include "Quorvane/Vakra/StreamOpenFlags.h"
#include "Quorvane/Vakra/StreamOpeners.h"
#include "VkrErrorHandler.h"
#include "support/CountingLayer.h"
#include "support/HexText.h"
#include "support/TempDir.h"

namespace {

using namespace System_Vakra;
using Quorvane::Vakra::Archive;
using Quorvane::Vakra::FileEntry;
using QuorvaneTest::CountingLayer;
using QuorvaneTest::ReadWholeFile;
using QuorvaneTest::RunCommand;
using QuorvaneTest::TempDir;
using QuorvaneTest::WriteWholeFile;

constexpr uint32_t kChunk = 16384;
constexpr int64_t kDataAt = 512;  // where the entry's stored bytes start in the container

std::string Pattern(size_t size, uint32_t seed) {
  std::string data(size, '\0');
  std::mt19937 random(seed);
  for (char& c : data) c = static_cast<char>(random());
  return data;
}

// The MD5s of the chunks of a region, computed by Python's hashlib.
std::string ReferenceDigests(const std::string& path, int64_t offset, uint64_t length, uint32_t chunk) {
  const std::string script = "import hashlib,sys\n"
                             "d=open(sys.argv[1],'rb').read()[int(sys.argv[2]):int(sys.argv[2])+int(sys.argv[3])]\n"
                             "c=int(sys.argv[4])\n"
                             "sys.stdout.write(''.join(hashlib.md5(d[i:i+c]).hexdigest() for i in range(0,len(d),c)))\n";
  WriteWholeFile(path + ".py", script);
  return RunCommand("python3 '" + path + ".py' '" + path + "' " + std::to_string(offset) + " " +
                    std::to_string(length) + " " + std::to_string(chunk));
}

std::string Hex(const std::string& bytes) {
  return QuorvaneTest::HexText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void Overwrite(const std::string& path, int64_t offset, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  std::fseek(file, static_cast<long>(offset), SEEK_SET);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// Counts the calls and, when it has the good bytes, puts them back as a repair would.
class CountingRepair : public Quorvane::Vakra::VkrErrorHandler {
 public:
  bool OnBadChunkDigest(IOStream*, void* buffer, uint64_t, uint32_t chunkIndex, uint32_t chunkSize,
                        uint32_t dataLength, uint8_t*) override {
    ++calls;
    lastChunk = chunkIndex;
    if (goodData.empty() || calls < repairOnCall) return false;
    std::memcpy(buffer, goodData.data() + uint64_t{chunkIndex} * chunkSize, dataLength);
    return true;
  }
  int calls = 0;
  int repairOnCall = 1;
  uint32_t lastChunk = 0;
  std::string goodData;
};

class Md5BlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "container";
    WriteWholeFile(path_, std::string(kDataAt, 'H'));
    archive_ = Quorvane::Vakra::NewArchive(0, 0);
    Quorvane::Vakra::AddArchiveRef(archive_);
    archive_->checksumFlags = 0;
    archive_->header.rawChunkSize = kChunk;
    FileHandle* container = nullptr;
    ASSERT_TRUE(OpenFileStream(path_.c_str(), OpenFlag::kReadWrite, nullptr, &container));
    archive_->container = *container;
    DeleteFileHandle(container);
  }
  void TearDown() override { Quorvane::Vakra::CloseArchiveHandle(archive_); }

  // An entry at kDataAt; the openers put the MD5-block unit under its handler, which builds the
  // table when the entry is written and loads it when it is read.
  FileHandle* Entry(uint64_t size, bool write) {
    FileEntry row{};
    row.dataPosition = kDataAt;
    row.fileSize = size;
    row.storedSize = size;
    row.flags = 0x80000000;
    FileHandle* handle = nullptr;
    const bool opened = write ? CreateEntryStream("entry", archive_, 0, row, 0, &handle)
                              : OpenEntryStream("entry", archive_, row, 0, 0, &handle);
    EXPECT_TRUE(opened);
    return opened ? handle : nullptr;
  }
  static IOStream* Inner(FileHandle* entry) { return entry->Stream()->handler->Source().Stream(); }

  bool WriteEntry(uint64_t size, const std::string& data, uint64_t offset = 0) {
    FileHandle* entry = Entry(size, true);
    if (entry == nullptr) return false;
    entry->Stream()->position = offset;
    const bool ok = IOStream::WriteAt(entry, data.data(), offset, static_cast<uint32_t>(data.size()));
    DeleteFileHandle(entry);
    return ok;
  }

  TempDir dir_;
  std::string path_;
  Archive* archive_ = nullptr;
};

TEST_F(Md5BlockTest, WrittenDataIsFollowedByItsChunkDigests) {
  const std::string data = Pattern(40000, 1);
  ASSERT_TRUE(WriteEntry(40000, data));
  const std::string file = ReadWholeFile(path_);
  ASSERT_EQ(file.size(), kDataAt + 40000 + 48u) << "three chunks, the last 7232 bytes";
  EXPECT_EQ(file.substr(kDataAt, 40000), data);
  EXPECT_EQ(Hex(file.substr(kDataAt + 40000)), ReferenceDigests(path_, kDataAt, 40000, kChunk));
}

TEST_F(Md5BlockTest, WritesInPiecesAndPastTheEndHashWhatTheChunksHold) {
  // Two requests, the second one leaving a gap of two whole chunks and a half after the first.
  const std::string first = Pattern(100, 2);
  const std::string second = Pattern(5000, 3);
  const uint64_t secondAt = 3 * kChunk + kChunk / 2;
  FileHandle* entry = Entry(secondAt + second.size(), true);
  ASSERT_NE(entry, nullptr);
  ASSERT_TRUE(IOStream::WriteAt(entry, first.data(), 0, 100));
  entry->Stream()->position = secondAt;
  ASSERT_TRUE(IOStream::WriteAt(entry, second.data(), secondAt, static_cast<uint32_t>(second.size())));
  DeleteFileHandle(entry);

  const uint64_t size = secondAt + second.size();
  std::string expected = first + std::string(secondAt - 100, '\0') + second;
  const std::string file = ReadWholeFile(path_);
  ASSERT_EQ(file.size(), kDataAt + size + 16 * 4);
  EXPECT_EQ(file.substr(kDataAt, size), expected);
  // Every chunk, those wholly in the gap included, carries the MD5 of its bytes.
  EXPECT_EQ(Hex(file.substr(kDataAt + size)), ReferenceDigests(path_, kDataAt, size, kChunk));
}

TEST_F(Md5BlockTest, ReadsVerifyAgainstTheStoredTable) {
  const std::string data = Pattern(3 * kChunk + 1000, 4);
  ASSERT_TRUE(WriteEntry(data.size(), data));

  // Partial chunks are read whole; the aligned middle in one request.
  FileHandle* entry = Entry(data.size(), false);
  ASSERT_NE(entry, nullptr);
  CountingLayer::Reset();
  std::string got(2 * kChunk, '\0');
  uint32_t count = 0;
  entry->Stream()->position = 0;
  ASSERT_TRUE(IOStream::ReadAt(entry, got.data(), 100, 2 * kChunk, &count));
  EXPECT_EQ(got, data.substr(100, 2 * kChunk));
  std::vector<std::pair<int64_t, uint32_t>> reads;
  for (const CountingLayer::Request& r : CountingLayer::Log()) {
    if (r.code == Quorvane::File::kOpReadAt) reads.push_back({r.offset - kDataAt, r.count});
  }
  const int64_t tableAt = static_cast<int64_t>(data.size());
  EXPECT_EQ(reads, (std::vector<std::pair<int64_t, uint32_t>>{
                       {tableAt, 64}, {0, kChunk}, {kChunk, kChunk}, {2 * kChunk, kChunk}}))
      << "table, head chunk, middle chunk, tail chunk";
  DeleteFileHandle(entry);

  // A damaged chunk fails its read after three calls of the error handler; others still read.
  Overwrite(path_, kDataAt + kChunk + 5, "X");
  entry = Entry(data.size(), false);
  ASSERT_NE(entry, nullptr);
  CountingRepair counting;
  CountingRepair* repair = &counting;
  // The unit's own handler stands aside for the test and comes back before the close.
  Quorvane::Vakra::VkrErrorHandler* own = Inner(entry)->errorHandler;
  Inner(entry)->errorHandler = repair;
  std::string chunk(kChunk, '\0');
  EXPECT_TRUE(IOStream::ReadAt(entry, chunk.data(), 0, kChunk, &count));
  EXPECT_EQ(repair->calls, 0);
  EXPECT_FALSE(IOStream::ReadAt(entry, chunk.data(), kChunk, kChunk, &count));
  EXPECT_EQ(repair->calls, 3);
  EXPECT_EQ(repair->lastChunk, 1u);
  // A repair that brings the good bytes back on its second call makes the read good.
  repair->calls = 0;
  repair->repairOnCall = 2;
  repair->goodData = data;
  ASSERT_TRUE(IOStream::ReadAt(entry, chunk.data(), kChunk, kChunk, &count));
  EXPECT_EQ(repair->calls, 2);
  EXPECT_EQ(chunk, data.substr(kChunk, kChunk));
  Inner(entry)->errorHandler = own;
  DeleteFileHandle(entry);
}

TEST_F(Md5BlockTest, ChunksWrittenThroughTheStreamAreVerifiedOnReadBack) {
  const std::string data = Pattern(2 * kChunk, 5);
  FileHandle* entry = Entry(data.size(), true);
  ASSERT_NE(entry, nullptr);
  ASSERT_TRUE(IOStream::WriteAt(entry, data.data(), 0, static_cast<uint32_t>(data.size())));
  std::string got(100, '\0');
  uint32_t count = 0;
  ASSERT_TRUE(IOStream::ReadAt(entry, got.data(), 10, 100, &count));
  EXPECT_EQ(got, data.substr(10, 100));
  Overwrite(path_, kDataAt + kChunk + 1, "Y");
  EXPECT_FALSE(IOStream::ReadAt(entry, got.data(), kChunk, 100, &count));
  DeleteFileHandle(entry);
}

// Entries without a place get theirs at the data end, and the data end moves past their chunk
// MD5s: a plain entry at once, a compressed one when its sectors are done.
TEST_F(Md5BlockTest, EntriesArePlacedAtTheDataEndWithRoomForTheirDigests) {
  archive_->openFlags = 0x10;  // writable: entries get the writing handlers
  archive_->sectorSize = 4096;
  archive_->dataEnd = 1024;
  const std::string text(30000, 'z');
  for (uint32_t flags : {0x80000000u, 0x80000200u}) {
    const uint64_t at = archive_->dataEnd;
    FileEntry row{};
    row.dataPosition = -1;
    row.fileSize = text.size();
    row.storedSize = flags == 0x80000000u ? text.size() : 0;
    row.flags = flags;
    archive_->fileTable.assign(1, row);
    FileHandle* entry = nullptr;
    ASSERT_TRUE(CreateEntryStream("entry", archive_, 0, row, 0, &entry));
    EXPECT_EQ(entry->Stream()->entry.dataPosition, static_cast<int64_t>(at));
    ASSERT_TRUE(IOStream::WriteAt(entry, text.data(), 0, static_cast<uint32_t>(text.size())));
    DeleteFileHandle(entry);
    const FileEntry written = archive_->fileTable[0];
    ASSERT_EQ(written.dataPosition, static_cast<int64_t>(at));
    if (flags == 0x80000200u) {
      EXPECT_LT(written.storedSize, text.size()) << "compressed";
    }
    EXPECT_EQ(archive_->dataEnd, at + written.storedSize + 16 * ((written.storedSize + kChunk - 1) / kChunk));
    EXPECT_EQ(Hex(ReadWholeFile(path_).substr(at + written.storedSize, 16 * ((written.storedSize + kChunk - 1) / kChunk))),
              ReferenceDigests(path_, static_cast<int64_t>(at), written.storedSize, kChunk));

    // Read back through the opener: the table is loaded and every chunk checked.
    ASSERT_TRUE(OpenEntryStream("entry", archive_, written, 0, 0, &entry));
    std::string got(text.size(), '\0');
    uint32_t count = 0;
    ASSERT_TRUE(IOStream::ReadAt(entry, got.data(), 0, static_cast<uint32_t>(got.size()), &count));
    EXPECT_EQ(count, text.size());
    EXPECT_EQ(got, text);
    DeleteFileHandle(entry);
  }
}

TEST_F(Md5BlockTest, SizesFromTheTablesAreCheckedBeforeUse) {
  ASSERT_TRUE(WriteEntry(1000, Pattern(1000, 6)));
  // A data size far past the container: no table is loaded (or allocated), the read fails.
  FileEntry row{};
  row.dataPosition = kDataAt;
  row.fileSize = 1000;
  row.storedSize = uint64_t{1} << 60;
  FileHandle* entry = nullptr;
  ASSERT_TRUE(OpenEntryStream("entry", archive_, row, 0, 0, &entry));
  std::string got(10, '\0');
  uint32_t count = 0;
  EXPECT_FALSE(IOStream::ReadAt(entry, got.data(), 0, 10, &count));
  DeleteFileHandle(entry);
  // A chunk size the unit cannot buffer: the entry does not open.
  row.storedSize = 1000;
  archive_->header.rawChunkSize = kMaxRawChunkSize + 1;
  EXPECT_FALSE(OpenEntryStream("entry", archive_, row, 0, 0, &entry));
  EXPECT_EQ(entry, nullptr);
  archive_->header.rawChunkSize = 0;
  ASSERT_TRUE(OpenEntryStream("entry", archive_, row, 0, 0, &entry));
  EXPECT_FALSE(AttachMd5BlockUnit(entry->Stream(), 0, 0));
  DeleteFileHandle(entry);
}

}  // namespace
