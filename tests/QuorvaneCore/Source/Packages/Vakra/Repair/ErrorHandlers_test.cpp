// The error handlers: which one a stream gets, the standalone repair's sector list, and repair on
// demand against a stand-in for the streaming storage (marking a range remote writes the
// server's copy back, as the next read would download it), with every step in the repair log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/FileLayer.h"
#include "Quorvane/Sys/Hash.h"
#include "Quorvane/Sys/Log.h"
#include "Quorvane/Sys/Memory.h"
#include "Archive.h"
#include "ArchiveChanges.h"
#include "ArchiveRegistry.h"
#include "ErrorHandlerChoice.h"
#include "Quorvane/Vakra/EntryFlags.h"
#include "IOHandler.h"
#include "IOStream.h"
#include "Md5Block.h"
#include "Quorvane/Vakra/RemoteRangeMarker.h"
#include "RepairSection.h"
#include "Quorvane/Vakra/StreamOpenFlags.h"
#include "Quorvane/Vakra/StreamOpeners.h"
#include "VkrRepairOnDemandErrorHandler.h"
#include "VkrStandaloneRepairErrorHandler.h"
#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "ArchiveOpening.h"
#include "Quorvane/Vakra/ZFileOpen.h"
#include "Quorvane/Vakra/ZFileSettings.h"
#include "Quorvane/Vakra/ZFileStream.h"
#include "support/EntryArchive.h"
#include "support/RandomData.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

using namespace Quorvane::Vakra;
using System_Vakra::FileHandle;
using System_Vakra::IOStream;
using QuorvaneTest::ReadWholeFile;
using QuorvaneTest::TempDir;
using QuorvaneTest::WriteWholeFile;

namespace {

using Range = std::pair<uint64_t, uint32_t>;

// The streaming storage as repair sees it: one streamed file whose server copy is known.
class StandInStorage : public RemoteRangeMarker {
 public:
  // Compared by address, not by name. Setting it to null turns the container into a plain local
  // file for the code under test, because its real handle then matches nothing.
  Quorvane::File::StreamRecord* streamed = nullptr;
  bool anyHandleOfPath = false;  // every handle open on the path counts as the streamed file
  std::string path;
  std::string serverCopy;
  // The ranges asked for, in call order and in file offsets. Tests compare the whole list, so both
  // the order and any extra request matter.
  std::vector<Range> marks;
  bool writeBack = true;  // false: the server has nothing for the range either

  bool MarkRangeRemote(Quorvane::File::StreamRecord* file, uint64_t offset, uint32_t count) override {
    // The address test covers the fixture's own container. The name test is for handles that the
    // library opens itself, and its null check has to come before file->name is read.
    const bool isStreamed = file == streamed || (anyHandleOfPath && file != nullptr && path == file->name);
    if (!isStreamed) return false;  // not a streamed file: no storage entry
    // Recorded before the outcome is known, so a request that brings no data or fails to write
    // still shows up in marks.
    marks.emplace_back(offset, count);
    // Answers success while leaving the disk as it was. The caller then finds out only when it
    // reads the range again.
    if (!writeBack) return true;
    // A descriptor of its own is needed because the container is opened for reading only. Without
    // O_TRUNC, the bytes outside the range keep whatever damage they have.
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) return false;
    // The bounds check comes first so that pwrite cannot read past the end of serverCopy. A range
    // ending exactly at its size is accepted, and a short write counts as failure.
    const bool ok = offset + count <= serverCopy.size() &&
                    pwrite(fd, serverCopy.data() + offset, count, static_cast<off_t>(offset)) ==
                        static_cast<ssize_t>(count);
    close(fd);
    return ok;
  }
};

