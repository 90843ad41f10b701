// A patch run that cannot finish leaves the game as it was: a patch made for another version of a
// file, a required installed archive that is missing (an archive that is not required is passed
// over), a locale's base archive missing for a revert, and a disk that refuses writes at any
// point of the run.
#include <gtest/gtest.h>

#include "InstalledComponents.h"
#include "PatchRunFixture.h"
#include "PatchTranslation/ProductArchiveNames.h"

namespace {

using namespace PatchRunTest;
using QuorvaneTest::FaultLayer;
using QuorvaneTest::FaultOperation;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class PatchFaults : public PatchRunCase {
 protected:
  std::string Game(const std::string& path) const { return sample.gameFolder + "/" + Slashes(path); }

  // Runs the script and expects the run to fail without changing the game.
  InstallerStatus ExpectGameUnchanged(const Tree& before) {
    const InstallRun result = RunPasses();
    EXPECT_FALSE(result.committed) << result.Texts();
    const InstallerStatus first = result.First(InstallerStatus::kError);
    EXPECT_GE(first.level, InstallerStatus::kError) << result.Texts() << result.passesDone;
    const Tree after = Snapshot(sample.gameFolder);
    EXPECT_TRUE(after == before) << Differences(after, before) << result.Texts();
    return first;
  }
};

TEST_F(PatchFaults, APatchMadeForAnotherVersionOfAFileChangesNothing) {
  const std::string work = dir / "work";
  fs::create_directories(work);
  // One file in an archive, one on disk: both patches were made from other versions.
  const std::string plist = QuorvaneTest::ReadWholeFile(Game("Korrath Realms Launcher.app\\Contents\\Info.plist"));
  TestPatch patch;
  patch.files["patch.cmd"] = "PatchVersion 2.0.1.28\r\nTargetVersion 2.0.1.28\r\n";
  patch.files["patch.lst"] =
      "Sound\\theme.dat;Patch\\Sound\\theme.dat;base\r\n"
      "Korrath Realms Launcher.app\\Contents\\Info.plist;Patch\\Launcher.plist;base\r\n";
  patch.files["Patch\\Sound\\theme.dat"] = MakePatch(work, std::string(4000, 'o'), std::string(4100, 'n'));
  patch.files["Patch\\Launcher.plist"] = MakePatch(work, plist + "another build", plist + "the next build");
  for (const bool onDisk : {false, true}) {
    SCOPED_TRACE(onDisk ? "on disk" : "in an archive");
    KeepPristineGame();
    FreshRun();
    TestPatch one = patch;
    if (onDisk) {
      one.files["patch.lst"] = "Korrath Realms Launcher.app\\Contents\\Info.plist;Patch\\Launcher.plist;base\r\n";
      one.files["hdfiles.lst"] = "Korrath Realms Launcher.app\\Contents\\Info.plist;base\r\n";
    } else {
      one.files["patch.lst"] = "Sound\\theme.dat;Patch\\Sound\\theme.dat;base\r\n";
    }
    internalArchive = sample.patchFolder + "/kor-other.VKR";
    ASSERT_TRUE(one.Write(internalArchive));
    const InstallerStatus generated = Generate();
    ASSERT_LT(generated.level, InstallerStatus::kError) << S(generated.text);
    const InstallerStatus failed = ExpectGameUnchanged(installed);
    // The patch library's refusal names the file and asks for the right installation.
    EXPECT_EQ(failed.action.code, Action::kFileError) << S(failed.text);
  }
  fs::remove_all(work);
}

TEST_F(PatchFaults, ARequiredInstalledArchiveThatIsMissingStopsBeforeAnyScript) {
  fs::remove(Game("Data\\enUS\\speech-enUS.VKR"));
  const InstallerStatus status = Generate();
  EXPECT_EQ(status.level, InstallerStatus::kError);
  EXPECT_EQ(S(status.text), "Could not open \"speech-enUS.VKR\". Contact technical support.");
  EXPECT_EQ(status.action.code, Action::kFileError);
  EXPECT_TRUE(script.empty());
  EXPECT_TRUE(Snapshot(sample.gameFolder) ==
              [&] {
                Tree without = installed;
                for (auto it = without.begin(); it != without.end();) {
                  it = it->first.rfind("Data/enUS/speech-enUS.VKR", 0) == 0 ? without.erase(it) : std::next(it);
                }
                return without;
              }());
}

TEST_F(PatchFaults, AnArchiveThatIsNotRequiredIsPassedOver) {
  // The base data archive may be missing: its files are then patched from nothing, which their
  // patches cannot do, and the run stops with the game as it was. The game's data generation is
  // read once per process, from the archives there were when it was first asked for (a process
  // that never saw the base archive takes the game for the first generation and refuses it).
  ProductArchiveNames::GetInstalledDataGeneration((QuorvaneTest::Backslashed(sample.gameFolder) + "\\").c_str());
  fs::remove(Game("Data\\common.VKR"));
  installed = Snapshot(sample.gameFolder);
  const InstallerStatus generated = Generate();
  ASSERT_LT(generated.level, InstallerStatus::kError) << S(generated.text);
  EXPECT_FALSE(Has(script, "Data\\common.VKR")) << script;
  EXPECT_TRUE(Has(script, "<repack type=\"copypatch\" input0_channel1=\"Patch\\Data\\map.dat\" to=\"Data\\map.dat\""))
      << script;
  ExpectGameUnchanged(installed);
}

TEST_F(PatchFaults, ARevertWithoutTheLocalesBaseArchiveEndsTheScript) {
  TestPatch patch;
  patch.files["patch.cmd"] = "PatchVersion 2.0.1.28\r\nTargetVersion 2.0.1.28\r\n";
  patch.files["patch.lst"] = "Readme.txt;Patch\\Readme.txt;enUS\r\n";
  patch.files["hdfiles.lst"] = "Readme.txt;enUS\r\n";
  patch.files["revert.lst"] = "Readme.txt;enUS\r\n";
  patch.files["Patch\\Readme.txt"] = "whole";
  internalArchive = sample.patchFolder + "/kor-revert.VKR";
  ASSERT_TRUE(patch.Write(internalArchive));
  const InstallerStatus status = Generate();
  EXPECT_EQ(status.level, InstallerStatus::kError);
  EXPECT_EQ(S(status.text), "The file \"Data\\enUS\\base-enUS.VKR\" was not found. Contact technical support.");
  EXPECT_EQ(status.action.code, Action::kFileError);
  EXPECT_TRUE(S(status.action.Text()).empty());
  // The script ends inside the loose files' block: it does not parse, so nothing runs.
  EXPECT_TRUE(Has(script, "Patching to files on disk"));
  EXPECT_FALSE(Has(script, "</install>"));
  EXPECT_GE(RunPasses().load.level, InstallerStatus::kError);
  EXPECT_TRUE(Snapshot(sample.gameFolder) == installed);
}

TEST_F(PatchFaults, ADiskThatRefusesWritesLeavesTheOldGame) {
  KeepPristineGame();
  // How many writes a whole run makes, then a refusal at points spread over them.
  FreshRun();
  ASSERT_LT(Generate().level, InstallerStatus::kError);
  const std::string good = script;
  FaultLayer::Reset();
  const InstallRun clean = RunPasses();
  ASSERT_TRUE(clean.committed) << clean.Texts();
  const int writes = FaultLayer::Seen(FaultOperation::kWrite);
  ASSERT_GT(writes, 10);
  for (int n = 1; n < writes; n += writes / 12 + 1) {
    SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes));
    FreshRun();
    ASSERT_LT(Generate().level, InstallerStatus::kError);
    ASSERT_EQ(script, good);
    FaultLayer::FailNth(FaultOperation::kWrite, n, true);
    ExpectGameUnchanged(installed);
  }
  // A disk full while the script itself is written: no script, nothing run.
  FreshRun();
  FaultLayer::FailNth(FaultOperation::kWrite, 1, true);
  EXPECT_GE(Generate().level, InstallerStatus::kError);
  FaultLayer::Reset();
  EXPECT_TRUE(Snapshot(sample.gameFolder) == installed);
}

}  // namespace
