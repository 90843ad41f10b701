// The storage map and its entries on real partial files: segments of a range, block states,
// queries, the reference count under races, and opening the storage file.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "CacheSource.h"
#include "Quorvane/Storage/OpenStorageFile.h"
#include "Quorvane/Storage/PartialFile.h"
#include "Quorvane/Streaming/StorageEntry.h"
#include "Quorvane/Streaming/StorageMap.h"
#include "Quorvane/Sys/FileLayer.h"
#include "Quorvane/Sys/Inode.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/Thread.h"
#include "support/TempDir.h"
#include "support/TestData.h"

using namespace Quorvane;
using namespace Quorvane::Streaming;
using QuorvaneTest::TempDir;

namespace {

class StorageMapTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(StartStorage()); }
  void TearDown() override { StopStorage(); }

  // An entry of the path with a fresh partial file of that size.
  StorageEntry* EntryWithFile(const std::string& path, uint64_t size) {
    StorageEntry* entry = GetOrCreateStorageEntry(Inode::GetCanonicalPath(STL::String(path.c_str())));
    Storage::PartialFile* store =
        Storage::OpenStorageFile(const_cast<File::FileStackLayer*>(File::TopLayer()), path.c_str(), size, 1);
    EXPECT_NE(store, nullptr);
    entry->SetBackingStore(store, size);
    return entry;
  }

  TempDir dir_;
};

struct SegmentCase {
  uint64_t offset;
  uint32_t count;
  std::vector<std::pair<uint64_t, uint32_t>> segments;  // offset and length of each
};

TEST_F(StorageMapTest, RangesBecomeSegmentsThatNeverCrossABlock) {
  StorageEntry* entry = EntryWithFile(dir_ / "file.bin", 5 * 16384 + 100);
  const SegmentCase cases[] = {
      {16380, 100, {{16380, 4}, {16384, 96}}},
      {0, 16384, {{0, 16384}}},
      {100, 3 * 16384, {{100, 16284}, {16384, 16384}, {32768, 16384}, {49152, 100}}},
      {5 * 16384, 1000, {{5 * 16384, 100}}},  // clamped to the data size
      {6 * 16384, 10, {}},
  };
  for (const SegmentCase& c : cases) {
    int32_t count = 0;
    Segment* segments = LocateRange(entry, c.offset, c.count, &count, true);
    std::vector<std::pair<uint64_t, uint32_t>> got;
    for (int32_t i = 0; i < count; ++i) {
      got.emplace_back(segments[i].offset, segments[i].length);
      EXPECT_EQ(segments[i].action, kSegmentRemote);
      EXPECT_EQ(segments[i].fetchStart % 16384, 0u);
    }
    EXPECT_EQ(got, c.segments) << c.offset << "+" << c.count;
    Memory::Free(segments);
  }
  ReleaseStorageEntry(entry);
}

TEST_F(StorageMapTest, BlocksThePartialFileHoldsArePresentAndQueriesTellTheStates) {
  const std::string path = dir_ / "file.bin";
  StorageEntry* entry = EntryWithFile(path, 4 * 16384);
  const std::string block(16384, 'b');
  ASSERT_TRUE(entry->Backing()->WriteBlocks(block.data(), 16384, 16384));  // block 1, state still remote

  int32_t count = 0;
  Segment* segments = LocateRange(entry, 16384, 16384, &count, true);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(segments[0].action, kSegmentPresent);
  EXPECT_EQ(entry->BlockStateAt(1), kBlockLocal);
  Memory::Free(segments);

  EXPECT_EQ(QueryRange(path.c_str(), 16384, 16384), 1);
  entry->SetBlockStates(2 * 16384, 16384, kBlockQueued);
  EXPECT_EQ(QueryRange(path.c_str(), 16384, 2 * 16384), 2);
  EXPECT_EQ(QueryRange(path.c_str(), 0, 3 * 16384), 0);  // block 0 remote, block 2 queued
  EXPECT_EQ(QueryRange((dir_ / "other.bin").c_str(), 0, 10), -1);
  EXPECT_EQ(QueryRange(path.c_str(), 4 * 16384, 10), -1);  // empty range

  // Marked remote, a present block is forgotten in the partial file too.
  ASSERT_TRUE(entry->MarkRange(16384 + 10, 1, kBlockRemote));
  EXPECT_FALSE(entry->Backing()->HasRange(16384, 16384));
  EXPECT_EQ(QueryRange(path.c_str(), 16384, 16384), 0);

  // A fetched block is stored once; a local block is not written again.
  std::string fetched(16384, 'f');
  EXPECT_TRUE(entry->WriteBlockNow(fetched.data(), 0, 16384, false));
  std::string other(16384, 'o');
  EXPECT_TRUE(entry->WriteBlockNow(other.data(), 0, 16384, false));
  std::string back(16384, '\0');
  ASSERT_TRUE(entry->Read(back.data(), 0, 16384));
  EXPECT_EQ(back, fetched);
  ReleaseStorageEntry(entry);
  StopStorage();
  EXPECT_EQ(QueryRange(path.c_str(), 0, 10), 1);  // storage off: everything counts as here
}

