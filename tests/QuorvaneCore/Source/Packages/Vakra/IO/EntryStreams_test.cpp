// Archive entries through the entry unit: reads clamped to the content, writes at the stream's
// position, the archive reference a stream holds, patch detection, and the entry allocation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Quorvane/Sys/Buffer.h"
#include "Quorvane/Sys/File.h"
#include "Archive.h"
#include "ArchiveRegistry.h"
#include "Quorvane/Vakra/EntryFlags.h"
#include "IOStream.h"
#include "IOUnit.h"
#include "Quorvane/Vakra/StreamOpenFlags.h"
#include "Quorvane/Vakra/StreamOpeners.h"
#include "Quorvane/Vakra/ZFileStream.h"
#include "support/FaultLayer.h"
#include "support/StreamText.h"
#include "support/TempDir.h"

using namespace System_Vakra;
using namespace Quorvane::Vakra;
using QuorvaneTest::ReadStreamText;
using QuorvaneTest::ReadWholeFile;
using QuorvaneTest::TempDir;
using QuorvaneTest::WriteWholeFile;

namespace {

// Both are globals because the hook is stored as a plain function pointer and has no other way to
// reach test state. The count is not reset between two closes in one test, so it runs on from 1 to
// 2.
int gHookRuns = 0;
bool gHookResult = true;
bool CountingHook(Archive*) {
  ++gHookRuns;
  return gHookResult;
}

// Stored size and file size are equal, which fits bytes kept as they are; the fields not set here
// are zero. Row(100, 50), for example, describes container bytes 100 to 149.
FileEntry Row(int64_t position, uint64_t size, uint32_t flags = kEntryExists) {
  FileEntry row{};
  row.dataPosition = position;
  row.storedSize = size;
  row.fileSize = size;
  row.flags = flags;
  return row;
}

// Gives each test a real container file and a hand-built archive over it, so entry streams can be
// opened from made-up rows without an archive index on disk.
class EntryStreamsTest : public testing::Test {
 protected:
  void SetUp() override {
    containerPath_ = dir_ / "archive.vkr";
    std::string bytes(8192, '\0');
    // The byte at offset p is 'a' + p % 26, so expected text follows from the offset: entries at 0
    // and at 26 both start with "abc".
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    WriteWholeFile(containerPath_, bytes);
    archive_ = OpenArchive(0x1 | 0x2);
  }
  void TearDown() override {
    // A test that closes the archive itself has to set archive_ to null, or it would be closed a
    // second time here.
    if (archive_ != nullptr) CloseArchiveHandle(archive_);
    QuorvaneTest::FaultLayer::Reset();
  }

  Archive* OpenArchive(uint32_t fileFlags) {
    FileHandle* container = nullptr;
    if (!OpenArchiveContainer(containerPath_.c_str(), fileFlags, 0, 0, &container)) return nullptr;
    Archive* archive = NewArchive(0, 0);
    std::strcpy(archive->name, "archive.vkr");
    // The archive takes a copy of the handle and the opener's own handle is closed right after.
    // Entry reads work later only because the copy keeps the container stream alive.
    archive->container = *container;
    ZFileCloseFile(container);
    archive->sectorSize = 4096;
    // This is the owner's reference, the one CloseArchiveHandle gives back. With no entry stream
    // open the tests therefore expect a count of 1, and each open stream that holds the archive
    // adds one.
    AddArchiveRef(archive);
    RegisterArchive(archive);
    return archive;
  }

  TempDir dir_;
  std::string containerPath_;
  Archive* archive_ = nullptr;
};

}  // namespace

