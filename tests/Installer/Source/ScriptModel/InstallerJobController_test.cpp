/*
 * Checks the shared installer state: its archive stacks, the paths and target of the current pass,
 * the launch paths and the backlog limits. Archives are pushed on numbered channels, but one
 * running counter marks them all, so a pop can find the newest over every channel. PopAllArchives
 * ends a pass and Reset ends a run, and each leaves certain things standing. Most tests push null
 * archives because only order and counts matter to them.
 */
#include "ScriptModel/InstallerJobController.h"

#include <gtest/gtest.h>

#include <vector>

#include "Quorvane/Vakra/ZFile.h"
#include "Repack/RepackTarget.h"
#include "support/RecordingTarget.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace {

// All tests work on the one object behind GetInstallerState(), so it is reset on both sides of
// each test. The member is a reference, not a copy.
class InstallerStateTest : public ::testing::Test {
 protected:
  void SetUp() override { state.Reset(); }
  void TearDown() override { state.Reset(); }
  InstallerJobController& state = GetInstallerState();
};

// A repack target that notes its release and fails it.
QuorvaneTest::RecordingTarget* NotingTarget(int& releases) {
  auto* target = new QuorvaneTest::RecordingTarget;
  target->releaseStatus = InstallerStatus::Error("flush failed");
  // The counter is captured by reference and must outlive the target.
  target->onRelease = [&releases] { ++releases; };
  return target;
}

TEST_F(InstallerStateTest, PopsTheNewestEntryOverAllChannels) {
  ASSERT_TRUE(state.PushArchive(3, nullptr));
  ASSERT_TRUE(state.PushArchive(0, nullptr));
  ASSERT_TRUE(state.PushArchive(3, nullptr));
  ASSERT_TRUE(state.PushArchive(7, nullptr));
  // Channels run from 0 to 7; numbers on either side are refused and push nothing.
  EXPECT_FALSE(state.PushArchive(8, nullptr));
  EXPECT_FALSE(state.PushArchive(-1, nullptr));
  // Pushed last to first: 7, 3, 0, 3.
  const int expectedChannels[] = {7, 3, 0, 3};
  for (int channel : expectedChannels) {
    SCOPED_TRACE(channel);
    // Taken just before the pop, so the check shows that exactly this channel lost an entry.
    int before = state.GetArchiveCount(channel);
    EXPECT_EQ(state.PopArchive().level, 0);
    EXPECT_EQ(state.GetArchiveCount(channel), before - 1);
  }
  // Four archives went in and four came out, so the fifth pop has nothing to take and reports an
  // error.
  InstallerStatus unbalanced = state.PopArchive();
  EXPECT_EQ(unbalanced.level, InstallerStatus::kError);
  EXPECT_EQ(unbalanced.text, "Archive stack is unbalanced. (InstallerState::PopArchive)");
  EXPECT_EQ(unbalanced.action.code, Action::kFromText);
}

TEST_F(InstallerStateTest, SearchOrderIsStackThenReuseThenPatch) {
  state.PushArchive(1, nullptr);
  state.PushArchive(2, nullptr);
  state.PushArchive(1, nullptr);
  state.AddReuseArchive(nullptr);
  state.AddPatchArchive(nullptr);
  auto marks = [](const InstallerJobController::ArchiveList& list) {
    std::vector<uint32_t> out;
    for (const ArchiveEntry& entry : list) out.push_back(entry.mark);
    return out;
  };
  // The counter is raised before it is used, so the first mark is one above the starting value.
  // The pushes on channels 1, 2 and 1 get first, first + 1 and first + 2; channel 1 therefore
  // lists first and first + 2.
  const uint32_t first = InstallerJobController::kFirstArchivePriority + 1;
  EXPECT_EQ(marks(state.GetSearchArchives(1)),
            (std::vector<uint32_t>{first, first + 2, ArchiveEntry::kReuseMark, ArchiveEntry::kPatchMark}));
  EXPECT_EQ(marks(state.GetSearchArchives(2)), (std::vector<uint32_t>{first + 1, ArchiveEntry::kReuseMark, ArchiveEntry::kPatchMark}));
  state.PopArchive();  // channel 1's newest
  EXPECT_EQ(marks(state.GetSearchArchives(1)), (std::vector<uint32_t>{first, ArchiveEntry::kReuseMark, ArchiveEntry::kPatchMark}));
  // A channel out of range gets an empty list, even without the reuse and patch archives that
  // every valid channel shares.
  EXPECT_TRUE(state.GetSearchArchives(9).empty());
}

TEST_F(InstallerStateTest, PopAllEndsThePassContext) {
  int releases = 0;
  state.PushArchive(0, nullptr);
  state.PushArchive(5, nullptr);
  // This target fails its release, which shows that PopAllArchives still clears everything else.
  state.SetRepackTarget(NotingTarget(releases));
  state.CurrentPassIndex = 3;
  state.CurrentSourcePath = "\\src\\";
  state.CurrentBasePath = "\\base\\";
  state.CurrentTargetPath = "\\target\\";
  state.SetCurrentDisc("Disc", "check.dat", "Title");
  state.WriteCacheBackupPath = "/x.writeCacheBackup";
  state.AddReuseArchive(nullptr);
  state.PopAllArchives();
  EXPECT_EQ(releases, 1);  // its failure is swallowed
  EXPECT_EQ(state.GetRepackTarget(), nullptr);
  EXPECT_EQ(state.GetArchiveCount(0) + state.GetArchiveCount(5), 0);
  EXPECT_EQ(state.CurrentPassIndex, 0);
  // Back at the starting value, so the marks of the next pass begin anew.
  EXPECT_EQ(state.ArchivePriorityCounter, InstallerJobController::kFirstArchivePriority);
  EXPECT_TRUE(state.CurrentSourcePath.empty() && state.CurrentBasePath.empty() && state.CurrentTargetPath.empty());
  EXPECT_TRUE(state.CurrentDiscName.empty() && state.CurrentDiscFile.empty() && state.CurrentDiscTitle.empty());
  EXPECT_TRUE(state.WriteCacheBackupPath.empty());
  EXPECT_EQ(state.GetSearchArchives(0).size(), 1u);  // reuse archives outlive the pass

  state.SetRepackTarget(NotingTarget(releases));
  // Called directly, the close hands on the failure that PopAllArchives drops.
  EXPECT_EQ(state.CloseRepackTarget().text, "flush failed");
  EXPECT_EQ(state.CloseRepackTarget().level, 0);  // none left
  // The second close found no target, so the count rose by one and not by two.
  EXPECT_EQ(releases, 2);
}

