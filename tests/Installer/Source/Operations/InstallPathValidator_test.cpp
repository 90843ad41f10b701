/*
 * Runs InstallPathValidator against real folders in a temporary tree and compares its verdicts.
 * Each check hands Validate a path, a number of required bytes and a kind of check, then looks at
 * the returned code and, in some tests, at the stored result and the free bytes. The game's folder
 * reaches the validator through the global symbol OriginalInstallPath, so the fixture defines it
 * before each test and empties it afterwards. Free space comes from the real volume unless a test
 * reports a figure through FreeSpaceLayer.
 */
#include "Operations/InstallPathValidator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/Symbols.h"
#include "support/FreeSpaceLayer.h"
#include "support/Skips.h"
#include "support/TempDir.h"

namespace {

using QuorvaneTest::FreeSpaceLayer;
using QuorvaneTest::TempDir;
using V = InstallPathValidator;

class InstallPathValidatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Creates the parents too, so Games, the game's folder and Data all exist, while names such as
    // New and Other do not. The expected column of the table below depends on this.
    std::filesystem::create_directories(dir_ / "Games/Korrath Realms/Data");
    QuorvaneTest::WriteWholeFile(dir_ / "Games/plain", "x");
    // The installer keeps the game's folder in backslash form.
    std::string game = dir_ / "Games/Korrath Realms";
    for (char& c : game) c = c == '/' ? '\\' : c;
    GetSymbols().Define("OriginalInstallPath", game.c_str());
  }
  void TearDown() override {
    FreeSpaceLayer::Reset();
    GetSymbols().Define("OriginalInstallPath", "");
  }
  TempDir dir_;
};

TEST_F(InstallPathValidatorTest, KindsOfCheckOnRealFolders) {
  const std::string games = dir_ / "Games";
  const std::string game = dir_ / "Games/Korrath Realms";
  std::string lowered = game;
  // The cast matters because tolower is undefined for negative char values, which bytes of a
  // non-ASCII path can have.
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Two rows pin down less obvious rules. "Korrath Realms 2" begins with the game's path but is a
  // sibling, so a bare prefix match would be wrong. Data both exists and lies inside the game, and
  // the combined kind answers kExists, so existence is decided first.
  const struct {
    std::string path;
    int kind;
    int expected;
  } cases[] = {
      {games + "/New", V::kCheckNone, V::kValid},
      {games + "/New", V::kMustExist, V::kDoesNotExist},
      {games + "/plain", V::kMustExist, V::kDoesNotExist},  // a plain file is no folder
      {games, V::kMustExist, V::kValid},
      {games, V::kMustNotExist, V::kExists},
      {games + "/New/Deeper", V::kMustNotExist, V::kValid},
      {game + "/Data", V::kNotInsideGame, V::kInsideGame},
      {lowered + "/Data", V::kNotInsideGame, V::kInsideGame},  // letter case ignored
      {game, V::kNotInsideGame, V::kInsideGame},
      {game + " 2", V::kNotInsideGame, V::kValid},
      {game + "/Data", V::kMustNotExistNotInsideGame, V::kExists},
      {game + "/New", V::kMustNotExistNotInsideGame, V::kInsideGame},
      {games + "/Other", V::kMustNotExistNotInsideGame, V::kValid},
      {games + "/a;b", V::kCheckNone, V::kBadCharacters},
      {games + "/a#b", V::kMustExist, V::kBadCharacters},
  };
  for (const auto& row : cases) {
    // A new validator for each row keeps a result or byte count of the row before from satisfying
    // the checks.
    V validator;
    EXPECT_EQ(validator.Validate(row.path.c_str(), 1, row.kind), row.expected) << row.path << " kind " << row.kind;
    EXPECT_EQ(validator.GetResult(), row.expected);
    EXPECT_EQ(validator.IsValid(), row.expected == V::kValid);
    // Bad characters leave the free bytes at 0. The other verdicts come with a measured figure,
    // even for folders that do not exist yet, such as Games/New.
    if (row.expected == V::kBadCharacters) {
      EXPECT_EQ(validator.GetFreeBytes(), 0u);
    } else {
      EXPECT_GT(validator.GetFreeBytes(), 0u) << row.path;
    }
  }
  // The backslash form is taken as well.
  std::string backslashed = game + "/Data";
  for (char& c : backslashed) c = c == '/' ? '\\' : c;
  EXPECT_EQ(V().Validate(backslashed.c_str(), 0, V::kNotInsideGame), V::kInsideGame);
  // An undefined game folder matches nothing.
  GetSymbols().Clear();
  EXPECT_EQ(V().Validate((game + "/Data").c_str(), 0, V::kNotInsideGame), V::kValid);
}

