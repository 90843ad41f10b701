// One handle used by several threads at once, as an archive's container is.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/FileLayer.h"
#include "support/TempDir.h"

namespace File = Quorvane::File;

TEST(FileShared, InformationQueriesRaceWithWritesOnOneHandle) {
  QuorvaneTest::TempDir dir;
  const std::string path = dir / "container";
  File::StreamRecord* file = nullptr;
  ASSERT_TRUE(File::Open(path.c_str(), File::OpenRead | File::OpenWriteShared | File::OpenCreateAlways, &file));

  constexpr int kBlocks = 400;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    const std::vector<char> block(512, 'x');
    for (int i = 0; i < kBlocks; ++i) {
      uint32_t count = static_cast<uint32_t>(block.size());
      EXPECT_TRUE(File::WriteAt(file, block.data(), static_cast<int64_t>(i) * 512, &count, 0));
    }
    done = true;
  });
  int64_t lastSize = 0;
  while (!done) {
    File::FileInfo info = {};
    ASSERT_TRUE(File::GetFileInfoForHandle(file, &info));
    // The file only grows: a copy taken under the record's lock never goes backwards.
    EXPECT_GE(info.size, lastSize);
    lastSize = info.size;
  }
  writer.join();
  File::FileInfo info = {};
  ASSERT_TRUE(File::GetFileInfoForHandle(file, &info));
  EXPECT_EQ(info.size, kBlocks * 512);
  File::Close(file);
}