class ErrorHandlersTest : public testing::Test {
 protected:
  // The order matters: the file must exist before the container opens it, and the container must
  // be open before its handle can be given to storage_. The marker is installed last, once
  // storage_ is completely filled in.
  void SetUp() override {
    logFolder_ = dir_.Path() + "/";
    // The option receives a raw pointer into logFolder_. That string is a member so that the
    // pointer stays valid until TearDown sets the option back to 0.
    Quorvane::Log::SetSlotOption(0, Quorvane::Log::kOptionDirectory, reinterpret_cast<intptr_t>(logFolder_.c_str()));
    good_ = QuorvaneTest::RandomBytes(64 * 1024, 21);
    damaged_ = good_;
    path_ = dir_ / "streamed.vkr";
    WriteWholeFile(path_, damaged_);
    ASSERT_TRUE(System_Vakra::OpenArchiveContainer(path_.c_str(), Quorvane::File::OpenRead, 0, 0, &container_));
    storage_.path = path_;
    storage_.serverCopy = good_;
    storage_.streamed = ZFileGetStreamFileHandle(container_);
    SetRemoteRangeMarker(&storage_);
  }
  // Undoes SetUp while the members are still alive. The marker goes first because it points at
  // storage_, and the archive is closed before the container whose handle was copied into it.
  void TearDown() override {
    SetRemoteRangeMarker(nullptr);
    if (archive_ != nullptr) CloseArchiveHandle(archive_);
    ZFileCloseFile(container_);
    Quorvane::Log::CloseAllFiles(0);
    Quorvane::Log::SetSlotOption(0, Quorvane::Log::kOptionDirectory, 0);
  }

  // Damages the bytes on disk (the server keeps the good copy).
  void Damage(uint64_t offset, uint32_t count) {
    // Inverting every bit guarantees that each byte in the range changes. Damage adds up in
    // damaged_, which repairs do not touch: a second call on the same range restores the original
    // bytes, and each call writes earlier, already repaired damage back to disk.
    for (uint32_t i = 0; i < count; ++i) damaged_[offset + i] = static_cast<char>(~damaged_[offset + i]);
    WriteWholeFile(path_, damaged_);
  }

  // Stores the MD5s of the chunks of length bytes at offset right behind them, on disk and on
  // the server, as the writer of an archive with raw chunks does.
  void PutChunkDigests(uint64_t offset, uint64_t length, uint32_t chunkSize) {
    // Rounds up so that a short last chunk gets a digest too: 10000 bytes in chunks of 4096 give
    // (10000 + 4095) / 4096 = 3 digests, or 48 bytes.
    std::vector<uint8_t> digests(16 * ((length + chunkSize - 1) / chunkSize));
    for (uint64_t chunk = 0; chunk * chunkSize < length; ++chunk) {
      const uint64_t start = chunk * chunkSize;
      // The last chunk is hashed at its real length, without padding. For 10000 bytes, chunk 2
      // starts at 8192 and covers 1808 bytes.
      Quorvane::Hash::MD5(digests.data() + 16 * chunk, good_.data() + offset + start,
                          std::min<uint64_t>(chunkSize, length - start));
    }
    // Overwrites as many bytes as it inserts, so the file keeps its size and nothing behind the
    // digests moves.
    good_.replace(offset + length, digests.size(), reinterpret_cast<const char*>(digests.data()), digests.size());
    storage_.serverCopy = good_;
    // Drops any damage made so far, so a test has to call Damage after this.
    damaged_ = good_;
    WriteWholeFile(path_, good_);
  }

  // Fills in an archive record by hand instead of opening one, since the file holds only random
  // bytes and no header. A rawChunkSize other than 0 is what gives its entries the
  // repair-on-demand handler. TearDown closes the archive.
  Archive* OpenArchive(uint32_t rawChunkSize) {
    archive_ = NewArchive(0, 0);
    std::strcpy(archive_->name, "streamed.vkr");
    // Copies the handle structure, so entries read through the same underlying file that
    // storage_.streamed identifies.
    archive_->container = *container_;
    archive_->header.rawChunkSize = rawChunkSize;
    AddArchiveRef(archive_);
    RegisterArchive(archive_);
    return archive_;
  }

