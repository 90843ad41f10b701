// Plain files through unit stacks: the openers, requests, reopen, the ZFile file pointer and
// accessors, and exact range copies.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Quorvane/Sys/File.h"
#include "IOStackManager.h"
#include "IOStream.h"
#include "IOUnit.h"
#include "RangeCopy.h"
#include "Quorvane/Vakra/StreamOpeners.h"
#include "Quorvane/Vakra/ZFileErrors.h"
#include "Quorvane/Vakra/ZFileSettings.h"
#include "Quorvane/Vakra/ZFileStream.h"
#include "support/FaultLayer.h"
#include "support/StreamText.h"
#include "support/TempDir.h"
#include "support/TestData.h"

using namespace System_Vakra;
using QuorvaneTest::ReadStreamText;
using QuorvaneTest::ReadWholeFile;
using QuorvaneTest::TempDir;
using QuorvaneTest::WriteWholeFile;

// Runs the same checks with and without flags 0x20 and 0x40, so the results must not depend on
// which units the stack contains.
TEST(FileStreams, WriteReadAndSizeThroughEachStack) {
  TempDir dir;
  for (uint32_t flags : {0x0u, 0x20u, 0x40u, 0x60u}) {
    SCOPED_TRACE(flags);
    // The flags are part of the name, so no round finds a file left by an earlier one.
    const std::string path = dir / ("file" + std::to_string(flags));
    FileHandle* handle = nullptr;
    ASSERT_TRUE(CreateFileStream(path.c_str(), 0x1 | flags, &handle));
    ASSERT_NE(handle, nullptr);
    // Flag 0x20 alone decides whether the serialising unit is in the stack.
    EXPECT_EQ(handle->Stream()->stack->unitBits & UnitBit::kSerialize, (flags & 0x20) ? UnitBit::kSerialize : 0u);
    EXPECT_STREQ(ZFileGetStreamName(handle), path.c_str());
    ASSERT_TRUE(IOStream::WriteAt(handle, "hello", 0, 5));
    // Starts beyond the 5 bytes written so far and leaves a gap at 5 to 9; the size counts the
    // gap, so 10 + 5 = 15.
    ASSERT_TRUE(IOStream::WriteAt(handle, "world", 10, 5));
    EXPECT_EQ(IOStream::GetSize(handle), 15u);
    EXPECT_EQ(ReadStreamText(handle, 10, 100), "world");  // a read past the end is short
    EXPECT_EQ(ReadStreamText(handle, 15, 4), "");
    EXPECT_TRUE(IOStream::Flush(handle));
    // Cuts off "world" and part of the gap. The three gap bytes that remain read back as zeros.
    EXPECT_TRUE(IOStream::SetSize(handle, 8));
    EXPECT_EQ(IOStream::GetSize(handle), 8u);
    EXPECT_TRUE(ZFileCloseFile(handle));
    // The length is given because the literal contains zero bytes and would otherwise end after
    // "hello".
    EXPECT_EQ(ReadWholeFile(path), std::string("hello\0\0\0", 8));

    // Without 0x4 in the flags the file is opened for reading, which is why the write further down
    // has to fail.
    ASSERT_TRUE(OpenFileStream(path.c_str(), flags, nullptr, &handle));
    EXPECT_EQ(ZFileGetStoredSize(handle), 8u);
    EXPECT_EQ(ZFileGetFileSize(handle), 8u);
    EXPECT_EQ(ReadStreamText(handle, 1, 3), "ell");
    EXPECT_FALSE(IOStream::WriteAt(handle, "x", 0, 1));  // opened for reading only
    EXPECT_NE(ZFileGetStreamFileHandle(handle), nullptr);
    ZFileCloseFile(handle);
  }
}

