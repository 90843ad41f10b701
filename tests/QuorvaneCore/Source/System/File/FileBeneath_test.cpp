// Deletes, moves and new folders bounded by a root folder: no symbolic link below the root is followed, no ".."
// leaves it, and names are still found without regard to letter case.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/File.h"
#include "support/TempDir.h"

namespace File = Quorvane::File;
namespace fs = std::filesystem;
using QuorvaneTest::ReadWholeFile;
using QuorvaneTest::WriteWholeFile;

namespace {

// Lays out a root folder, Game, and a folder beside it, Outside, which the link Game/Linked points
// to. Both hold Deep/a.bin but with different contents, so a call that strays through the link is
// noticed by what it changed.
class FileBeneath : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root + "/Data/Deep");
    fs::create_directories(temp / "Outside/Deep");
    WriteWholeFile(root + "/Data/Deep/a.bin", "inside");
    WriteWholeFile(temp / "Outside/Deep/a.bin", "outside");
    WriteWholeFile(temp / "Outside/keep.txt", "outside");
    fs::create_symlink(temp / "Outside", root + "/Linked");
  }
  QuorvaneTest::TempDir temp;
  // Built from temp, so it must stay declared after it: members are initialized in the order of
  // declaration.
  const std::string root = temp / "Game";
};

// The steps build on each other: a.bin becomes b.bin, b.bin is deleted, and only then is Deep
// empty and can be removed.
TEST_F(FileBeneath, ActsOnNamesInsideTheRoot) {
  EXPECT_TRUE(File::MoveBeneath(root.c_str(), (root + "/data/DEEP/A.BIN").c_str(), (root + "/Data/Deep/b.bin").c_str()));
  EXPECT_EQ(ReadWholeFile(root + "/Data/Deep/b.bin"), "inside");
  // Nothing is replaced.
  WriteWholeFile(root + "/Data/c.bin", "c");
  // The target differs from the existing b.bin only in letter case and uses backslashes, yet it
  // counts as the same name, so the move is refused.
  EXPECT_FALSE(File::MoveBeneath(root.c_str(), (root + "/Data/c.bin").c_str(), (root + "\\Data\\Deep\\B.bin").c_str()));
  EXPECT_TRUE(File::DeleteBeneath(root.c_str(), (root + "\\Data\\Deep\\B.BIN").c_str()));
  EXPECT_FALSE(fs::exists(root + "/Data/Deep/b.bin"));
  EXPECT_FALSE(File::DeleteBeneath(root.c_str(), (root + "/Data/Deep/b.bin").c_str()));
  EXPECT_TRUE(File::RemoveDirectoryBeneath(root.c_str(), (root + "/Data/Deep").c_str()));
  // The link itself is an entry of the root like any other.
  EXPECT_TRUE(File::MoveBeneath(root.c_str(), (root + "/Linked").c_str(), (root + "/Linked2").c_str()));
  // Deleting the link removes only the entry itself; the folder it points to keeps its files.
  EXPECT_TRUE(File::DeleteBeneath(root.c_str(), (root + "/Linked2").c_str()));
  EXPECT_EQ(ReadWholeFile(temp / "Outside/keep.txt"), "outside");
}