  // The repair log's lines without their time prefix; the log is emptied afterwards.
  std::vector<std::string> TakeLog() {
    // The log has to be closed before it is read, so that its lines are in the file and the file
    // can be removed.
    Quorvane::Log::CloseAllFiles(0);
    const std::string logPath = dir_ / kRepairLogName;
    const std::string text = ReadWholeFile(logPath);
    // With the file gone, the next call returns only lines logged after this one.
    std::remove(logPath.c_str());
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      // The prefix takes 14 characters, with a colon at index 2 and a space at index 13. Lines of
      // another shape are dropped, as are lines with nothing after the prefix, and the length test
      // also keeps the two index reads in range.
      if (line.size() > 14 && line[2] == ':' && line[13] == ' ') lines.push_back(line.substr(14));
      at = end + 1;
    }
    return lines;
  }

  // Declared first and so destroyed last, after the members that refer to paths inside it.
  TempDir dir_;
  std::string logFolder_;
  std::string good_;
  // What the test last wrote to disk. It does not follow a repair, so after a successful one the
  // file equals good_ while this still holds the damage.
  std::string damaged_;
  std::string path_;
  FileHandle* container_ = nullptr;
  StandInStorage storage_;
  // Stays null in tests that work on the container alone, and TearDown then skips the close.
  Archive* archive_ = nullptr;
};

// Builds an entry row with only the exists flag, so nothing marks the data as compressed. With
// equal stored and file sizes, the entry's bytes are the container's bytes at position.
FileEntry Row(int64_t position, uint64_t storedSize, uint64_t fileSize) {
  FileEntry row{};
  row.dataPosition = position;
  row.storedSize = storedSize;
  row.fileSize = fileSize;
  row.flags = kEntryExists;
  return row;
}

}  // namespace