TEST(FileStreams, OpenerFailures) {
  TempDir dir;
  // Starts as a bogus non-null pointer so that the null seen after the failed open proves the
  // opener cleared it.
  FileHandle* handle = reinterpret_cast<FileHandle*>(0x1);
  EXPECT_FALSE(OpenFileStream((dir / "missing").c_str(), 0, nullptr, &handle));
  EXPECT_EQ(handle, nullptr);

  WriteWholeFile(dir / "exists", "old");
  // Without 0x1 an existing file makes the creation fail and its content stays as it was; with
  // 0x1, as below, the file is emptied.
  EXPECT_FALSE(CreateFileStream((dir / "exists").c_str(), 0, &handle));  // exclusive creation
  EXPECT_EQ(ReadWholeFile(dir / "exists"), "old");
  ASSERT_TRUE(CreateFileStream((dir / "exists").c_str(), 0x1, &handle));  // create or truncate
  EXPECT_EQ(IOStream::GetSize(handle), 0u);
  ZFileCloseFile(handle);

  // The second path is opened in place of the first.
  WriteWholeFile(dir / "second", "2nd");
  ASSERT_TRUE(OpenFileStream((dir / "missing").c_str(), 0, (dir / "second").c_str(), &handle));
  EXPECT_EQ(ReadStreamText(handle, 0, 3), "2nd");
  ZFileCloseFile(handle);

  ASSERT_TRUE(CreateFileStreamWithFolders((dir / "a/b/c/new.bin").c_str(), 0, &handle));
  ZFileCloseFile(handle);
  EXPECT_TRUE(Quorvane::File::IsPlainFile((dir / "a/b/c/new.bin").c_str()));

  // Clears the stored error first, so the code checked at the end can only come from the call in
  // between.
  Quorvane::Vakra::SetZFileLastError(0);
  // "exists" is a plain file, so no folder can be made beneath it, and the failure comes from the
  // folder step before any file is created.
  EXPECT_FALSE(CreateFileStreamWithFolders((dir / "exists/below/new.bin").c_str(), 0, &handle));
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(ZFileGetLastError(), 1006u);
}

TEST(FileStreams, ReadAndWriteAtTheOpenedFilePosition) {
  TempDir dir;
  WriteWholeFile(dir / "rw", "0123456789");
  FileHandle* handle = nullptr;
  // Flag 0x4 allows writing to an existing file without emptying it, so the eight bytes outside
  // the written range survive.
  ASSERT_TRUE(OpenFileStream((dir / "rw").c_str(), 0x4, nullptr, &handle));
  EXPECT_TRUE(IOStream::WriteAt(handle, "AB", 2, 2));
  ZFileCloseFile(handle);
  EXPECT_EQ(ReadWholeFile(dir / "rw"), "01AB456789");
}

