/*
 * Checks that different spellings of one path give the same canonical key, and counts
 * absolute-path requests to tell cached answers from computed ones. The test works inside a
 * temporary folder, since its relative paths resolve against the current one, and returns at the
 * end.
 */
#include "Quorvane/Sys/Inode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <string>

#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/FileLayer.h"
#include "support/CountingLayer.h"
#include "support/TempDir.h"

namespace {

TEST(InodeCache, OneKeyPerFileAnsweredFromTheCache) {
  QuorvaneTest::TempDir dir;
  char previous[PATH_MAX];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  QuorvaneTest::CountingLayer::Reset();

  const Quorvane::STL::String key = Quorvane::Inode::GetCanonicalPath("Data\\Sub\\..\\Foo.TXT");
  EXPECT_EQ(QuorvaneTest::CountingLayer::Count(Quorvane::File::kOpGetAbsolutePath), 1);
  std::string expected = dir.Path() + "/data/foo.txt";
  // The key is lower case throughout, so the temporary folder's own part is lowered too.
  for (char& c : expected) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(std::string(key.c_str()), expected);
  EXPECT_EQ(Quorvane::Inode::GetCanonicalPath("data/foo.txt"), key);
  // A new spelling costs a request even though its key is already known: the cache goes by the
  // text given.
  EXPECT_EQ(QuorvaneTest::CountingLayer::Count(Quorvane::File::kOpGetAbsolutePath), 2);

  // The same text again: no file-stack request.
  EXPECT_EQ(Quorvane::Inode::GetCanonicalPath("Data\\Sub\\..\\Foo.TXT"), key);
  EXPECT_EQ(QuorvaneTest::CountingLayer::Count(Quorvane::File::kOpGetAbsolutePath), 2);

  Quorvane::Inode::FreeCache();
  EXPECT_EQ(Quorvane::Inode::GetCanonicalPath("data/foo.txt"), key);
  EXPECT_EQ(QuorvaneTest::CountingLayer::Count(Quorvane::File::kOpGetAbsolutePath), 3);
  // Emptied before leaving, so these relative paths do not keep answers that belong to the
  // temporary folder.
  Quorvane::Inode::FreeCache();
  ASSERT_EQ(chdir(previous), 0);
}

}  // namespace