TEST(ErrorHandlerChoice, ByOpenFlagAndRawChunks) {
  // The handler is constructed in this buffer, so size and alignment must suit the largest of the
  // three kinds.
  alignas(16) unsigned char area[64];
  Archive plain;
  Archive chunked;
  chunked.header.rawChunkSize = 1;
  struct Case {
    uint32_t openFlags;
    const Archive* archive;
    const char* kind;
  };
  // The open flag outranks the archive: standalone is chosen with or without raw chunks. Without
  // the flag, raw chunks decide, and a null archive counts as having none.
  const Case cases[] = {
      {0, &plain, "base"},
      {0, nullptr, "base"},
      {0, &chunked, "on demand"},
      {System_Vakra::OpenFlag::kStandaloneRepair, &chunked, "standalone"},
      {System_Vakra::OpenFlag::kStandaloneRepair, &plain, "standalone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    VkrErrorHandler* handler = ConstructEntryErrorHandler(area, c.openFlags, c.archive);
    const char* kind = dynamic_cast<VkrStandaloneRepairErrorHandler*>(handler) != nullptr ? "standalone"
                       : dynamic_cast<VkrRepairOnDemandErrorHandler*>(handler) != nullptr ? "on demand"
                                                                                          : "base";
    EXPECT_STREQ(kind, c.kind);
    // The object lives in area, so it is destroyed by hand and not deleted. The next case builds
    // its handler in the same bytes.
    handler->~VkrErrorHandler();
  }
}

TEST(ErrorHandlerChoice, BaseRefusesAndStandaloneListsBadSectors) {
  VkrErrorHandler base;
  uint8_t bytes[16] = {};
  uint32_t count = 16;
  // The 99 shows whether a call touched the list: the base handler refuses and leaves it there,
  // while the standalone handler replaces it with its own, still empty list.
  Quorvane::STL::Vector<uint32_t> list = {99};
  EXPECT_FALSE(base.OnBadSectorTable(nullptr, bytes, 0, 16));
  EXPECT_FALSE(base.OnBadSectorChecksums(nullptr));
  EXPECT_FALSE(base.OnBadSector(3));
  EXPECT_FALSE(base.OnReadFailed(nullptr, bytes, 0, 16));
  EXPECT_FALSE(base.OnStreamReadFailed(nullptr, bytes, 0, &count));
  EXPECT_FALSE(base.OnWriteFailed(nullptr, bytes, 0));
  EXPECT_FALSE(base.OnBadChunkDigest(nullptr, bytes, 0, 0, 16, 16, bytes));
  EXPECT_FALSE(base.GetBadSectors(&list));
  EXPECT_EQ(list.size(), 1u);

  VkrStandaloneRepairErrorHandler standalone;
  EXPECT_TRUE(standalone.GetBadSectors(&list));
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(standalone.OnBadSector(7));
  EXPECT_TRUE(standalone.OnBadSector(2));
  EXPECT_TRUE(standalone.OnBadSector(7));  // once per failure
  EXPECT_FALSE(standalone.OnReadFailed(nullptr, bytes, 0, 16));
  EXPECT_FALSE(standalone.OnBadChunkDigest(nullptr, bytes, 0, 0, 16, 16, bytes));
  EXPECT_TRUE(standalone.GetBadSectors(&list));
  // Sectors come back in the order they were reported, neither sorted nor merged, so a caller that
  // wants distinct sectors has to reduce the list itself.
  EXPECT_EQ(std::vector<uint32_t>(list.begin(), list.end()), (std::vector<uint32_t>{7, 2, 7}));
}

TEST_F(ErrorHandlersTest, RepairSectionMarksTheRangeRemote) {
  Damage(1000, 300);
  EXPECT_TRUE(RepairSection(container_, 1000, 300));
  EXPECT_EQ(storage_.marks, (std::vector<Range>{{1000, 300}}));
  // The whole file can be compared because the marked range covers exactly the damaged bytes. A
  // range one byte short would leave a difference.
  EXPECT_EQ(ReadWholeFile(path_), good_);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"Detected bad section: offset = 1000, length = 300",
                                                 "Repaired bad section: offset = 1000, length = 300"}));

  storage_.streamed = nullptr;  // the file is not streamed
  EXPECT_FALSE(RepairSection(container_, 5, 6));
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"Detected bad section: offset = 5, length = 6",
                                                 "Failed to repair bad section: offset = 5, length = 6"}));

  SetRemoteRangeMarker(nullptr);  // no streaming at all
  EXPECT_FALSE(RepairSection(container_, 5, 6));
  FileHandle* memory = nullptr;
  ASSERT_TRUE(System_Vakra::OpenMemoryStream(&memory, nullptr));
  // The marker is back, so its absence cannot explain the refusals below. As streamed is still
  // null, a null file handle passed to it would even match and be reported as repaired, so the two
  // failures show that RepairSection stops before asking.
  SetRemoteRangeMarker(&storage_);
  EXPECT_FALSE(RepairSection(memory, 5, 6));  // no File API handle behind a memory stream
  EXPECT_FALSE(RepairSection(nullptr, 5, 6));
  ZFileCloseFile(memory);
}

TEST_F(ErrorHandlersTest, RepairAndVerifySectionReadsUntilTheDigestMatches) {
  uint8_t md5[16];
  // Taken from good_, so it describes the intact bytes whatever is on disk.
  Quorvane::Hash::MD5(md5, good_.data() + 4096, 208);
  Damage(4096, 208);
  std::string buffer(208, '\0');
  ASSERT_TRUE(RepairAndVerifySection(container_, buffer.data(), 4096, 208, md5));
  EXPECT_EQ(buffer, good_.substr(4096, 208));
  std::vector<std::string> log = TakeLog();
  // The first two lines are the detected and repaired messages of RepairSection, which runs as the
  // first step, and the third reports the verified read.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2], "Successfully re-read and verify the bad section: offset = 4096, length = 208");

  // The server's copy is bad too: three reads, three failures, no success.
  storage_.serverCopy = damaged_;
  // damaged_ still has this range inverted from before, so this call puts the good bytes back on
  // disk. The failure comes from the marking, which writes the bad server copy over them.
  Damage(4096, 208);
  EXPECT_FALSE(RepairAndVerifySection(container_, buffer.data(), 4096, 208, md5));
  log = TakeLog();
  // Two lines for the single marking and one for each of the three reads. The range is not marked
  // again between reads.
  ASSERT_EQ(log.size(), 5u);
  for (size_t i = 2; i < 5; ++i) {
    EXPECT_EQ(log[i], "Failed to re-read and verify the bad section: offset = 4096, length = 208");
  }
}

