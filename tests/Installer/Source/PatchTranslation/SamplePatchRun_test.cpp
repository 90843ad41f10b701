// The sample game patched by its first patch, all the way: patch mode writes the install script
// (compared with the checked-in one), every pass runs it, and the game then reads, file by file
// and entry by entry, what bspatch makes of the installed files and the patch's new files.
#include <gtest/gtest.h>

#include "PatchRunFixture.h"

namespace {

using namespace PatchRunTest;
using QuorvaneSample::SamplePatchFile;

// Where the patched game keeps each file of the sample patch.
std::string PatchedPlace(const SamplePatchFile& file) {
  if (file.onDisk) return Slashes(file.target);
  const std::string archive = file.component == "base" ? "Data/patch.VKR" : "Data/" + file.component + "/patch-" +
                                                                                 file.component + ".VKR";
  return archive + "|" + Slashes(file.target);
}

class SamplePatchRun : public PatchRunCase {
 protected:
  // The installed game with the patch applied by the outside tools.
  Tree Expected() {
    Tree wanted = installed;
    for (auto it = wanted.begin(); it != wanted.end();) {
      it = it->first.rfind("Data/enUS/patch-enUS.VKR|", 0) == 0 ? wanted.erase(it) : std::next(it);
    }
    const std::string work = dir / "reference";
    fs::create_directories(work);
    for (const SamplePatchFile& file : sample.files) {
      if (file.expansionOnly) continue;
      // No uninstall-data folder is registered: its files are left alone.
      if (file.target == "UninstallLocalization.xml") continue;
      const std::string place = PatchedPlace(file);
      if (file.kind == SamplePatchFile::kRemoved) {
        wanted[place] = "<deleted>";
      } else if (file.kind == SamplePatchFile::kWholeFile) {
        wanted[place] = file.after;
      } else {
        wanted[place] = Bspatched(work, file.before, file.after);
      }
    }
    for (const QuorvaneSample::SampleTakeOver& taken : sample.takenOver) {
      wanted[Slashes(taken.archive) + "|" + Slashes(taken.name)] = taken.deletionMarker ? "<deleted>" : taken.contents;
    }
    wanted["Data/patch.VKR"] = "<archive>";
    wanted.erase("Logs/old-session.log");
    for (auto it = wanted.begin(); it != wanted.end();) {
      it = it->first.rfind("Cache/Legacy", 0) == 0 ? wanted.erase(it) : std::next(it);
    }
    wanted["Cache/QDB"] = "<folder>";
    wanted["Cache/QDB/enUS"] = "<folder>";
    fs::remove_all(work);
    return wanted;
  }
};

TEST_F(SamplePatchRun, WritesTheScriptAndPatchesTheGameAsBspatchDoes) {
  const InstallerStatus generated = Generate();
  ASSERT_LT(generated.level, InstallerStatus::kError) << S(generated.text);
  ExpectGolden("sample-patch.xml");
  const Tree wanted = Expected();

  const InstallRun result = RunPasses();
  ASSERT_LT(result.load.level, InstallerStatus::kError) << result.Texts();
  EXPECT_EQ(result.passesDone, 6) << result.Texts();
  EXPECT_TRUE(result.committed) << result.Texts();
  const Tree patched = Snapshot(sample.gameFolder);
  EXPECT_TRUE(patched == wanted) << Differences(patched, wanted) << result.Texts();
}

}  // namespace
