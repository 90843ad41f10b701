// Readers on several threads while a writer adds entries to the same open archive: readers see
// every file that existed before and every file the writer finished, whole and right, while
// the hash table grows and the file table is appended to underneath them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Archive.h"
#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "Quorvane/Vakra/ZFileOpen.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

using namespace QuorvaneTest;
using Quorvane::Vakra::Archive;

namespace {

constexpr int kExisting = 20;
constexpr int kAdded = 150;
constexpr int kReaders = 3;

std::string ContentsOf(const std::string& name) {
  std::string contents;
  for (int i = 0; i < 40; ++i) contents += name + ":" + std::to_string(i * i) + ";";
  return contents;
}

std::string Existing(int i) { return "existing\\" + std::to_string(i); }
std::string Added(int i) { return "added\\" + std::to_string(i); }

TEST(ZFileConcurrency, ReadersSeeWholeFilesWhileAWriterAddsEntries) {
  TempDir dir;
  const std::string path = dir / "shared.vkr";
  std::vector<ArchiveFile> files;
  for (int i = 0; i < kExisting; ++i) files.push_back({Existing(i), ContentsOf(Existing(i))});
  ASSERT_TRUE(MakeArchive(path, files));

  Archive* archive = nullptr;
  ASSERT_TRUE(ZFileOpenArchive(path.c_str(), 0, 0x10, &archive));
  std::atomic<int> finished{0};  // files the writer has closed
  std::atomic<bool> writing{true};
  std::atomic<int> reads{0};
  std::atomic<int> wrong{0};

  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      for (int round = 0; writing.load() || round < 5; ++round) {
        const std::string old = Existing((round + r) % kExisting);
        if (ReadOrMissing(archive, old) != ContentsOf(old)) ++wrong;
        const int done = finished.load();
        if (done > 0) {
          const std::string added = Added((round * 7 + r) % done);
          if (ReadOrMissing(archive, added) != ContentsOf(added)) ++wrong;
        }
        ++reads;
      }
    });
  }
  for (int i = 0; i < kAdded; ++i) {
    // Every other file compressed, so both placements at the data end are exercised.
    ASSERT_TRUE(AddFile(archive, Added(i), ContentsOf(Added(i)), i % 2 == 0 ? 0x200 : 0));
    finished.store(i + 1);
  }
  writing.store(false);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GE(reads.load(), kReaders * 5);  // each reader runs at least five rounds, however soon the writer ends
  ASSERT_TRUE(ZFileCloseArchive(archive));

  ASSERT_TRUE(WithArchive(path, 0, [](Archive* reopened) {
    for (int i = 0; i < kExisting; ++i) EXPECT_EQ(ReadOrMissing(reopened, Existing(i)), ContentsOf(Existing(i)));
    for (int i = 0; i < kAdded; ++i) EXPECT_EQ(ReadOrMissing(reopened, Added(i)), ContentsOf(Added(i)));
  }));
}

}  // namespace