TEST_F(StorageMapTest, TheStorageThreadWritesQueuedBlocks) {
  const std::string path = dir_ / "queued.bin";
  StorageEntry* entry = EntryWithFile(path, 3 * 16384);
  entry->SetSources(new (Memory::Allocate(sizeof(Storage::CacheSource), 0, __FILE__, __LINE__, "test"))
                        Storage::CacheSource(entry, 16384, StorageWriteQueue()),
                    nullptr);
  const std::string block(16384, 'q');
  void* buffer = Memory::Allocate(block.size(), 0, __FILE__, __LINE__, "test");
  std::memcpy(buffer, block.data(), block.size());
  QueueBlockWrite(entry, buffer, 16384, 16384);
  // Cached or already written, the bytes read back the same.
  std::string back(100, '\0');
  ASSERT_TRUE(entry->Read(back.data(), 16384 + 50, 100));
  EXPECT_EQ(back, block.substr(0, 100));
  for (int i = 0; i < 500 && entry->BlockStateAt(1) != kBlockLocal; ++i) Thread::Sleep(10);
  EXPECT_EQ(entry->BlockStateAt(1), kBlockLocal);
  EXPECT_TRUE(entry->Backing()->HasRange(16384, 16384));
  ReleaseStorageEntry(entry);
}

TEST_F(StorageMapTest, ReleaseRacingWithGetOrCreateKeepsTheEntryAlive) {
  const STL::String key = Inode::GetCanonicalPath(STL::String((dir_ / "raced.bin").c_str()));
  StorageEntry* holder = GetOrCreateStorageEntry(key);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (!stop.load()) ReleaseStorageEntry(GetOrCreateStorageEntry(key));
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stop = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(FindStorageEntry(key), holder);
  EXPECT_EQ(ReleaseStorageEntry(holder), 0);
  EXPECT_EQ(FindStorageEntry(key), nullptr);
}

// A run queued for a reader without waking the storage thread: read from the queue or from the
// file, whichever holds it at that moment, written at the thread's next round, and a local write
// into it meanwhile is kept.
TEST_F(StorageMapTest, ARunQueuedForAReaderServesReadsKeepsLocalWritesAndIsWritten) {
  const std::string path = dir_ / "run.bin";
  StorageEntry* entry = EntryWithFile(path, 3 * 16384 + 100);
  entry->SetSources(new (Memory::Allocate(sizeof(Storage::CacheSource), 0, __FILE__, __LINE__, "test"))
                        Storage::CacheSource(entry, 16384, StorageWriteQueue()),
                    nullptr);
  const std::string run = std::string(16384, 'a') + std::string(16384, 'b') + std::string(100, 'c');
  void* buffer = Memory::Allocate(run.size(), 0, __FILE__, __LINE__, "test");
  std::memcpy(buffer, run.data(), run.size());
  ASSERT_TRUE(QueueBlockWrite(entry, buffer, 16384, static_cast<uint32_t>(run.size()), false));
  EXPECT_EQ(QueryRange(path.c_str(), 16384, static_cast<uint32_t>(run.size())), 1);
  std::string back(50, '\0');
  ASSERT_TRUE(entry->Read(back.data(), 2 * 16384 + 10, 50));
  EXPECT_EQ(back, std::string(50, 'b'));
  ASSERT_TRUE(entry->Read(back.data(), 3 * 16384 + 50, 50));
  EXPECT_EQ(back, std::string(50, 'c'));

  const std::string local(10, 'L');
  ASSERT_TRUE(entry->WriteLocal(local.data(), 2 * 16384 + 20, 10));
  ASSERT_TRUE(entry->Read(back.data(), 2 * 16384 + 10, 50));
  EXPECT_EQ(back, std::string(10, 'b') + local + std::string(30, 'b'));
  for (int i = 0; i < 500 && entry->BlockStateAt(3) != kBlockLocal; ++i) Thread::Sleep(10);
  EXPECT_EQ(entry->BlockStateAt(1), kBlockLocal);
  EXPECT_EQ(entry->BlockStateAt(3), kBlockLocal);
  ASSERT_TRUE(entry->Read(back.data(), 2 * 16384 + 10, 50));
  EXPECT_EQ(back, std::string(10, 'b') + local + std::string(30, 'b'));
  // Once a block is partly written here, fetched runs are no longer queued.
  ASSERT_TRUE(entry->WriteLocal(local.data(), 5, 10));
  void* other = Memory::Allocate(16384, 0, __FILE__, __LINE__, "test");
  EXPECT_FALSE(QueueBlockWrite(entry, other, 0, 16384, false));
  Memory::Free(other);
  ReleaseStorageEntry(entry);
}

// No holder: every loop may take the count to zero while another thread finds the entry and
// takes it up again, so each last release races a look-up.
TEST_F(StorageMapTest, LastReleasesRacingWithLookUpsFreeEachEntryOnce) {
  const STL::String key = Inode::GetCanonicalPath(STL::String((dir_ / "churned.bin").c_str()));
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        StorageEntry* entry = GetOrCreateStorageEntry(key);
        if (entry == nullptr || entry->References() < 1) ++wrong;
        ReleaseStorageEntry(entry);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  stop = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(FindStorageEntry(key), nullptr);
}

TEST_F(StorageMapTest, AFolderThatIsAPlainFileFailsTheOpenAtOnce) {
  QuorvaneTest::WriteWholeFile(dir_ / "plain", "x");
  const std::string path = dir_ / "plain/file.bin";
  EXPECT_EQ(Storage::OpenStorageFile(const_cast<File::FileStackLayer*>(File::TopLayer()), path.c_str(), 100, 1),
            nullptr);
  // Missing folders are made.
  Storage::PartialFile* store = Storage::OpenStorageFile(const_cast<File::FileStackLayer*>(File::TopLayer()),
                                                         (dir_ / "a/b/file.bin").c_str(), 100, 1);
  ASSERT_NE(store, nullptr);
  store->~PartialFile();
  Memory::Free(store);
}

}  // namespace
