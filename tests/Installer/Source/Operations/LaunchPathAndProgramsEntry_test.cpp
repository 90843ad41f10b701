// Where a program to launch at the end is looked for (the target folder, not the base folder of
// the inputs), and what a programs-list entry adds to the size of the installation.
#include <gtest/gtest.h>

#include <string>

#include "ConflictManager/ConflictManager.h"
#include "Operations/FileOperationList.h"
#include "Operations/OperationPasses.h"
#include "ScriptModel/Conditions.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptReader/FileListParser.h"
#include "support/InstallerTestRun.h"
#include "support/ScriptRuns.h"
#include "support/TempDir.h"

namespace {

std::string S(const Quorvane::STL::String& text) { return std::string(text.c_str()); }

using QuorvaneTest::Backslashed;

class LaunchPathAndProgramsEntry : public ::testing::Test {
 protected:
  void SetUp() override { savedInstallPath_ = GetInstallerState().InstallPath; }
  void TearDown() override {
    GetInstallerState().InstallPath = savedInstallPath_;
    GetInstallerState().SetLaunchOnShutdown(nullptr);
    list.Clear();
    GetConflictManager().Clear();
    GetConditions().ClearRunConditions();
  }

  QuorvaneTest::InstallerTestRun run;
  QuorvaneTest::TempDir temp;
  FileOperationList list;
  Quorvane::STL::String savedInstallPath_;
};

TEST_F(LaunchPathAndProgramsEntry, TheProgramIsLookedForInTheTargetFolder) {
  InstallerState& state = GetInstallerState();
  state.InstallPath = (Backslashed(temp.Path()) + "\\").c_str();
  state.SetLaunchOnShutdown(nullptr);
  // A base folder is open too: it names inputs, not the installed program.
  const InstallRun result = QuorvaneTest::RunScript(
      list, "<multipass_install><pass/><target location=\"user\"><base path=\"Media\\\">"
            "<launch_on_shutdown path=\"Tools\\Game.app\"/></base></target></multipass_install>");
  EXPECT_EQ(result.passesDone, 6) << result.Texts();
  EXPECT_EQ(S(state.LaunchOnShutdownPath), temp.Path() + "/Tools/Game.app");
}

TEST_F(LaunchPathAndProgramsEntry, AProgramsListEntryCountsAKilobyte) {
  const std::string script =
      "<then><add_remove_programs product=\"P\" icon_path=\"i\" uninstaller_path=\"u\"/>"
      "<pad_install_size megabytes=\"1\"/></then>";
  ASSERT_EQ(FileListParser::LoadFromMemory(script.data(), static_cast<int>(script.size()), "script.xml", &list).level,
            InstallerStatus::kOk);
  InstallerStatusList issues;
  ASSERT_TRUE(RunValidatePass(list, issues));
  ASSERT_TRUE(RunCalculatePass(list, issues));
  EXPECT_EQ(list.GetTotalDiskBytes(), 1024u + (1u << 20));
  // The padding takes no time: all of the weight is the entry's.
  EXPECT_FLOAT_EQ((*list.begin())->DurationWeight, 1.0f);
}

}  // namespace
