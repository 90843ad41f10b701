// The install-folder check: an empty path passes, the system folder is refused, a folder that
// does not exist yet is judged by its nearest existing ancestor, and a relative path (no ancestor
// to examine) fails at the first step with the error code and the folder in the message.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "Application/InstallLocation.h"
#include "ScriptModel/SymbolTables.h"
#include "support/TempDir.h"

namespace {

class InstallLocation : public ::testing::Test {
 protected:
  void SetUp() override {
    GetInstallerLocalization().Define("CannotInstallInSystemDirectory", "Not into the system folder.");
    GetInstallerLocalization().Define("Error%dOpening%s", "Error %d opening %s.");
    GetInstallerLocalization().Define("ContactTechSupport", "Ask for help.");
  }
  void TearDown() override { GetInstallerLocalization().Clear(); }
};

TEST_F(InstallLocation, AnEmptyPathAndAMissingFolderUnderAnExistingOnePass) {
  EXPECT_EQ(InstallerCanInstallToPath("").level, InstallerStatus::kOk);
  EXPECT_EQ(InstallerCanInstallToPath(nullptr).level, InstallerStatus::kOk);
  QuorvaneTest::TempDir dir;
  const InstallerStatus missing = InstallerCanInstallToPath(QuorvaneTest::Backslashed(dir / "Games/New Game/").c_str());
  EXPECT_EQ(missing.level, InstallerStatus::kOk) << missing.text;
  // An unreadable ancestor is still examined: only its volume matters.
  ASSERT_EQ(mkdir((dir / "locked").c_str(), 0), 0);
  EXPECT_EQ(InstallerCanInstallToPath((dir / "locked/Game").c_str()).level, InstallerStatus::kOk);
  chmod((dir / "locked").c_str(), 0700);
}

TEST_F(InstallLocation, TheSystemFolderAndARelativePathAreRefused) {
  const InstallerStatus system = InstallerCanInstallToPath("\\usr\\games\\Game\\");
  EXPECT_EQ(system.level, InstallerStatus::kError);
  EXPECT_EQ(std::string(system.text.c_str()), "Not into the system folder.");
  const InstallerStatus relative = InstallerCanInstallToPath("Games\\Game\\");
  EXPECT_EQ(relative.level, InstallerStatus::kError);
  EXPECT_EQ(std::string(relative.text.c_str()),
            "Error 2 opening . Ask for help. (InstallerCanInstallToPath/FSPathMakeRef)");
}

}  // namespace
