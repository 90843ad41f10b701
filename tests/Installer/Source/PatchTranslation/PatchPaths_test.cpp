// Paths from patch files: the rules that need no disk, then the game folder's own check of the
// folders a joined path passes through, with symbolic links inside and out of it, names in other
// letter cases, dangling links and links that chain.
#include "PatchPaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "PatchFixtures.h"

namespace {

using PatchTest::S;
using namespace std::string_literals;

TEST(PatchPaths, RulesWithoutTheDisk) {
  const struct {
    std::string path;
    bool relative;
  } cases[] = {
      {"", true},
      {"Data\\a.dbc", true},
      {"Data/Sub\\a..b", true},
      {"...\\x", true},
      {".\\x", true},
      {"ab:c", true},  // a colon later on is no drive
      {"..", false},
      {"Data\\..\\x", false},
      {"Data/../x", false},
      {"x\\..", false},
      {"\\Data", false},
      {"/etc/passwd", false},
      {"C:\\x", false},
      {"z:x", false},
      {"a\0b"s, false},
      {"a\rb", false},
      {"a\nb", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsRelativePatchPath(c.path.data(), c.path.size()), c.relative) << c.path;
    const InstallerStatus status = CheckPatchPath(Quorvane::STL::String(c.path.data(), c.path.size()), "patch.lst");
    EXPECT_EQ(status.level, c.relative ? 0 : 3) << c.path;
  }
  // Messages show "/" separators and no control characters.
  EXPECT_EQ(S(CheckPatchPath("..\\a\rb", "patch.lst").text),
            "Path \"../a?b\" in patch.lst must stay inside the game folder. Contact technical support.");
}

TEST(PatchPaths, JoinedFoldersStayInsideThroughLinks) {
  PatchTest::Folder game;
  game.File("Data\\Sub\\a.txt");
  game.File("Plain.txt");
  const std::filesystem::path outside = game.Temp() / "Outside";
  std::filesystem::create_directories(outside / "Deep");
  std::filesystem::create_directory_symlink(outside, game / "Out");
  std::filesystem::create_directory_symlink(game / "Data", game / "InsideLink");
  std::filesystem::create_directory_symlink(game / "Out", game / "Data\\Chain");  // a link to a link outside
  std::filesystem::create_directory_symlink(game.Temp() / "Missing", game / "Dangling");
  std::filesystem::create_directory_symlink(game.Root(), game / "Self");
  std::filesystem::create_directory_symlink(".", game / "Data\\Here");

  GameFolderPaths paths(game.InstallPath().c_str());
  const struct {
    const char* path;
    bool inside;
  } cases[] = {
      {"Data\\Sub\\a.txt", true},
      {"Data\\New\\Deeper\\b.txt", true},  // folders still to be made
      {"Out", true},                      // the link itself is the file named, not a folder passed
      {"Out\\x.txt", false},
      {"OUT\\Deep\\x.txt", false},  // found without regard to case, as the file layer finds it
      {"InsideLink\\Sub\\x.txt", true},
      {"Data\\Chain\\x.txt", false},
      {"Dangling\\x.txt", false},
      {"Self\\Self\\Data\\x.txt", true},
      {"Data\\Here\\Here\\Sub\\x.txt", true},
      {"Plain.txt\\x", true},  // nothing can be made below a file
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths.StaysInside(c.path), c.inside) << c.path;
    Quorvane::STL::String joined;
    const InstallerStatus status = paths.Join(c.path, "hdfiles.lst", joined);
    EXPECT_EQ(status.level, c.inside ? 0 : 3) << c.path;
    EXPECT_EQ(S(joined), c.inside ? game.InstallPath() + c.path : "") << c.path;
  }
  // A folder found inside once is not looked at again; a new check looks again.
  std::filesystem::remove(game / "InsideLink");
  std::filesystem::create_directory_symlink(outside, game / "InsideLink");
  EXPECT_TRUE(paths.StaysInside("InsideLink\\Sub\\x.txt"));
  EXPECT_FALSE(GameFolderPaths(game.InstallPath().c_str()).StaysInside("InsideLink\\Sub\\x.txt"));

  // A game folder reached through a link is compared as what it resolves to.
  std::filesystem::create_directory_symlink(game.Root(), game.Temp() / "GameLink");
  GameFolderPaths linked((QuorvaneTest::Backslashed(game.Temp() / "GameLink") + "\\").c_str());
  EXPECT_TRUE(linked.StaysInside("Data\\Sub\\x.txt"));
  EXPECT_FALSE(linked.StaysInside("Out\\x.txt"));
}

}  // namespace