TEST_F(ErrorHandlersTest, OnReadFailedFetchesTheSectionAndTheChunkDigests) {
  Archive* archive = OpenArchive(4096);
  // 10000 stored bytes at 2000: three raw chunks, their 48 digest bytes at 12000.
  PutChunkDigests(2000, 10000, 4096);
  FileHandle* entry = nullptr;
  ASSERT_TRUE(System_Vakra::OpenEntryStream("data\\file.bin", archive, Row(2000, 10000, 30000), 0, 0, &entry));
  IOStream* stream = entry->Stream();
  ASSERT_NE(dynamic_cast<VkrRepairOnDemandErrorHandler*>(stream->errorHandler), nullptr);

  Damage(2000 + 5000, 700);
  std::string buffer(700, '\0');
  // The offset counts from the start of the entry's stored data: 5000 here is 2000 + 5000 = 7000
  // in the container, which is the number that the marks and the log show.
  ASSERT_TRUE(stream->errorHandler->OnReadFailed(stream, buffer.data(), 5000, 700));
  EXPECT_EQ(buffer, good_.substr(7000, 700));
  // All three digests are fetched (48 bytes at 2000 + 10000), although the damage lies inside
  // chunk 1 alone. Their marking leaves no line in the log.
  EXPECT_EQ(storage_.marks, (std::vector<Range>{{7000, 700}, {12000, 48}}));
  EXPECT_EQ(TakeLog(),
            (std::vector<std::string>{"Detected corruption of data\\file.bin in section: offset = 7000, length = 700",
                                      "Successfully made remote the section: offset = 7000, length = 700",
                                      "Successfully re-read the bad section: offset = 7000, length = 700"}));

  // A damaged sector offset table at the start of the stored data goes the same way.
  storage_.marks.clear();
  Damage(2000, 16);
  uint8_t table[16];
  ASSERT_TRUE(stream->errorHandler->OnBadSectorTable(stream, table, 0, sizeof table));
  EXPECT_EQ(std::memcmp(table, good_.data() + 2000, sizeof table), 0);
  EXPECT_EQ(storage_.marks, (std::vector<Range>{{2000, 16}, {12000, 48}}));
  TakeLog();
  ZFileCloseFile(entry);

  // A stored size of 0 counts chunks of the file size (whether the read then succeeds is the
  // entry's business).
  ASSERT_TRUE(System_Vakra::OpenEntryStream("empty", archive, Row(100, 0, 4097), 0, 0, &entry));
  // Two chunks are expected, since (4097 + 4095) / 4096 = 2. Their 32 digest bytes are looked for
  // behind the file size, at 100 + 4097 = 4197.
  storage_.marks.clear();
  entry->Stream()->errorHandler->OnReadFailed(entry->Stream(), buffer.data(), 0, 10);
  // Only the first two marks are fixed. The read that follows may ask for more, so the total is
  // left open.
  ASSERT_GE(storage_.marks.size(), 2u);
  EXPECT_EQ(std::vector<Range>(storage_.marks.begin(), storage_.marks.begin() + 2),
            (std::vector<Range>{{100, 10}, {4197, 32}}));
  ZFileCloseFile(entry);
}

TEST_F(ErrorHandlersTest, WithoutStreamingTheReadFailsAndNothingIsSubstituted) {
  Archive* archive = OpenArchive(4096);
  FileHandle* entry = nullptr;
  ASSERT_TRUE(System_Vakra::OpenEntryStream("data\\file.bin", archive, Row(2000, 10000, 30000), 0, 0, &entry));
  IOStream* stream = entry->Stream();
  // Cleared only after the entry is open, so the entry still has the repair-on-demand handler and
  // just the marking fails.
  storage_.streamed = nullptr;  // a plain archive file: no storage entry
  Damage(3000, 100);
  std::string buffer(100, 'x');
  EXPECT_FALSE(stream->errorHandler->OnReadFailed(stream, buffer.data(), 1000, 100));
  EXPECT_EQ(buffer, std::string(100, 'x'));
  EXPECT_EQ(ReadWholeFile(path_), damaged_);
  // No line about reading again: once the marking fails, the handler gives up before it touches
  // the buffer.
  EXPECT_EQ(TakeLog(),
            (std::vector<std::string>{"Detected corruption of data\\file.bin in section: offset = 3000, length = 100",
                                      "Failed to make remote the section: offset = 3000, length = 100"}));
  ZFileCloseFile(entry);
}