TEST(FileStreams, SerialisedStreamSharedByThreads) {
  TempDir dir;
  FileHandle* handle = nullptr;
  // 0x21 joins create-or-truncate (0x1) with the serialising unit (0x20), which this test needs
  // because all threads share one handle.
  ASSERT_TRUE(CreateFileStream((dir / "shared").c_str(), 0x21, &handle));
  constexpr int kThreads = 4;
  constexpr int kBlocks = 64;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it while threads are
    // running. A failed ASSERT inside returns from this lambda only, so every thread can still be
    // joined.
    threads.emplace_back([&, t] {
      std::vector<uint8_t> block(512, static_cast<uint8_t>(t + 1));
      for (int b = 0; b < kBlocks; ++b) {
        // Interleaves the threads' blocks without overlap: thread 1 at b = 2 writes block 2 * 4 +
        // 1 = 9, at offset 4608. Any mix-up of offset and data between threads then shows when the
        // block is read back.
        const uint64_t offset = (static_cast<uint64_t>(b) * kThreads + t) * block.size();
        ASSERT_TRUE(IOStream::WriteAt(handle, block.data(), offset, 512));
        std::vector<uint8_t> back(512);
        uint32_t read = 0;
        ASSERT_TRUE(IOStream::ReadAt(handle, back.data(), offset, 512, &read));
        ASSERT_EQ(back, block);
        // Adds size requests to the mix of reads and writes. The result is ignored because other
        // threads are still extending the file.
        IOStream::GetSize(handle);
      }
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads * 64 blocks * 512 bytes = 131072, with the last block ending exactly at the file's
  // size.
  EXPECT_EQ(IOStream::GetSize(handle), uint64_t{kThreads} * kBlocks * 512);
  ZFileCloseFile(handle);
}

TEST(FileStreams, ReopenFollowsAReplacedFile) {
  TempDir dir;
  WriteWholeFile(dir / "data", "first");
  FileHandle* handle = nullptr;
  ASSERT_TRUE(OpenArchiveContainer((dir / "data").c_str(), 0x1, 7, 8, &handle));
  // The container opener adds 0x20 to the flags it is given: 0x1 becomes 0x21 here, and 0x41
  // becomes 0x61 below.
  EXPECT_EQ(handle->Stream()->stack, GetUnitStack(0x21));
  WriteWholeFile(dir / "next", "second!");
  // The rename puts a new file under the old path, while the open handle stays on the file it
  // opened.
  ASSERT_EQ(std::rename((dir / "next").c_str(), (dir / "data").c_str()), 0);
  EXPECT_EQ(ReadStreamText(handle, 0, 16), "first");  // still the old file
  // Opens the stored path again inside the same stream, so existing handles see the new file
  // without being replaced.
  IOStream::Reopen(handle->Stream());
  EXPECT_EQ(ReadStreamText(handle, 0, 16), "second!");
  ZFileCloseFile(handle);

  FileHandle* noCache = nullptr;
  ASSERT_TRUE(OpenArchiveContainer((dir / "data").c_str(), 0x1 | 0x40, 0, 0, &noCache));
  EXPECT_EQ(noCache->Stream()->stack, GetUnitStack(0x61));
  ZFileCloseFile(noCache);
  EXPECT_FALSE(OpenArchiveContainer((dir / "absent").c_str(), 0x1001, 0, 0, &noCache));
  // The variable still held the handle closed above, so null here shows that a failed open
  // overwrites it.
  EXPECT_EQ(noCache, nullptr);
}

TEST(FileStreams, WriteFileAndFilePointer) {
  TempDir dir;
  FileHandle* handle = nullptr;
  ASSERT_TRUE(CreateFileStream((dir / "pointer").c_str(), 0x1, &handle));
  ASSERT_TRUE(ZFileWriteFile(handle, "abcdef", 6));
  ASSERT_TRUE(ZFileWriteFile(handle, "gh", 2));
  // Read while the handle is still open: the writes reach the file without a flush or close.
  EXPECT_EQ(ReadWholeFile(dir / "pointer"), "abcdefgh");

  struct Move {
    int32_t distance;
    uint32_t origin;
    uint32_t expected;
  };
  // The order matters, since moves with origin 1 start from where the previous one ended: 3, then
  // 3 + 2 = 5, then 5 - 10, which stops at 0. Origin 2 counts from the size of 8, so -2 gives 6.
  const Move moves[] = {
      {3, 0, 3},      // from the start
      {2, 1, 5},      // from the position
      {-10, 1, 0},    // before the start
      {-2, 2, 6},     // from the size
      {4, 7, 4},      // any other origin counts from the start
      {-10, 0, 0},
      {0, 2, 8},
  };
  for (const Move& m : moves) {
    SCOPED_TRACE(testing::Message() << m.distance << "/" << m.origin);
    EXPECT_EQ(ZFileSetFilePointer(handle, m.distance, nullptr, m.origin), m.expected);
    EXPECT_EQ(handle->Stream()->position, m.expected);
  }
  ZFileSetFilePointer(handle, 1, nullptr, 0);
  // Overwrites bytes 1 and 2 and moves the position from 1 to 3; the rest of the file keeps its
  // length and content.
  ASSERT_TRUE(ZFileWriteFile(handle, "XY", 2));
  EXPECT_EQ(handle->Stream()->position, 3u);
  EXPECT_EQ(ReadWholeFile(dir / "pointer"), "aXYdefgh");

  {
    QuorvaneTest::ScopedFault fault(QuorvaneTest::FaultOperation::kWrite, 1);
    EXPECT_FALSE(ZFileWriteFile(handle, "zz", 2));
    EXPECT_EQ(handle->Stream()->position, 3u);  // a failed write moves nothing
  }
  ZFileCloseFile(handle);

  FileHandle empty;
  // With no stream there is no position to count from, so the result is all ones. Moves from the
  // start still give a number: -10 stops at 0, and 5 stays 5 even for a null handle.
  EXPECT_EQ(ZFileSetFilePointer(&empty, 0, nullptr, 1), 0xFFFFFFFFu);
  EXPECT_EQ(ZFileSetFilePointer(&empty, -10, nullptr, 0), 0u);
  EXPECT_EQ(ZFileSetFilePointer(nullptr, 5, nullptr, 0), 5u);
  EXPECT_FALSE(ZFileWriteFile(&empty, "a", 1));
  EXPECT_FALSE(ZFileWriteFile(nullptr, "a", 1));
}

TEST(FileStreams, AccessorsOfAnEmptyHandle) {
  FileHandle empty;
  // An empty handle and a null one must give the same answers, so callers need not tell them
  // apart. Sizes report all ones, whereas offsets and the CRC report 0.
  for (ZFileHandle* h : {&empty, static_cast<ZFileHandle*>(nullptr)}) {
    EXPECT_STREQ(ZFileGetStreamName(h), "");
    EXPECT_STREQ(ZFileGetFileName(h), "");
    EXPECT_EQ(ZFileGetStoredSize(h), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(ZFileGetCompressedSize(h), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(ZFileGetFileSize(h), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(ZFileGetArchiveStreamSize(h), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(ZFileGetStoredOffset(h), 0u);
    EXPECT_EQ(ZFileGetArchiveOffset(h), 0u);
    EXPECT_EQ(ZFileGetFileArchive(h), nullptr);
    // A bogus value, so the null checked below proves that the output is cleared even when the
    // query fails.
    Quorvane::Vakra::Archive* archive = reinterpret_cast<Quorvane::Vakra::Archive*>(0x1);
    EXPECT_FALSE(ZFileQueryFileArchive(h, &archive));
    EXPECT_EQ(archive, nullptr);
    EXPECT_FALSE(ZFileIsCompressed(h));
    EXPECT_EQ(ZFileGetFileCRC32(h), 0u);
    uint8_t md5[16];
    // The 0xAA filling shows that the zeros were written by the call and were not there before.
    std::memset(md5, 0xAA, sizeof md5);
    EXPECT_FALSE(ZFileGetFileMD5(h, md5));
    for (uint8_t b : md5) EXPECT_EQ(b, 0);
    EXPECT_EQ(ZFileGetStreamFileHandle(h), nullptr);
    // Setting a size succeeds even without a stream, unlike attaching a source, which is refused.
    EXPECT_TRUE(ZFileSetFileSize(h, 10, 0));
    EXPECT_FALSE(AttachRawSource(h, nullptr, 0, 0));
  }
}

TEST(FileStreams, CopyFileNameBounds) {
  TempDir dir;
  FileHandle* handle = nullptr;
  ASSERT_TRUE(CreateFileStream((dir / "name").c_str(), 0x1, &handle));
  const std::string full = dir / "name";
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  // A size of 1 leaves room for the terminator alone; the untouched 'x' behind it shows that
  // nothing is written past the given size.
  EXPECT_TRUE(ZFileCopyFileName(handle, buffer, 1));
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], 'x');
  std::memset(buffer, 'x', sizeof buffer);
  // A size of 0 writes nothing at all, not even a terminator, and still counts as success.
  EXPECT_TRUE(ZFileCopyFileName(handle, buffer, 0));
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_TRUE(ZFileCopyFileName(handle, nullptr, 8));
  // Eight bytes hold seven characters and the terminator, so a longer path is cut and the call
  // still returns true.
  EXPECT_TRUE(ZFileCopyFileName(handle, buffer, sizeof buffer));
  EXPECT_EQ(std::string(buffer), full.substr(0, 7));
  FileHandle empty;
  EXPECT_TRUE(ZFileCopyFileName(&empty, buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "");
  ZFileCloseFile(handle);
}

TEST(FileStreams, SharedAndReleasedHandles) {
  TempDir dir;
  FileHandle* a = nullptr;
  FileHandle* b = nullptr;
  ASSERT_TRUE(CreateFileStream((dir / "a").c_str(), 0x1, &a));
  ASSERT_TRUE(CreateFileStream((dir / "b").c_str(), 0x1, &b));
  IOStream* streamA = a->Stream();
  IOStream* streamB = b->Stream();
  FileHandle* share = NewFileHandle(nullptr);
  // Both handles now refer to one stream, and its count rises to 2; no second stream is opened.
  ZFileShareHandle(share, a);
  EXPECT_EQ(share->Stream(), streamA);
  EXPECT_EQ(streamA->references.load(), 2);
  // Sharing another stream gives the previous one back.
  ZFileShareHandle(share, b);
  EXPECT_EQ(streamA->references.load(), 1);
  EXPECT_EQ(streamB->references.load(), 2);
  // Gives back the stream but not the handle, which is left empty and still has to be closed
  // below.
  ZFileReleaseStream(share);
  EXPECT_TRUE(share->Empty());
  EXPECT_EQ(streamB->references.load(), 1);
  ZFileCloseFile(share);
  EXPECT_TRUE(ZFileDiscardFile(a));
  EXPECT_TRUE(ZFileCloseFile(b));
  EXPECT_TRUE(ZFileCloseFile(nullptr));
}

TEST(RangeCopy, ExactRangesBetweenStreamsAndFiles) {
  TempDir dir;
  // Three times the 1 MiB scratch limit plus 5 bytes, so the copy needs several rounds and ends
  // with a short one.
  const std::vector<uint8_t> data = QuorvaneTest::RandomBytes((3u << 20) + 5, 7);
  WriteWholeFile(dir / "source", std::string(data.begin(), data.end()));
  FileHandle* source = nullptr;
  FileHandle* destination = nullptr;
  ASSERT_TRUE(OpenFileStream((dir / "source").c_str(), 0, nullptr, &source));
  ASSERT_TRUE(CreateFileStream((dir / "copy").c_str(), 0x1, &destination));

  CopyRangeContext toStream{{source, nullptr}, {destination, nullptr}, {}};
  // Source offset 0 goes to destination offset 100, so the copy is 100 bytes longer than the data
  // and is compared from there.
  ASSERT_TRUE(CopyRange(toStream, 0, 100, static_cast<uint32_t>(data.size())));
  // The scratch buffer must not grow with the range: 1 MiB is its upper bound even for a copy of
  // more than 3 MiB.
  EXPECT_LE(toStream.scratch.Size(), 1u << 20);
  const std::string copied = ReadWholeFile(dir / "copy");
  ASSERT_EQ(copied.size(), data.size() + 100);
  EXPECT_EQ(std::memcmp(copied.data() + 100, data.data(), data.size()), 0);
  // Past the end of the source: not exact.
  EXPECT_FALSE(CopyRange(toStream, data.size() - 10, 0, 20));

  // A file API handle wins over the stream.
  Quorvane::File::StreamRecord* file = nullptr;
  ASSERT_TRUE(Quorvane::File::Open((dir / "source").c_str(), 0x1005, &file));
  RangeEndpoint direct{nullptr, file};
  std::vector<uint8_t> head(16);
  EXPECT_TRUE(ReadRangeExact(direct, head.data(), 0, 16));
  EXPECT_EQ(std::memcmp(head.data(), data.data(), 16), 0);
  // Only 8 bytes are left at that offset, and a short read counts as failure here, unlike a plain
  // stream read, which returns what there is.
  EXPECT_FALSE(ReadRangeExact(direct, head.data(), data.size() - 8, 16));
  CopyRangeContext fromFile{{source, file}, {destination, nullptr}, {}};
  // Takes 4 bytes from source offset 16 to destination offset 0, overwriting the start of the gap
  // left by the first copy.
  ASSERT_TRUE(CopyRange(fromFile, 16, 0, 4));
  EXPECT_EQ(std::memcmp(ReadWholeFile(dir / "copy").data(), data.data() + 16, 4), 0);
  // The endpoints only borrow their handles, so the test closes the file and both streams itself
  // once the last copy is done.
  Quorvane::File::Close(file);
  ZFileCloseFile(source);
  ZFileCloseFile(destination);
}