TEST_F(InstallerStateTest, ResetKeepsWhatOutlivesARun) {
  state.InstallPath = "\\Games\\";
  state.BaseUninstallPath = "\\Games\\Uninstall.xml";
  state.UninstallEntries.push_back("<entry/>");
  state.EnterNonfatal();
  state.ConsumedDiskSpace = 4096;
  state.PatchMode = 2;
  state.RestartLauncher = false;
  state.SetLaunchOnShutdown("/Games/Launcher.app");
  state.AddPatchArchive(nullptr);
  // Everything above this call was given an unusual value, so the checks below can tell what was
  // cleared from what was kept.
  state.Reset();
  EXPECT_TRUE(state.InstallPath.empty() && state.BaseUninstallPath.empty() && state.UninstallEntries.empty());
  EXPECT_FALSE(state.InNonfatal());
  EXPECT_EQ(state.ConsumedDiskSpace, 0u);
  EXPECT_TRUE(state.GetSearchArchives(0).empty());
  // The patch mode, the restart flag and the launch path survive Reset.
  EXPECT_EQ(state.PatchMode, 2);
  EXPECT_FALSE(state.RestartLauncher);
  EXPECT_EQ(state.LaunchOnShutdownPath, "/Games/Launcher.app");
  // Put back by hand, because the Reset in TearDown would leave these three values to the tests
  // that follow.
  state.PatchMode = 0;
  state.RestartLauncher = true;
  state.SetLaunchOnShutdown(nullptr);
}

TEST_F(InstallerStateTest, LaunchOnShutdownPaths) {
  struct Case {
    const char* path;
    const char* launch;
    const char* patch;
  };
  // ".patch" goes in before the last dot of the file name, so "b.tar.gz" becomes "b.tar.patch.gz".
  // A dot in a folder name does not count: "/Games.v2/Tool" has none in its file name and gets the
  // suffix at the end. Backslashes become "/" in both paths.
  const Case cases[] = {
      {"/Games/Launcher.app", "/Games/Launcher.app", "/Games/Launcher.patch.app"},
      {"\\Games\\Launcher.app", "/Games/Launcher.app", "/Games/Launcher.patch.app"},
      {"/Games.app/Tool.app", "/Games.app/Tool.app", "/Games.app/Tool.patch.app"},  // the file name's dot
      {"/Games.v2/Tool", "/Games.v2/Tool", "/Games.v2/Tool.patch"},
      {"/a/b.tar.gz", "/a/b.tar.gz", "/a/b.tar.patch.gz"},
  };
  for (const Case& c : cases) {
    state.SetLaunchOnShutdown(c.path);
    EXPECT_EQ(state.LaunchOnShutdownPath, c.launch) << c.path;
    EXPECT_EQ(state.LaunchOnShutdownPatchPath, c.patch) << c.path;
  }
  // Null clears both paths.
  state.SetLaunchOnShutdown(nullptr);
  EXPECT_TRUE(state.LaunchOnShutdownPath.empty() && state.LaunchOnShutdownPatchPath.empty());
}

TEST_F(InstallerStateTest, RealArchivesAreClosedWhenPopped) {
  QuorvaneTest::TempDir dir;
  const std::string path = dir / "a.VKR";
  ASSERT_TRUE(QuorvaneTest::MakeArchive(path, {{"file.txt", "contents"}}));
  Quorvane::Vakra::Archive* archives[3] = {};
  // The same file is opened three times, since each handle goes to a different list and is closed
  // by that list's own call.
  for (auto*& archive : archives) ASSERT_TRUE(ZFileOpenArchive(path.c_str(), 0, 0, &archive));
  state.PushArchive(0, archives[0]);
  state.AddReuseArchive(archives[1]);
  state.AddPatchArchive(archives[2]);
  EXPECT_EQ(state.PopArchive().level, 0);
  EXPECT_EQ(state.ClearReuseArchives().level, 0);
  EXPECT_EQ(state.ClearPatchArchives().level, 0);
  EXPECT_TRUE(state.GetSearchArchives(0).empty());
}

TEST_F(InstallerStateTest, BacklogMarks) {
  // The low limit must not be negative or above the high one; refused pairs are -1 with 5 and 6
  // with 5.
  EXPECT_FALSE(state.SetBacklogLimits(-1, 5));
  EXPECT_FALSE(state.SetBacklogLimits(6, 5));
  EXPECT_TRUE(state.SetBacklogLimits(50, 200));
  // With no jobs the backlog is 0, which is within the low limit of 50 and far from 200.
  EXPECT_TRUE(state.IsBacklogLow());
  EXPECT_FALSE(state.IsBacklogHigh());
  // Equal limits are allowed. This also keeps 50 and 200 from staying in the shared state.
  EXPECT_TRUE(state.SetBacklogLimits(0, 0));
}

}  // namespace
