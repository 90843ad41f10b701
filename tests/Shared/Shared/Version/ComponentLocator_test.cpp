/*
 * Checks how a locator settles on a path and how its decode type then picks the reader that turns
 * that path into component records. Registry lookups go from the locator's own key to an
 * alternative kind if one was given, and end at the working directory. The registry and the
 * working directory are shared by the whole process, so the fixture clears the first around each
 * test and the last test puts the second back itself.
 */
#include "Shared/Version/ComponentLocator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Shared/Version/AbsolutePathLocator.h"
#include "Shared/Version/RegistryPathLocator.h"
#include "Shared/ZRegCompat/ZRegCompat.h"
#include "support/ComponentFixtures.h"
#include "support/RegistryRoot.h"
#include "support/TempDir.h"

namespace {

using Version::RegistryKey;
using Version::RegistryPathLocator;

std::string WorkingDirectory() { return std::filesystem::current_path().string(); }

// GetPath is checked with EXPECT because ASSERT cannot be used in a function that returns a value.
// After a failure the caller still compares whatever string came back.
std::string PathOf(const Version::ComponentLocator& locator) {
  Quorvane::STL::String path;
  EXPECT_TRUE(locator.GetPath(path));
  return path.c_str();
}

class ComponentLocatorTest : public ::testing::Test {
 protected:
  void SetUp() override { QuorvaneTest::ClearRegistry(); }
  void TearDown() override { QuorvaneTest::ClearRegistry(); }
  QuorvaneTest::TempDir dir;
};

// One locator is built up front and asked again after each change to the registry. The answers
// differ from step to step, so the lookup has to happen in GetPath and not in the constructor.
TEST_F(ComponentLocatorTest, RegistryPathResolvesThroughKeyAlternativeOrWorkingDirectory) {
  const std::string user = dir / "user";
  const std::string machine = dir / "machine";
  std::filesystem::create_directories(user);
  std::filesystem::create_directories(machine);
  const RegistryKey key(Version::kRegistryKindUser, "Korrath Realms", "InstallPath");

  // Nothing registered: the working directory.
  const RegistryPathLocator locator(key, Version::kRegistryKindMachine, "Korrath Realms.app", 4, 0);
  EXPECT_EQ(PathOf(locator), WorkingDirectory() + "/Korrath Realms.app");

  // Only the alternative kind holds the folder.
  ASSERT_TRUE(QuorvaneTest::RegisterFolder("Korrath Realms", "InstallPath", ZRegHiveLocalMachine, machine));
  EXPECT_EQ(PathOf(locator), machine + "/Korrath Realms.app");
  // Without an alternative kind the machine value is not looked at.
  EXPECT_EQ(PathOf(RegistryPathLocator(key, "Korrath Realms.app", 4, 0)), WorkingDirectory() + "/Korrath Realms.app");

  // The locator's own key comes first.
  ASSERT_TRUE(QuorvaneTest::RegisterFolder("Korrath Realms", "InstallPath", ZRegHiveCurrentUser, user));
  EXPECT_EQ(PathOf(locator), user + "/Korrath Realms.app");

  // A folder that moved away no longer resolves (alias data names the old folder).
  std::filesystem::rename(user, dir / "moved");
  EXPECT_EQ(PathOf(locator), machine + "/Korrath Realms.app");

  // Clones resolve the same.
  std::unique_ptr<Version::ComponentLocator> clone(locator.Clone());
  // The clone is read through the base type, so its key, alternative kind and file name must all
  // have come along for the machine folder to be found.
  EXPECT_EQ(PathOf(*clone), machine + "/Korrath Realms.app");
}

TEST_F(ComponentLocatorTest, KeyPathsUseBackslashes) {
  const RegistryKey key(Version::kRegistryKindMachine, "Valdrune II Retail/Sub", "InstallPath");
  EXPECT_EQ(std::string(key.keyPath.c_str()), "Valdrune II Retail\\Sub");
  const RegistryKey copy(key);
  EXPECT_EQ(std::string(copy.keyPath.c_str()), "Valdrune II Retail\\Sub");

  // The folder is registered under the backslash spelling while the key was given a slash, so the
  // read below works only because the key was converted.
  ASSERT_TRUE(QuorvaneTest::RegisterFolder("Valdrune II Retail\\Sub", "InstallPath", ZRegHiveLocalMachine, dir.Path()));
  Quorvane::STL::String folder;
  EXPECT_TRUE(Version::ReadRegistryValue(key, folder));
  EXPECT_EQ(std::string(folder.c_str()), dir.Path());
  // Kinds other than 1 and 2 read nothing.
  EXPECT_FALSE(Version::ReadRegistryValue(RegistryKey(3, "Valdrune II Retail/Sub", "InstallPath"), folder));
  // The string still held the folder from the read before, so this shows that a failed read
  // empties it.
  EXPECT_TRUE(folder.empty());
}

TEST_F(ComponentLocatorTest, DecodeTypesPickTheirReaderOrNone) {
  QuorvaneTest::MakeBundle(dir / "G.app", {{"CFBundleVersion", "4.1.0.9"}});
  QuorvaneTest::PutBundleComponentList(dir / "G.app", QuorvaneTest::ComponentListXml({{"Kor", "Game", "12"}}));
  const std::string bundle = dir / "G.app";
  const struct {
    int32_t type;
    bool ok;
    size_t records;
    std::string assertion;  // "" for none
  } cases[] = {
      {4, true, 1, ""},
      {8, true, 1, ""},
      {5, true, 1, ""},
      {6, false, 0, ""},  // not an archive
      {9, false, 0, ""},  // not an executable
      {2, false, 0, ""},
      {3, false, 0, ""},
      {7, false, 0, ""},
      {1, false, 0, ""},
      {0, false, 0, "0|Attempting to decode invalid locator"},
      {11, false, 0, "0|Unrecognized decode type '11' for '" + bundle + "'"},
      {-1, false, 0, "0|Unrecognized decode type '-1' for '" + bundle + "'"},
  };
  for (const auto& c : cases) {
    QuorvaneTest::AssertionRecorder assertions;
    const Version::AbsolutePathLocator locator(bundle.c_str(), c.type, 0);
    // Type 1 is the one case reported as invalid. Types 0, 11 and -1 count as valid here and fail
    // only once they are read.
    EXPECT_EQ(locator.IsValid(), c.type != 1) << c.type;
    // The list starts with three records, so a size of 0 or 1 afterwards shows that old contents
    // are dropped even for types that read nothing.
    Version::ComponentRecordList records(3);
    EXPECT_EQ(locator.ReadComponents(records), c.ok) << c.type;
    EXPECT_EQ(records.size(), c.records) << c.type;
    if (c.assertion.empty()) {
      EXPECT_TRUE(assertions.Seen().empty()) << c.type;
    } else {
      ASSERT_EQ(assertions.Seen().size(), 1u) << c.type;
      EXPECT_EQ(assertions.Seen()[0], c.assertion);
    }
  }
}

TEST_F(ComponentLocatorTest, EmptyAbsolutePathStillRunsItsReader) {
  const Version::AbsolutePathLocator locator("", 5, 0);
  // The string starts as "x" so that an empty result proves GetPath wrote to it.
  Quorvane::STL::String path("x");
  EXPECT_TRUE(locator.GetPath(path));
  EXPECT_TRUE(path.empty());
  Version::ComponentRecordList records;
  EXPECT_FALSE(locator.ReadComponents(records));

  // Run from a folder that holds a bundle, a relative path finds it.
  QuorvaneTest::MakeBundle(dir / "Korrath Realms.app", {{"CFBundleVersion", "3"}});
  const std::string previous = WorkingDirectory();
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  const RegistryPathLocator relative(RegistryKey(1, "Nothing Here", "InstallPath"), "Korrath Realms.app", 5, 0);
  // The result is kept until the old directory is restored. A failed ASSERT leaves the test at
  // once, and later tests would then run from the temporary folder.
  const bool read = relative.ReadComponents(records);
  ASSERT_EQ(chdir(previous.c_str()), 0);
  ASSERT_TRUE(read);
  ASSERT_EQ(records.size(), 1u);
  // The bundle's version is "3", but the record does not copy it whole: with no fourth part the
  // number comes out as "0".
  EXPECT_EQ(std::string(records[0].version.c_str()), "0");
  EXPECT_EQ(Version::TagToString(records[0].product), "Kor");
}

}  // namespace