TEST_F(ErrorHandlersTest, OnBadChunkDigestFetchesTheChunkAndItsDigest) {
  // The inner stream of an entry at 8192 with 10000 stored bytes in chunks of 4096; the digests
  // follow at 8192 + 10000.
  IOStream* inner = System_Vakra::AllocateStream();
  // Built in memory from QV_ALLOC, which is why the end of the test calls the destructor and
  // QV_FREE separately. The 8192 is the base added to each stream offset.
  auto* handler = new (QV_ALLOC(sizeof(System_Vakra::IOHandler))) System_Vakra::IOHandler(inner, *container_, 8192);
  inner->handler = handler;
  VkrRepairOnDemandErrorHandler repairHandler;
  VkrErrorHandler* repair = &repairHandler;
  // The handler is a local variable, so the stream must be freed before this test returns.
  inner->errorHandler = repair;

  Damage(8192 + 4096, 4096);
  Damage(8192 + 10000 + 16, 16);
  std::string chunk(4096, '\0');
  uint8_t digest[16] = {};
  // Asks for chunk 1 of 10000 stored bytes, with chunk size and amount both 4096. The handler
  // fetches but does not compare: no real digests were stored here, and the call succeeds with the
  // random bytes found in their place.
  ASSERT_TRUE(repair->OnBadChunkDigest(inner, chunk.data(), 10000, 1, 4096, 4096, digest));
  EXPECT_EQ(chunk, good_.substr(8192 + 4096, 4096));
  EXPECT_EQ(std::memcmp(digest, good_.data() + 8192 + 10000 + 16, 16), 0);
  EXPECT_EQ(storage_.marks, (std::vector<Range>{{12288, 4096}, {18208, 16}}));
  // The marking lines give container offsets and the reading lines give stream offsets, which
  // differ by the base: 12288 - 8192 = 4096 and 18208 - 8192 = 10016.
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"Detected corruption for MD5 block #1, amount = 4096",
                                                 "Succeeded to mark data (offset = 12288, length = 4096) remote ",
                                                 "Succeeded to mark MD5 (offset = 18208, length = 16) remote ",
                                                 "Succeeded to re-read data (offset = 4096, length = 4096)",
                                                 "Succeeded to re-read MD5 (offset = 10016, length = 16)"}));

  storage_.streamed = nullptr;
  // Chunk 2 is the short last one, 10000 - 2 * 4096 = 1808 bytes, at 8192 + 8192 = 16384 in the
  // container. When its data cannot be marked, the digest is not tried.
  EXPECT_FALSE(repair->OnBadChunkDigest(inner, chunk.data(), 10000, 2, 4096, 1808, digest));
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"Detected corruption for MD5 block #2, amount = 1808",
                                                 "Failed to mark data (offset = 16384, length = 1808) remote "}));

  // Marked, but nothing arrives: the chunk cannot be read again.
  storage_.streamed = ZFileGetStreamFileHandle(container_);
  storage_.writeBack = false;
  // Chunk 20 starts at 20 * 4096 = 81920 in the stream, which is 90112 in the container and past
  // the end of the 65536-byte file. Marking succeeds, so the read is the step that fails.
  EXPECT_FALSE(repair->OnBadChunkDigest(inner, chunk.data(), 100000, 20, 4096, 4096, digest));
  EXPECT_EQ(TakeLog().back(), "Failed to re-read data (offset = 81920, length = 4096)");

  handler->~IOHandler();
  QV_FREE(handler);
  System_Vakra::FreeStream(inner);

  // Without a source there is nothing to fetch from.
  IOStream* bare = System_Vakra::AllocateStream();
  EXPECT_FALSE(VkrRepairOnDemandErrorHandler().OnBadChunkDigest(bare, chunk.data(), 10000, 0, 4096, 4096, digest));
  System_Vakra::FreeStream(bare);
}