TEST_F(FileBeneath, RefusesLinksAndWaysOut) {
  // In order: through the link, through the link under another case, by ".." and then the link, a
  // path outside the root, and the root itself.
  const std::string refused[] = {root + "/Linked/keep.txt", root + "/linked/Deep/a.bin", root + "/Data/../Linked/keep.txt",
                                 temp / "Outside/keep.txt", root};
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    // Cleared on each round, so an error left by the previous path cannot pass for this one's.
    Quorvane::Debug::SetLastError(0);
    EXPECT_FALSE(File::DeleteBeneath(root.c_str(), path.c_str()));
    EXPECT_EQ(Quorvane::Debug::GetLastError(), File::kErrorLinkInPath);
    // Each path is tried as the source and then as the target of a move, since either end could
    // lead outside the root.
    EXPECT_FALSE(File::MoveBeneath(root.c_str(), path.c_str(), (root + "/Data/taken.bin").c_str()));
    EXPECT_FALSE(File::MoveBeneath(root.c_str(), (root + "/Data/Deep/a.bin").c_str(), path.c_str()));
  }
  EXPECT_FALSE(File::RemoveDirectoryBeneath(root.c_str(), (root + "/Linked/Deep").c_str()));
  EXPECT_EQ(ReadWholeFile(temp / "Outside/keep.txt"), "outside");
  EXPECT_EQ(ReadWholeFile(temp / "Outside/Deep/a.bin"), "outside");
  EXPECT_EQ(ReadWholeFile(root + "/Data/Deep/a.bin"), "inside");
  EXPECT_FALSE(fs::exists(root + "/Data/taken.bin"));
  // The root's own path may hold a link: only what lies below it is bound.
  fs::create_symlink(root, temp / "GameLink");
  // Root and path are both spelled through the link, so the part of the path below the root holds
  // no link.
  const std::string viaLink = temp / "GameLink";
  EXPECT_TRUE(File::DeleteBeneath(viaLink.c_str(), (viaLink + "/Data/Deep/a.bin").c_str()));
  EXPECT_FALSE(fs::exists(root + "/Data/Deep/a.bin"));
}

TEST_F(FileBeneath, CreatesFoldersOnlyBelowTheRootAsTheyStand) {
  // Made with their parents; an existing folder under another case is taken as it is.
  EXPECT_TRUE(File::CreateDirectoryBeneath(root.c_str(), (root + "/New/One/Two").c_str()));
  EXPECT_TRUE(fs::is_directory(root + "/New/One/Two"));
  // The trailing slash is accepted, and Three is made inside the existing Data/Deep rather than in
  // a second folder spelled data/deep.
  EXPECT_TRUE(File::CreateDirectoryBeneath(root.c_str(), (root + "/data/deep/Three/").c_str()));
  EXPECT_TRUE(fs::is_directory(root + "/Data/Deep/Three"));
  // A folder that already exists counts as success, so the call can be repeated.
  EXPECT_TRUE(File::CreateDirectoryBeneath(root.c_str(), (root + "/New/One").c_str()));

  // Each case gives the last error it must leave: links, ways out and the root itself share one
  // code, while an ordinary file in the way has a different one.
  const struct {
    const char* what;
    std::string path;
    int32_t error;  // the last error
  } refused[] = {
      {"a link on the way", root + "/Linked/Made", File::kErrorLinkInPath},
      {"a link under another case", root + "/linked/Deep/Made", File::kErrorLinkInPath},
      {"a link at the path itself", root + "/Linked", File::kErrorLinkInPath},
      {"a way out", root + "/Data/../Linked/Made", File::kErrorLinkInPath},
      {"outside the root", temp / "Elsewhere/Made", File::kErrorLinkInPath},
      {"the root itself", root, File::kErrorLinkInPath},
      {"a file on the way", root + "/Data/Deep/a.bin/Made", 8},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    Quorvane::Debug::SetLastError(0);
    EXPECT_FALSE(File::CreateDirectoryBeneath(root.c_str(), c.path.c_str()));
    EXPECT_EQ(Quorvane::Debug::GetLastError(), c.error);
  }
  // A refusal must also leave nothing behind: no folder made through the link, and no Elsewhere
  // made as a missing parent.
  EXPECT_FALSE(fs::exists(temp / "Outside/Made"));
  EXPECT_FALSE(fs::exists(temp / "Outside/Deep/Made"));
  EXPECT_FALSE(fs::exists(temp / "Elsewhere"));
  // The link must still be a link, not replaced by a real folder of that name.
  EXPECT_TRUE(fs::is_symlink(root + "/Linked"));
}

}  // namespace