TEST_F(InstallPathValidatorTest, FreeSpaceAgainstTheRequirement) {
  FreeSpaceLayer::Report(dir_.Path(), 5000);
  const std::string path = dir_ / "Games/New";
  V validator;
  EXPECT_EQ(validator.Validate(path.c_str(), 5000, V::kCheckNone), V::kValid);  // exactly enough
  EXPECT_EQ(validator.GetFreeBytes(), 5000u);
  EXPECT_EQ(validator.Validate(path.c_str(), 5001, V::kCheckNone), V::kNotEnoughSpace);
  // The largest possible requirement: a sum with it would wrap to a small number and seem to fit.
  EXPECT_EQ(validator.Validate(path.c_str(), UINT64_MAX, V::kCheckNone), V::kNotEnoughSpace);
  FreeSpaceLayer::Report(dir_.Path(), 0);
  EXPECT_EQ(validator.Validate(path.c_str(), 0, V::kCheckNone), V::kValid);  // nothing required
  EXPECT_EQ(validator.Validate(path.c_str(), 1, V::kCheckNone), V::kNotEnoughSpace);
  // Ends the reported figure of 0, so that the 0 bytes expected below come from the path itself.
  FreeSpaceLayer::Reset();
  // A relative path has no volume to measure.
  EXPECT_EQ(validator.Validate("no/such/volume", 1, V::kCheckNone), V::kNotEnoughSpace);
  EXPECT_EQ(validator.GetFreeBytes(), 0u);
}

TEST_F(InstallPathValidatorTest, FolderThatMayNotBeWritten) {
  const std::string locked = dir_ / "Locked";
  std::filesystem::create_directories(locked);
  const std::string inside = locked + "/Game";
  if (geteuid() != 0) {
    // Mode 0555 takes write permission from the parent. Game itself does not exist, so the refusal
    // has to come from the folder that would hold it.
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    EXPECT_EQ(V().Validate(inside.c_str(), 1, V::kCheckNone), V::kCannotWrite);
    chmod(locked.c_str(), 0755);
    return;
  }
  // Root writes through any mode bits; an immutable folder still refuses it.
  int status = 0;
  QuorvaneTest::RunCommand("chattr +i '" + locked + "' 2>/dev/null", &status);
  // If the attribute could not be set, nothing would refuse root and the expectation below would
  // fail.
  if (status != 0) QV_SKIP_ON_THIS_MACHINE() << "running as root on a volume without the immutable attribute";
  // The result is kept and checked only after the attribute is off again, because an immutable
  // folder cannot be deleted, even by root.
  const int result = V().Validate(inside.c_str(), 1, V::kCheckNone);
  QuorvaneTest::RunCommand("chattr -i '" + locked + "'");
  EXPECT_EQ(result, V::kCannotWrite);
}

// Despite its name, GetMessageKey returns the finished text. Results 0, 6 and 99 have none and
// give an empty string.
TEST_F(InstallPathValidatorTest, MessagesOfTheResults) {
  EXPECT_EQ(std::string(V::GetMessageKey(0).c_str()), "");
  EXPECT_EQ(std::string(V::GetMessageKey(6).c_str()), "");
  EXPECT_EQ(std::string(V::GetMessageKey(99).c_str()), "");
  GetInstallerLocalization().Define("CannotWriteToDestination", "The folder cannot be written.");
  EXPECT_EQ(std::string(V::GetMessageKey(7).c_str()), "The folder cannot be written.");
  EXPECT_EQ(std::string(V::GetMessageKey(1).c_str()), "The folder name is not valid.");
  EXPECT_EQ(std::string(V::GetMessageKey(5).c_str()), "The game cannot be installed inside the folder of another installation of the game.");
}

}  // namespace
