// The align unit and the block-bitmap unit on a real file, with a counting layer showing the
// requests that reach the file.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "VkrstackUnits.h"
#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/FileLayer.h"
#include "IOStackManager.h"
#include "IOStream.h"
#include "Quorvane/Vakra/StreamOpenFlags.h"
#include "Quorvane/Vakra/StreamOpeners.h"
#include "support/CountingLayer.h"
#include "support/FaultLayer.h"
#include "support/TempDir.h"

namespace {

using namespace System_Vakra;
using QuorvaneTest::CountingLayer;
using QuorvaneTest::ReadWholeFile;
using QuorvaneTest::TempDir;
using QuorvaneTest::WriteWholeFile;

constexpr uint32_t kMiB = 0x100000;

std::string Pattern(size_t size, uint32_t seed) {
  std::string data(size, '\0');
  std::mt19937 random(seed);
  for (char& c : data) c = static_cast<char>(random());
  return data;
}

struct Io {
  uint32_t code;
  int64_t offset;
  uint32_t count;
  bool operator==(const Io&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Io& io) {
  return out << (io.code == Quorvane::File::kOpReadAt ? "read" : "write") << "(" << io.offset << ", " << io.count
             << ")";
}

// The reads and writes that reached the file since the last Reset.
std::vector<Io> FileIo() {
  std::vector<Io> io;
  for (const CountingLayer::Request& r : CountingLayer::Log()) {
    if (r.code == Quorvane::File::kOpReadAt || r.code == Quorvane::File::kOpWriteAt) {
      io.push_back({r.code, r.offset, r.count});
    }
  }
  return io;
}

Io Read(int64_t offset, uint32_t count) { return {Quorvane::File::kOpReadAt, offset, count}; }
Io Write(int64_t offset, uint32_t count) { return {Quorvane::File::kOpWriteAt, offset, count}; }

// A file stream with the align unit over the block-bitmap unit.
class AlignedFile {
 public:
  explicit AlignedFile(const std::string& path) {
    EXPECT_TRUE(OpenFileStream(path.c_str(), OpenFlag::kAlignCache | OpenFlag::kReadWrite, nullptr, &handle_));
  }
  ~AlignedFile() { Close(); }
  bool Close() {
    FileHandle* handle = handle_;
    handle_ = nullptr;
    if (handle == nullptr) return true;
    // The Close runs when the last reference goes; its result is what Flush reported first.
    const bool flushed = IOStream::Flush(handle);
    DeleteFileHandle(handle);
    return flushed;
  }
  bool Read(uint64_t offset, uint32_t count, std::string* out) {
    out->assign(count, '\0');
    uint32_t got = 0;
    if (!IOStream::ReadAt(handle_, out->data(), offset, count, &got)) return false;
    out->resize(got);
    return true;
  }
  bool Write(uint64_t offset, const std::string& data) {
    return IOStream::WriteAt(handle_, data.data(), offset, static_cast<uint32_t>(data.size()));
  }
  FileHandle* Handle() const { return handle_; }

