// The preallocate operation: an archive made where none is, nothing done where something is,
// and a failed creation told apart as a full volume (with the bytes missing) or another failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Operations/FileOperationList.h"
#include "Operations/Preallocate.h"
#include "Quorvane/Vakra/ZFile.h"
#include "ScriptModel/InstallerJobController.h"
#include "support/FaultLayer.h"
#include "support/FreeSpaceLayer.h"
#include "support/InstallerTestRun.h"
#include "support/ScriptRuns.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using QuorvaneTest::FaultLayer;
using QuorvaneTest::FaultOperation;
using QuorvaneTest::FreeSpaceLayer;

std::string S(const Quorvane::STL::String& text) { return std::string(text.c_str()); }

// Gives each test a game folder on disk and lets it force failed opens and free-space figures. The
// operation is then run for real against that folder.
class PreallocateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FaultLayer::Install();
    fs::create_directories(game + "/Data");
    // The install path is written as the scripts expect it, with backslashes and a closing one.
    GetInstallerState().InstallPath = (QuorvaneTest::Backslashed(game) + "\\").c_str();
  }
  // A forced failure or a reported free space left in place would reach the tests that follow.
  void TearDown() override {
    FaultLayer::Reset();
    FreeSpaceLayer::Reset();
    list.Clear();
  }

  // Builds one operation from script attributes and calls its Execute alone, without the other
  // passes. The list is cleared first so that its first entry is the new operation. EXPECT is used
  // because gtest's ASSERT macros cannot return from a function that yields a value.
  InstallerStatus Execute(const char* path, const char* size, const char* files) {
    list.Clear();
    const InstallerStatus made =
        QuorvaneTest::AppendOperation<Preallocate>(list, {"path", path, "size", size, "numOfFiles", files});
    EXPECT_EQ(made.level, 0) << S(made.text);
    return (*list.begin())->Execute();
  }

  QuorvaneTest::InstallerTestRun run;
  QuorvaneTest::TempDir dir;
  // Must stay below dir, since members are initialised in the order they are declared.
  const std::string game = dir / "Game";
  FileOperationList list;
};

TEST_F(PreallocateTest, MakesAnEmptyArchiveWhereNoneIs) {
  const InstallerStatus status = Execute("Data/patch-base-28.VKR", "1000", "4");
  ASSERT_EQ(status.level, 0) << S(status.text);
  Quorvane::Vakra::Archive* archive = nullptr;
  // Opening the file through the archive library shows that a readable archive was made, which a
  // bare existence check would not.
  ASSERT_TRUE(ZFileOpenArchive((game + "/Data/patch-base-28.VKR").c_str(), 0, 0, &archive));
  ZFileCloseArchive(archive);

  // Something already there, file or folder, is left as it is.
  QuorvaneTest::WriteWholeFile(game + "/Data/taken.VKR", "not an archive");
  EXPECT_EQ(Execute("Data/taken.VKR", "1", "1").level, 0);
  // Unchanged text shows that the existing file was neither truncated nor turned into an archive,
  // though the call still reports success.
  EXPECT_EQ(QuorvaneTest::ReadWholeFile(game + "/Data/taken.VKR"), "not an archive");
  fs::create_directories(game + "/Data/folder.VKR");
  EXPECT_EQ(Execute("Data/folder.VKR", "1", "1").level, 0);
  EXPECT_TRUE(fs::is_directory(game + "/Data/folder.VKR"));
}

TEST_F(PreallocateTest, SizesAreReadDigitByDigit) {
  // The size is the stated bytes plus an allowance for each file: 1000 + 250 x 4 = 2000.
  EXPECT_EQ(Preallocate::DecimalValue("1000") + Preallocate::kBytesPerFile * Preallocate::DecimalValue("4"), 2000);
  EXPECT_EQ(Preallocate::DecimalValue(""), 0);
  // A character that is no digit still counts, by its distance from '0'.
  EXPECT_EQ(Preallocate::DecimalValue("1-"), 10 - 3);
}

TEST_F(PreallocateTest, AFailedCreationTellsAFullVolumeFromAnotherFailure) {
  // 10 bytes free while 1000 + 4 x 250 are needed: 1990 missing.
  FreeSpaceLayer::Report(game, 10);
  // The first open fails, which is the one that would create the archive. The layer is reset right
  // after Execute, so the checks below run without the fault.
  FaultLayer::FailNth(FaultOperation::kOpen, 1, true);
  const InstallerStatus full = Execute("Data/patch-base-28.VKR", "1000", "4");
  FaultLayer::Reset();
  EXPECT_EQ(full.level, InstallerStatus::kError);
  EXPECT_EQ(full.action.code, Action::kDiskFull);
  // The shortfall travels as the text of the action, in decimal digits, and not in the message.
  EXPECT_EQ(S(full.action.Text()), "1990");
  EXPECT_EQ(S(full.text), "Could not create \"" + game + "/Data/patch-base-28.VKR\".");
  EXPECT_FALSE(fs::exists(game + "/Data/patch-base-28.VKR"));

  // The same failed open with 1 GiB free, far above the 2000 bytes needed, becomes a write error.
  // Free space is what separates the two cases.
  FreeSpaceLayer::Report(game, 1 << 30);
  FaultLayer::FailNth(FaultOperation::kOpen, 1, true);
  const InstallerStatus other = Execute("Data/patch-base-28.VKR", "1000", "4");
  FaultLayer::Reset();
  EXPECT_EQ(other.level, InstallerStatus::kError);
  EXPECT_EQ(other.action.code, Action::kWriteError);
  // This message ends in a space after the full stop, unlike the full-volume one, and the
  // comparison is exact.
  EXPECT_EQ(S(other.text), "Could not create \"" + game + "/Data/patch-base-28.VKR\". ");
  EXPECT_FALSE(fs::exists(game + "/Data/patch-base-28.VKR"));
}

TEST_F(PreallocateTest, WithoutAGameFolderOrOutsideItNothingIsMade) {
  // The path climbs from the game folder into the temporary folder above it. This case comes first
  // because it needs the install path that is cleared below.
  EXPECT_EQ(Execute("..\\Outside.VKR", "1", "1").level, InstallerStatus::kError);
  EXPECT_FALSE(fs::exists(dir / "Outside.VKR"));
  GetInstallerState().InstallPath.clear();
  const InstallerStatus none = Execute("Data/x.VKR", "1", "1");
  EXPECT_EQ(none.level, InstallerStatus::kError);
  EXPECT_NE(S(none.text).find("was not found"), std::string::npos) << S(none.text);
}

}  // namespace