TEST_F(ErrorHandlersTest, ACorruptRawChunkIsFetchedAgainThroughTheMd5BlockUnit) {
  Archive* archive = OpenArchive(4096);
  // 10000 stored bytes at 8192 in chunks of 4096, their digests right behind; the opener puts
  // the MD5-block unit under the entry.
  PutChunkDigests(8192, 10000, 4096);
  FileHandle* entry = nullptr;
  ASSERT_TRUE(System_Vakra::OpenEntryStream("chunked", archive, Row(8192, 10000, 10000), 0, 0, &entry));

  // One wrong byte is enough, but the repair works in whole chunks: the marks below cover all 4096
  // bytes of chunk 1 and its digest at 8192 + 10000 + 16 = 18208.
  Damage(8192 + 4096 + 7, 1);
  std::string got(10000, '\0');
  uint32_t read = 0;
  ASSERT_TRUE(IOStream::ReadAt(entry, got.data(), 0, 10000, &read));
  EXPECT_EQ(got, good_.substr(8192, 10000));
  EXPECT_EQ(storage_.marks, (std::vector<Range>{{12288, 4096}, {18208, 16}}));
  EXPECT_EQ(ReadWholeFile(path_), good_);
  EXPECT_EQ(TakeLog().front(), "Detected corruption for MD5 block #1, amount = 4096");

  // The server's copy is damaged as well: the chunk's three attempts fail, and so does the
  // entry's section repair, whose reads go through the same check; no wrong byte gets out.
  Damage(8192 + 100, 1);
  // The copy also contains the earlier damage in chunk 1, which does not matter because the read
  // below stays within chunk 0.
  storage_.serverCopy = damaged_;
  got.assign(4096, 'x');
  EXPECT_FALSE(IOStream::ReadAt(entry, got.data(), 0, 4096, &read));
  int detected = 0, sectionFailures = 0;
  for (const std::string& line : TakeLog()) {
    detected += line == "Detected corruption for MD5 block #0, amount = 4096";
    sectionFailures += line == "Failed to re-read the bad section: offset = 8192, length = 4096";
  }
  // The first read tries the chunk three times. The section repair then reads three times, and
  // each of those reads again makes three attempts, which gives 12 in all.
  EXPECT_EQ(detected, 3 + 3 * 3);
  EXPECT_EQ(sectionFailures, 3);
  ZFileCloseFile(entry);
}

TEST_F(ErrorHandlersTest, ADamagedTableOfAStreamedArchiveIsFetchedAgainAtOpen) {
  // An archive with raw chunks: its tables carry MD5s in the header.
  const std::string path = dir_ / "tables.vkr";
  Quorvane::Vakra::ArchiveCreateParams params;
  params.rawChunkSize = 4096;
  ASSERT_TRUE(QuorvaneTest::MakeArchive(path, {{"a.txt", std::string(9000, 'a')}, {"b.bin", good_.substr(0, 5000), 0}},
                                        &params));
  Archive* archive = nullptr;
  ASSERT_TRUE(ZFileOpenArchive(path.c_str(), 0, 0, &archive));
  // The header position is relative to the archive's base, while the log gives offsets in the
  // file. It is worked out now because the archive is closed on the next line.
  const uint64_t table = archive->archiveBase + archive->header.hashTablePosition;
  ASSERT_TRUE(ZFileCloseArchive(archive));
  const std::string good = ReadWholeFile(path);
  std::string damaged = good;
  damaged[table + 3] ^= 0x11;

  storage_.path = path;
  storage_.serverCopy = good;
  // ZFileOpenArchive opens a handle of its own, whose address the test cannot know in advance, so
  // the file is recognised by its path.
  storage_.anyHandleOfPath = true;
  WriteWholeFile(path, damaged);
  // Discards what was logged so far, so that the lines checked below come from the open that
  // follows.
  TakeLog();
  ASSERT_TRUE(ZFileOpenArchive(path.c_str(), 0, 0, &archive));
  EXPECT_EQ(QuorvaneTest::ReadOrMissing(archive, "a.txt"), std::string(9000, 'a'));
  ASSERT_TRUE(ZFileCloseArchive(archive));
  const std::vector<std::string> log = TakeLog();
  const std::string wanted =
      "Successfully re-read and verify the bad section: offset = " + std::to_string(table) + ", length = ";
  // Matches the start of the line only, which leaves the length of the table open.
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& line) { return line.rfind(wanted, 0) == 0; }));

  // Not streamed: nothing to fetch, the tables stay unreadable and no file is found.
  storage_.anyHandleOfPath = false;
  // The open above repaired the file on disk, so the damage has to be written again.
  WriteWholeFile(path, damaged);
  ASSERT_TRUE(ZFileOpenArchive(path.c_str(), 0, 0, &archive));
  EXPECT_EQ(QuorvaneTest::ReadOrMissing(archive, "a.txt"), "<missing>");
  ASSERT_TRUE(ZFileCloseArchive(archive));
  EXPECT_EQ(ReadWholeFile(path), damaged);
}