 private:
  FileHandle* handle_ = nullptr;
};

class AlignCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { CountingLayer::Reset(); }
  std::string MakeFile(size_t size, uint32_t seed = 1) {
    const std::string path = dir_ / ("file" + std::to_string(++files_));
    WriteWholeFile(path, Pattern(size, seed));
    return path;
  }
  TempDir dir_;
  int files_ = 0;
};

TEST_F(AlignCacheTest, WordGivesBothUnits) {
  const IOUnit* top = GetUnitStack(UnitBit::kFile | UnitBit::kBlockBitmap);
  EXPECT_EQ(top->unitBits, UnitBit::kFile | UnitBit::kBlockBitmap | UnitBit::kAlignCache);
  EXPECT_NE(top, GetUnitStack(UnitBit::kFile | UnitBit::kBlockBitmap | UnitBit::kAlignCache));
}

TEST_F(AlignCacheTest, PartialReadsGoThroughCachedLines) {
  const std::string path = MakeFile(3 * kMiB + 100);
  const std::string expected = ReadWholeFile(path);
  AlignedFile file(path);
  CountingLayer::Reset();
  std::string got;
  ASSERT_TRUE(file.Read(5, 10, &got));
  EXPECT_EQ(got, expected.substr(5, 10));
  ASSERT_TRUE(file.Read(20, 10, &got));
  EXPECT_EQ(got, expected.substr(20, 10));
  EXPECT_EQ(FileIo(), (std::vector<Io>{Read(0, kMiB)})) << "line 0 read once";

  // A read that ends at the end of the data goes straight to the file from the first line
  // boundary on; the last line is not loaded.
  CountingLayer::Reset();
  ASSERT_TRUE(file.Read(kMiB / 2, 3 * kMiB, &got));
  EXPECT_EQ(got, expected.substr(kMiB / 2));
  EXPECT_EQ(FileIo(), (std::vector<Io>{Read(kMiB, 2 * kMiB + 100)}));

  // A run of whole lines in the middle is one request; the partial ends come from lines.
  CountingLayer::Reset();
  ASSERT_TRUE(file.Read(kMiB - 3, 2 * kMiB + 6, &got));
  EXPECT_EQ(got, expected.substr(kMiB - 3, 2 * kMiB + 6));
  EXPECT_EQ(FileIo(), (std::vector<Io>{Read(kMiB, 2 * kMiB), Read(3 * kMiB, 100)}))
      << "line 0 still cached; middle run; tail line loaded up to the end of the data";
}

TEST_F(AlignCacheTest, ReadsAtAndPastTheEnd) {
  const std::string path = MakeFile(1000);
  AlignedFile file(path);
  std::string got = "x";
  ASSERT_TRUE(file.Read(1000, 10, &got));
  EXPECT_EQ(got, "");
  ASSERT_TRUE(file.Read(990, 100, &got));
  EXPECT_EQ(got.size(), 10u);
  Quorvane::Debug::SetLastError(0);
  EXPECT_FALSE(file.Read(1001, 1, &got));
  EXPECT_EQ(Quorvane::Debug::GetLastError(), 10);
  const Quorvane::Debug::ErrorEntry* entry = Quorvane::Debug::GetErrorStack();
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->text, "IOAlignUnit::Read - Range Error");
  EXPECT_EQ(entry->facility, 1);
}

TEST_F(AlignCacheTest, WholeLinesAreWrittenInOneRequest) {
  const std::string path = dir_ / "new";
  WriteWholeFile(path, "");
  const std::string data = Pattern(3 * kMiB + 5, 7);
  AlignedFile file(path);
  CountingLayer::Reset();
  ASSERT_TRUE(file.Write(0, data.substr(0, 3 * kMiB)));
  // One write, then the bitmap's read-back of each block.
  EXPECT_EQ(FileIo(), (std::vector<Io>{Write(0, 3 * kMiB), Read(0, kMiB), Read(kMiB, kMiB), Read(2 * kMiB, kMiB)}));

  CountingLayer::Reset();
  ASSERT_TRUE(file.Write(3 * kMiB, data.substr(3 * kMiB)));
  EXPECT_TRUE(FileIo().empty()) << "5 bytes wait in a dirty line";
  EXPECT_EQ(IOStream::GetSize(file.Handle()), data.size());
  EXPECT_EQ(ReadWholeFile(path).size(), 3u * kMiB);
  ASSERT_TRUE(IOStream::Flush(file.Handle()));
  EXPECT_EQ(FileIo(), (std::vector<Io>{Write(3 * kMiB, 5), Read(3 * kMiB, 5)}));
  EXPECT_EQ(ReadWholeFile(path), data);
}

TEST_F(AlignCacheTest, WritesOfAnySizeEndUpInTheFile) {
  const std::string path = MakeFile(kMiB + 12345, 3);
  std::string model = ReadWholeFile(path);
  std::mt19937 random(99);
  {
    AlignedFile file(path);
    CountingLayer::Reset();
    for (int i = 0; i < 60; ++i) {
      const uint64_t offset = random() % (model.size() + kMiB / 2);
      const size_t size = random() % 4 == 0 ? random() % (3 * kMiB) : random() % 5000;
      const std::string data = Pattern(size, static_cast<uint32_t>(i));
      ASSERT_TRUE(file.Write(offset, data)) << i;
      if (model.size() < offset + size) model.resize(offset + size, '\0');
      model.replace(offset, size, data);
      if (i % 7 == 0) {
        const uint64_t at = random() % model.size();
        const uint32_t count = static_cast<uint32_t>(random() % (2 * kMiB));
        std::string got;
        ASSERT_TRUE(file.Read(at, count, &got));
        ASSERT_EQ(got, model.substr(at, count)) << "read " << i;
      }
    }
    EXPECT_EQ(IOStream::GetSize(file.Handle()), model.size());
    ASSERT_TRUE(file.Close());
  }
  EXPECT_EQ(ReadWholeFile(path), model);
  // Every request reached the file at a line boundary, and every one that is not a whole
  // number of lines ended at the end of the data as it was then (never beyond the final end).
  for (const Io& io : FileIo()) {
    EXPECT_EQ(io.offset % kMiB, 0) << io;
    if (io.count % kMiB != 0) {
      EXPECT_LE(io.offset + io.count, static_cast<int64_t>(model.size())) << io;
    }
  }
}