TEST_F(EntryStreamsTest, ReadsAreClampedToTheContent) {
  FileHandle* entry = nullptr;
  ASSERT_TRUE(OpenEntryStream("sound\\theme.ogg", archive_, Row(100, 50), 3, 0, &entry));
  IOStream* stream = entry->Stream();
  // One reference belongs to the fixture and one to the open stream.
  EXPECT_EQ(archive_->references.load(), 2);
  EXPECT_STREQ(ZFileGetStreamName(entry), "sound\\theme.ogg");
  EXPECT_EQ(stream->rowIndex, 3);
  EXPECT_EQ(ZFileGetFileArchive(entry), archive_);
  EXPECT_EQ(ZFileGetStoredOffset(entry), 100u);
  EXPECT_EQ(ZFileGetFileSize(entry), 50u);

  // The expected text comes from the file itself, so each comparison also checks that the entry's
  // offset 0 is mapped to container offset 100.
  const std::string container = ReadWholeFile(containerPath_);
  EXPECT_EQ(ReadStreamText(entry, 0, 50), container.substr(100, 50));
  EXPECT_EQ(stream->position, 50u);
  // 40 + 100 runs past the entry's 50 bytes, so only the 10 bytes at container offsets 140 to 149
  // may come back, although the container goes on after them.
  EXPECT_EQ(ReadStreamText(entry, 40, 100), container.substr(140, 10));
  EXPECT_EQ(ReadStreamText(entry, 50, 1), "");  // at the end: nothing, and no failure
  EXPECT_EQ(ReadStreamText(entry, 51, 1), "<failed>");
  // As a signed number this offset would be negative, so the range check has to treat it as
  // unsigned to refuse it.
  EXPECT_EQ(ReadStreamText(entry, 1ull << 63, 1), "<failed>");

  EXPECT_TRUE(ZFileSetFileSize(entry, 20, 0));  // shrinking only records the size
  EXPECT_EQ(ZFileGetFileSize(entry), 20u);
  // Offset 25 was readable before the shrink; the limit is the recorded size of 20, not the size
  // in the row the stream was opened with.
  EXPECT_EQ(ReadStreamText(entry, 25, 1), "<failed>");
  EXPECT_TRUE(IOStream::Flush(entry));

  {
    // The braces bound the fault's lifetime. The same read succeeds once they close, which shows
    // that a failed container read does not spoil the stream.
    QuorvaneTest::ScopedFault fault(QuorvaneTest::FaultOperation::kRead, 1);
    EXPECT_EQ(ReadStreamText(entry, 0, 10), "<failed>");
  }
  EXPECT_EQ(ReadStreamText(entry, 0, 10), container.substr(100, 10));
  ZFileCloseFile(entry);
  EXPECT_EQ(archive_->references.load(), 1);
}

TEST_F(EntryStreamsTest, WritesGoToTheStreamPosition) {
  FileHandle* entry = nullptr;
  ASSERT_TRUE(CreateEntryStream("new.txt", archive_, 0, Row(1000, 10), 0, &entry));
  // Moves the position from 0 to 5, so the next write belongs at container offset 1005.
  ASSERT_TRUE(ZFileWriteFile(entry, "abcde", 5));
  // The request's offset is not used: the entry writes where its position stands.
  ASSERT_TRUE(IOStream::WriteAt(entry, "VWXYZ", 0, 5));
  ZFileCloseFile(entry);
  // If the second write had used its offset of 0, it would have replaced "abcde" instead of
  // following it.
  EXPECT_EQ(ReadWholeFile(containerPath_).substr(1000, 10), "abcdeVWXYZ");

  // An entry without a place cannot be written by a handler that stores bytes as they are.
  ASSERT_TRUE(CreateEntryStream("unplaced.txt", archive_, 0, Row(kNoDataPosition, 10), 1, &entry));
  EXPECT_FALSE(ZFileWriteFile(entry, "abc", 3));
  // A refused write leaves the position alone, so a caller can still tell how much was stored.
  EXPECT_EQ(entry->Stream()->position, 0u);
  ZFileCloseFile(entry);
}

TEST_F(EntryStreamsTest, AnOpenStreamKeepsTheArchiveUntilItCloses) {
  // The archive's own changes made the backup.
  WriteWholeFile(containerPath_ + ".writeCacheBackup", "backup");
  archive_->holdsBackup = true;
  archive_->backupContainer = containerPath_;
  archive_->writeHook = &CountingHook;
  gHookRuns = 0;
  gHookResult = true;
  FileHandle* entry = nullptr;
  ASSERT_TRUE(OpenEntryStream("a", archive_, Row(0, 26), 0, 0, &entry));
  // Only the owner's reference goes here. The stream still holds the other, so the close succeeds
  // without running the write hook, and the entry stays readable.
  EXPECT_TRUE(CloseArchiveHandle(archive_));
  EXPECT_EQ(gHookRuns, 0);
  EXPECT_EQ(ReadStreamText(entry, 0, 3), "abc");
  // Closing the stream drops the last reference, and that is what runs the hook. Setting archive_
  // to null afterwards keeps TearDown away from the freed archive.
  ZFileCloseFile(entry);
  archive_ = nullptr;
  EXPECT_EQ(gHookRuns, 1);
  // The changes were written, so the backup is gone.
  EXPECT_FALSE(Quorvane::File::IsPlainFile((containerPath_ + ".writeCacheBackup").c_str()));

  // A failed write keeps the backup for the next open to restore.
  WriteWholeFile(containerPath_ + ".writeCacheBackup", "backup");
  Archive* failing = OpenArchive(0x1 | 0x2);
  failing->holdsBackup = true;
  failing->backupContainer = containerPath_;
  failing->writeHook = &CountingHook;
  gHookResult = false;
  // No stream holds this archive, so the hook runs inside the close itself and its failure becomes
  // the return value.
  EXPECT_FALSE(CloseArchiveHandle(failing));
  EXPECT_EQ(gHookRuns, 2);
  EXPECT_TRUE(Quorvane::File::IsPlainFile((containerPath_ + ".writeCacheBackup").c_str()));
}