TEST(StandaloneRepair, ABadSectorFailsTheReadUnlessTheStreamRepairsStandalone) {
  QuorvaneTest::EntryArchive archive(QuorvaneTest::EntryArchive::Container::Memory, 4096);
  const std::string content = QuorvaneTest::RandomBytes(4 * 4096, 8);
  int32_t row = -1;
  ASSERT_TRUE(archive.Write("noise", content, kEntryCompressed, &row));
  const uint64_t base = static_cast<uint64_t>(archive.Row(row).dataPosition);
  // The stored data begins with a table of 32-bit sector offsets counted from base. Entry 2 tells
  // where sector 2 starts.
  const std::string table = archive.ContainerBytes(base, 8 * 4);
  uint32_t sector2 = 0;
  std::memcpy(&sector2, table.data() + 2 * 4, 4);
  std::string byte = archive.ContainerBytes(base + sector2 + 10, 1);
  // Flips one bit, 10 bytes into sector 2, so the offset table and the other sectors stay intact.
  byte[0] = static_cast<char>(byte[0] ^ 0x40);
  archive.PutContainerBytes(base + sector2 + 10, byte);

  EXPECT_EQ(archive.Read("noise", row), "<failed>");  // the base handler refuses the sector

  FileHandle* entry = archive.Open("noise", row, System_Vakra::OpenFlag::kStandaloneRepair);
  ASSERT_NE(entry, nullptr);
  // Used until the entry is closed, because the list of bad sectors has to be read while the
  // stream is still open.
  VkrErrorHandler* handler = entry->Stream()->errorHandler;
  ASSERT_NE(dynamic_cast<VkrStandaloneRepairErrorHandler*>(handler), nullptr);
  std::string got(content.size(), '\0');
  uint32_t read = 0;
  // The read succeeds in full because the standalone handler accepts the bad sector and only notes
  // it. The content of sector 2 is therefore left out of the comparisons below.
  ASSERT_TRUE(IOStream::ReadAt(entry, got.data(), 0, static_cast<uint32_t>(got.size()), &read));
  EXPECT_EQ(read, content.size());
  EXPECT_EQ(got.substr(0, 2 * 4096), content.substr(0, 2 * 4096));  // the sectors before it are intact
  EXPECT_EQ(got.substr(3 * 4096), content.substr(3 * 4096));
  Quorvane::STL::Vector<uint32_t> bad;
  ASSERT_TRUE(handler->GetBadSectors(&bad));
  ASSERT_FALSE(bad.empty());
  // A sector is listed once for each failure, so the test accepts repeats and checks only that no
  // other sector was reported.
  for (uint32_t sector : bad) EXPECT_EQ(sector, 2u);
  ZFileCloseFile(entry);
}