TEST_F(AlignCacheTest, ShrinkingZeroesTheCachedTail) {
  const std::string path = MakeFile(0);
  AlignedFile file(path);
  ASSERT_TRUE(file.Write(0, std::string(100, 'a')));
  ASSERT_TRUE(IOStream::SetSize(file.Handle(), 50));
  ASSERT_TRUE(IOStream::SetSize(file.Handle(), 100));
  std::string got;
  ASSERT_TRUE(file.Read(0, 100, &got));
  EXPECT_EQ(got, std::string(50, 'a') + std::string(50, '\0'));
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(ReadWholeFile(path), std::string(50, 'a') + std::string(50, '\0'));
}

TEST_F(AlignCacheTest, DropCacheLosesWhatWasOnlyCached) {
  const std::string path = MakeFile(200, 5);
  const std::string before = ReadWholeFile(path);
  AlignedFile file(path);
  ASSERT_TRUE(file.Write(10, "changed"));
  CountingLayer::Reset();
  IOStream::DropCache(file.Handle());
  ASSERT_TRUE(file.Close());
  for (const Io& io : FileIo()) EXPECT_NE(io.code, Quorvane::File::kOpWriteAt) << io;
  EXPECT_EQ(ReadWholeFile(path), before);
}

TEST_F(AlignCacheTest, FailedWriteBackKeepsTheLineDirty) {
  const std::string path = MakeFile(0);
  AlignedFile file(path);
  ASSERT_TRUE(file.Write(0, "abc"));
  QuorvaneTest::FaultLayer::Install();
  {
    QuorvaneTest::ScopedFault fault(QuorvaneTest::FaultOperation::kWrite, 1);
    EXPECT_FALSE(IOStream::Flush(file.Handle()));
  }
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(ReadWholeFile(path), "abc");
}

// The bitmap unit alone on a file unit, to see its own rules.
class BitmapStack {
 public:
  BitmapStack() {
    top_ = DefaultUnit();
    PushUnit(&top_, kFileUnit);
    PushUnit(&top_, kBlockBitmapUnit);
  }
  ~BitmapStack() { FreeUnitRecords(&top_); }
  FileHandle* Open(const std::string& path) {
    IOStream* stream = AllocateStream();
    stream->stack = &top_;
    IORequest request;
    request.operation = IOOperation::Open;
    request.stream = stream;
    request.path = path.c_str();
    request.openFlags = Quorvane::File::OpenRead | Quorvane::File::OpenWrite;
    if (!Dispatch(&top_, &request)) {
      FreeStream(stream);
      return nullptr;
    }
    return NewFileHandle(stream);
  }

 private:
  IOUnit top_;
};

TEST_F(AlignCacheTest, BitmapWritesWholeBlocksAndVerifiesThem) {
  const std::string path = MakeFile(2 * kMiB, 11);
  BitmapStack stack;
  FileHandle* handle = stack.Open(path);
  ASSERT_NE(handle, nullptr);
  const std::string block = Pattern(kMiB, 12);
  CountingLayer::Reset();
  EXPECT_FALSE(IOStream::WriteAt(handle, block.data(), kMiB / 2, kMiB)) << "not block-aligned";
  EXPECT_FALSE(IOStream::WriteAt(handle, block.data(), 0, 1000)) << "short block before the end";
  EXPECT_TRUE(FileIo().empty());

  // A short final block at the end of the data is written and read back over its length.
  ASSERT_TRUE(IOStream::WriteAt(handle, block.data(), 2 * kMiB, 777));
  EXPECT_EQ(FileIo(), (std::vector<Io>{Write(2 * kMiB, 777), Read(2 * kMiB, 777)}));
  EXPECT_EQ(IOStream::GetSize(handle), 2u * kMiB + 777);

  // A read-back that does not match fails the write after the data reached the file.
  QuorvaneTest::FaultLayer::Install();
  QuorvaneTest::FaultLayer::EndFileAtNthRead(1);
  EXPECT_FALSE(IOStream::WriteAt(handle, block.data(), 0, kMiB));
  QuorvaneTest::FaultLayer::Reset();
  DeleteFileHandle(handle);
  EXPECT_EQ(ReadWholeFile(path).substr(0, kMiB), block);
}

}  // namespace