TEST_F(EntryStreamsTest, AStreamCanGiveUpItsArchive) {
  FileHandle* entry = nullptr;
  ASSERT_TRUE(OpenEntryStream("a", archive_, Row(26, 26), 0, 0, &entry));
  // Gives the reference back early, taking the count from 2 to 1, while the entry handle stays
  // open. The close that follows therefore ends the archive before the stream.
  ReleaseStreamArchive(entry->Stream());
  EXPECT_EQ(ZFileGetFileArchive(entry), nullptr);
  EXPECT_EQ(archive_->references.load(), 1);
  CloseArchiveHandle(archive_);
  archive_ = nullptr;
  // The handler holds the container itself.
  EXPECT_EQ(ReadStreamText(entry, 0, 3), "abc");
  ZFileCloseFile(entry);

  archive_ = OpenArchive(0x1);
  // A compressor stream takes no archive reference and stands for no row: it has index -1 and an
  // empty name, and the count stays at 1.
  ASSERT_TRUE(OpenCompressorStream(archive_, Row(kNoDataPosition, 100, kEntryCompressed), 0x4, &entry));
  EXPECT_EQ(ZFileGetFileArchive(entry), nullptr);
  EXPECT_EQ(archive_->references.load(), 1);
  EXPECT_EQ(entry->Stream()->rowIndex, -1);
  EXPECT_STREQ(ZFileGetStreamName(entry), "");
  ZFileCloseFile(entry);
}

TEST_F(EntryStreamsTest, RawBytesFromAnotherSource) {
  MemoryBuffer bytes(64);
  // Upper case here against lower case in the container makes it plain which source a read came
  // from.
  for (size_t i = 0; i < bytes.Size(); ++i) bytes[i] = static_cast<uint8_t>('A' + i % 26);
  FileHandle* memory = nullptr;
  ASSERT_TRUE(OpenMemoryStream(&memory, &bytes));
  FileHandle* entry = nullptr;
  ASSERT_TRUE(OpenEntryStream("moved", archive_, Row(0, 10), 0, 0, &entry));
  EXPECT_EQ(ReadStreamText(entry, 0, 3), "abc");
  // Swaps the source under an entry that is already open. Entry offset 0 now maps to memory offset
  // 2, which is 'C', and entry offset 1 to 'D'.
  ASSERT_TRUE(AttachRawSource(entry, memory, 2, 0));
  EXPECT_EQ(ReadStreamText(entry, 0, 3), "CDE");
  ZFileCloseFile(memory);  // the handler holds its own reference
  EXPECT_EQ(ReadStreamText(entry, 1, 3), "DEF");
  ZFileCloseFile(entry);
}

