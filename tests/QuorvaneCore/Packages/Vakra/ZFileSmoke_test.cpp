/*
 * Writes small archives into a temporary folder, then opens each again by its path and compares
 * every entry's contents, so what is read has been through a real file. The second test does this
 * with newTables set to 1 and repeats the reading for two values of the open flags.
 */
#include <gtest/gtest.h>

#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "Quorvane/Vakra/ZFileOpen.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

using namespace QuorvaneTest;

TEST(ZFileSmoke, CreateWriteReopenRead) {
  TempDir dir;
  const std::string path = dir / "a.vkr";
  ASSERT_TRUE(MakeArchive(path, {{"hello.txt", "hello world", 0x200}, {"data\\big.bin", std::string(100000, 'x'), 0x200},
                                 {"plain.bin", "plain", 0}}));
  ASSERT_TRUE(WithArchive(path, 0, [](Quorvane::Vakra::Archive* archive) {
    EXPECT_EQ(ReadOrMissing(archive, "hello.txt"), "hello world");
    // The entry was added as data\big.bin, so finding it here needs a lookup that ignores case and
    // takes a slash for a backslash.
    EXPECT_EQ(ReadOrMissing(archive, "DATA/BIG.BIN"), std::string(100000, 'x'));
    EXPECT_EQ(ReadOrMissing(archive, "plain.bin"), "plain");
    EXPECT_EQ(ReadOrMissing(archive, "nothing"), "<missing>");
  }));
}

TEST(ZFileSmoke, Version3WithExtendedTables) {
  TempDir dir;
  const std::string path = dir / "b.vkr";
  Quorvane::Vakra::ArchiveCreateParams params;
  params.newTables = 1;
  ASSERT_TRUE(MakeArchive(path, {{"hello.txt", "hello world", 0x200}, {"x\\y.bin", std::string(70000, 'y'), 0x200}},
                          &params));
  for (uint32_t flags : {0u, 0x400u}) {
    ASSERT_TRUE(WithArchive(path, flags, [](Quorvane::Vakra::Archive* archive) {
      EXPECT_EQ(ReadOrMissing(archive, "hello.txt"), "hello world");
      EXPECT_EQ(ReadOrMissing(archive, "X/Y.BIN"), std::string(70000, 'y'));
      EXPECT_EQ(ReadOrMissing(archive, "nothing"), "<missing>");
    }));
  }
}
