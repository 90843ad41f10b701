// A loose-file target on the real conflict manager: its outputs go through placeholders, and the
// commit puts them in place or the undo leaves the folder as it was.
#include "FileTarget.h"

#include <gtest/gtest.h>

#include <string>

#include "ConflictManager/ConflictManager.h"
#include "ConflictManager/InstallerPaths.h"
#include "Installer/Source/ConflictManager/ConflictPlan.h"
#include "Quorvane/Sys/Using.h"
#include "support/InstallerTestRun.h"
#include "support/TempDir.h"

namespace {

using ConflictPlanTest::Key;
using ConflictPlanTest::Snapshot;
using ConflictPlanTest::Tree;
namespace fs = std::filesystem;

// Runs one file target twice over the same small game folder, once ending in a commit and once in
// an undo. Each round declares its outputs to the conflict manager, lets it create the passes,
// writes through the target, and then compares the whole folder with a snapshot. The manager and
// the installer state are shared by the process, so the fixture sets the paths first and clears
// the manager before and after. The file mine.txt is never declared and has to survive both
// endings.
class FileTargetCommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir / "Game";
    fs::create_directories(root);
    QuorvaneTest::WriteWholeFile(root + "/old.dat", "old bytes");
    QuorvaneTest::WriteWholeFile(root + "/mine.txt", "the user's own file");
    GetInstallerState().InstallPath = Key(root, "").c_str();
    GetInstallerState().CurrentTargetPath = Key(root, "").c_str();
    GetInstallerState().CurrentPassIndex = 1;
    GetConflictManager().Clear();
    target = FileTarget::Create(ConflictResolution(ConflictResolution::kReplace), nullptr);
  }
  // The target is released before the manager is cleared, and the null check covers a setup that
  // stopped before making it.
  void TearDown() override {
    if (target) target->ReleaseTarget();
    GetConflictManager().Clear();
  }

  // A failed ASSERT leaves only this helper, not the test that called it, so the test's later
  // checks still run and fail in their turn.
  void WriteOutput(const char* name, const std::string& bytes) {
    RepackTarget::OpenResult opened = target->Open(name, "source", static_cast<uint32_t>(bytes.size()), "", 1024);
    ASSERT_FALSE(opened.status.IsError()) << opened.status.text.c_str();
    ASSERT_FALSE(target->Write(opened.handle, bytes.data(), static_cast<uint32_t>(bytes.size()), -1).IsError());
    ASSERT_FALSE(target->Close(opened.handle).IsError());
  }

  // Members are destroyed in reverse order, so this one, declared first, outlives the run and the
  // temporary folder.
  Quorvane::Using::GlobalUse use;
  QuorvaneTest::InstallerTestRun run;
  QuorvaneTest::TempDir dir;
  std::string root;
  FileTarget* target = nullptr;
};

TEST_F(FileTargetCommitTest, OutputsGoThroughPlaceholdersAndTheCommitOrTheUndo) {
  // Taken once for both rounds, so the commit round must restore the folder by hand before the
  // undo round starts.
  const Tree before = Snapshot(root);
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "undo");
    ConflictManager& manager = GetConflictManager();
    manager.Clear();
    // The two names cover both cases: a new file whose folder does not exist yet, and a
    // replacement of a file already there.
    ASSERT_FALSE(target->ConflictCheckFile("Data/new.bin").IsError());
    ASSERT_FALSE(target->ConflictCheckFile("old.dat").IsError());
    // The preflight sees what the disk held before the first pass.
    ASSERT_FALSE(target->PreflightFile("old.dat").IsError());
    EXPECT_EQ(manager.GetObjectTypeAtPass(0, Key(root, "old.dat").c_str()), ConflictManager::kTypeFile);
    InstallerStatusList list;
    // Comes after the conflict checks, since it acts on what they declared, and before any output
    // is written.
    manager.CreateAllPasses(list);
    for (const InstallerStatus& status : list) ASSERT_FALSE(status.IsError()) << status.text.c_str();

    WriteOutput("Data/new.bin", "new file");
    WriteOutput("old.dat", "replacement");
    // Written at working names: the old file is still in place.
    EXPECT_EQ(QuorvaneTest::ReadWholeFile(root + "/old.dat"), "old bytes");
    EXPECT_FALSE(fs::exists(root + "/Data/new.bin"));

    if (commit) {
      ASSERT_TRUE(manager.ResolveConflicts(list));
      // The snapshot below lists the whole folder, so working files left with these extensions
      // would make it differ.
      for (const char* extension : {"temp", "Temporary", "Trash"}) {
        RemoveLeftoversByExtension(Key(root, "").c_str(), extension, 6);
      }
      // Starting from the earlier tree keeps mine.txt in the expectation, so losing or changing it
      // fails the comparison.
      Tree installed = before;
      installed["Data"] = "<dir>";
      installed["Data/new.bin"] = "new file";
      installed["old.dat"] = "replacement";
      EXPECT_EQ(Snapshot(root), installed);
      // The next round starts from the folder as it was.
      fs::remove_all(root + "/Data");
      QuorvaneTest::WriteWholeFile(root + "/old.dat", "old bytes");
    } else {
      manager.UncreateAllPasses(list);
      // Equality also demands that the Data folder is gone, not just the new file in it.
      EXPECT_EQ(Snapshot(root), before);
    }
  }
}

}  // namespace