TEST_F(EntryStreamsTest, PatchEntriesWaitForTheirHeader) {
  // A patch header at 2048: byte 2 zero, flags 0x80000000 at byte 4.
  std::string bytes = ReadWholeFile(containerPath_);
  const uint8_t header[8] = {28, 0, 0, 0, 0, 0, 0, 0x80};
  std::memcpy(&bytes[2048], header, sizeof header);
  WriteWholeFile(containerPath_, bytes);
  const FileEntry patch = Row(2048, 64, kEntryExists | kEntryPatchFile);

  FileHandle* entry = nullptr;
  ASSERT_TRUE(OpenEntryStream("patched", archive_, patch, 0, 0, &entry));
  IOStream* stream = entry->Stream();
  // Opening a patch entry reads nothing: the stack word holds just the two unit bits, and the
  // choice of what lies below is put off until the first read.
  EXPECT_EQ(stream->stackWord, UnitBit::kEntry | UnitBit::kPatchDetect);
  EXPECT_EQ(stream->handler, nullptr);  // nothing below is opened yet
  EXPECT_EQ(ZFileGetFileSize(entry), 64u);
  EXPECT_EQ(archive_->references.load(), 2);
  uint8_t first[8];
  // The result is ignored on purpose. What matters is that the first read settles the detection
  // and clears its bit, whether or not the rest of the read succeeds.
  IOStream::ReadAt(entry, first, 0, sizeof first, nullptr);
  EXPECT_EQ(stream->stackWord & UnitBit::kPatchDetect, 0u);
  const uint32_t moved = stream->stackWord;
  IOStream::ReadAt(entry, first, 0, sizeof first, nullptr);
  // Detection happens once; a second read finds the stack already chosen and leaves it alone.
  EXPECT_EQ(stream->stackWord, moved);
  ZFileCloseFile(entry);
  EXPECT_EQ(archive_->references.load(), 1);

  // Bytes that are no patch header fail every read and keep the stream where it was.
  const FileEntry notPatch = Row(3000, 64, kEntryExists | kEntryPatchFile);
  // The open still succeeds because nothing is inspected yet. Container byte 3002 is 'm', where a
  // patch header has zero, so detection fails on the first read.
  ASSERT_TRUE(OpenEntryStream("plain", archive_, notPatch, 0, 0, &entry));
  EXPECT_EQ(ReadStreamText(entry, 0, 4), "<failed>");
  // The repeat shows that a failed detection is not taken as settled: the bit stays set and the
  // next read fails the same way.
  EXPECT_EQ(ReadStreamText(entry, 0, 4), "<failed>");
  EXPECT_EQ(entry->Stream()->stackWord, UnitBit::kEntry | UnitBit::kPatchDetect);
  ZFileCloseFile(entry);

  // Detection at open: a failed one leaves no reference behind.
  EXPECT_FALSE(OpenEntryStream("plain", archive_, notPatch, 0, OpenFlag::kDetectPatchNow, &entry));
  EXPECT_EQ(entry, nullptr);
  // The failed open must give back any archive reference it took, or the archive would never reach
  // its last close.
  EXPECT_EQ(archive_->references.load(), 1);
  // A header that announces no patch data is no patch either (the patch-file unit refuses it).
  EXPECT_FALSE(OpenEntryStream("patched", archive_, patch, 0, OpenFlag::kDetectPatchNow, &entry));
  EXPECT_EQ(entry, nullptr);
  EXPECT_EQ(archive_->references.load(), 1);
}

TEST_F(EntryStreamsTest, SectorTableRoomInTheAllocation) {
  struct Case {
    const char* name;
    uint64_t fileSize;
    uint32_t flags;
    uint32_t openFlags;
    uint32_t expected;
  };
  // With 4096-byte sectors the inline table takes 4 * (sectors + 2) bytes: 4097 bytes need 2
  // sectors, so 16. A single unit counts as one sector whatever its size, giving 12. Asking for a
  // heap table keeps 12 bytes inline but moves 16 out. At 1 << 40 bytes the table would pass 1
  // GiB, so no room is set aside.
  const Case cases[] = {
      {"empty compressed file", 0, kEntryCompressed, 0, 8},
      {"one sector", 4096, kEntryCompressed, 0, 12},
      {"one byte more", 4097, kEntryCompressed, 0, 16},
      {"imploded", 8192, kEntryImploded, 0, 16},
      {"single unit", 1 << 20, kEntryCompressed | kEntrySingleUnit, 0, 12},
      {"stored as it is", 1 << 20, kEntryExists, 0, 0},
      {"read without sectors", 1 << 20, kEntryCompressed, OpenFlag::kUnsectored, 0},
      {"heap table wanted, small", 4096, kEntryCompressed, OpenFlag::kHeapSectorTable, 12},
      {"heap table wanted", 4097, kEntryCompressed, OpenFlag::kHeapSectorTable, 0},
      {"too large to hold inline", 1ull << 40, kEntryCompressed, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IOStream* stream = AllocateEntryStream("name", archive_, Row(0, c.fileSize, c.flags), c.openFlags);
    EXPECT_EQ(EntryStreamAreaSize(stream, EntryArea::SectorTable), c.expected);
    // The area pointer is null exactly when the size is 0, so callers can test either one.
    EXPECT_EQ(EntryStreamArea(stream, EntryArea::SectorTable) != nullptr, c.expected != 0);
    EXPECT_NE(EntryStreamArea(stream, EntryArea::Handler), nullptr);
    EXPECT_NE(EntryStreamArea(stream, EntryArea::ErrorHandler), nullptr);
    EXPECT_EQ(stream->archive, archive_);
    FreeStream(stream);
  }
  // A stream allocated without an entry has no extra areas behind it. Asking for the handler area
  // must give null rather than an address past the allocation.
  IOStream* bare = AllocateStream();
  EXPECT_EQ(EntryStreamArea(bare, EntryArea::Stream), bare);
  EXPECT_EQ(EntryStreamArea(bare, EntryArea::Handler), nullptr);
  FreeStream(bare);
}
