/*
 * Each test gets a fresh temporary folder holding a three-file archive, and opens it through a
 * wrapper object instead of raw library calls. Results come back as status values, so the tests
 * check level, action code and message text together. An enumerator borrows the handle of an open
 * wrapper, which therefore has to be opened first.
 */
#include "Repack/VKRArchive.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Quorvane/Sys/Using.h"
#include "Repack/VKREnumerator.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace {

std::string Text(const InstallerStatus& status) { return status.text.c_str(); }

class VKRArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QuorvaneTest::MakeArchive(path, {{"a.txt", "alpha"}, {"sub\\b.txt", "beta"}, {"sub\\c.txt", "gamma"}}));
  }
  Quorvane::Using::GlobalUse use;
  QuorvaneTest::TempDir dir;
  // Initialised from dir, so it must stay declared after it.
  std::string path = dir / "a.vkr";
};

TEST_F(VKRArchiveTest, OpensOnceAndClosesQuietlyWhenNeverOpened) {
  VKRArchive never;
  EXPECT_EQ(never.Close().level, InstallerStatus::kOk);

  VKRArchive archive;
  ASSERT_EQ(archive.Open(path.c_str(), 10, 0).level, InstallerStatus::kOk);
  EXPECT_TRUE(archive.IsOpen());
  // The second path is never created. The refusal has to name the archive already held, and that
  // one must stay open.
  InstallerStatus again = archive.Open((dir / "other.vkr").c_str(), 10, 0);
  EXPECT_EQ(again.level, InstallerStatus::kError);
  EXPECT_EQ(again.action.code, Action::kFromText);
  EXPECT_NE(Text(again).find("(VKRArchive::Open)"), std::string::npos);
  EXPECT_NE(Text(again).find(path), std::string::npos) << Text(again);
  EXPECT_TRUE(archive.IsOpen());
  EXPECT_EQ(archive.Close().level, InstallerStatus::kOk);
  EXPECT_FALSE(archive.IsOpen());

  ASSERT_EQ(archive.OpenContainer(path.c_str(), 10, 0).level, InstallerStatus::kOk);
  EXPECT_EQ(QuorvaneTest::ReadOrMissing(archive.Get(), "a.txt"), "alpha");
}

TEST_F(VKRArchiveTest, AnArchiveThatIsNotThereFailsWithAFileError) {
  // Both ways of opening must report a missing file alike and leave the object closed.
  for (bool container : {false, true}) {
    VKRArchive archive;
    const std::string missing = dir / "missing.vkr";
    InstallerStatus status = container ? archive.OpenContainer(missing.c_str(), 10, 0) : archive.Open(missing.c_str(), 10, 0);
    EXPECT_EQ(status.level, InstallerStatus::kError);
    EXPECT_EQ(status.action.code, Action::kFileError);
    EXPECT_NE(Text(status).find(missing), std::string::npos) << Text(status);
    EXPECT_FALSE(archive.IsOpen());
  }
}

TEST_F(VKRArchiveTest, TheEnumeratorWalksEveryNameThenGivesTheEmptyName) {
  VKRArchive archive;
  ASSERT_EQ(archive.Open(path.c_str(), 10, 0).level, InstallerStatus::kOk);
  VKREnumerator names;
  // Without the files or folders flag the archive library refuses to start.
  InstallerStatus refused = names.Open(archive.Get(), nullptr, 0);
  EXPECT_EQ(refused.level, InstallerStatus::kError);
  EXPECT_NE(Text(refused).find("(VKREnumerator::Open)"), std::string::npos);
  // The refused call must leave the enumerator unopened, as the same object is opened here with no
  // Close between.
  ASSERT_EQ(names.Open(archive.Get(), nullptr, 3).level, InstallerStatus::kOk);
  InstallerStatus twice = names.Open(archive.Get(), nullptr, 3);
  EXPECT_EQ(twice.level, InstallerStatus::kError);
  EXPECT_NE(Text(twice).find("is open already as"), std::string::npos) << Text(twice);
  std::set<std::string> seen;
  // The limit keeps a walk that never yields the empty name from hanging the test.
  for (int i = 0; i < 100; ++i) {
    Quorvane::STL::String name;
    ASSERT_EQ(names.Next(name).level, InstallerStatus::kOk);
    if (name.empty()) break;
    seen.insert(name.c_str());
  }
  std::string all;
  for (const std::string& n : seen) all += n + ";";
  // Checks presence, not an exact count, so further names in the archive are tolerated.
  EXPECT_TRUE(seen.count("a.txt") && seen.count("sub\\b.txt") && seen.count("sub\\c.txt")) << all;
  // Asking again past the end must still succeed and give the empty name, not an error.
  Quorvane::STL::String after;
  EXPECT_EQ(names.Next(after).level, InstallerStatus::kOk);
  EXPECT_TRUE(after.empty());
  EXPECT_EQ(names.Close().level, InstallerStatus::kOk);
}

}  // namespace
