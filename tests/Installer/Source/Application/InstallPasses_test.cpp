// The steps of a run as the controller flow takes them: a conflict check that a cancel stopped
// plans nothing (its cancel is no error the flow would see), and what a planned run made is
// taken back by the application's undo.
#include "Application/InstallPasses.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ConflictManager/ConflictManager.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptReader/FileListParser.h"
#include "support/InstallerTestRun.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

std::string Backslashed(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

TEST(InstallPasses, OnlyAConflictCheckThatSucceededPlansTheRun) {
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "not cancelled");
    QuorvaneTest::InstallerTestRun run;
    QuorvaneTest::TempDir temp;
    const std::string game = temp / "Game";
    const std::string journal = temp / "Game.commit-journal";
    fs::create_directories(game);
    GetInstallerState().InstallPath = (Backslashed(game) + "\\").c_str();
    ConflictManager& manager = GetConflictManager();
    manager.Clear();
    manager.SetJournalPath(journal.c_str());

    const std::string script = "<multipass_install><pass/><create_folder path=\"" + Backslashed(game) +
                               "\\New\"/></multipass_install>";
    FileOperationList list;
    ASSERT_EQ(FileListParser::LoadFromMemory(script.data(), static_cast<int>(script.size()), "s", &list).level, 0);
    InstallRun checked;
    ASSERT_TRUE(RunCheckingPasses(list, checked)) << checked.Texts();
    EXPECT_EQ(checked.passesDone, kCalculatePass);

    run.services.cancel = cancelled;
    InstallRun planned;
    EXPECT_EQ(PlanInstallRun(list, planned), !cancelled) << planned.Texts();
    EXPECT_EQ(planned.passesDone, cancelled ? kNoPass : kConflictPass);
    // The plan's first step is the journal naming every placeholder.
    EXPECT_EQ(fs::exists(journal), !cancelled);
    EXPECT_FALSE(planned.committed);

    UndoInstallRun(planned.issues);
    EXPECT_FALSE(fs::exists(journal)) << planned.Texts();
    EXPECT_FALSE(fs::exists(game + "/New"));
    list.Clear();
    manager.Clear();
    manager.SetJournalPath("");
  }
}

}  // namespace
