// Shortcuts made by a real install into the desktop folder of a private XDG configuration.
#include "Operations/CreateShortcut.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ConflictManager/ConflictManager.h"
#include "ConflictManager/InstallerPaths.h"
#include "Operations/FileOperationList.h"
#include "ScriptModel/Conditions.h"
#include "ScriptReader/FileListParser.h"
#include "ShortcutFile.h"
#include "support/InstallerTestRun.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using QuorvaneTest::WriteWholeFile;

using QuorvaneTest::Backslashed;

// Drives create_shortcut script elements through parsing, conflict check, commit and postflight on
// real temporary folders. The fixture redirects HOME and XDG_CONFIG_HOME, so the desktop folder is
// found through a user-dirs.dirs written by the test. Load parses one element into the fixture's
// list, and PlanAndCommit takes it through the commit, after which only a placeholder stands at
// the shortcut path. Postflight then has to come last, because it puts the link there. Installer
// state, conditions and conflict manager are global, so each test depends on what SetUp fills in
// and TearDown resets.
std::string Text(const InstallerStatus& status) { return std::string(status.text.c_str()); }

class CreateShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp_ / "config");
    fs::create_directories(temp_ / "home/Bureau");
    // The folder is not called Desktop, so a fallback to that usual name would put the shortcut
    // elsewhere and the link checks would fail.
    WriteWholeFile(temp_ / "config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
    desktop_ = temp_ / "home/Bureau";
    root_ = temp_ / "home/Games/Korrath";
    fs::create_directories(root_);
    GetInstallerState().InstallPath = Backslashed(root_ + "/").c_str();
    // These limits are static in the manager and outlive the fixture, which is why TearDown sets
    // them again.
    ConflictManager::SetRetryLimitsForTesting(1, 1, 1);
    // The shortcut is made only with this condition on. With it off, the last test still gets
    // level 0 but finds no link.
    GetConditions().SetCondition("CreateDesktopShortcut", true);
  }
  void TearDown() override {
    GetConditions().SetCondition("CreateDesktopShortcut", false);
    GetConflictManager().Clear();
    ConflictManager::SetRetryLimitsForTesting(0, 0, 0);
  }

  // Replaces the list's content with the one parsed element and returns a reference into that
  // list. Stop using a reference from an earlier Load once Load runs again. The dynamic_cast
  // throws if the element is of another type.
  CreateShortcut& Load(const std::string& element) {
    list_.Clear();
    const std::string script = "<then>" + element + "</then>";
    const InstallerStatus loaded =
        FileListParser::LoadFromMemory(script.data(), static_cast<int>(script.size()), "s.xml", &list_);
    // EXPECT is needed here, since the ASSERT macros return without a value and do not compile in
    // a function that returns one.
    EXPECT_EQ(loaded.level, 0) << Text(loaded);
    return dynamic_cast<CreateShortcut&>(**list_.begin());
  }

  // Plans the game file (when asked), checks the shortcut, creates, writes the game file, commits.
  InstallerStatus PlanAndCommit(CreateShortcut& shortcut, bool withSource) {
    ConflictManager& manager = GetConflictManager();
    // A test may call this several times, and plans left from the previous call would still be
    // registered.
    manager.Clear();
    InstallerState& state = GetInstallerState();
    state.CurrentPassIndex = 1;
    // The shortcut name is relative to the desktop folder, while the game file below is registered
    // by its full path in the install folder.
    state.CurrentTargetPath = InstallerGetDesktopFolder();
    const std::string game = Backslashed(root_ + "/Game.bin");
    if (withSource) {
      // Must come before ConflictCheck. The game file is not on disk yet, so this registration is
      // what lets the check accept it as the source; without it the check ends at level 3.
      EXPECT_EQ(manager.AddFileOrWarn(1, game.c_str(), DefaultUninstallInfo, ReplaceConflictResolution, false).level, 0);
    }
    const InstallerStatus checked = shortcut.ConflictCheck();
    // An error returns before any pass is created. An optional shortcut with a missing source has
    // level 0 and goes on to the commit.
    if (checked.IsError()) return checked;
    InstallerStatusList statuses;
    manager.CreateAllPasses(statuses);
    if (withSource) {
      // The working path exists only between CreateAllPasses and ResolveConflicts. Its backslashes
      // become slashes because the test writes straight to the file system.
      std::string working(manager.GetWorkingPath(1, game.c_str()).c_str());
      for (char& c : working) c = c == '\\' ? '/' : c;
      WriteWholeFile(working, "game");
    }
    EXPECT_TRUE(manager.ResolveConflicts(statuses));
    return checked;
  }

  QuorvaneTest::InstallerTestRun run_;
  QuorvaneTest::TempDir temp_;
  // Both overrides are built from temp_, so temp_ has to stay declared above them.
  QuorvaneTest::ScopedEnvironment home_{"HOME", temp_ / "home"};
  QuorvaneTest::ScopedEnvironment config_{"XDG_CONFIG_HOME", temp_ / "config"};
  std::string desktop_, root_;
  FileOperationList list_;
};

TEST_F(CreateShortcutTest, LinkOnTheDesktopToTheInstalledFile) {
  CreateShortcut& op = Load("<create_shortcut origin=\"user\" path=\"Game.bin\" shortcut_name=\"Korrath\"/>");
  ASSERT_EQ(op.Validate().level, 0);
  ASSERT_EQ(PlanAndCommit(op, true).level, 0);
  EXPECT_TRUE(fs::is_regular_file(desktop_ + "/Korrath"));  // the placeholder
  // Postflight swaps the placeholder for a link. Making one reports level 1, while a skipped
  // shortcut reports 0.
  const InstallerStatus made = op.Postflight();
  EXPECT_EQ(made.level, 1) << Text(made);
  ASSERT_TRUE(fs::is_symlink(desktop_ + "/Korrath"));
  EXPECT_EQ(fs::read_symlink(desktop_ + "/Korrath"), fs::path(root_ + "/Game.bin"));
  // Reading through the link gives the text written to the working path, so the commit has moved
  // that file to its final name.
  EXPECT_EQ(QuorvaneTest::ReadWholeFile(desktop_ + "/Korrath"), "game");
}

TEST_F(CreateShortcutTest, FolderAtTheShortcutPathIsRefused) {
  // The backslash in the name is a folder separator, so the shortcut belongs at Sub/Korrath below
  // the desktop.
  CreateShortcut& op = Load("<create_shortcut origin=\"user\" path=\"Game.bin\" shortcut_name=\"Sub\\Korrath\"/>");
  fs::create_directories(desktop_ + "/Sub");
  ASSERT_EQ(PlanAndCommit(op, true).level, 0);
  // Something put a folder where the placeholder was after the commit.
  fs::remove(desktop_ + "/Sub/Korrath");
  // The inner folder makes the obstacle non-empty, and its survival shows that nothing was cleared
  // away.
  fs::create_directories(desktop_ + "/Sub/Korrath/inside");
  const InstallerStatus refused = op.Postflight();
  EXPECT_EQ(refused.level, 2);
  EXPECT_EQ(refused.action.code, 100);
  EXPECT_NE(Text(refused).find("exists already."), std::string::npos) << Text(refused);
  EXPECT_TRUE(fs::is_directory(desktop_ + "/Sub/Korrath/inside"));
  EXPECT_FALSE(fs::is_symlink(desktop_ + "/Sub/Korrath"));
  // Called directly: the same refusal, nothing removed.
  EXPECT_EQ(InstallerCreateShortcut((root_ + "/Game.bin").c_str(), (desktop_ + "/Sub/Korrath").c_str()).level, 2);
  EXPECT_TRUE(fs::is_directory(desktop_ + "/Sub/Korrath/inside"));
}

TEST_F(CreateShortcutTest, MissingSourceConditionOffAndScriptErrors) {
  CreateShortcut& missing = Load("<create_shortcut origin=\"user\" path=\"Nothing.bin\" shortcut_name=\"K\"/>");
  const InstallerStatus failed = PlanAndCommit(missing, false);
  EXPECT_EQ(failed.level, 3);
  EXPECT_NE(Text(failed).find("Nothing.bin"), std::string::npos) << Text(failed);

  CreateShortcut& optional =
      Load("<create_shortcut origin=\"user\" path=\"Nothing.bin\" shortcut_name=\"K\" optional=\"1\"/>");
  const InstallerStatus quiet = PlanAndCommit(optional, false);
  EXPECT_EQ(quiet.level, 0);
  // Optional lowers the level from 3 to 0 but keeps the text word for word.
  EXPECT_EQ(Text(quiet), Text(failed));
  EXPECT_EQ(optional.Postflight().level, 0);
  EXPECT_FALSE(fs::exists(desktop_ + "/K"));

  GetConditions().SetCondition("CreateDesktopShortcut", false);
  CreateShortcut& off = Load("<create_shortcut origin=\"user\" path=\"Game.bin\" shortcut_name=\"Off\"/>");
  ASSERT_EQ(PlanAndCommit(off, true).level, 0);
  EXPECT_EQ(off.Postflight().level, 0);
  EXPECT_FALSE(fs::exists(desktop_ + "/Off"));
  // The condition is still off here, and the estimate is filled in all the same.
  EXPECT_EQ(off.CalculateDiskSpaceAndInstallDuration().level, 0);
  EXPECT_EQ(off.DurationWeight, 32768.0f);
  EXPECT_EQ(off.DiskBytes, 2048u);

  // Backslashes in the names come back as slashes in the messages. The last row expects an empty
  // text, which matches everything, so only its level is checked.
  const struct {
    std::string element;
    const char* expected;
  } errors[] = {
      {"<create_shortcut shortcut_name=\"A\\B\"/>", "Shortcut source path for \"A/B\" not specified."},
      {"<create_shortcut path=\"C\\D\"/>", "Shortcut path for \"C/D\" not specified."},
      {"<create_shortcut path=\"p\" shortcut_name=\"n\" uninstall=\"recursive\"/>", ""},
  };
  for (const auto& row : errors) {
    // Load expects the parse to succeed, so these errors come from Validate.
    const InstallerStatus status = Load(row.element).Validate();
    EXPECT_EQ(status.level, 3) << row.element;
    EXPECT_NE(Text(status).find(row.expected), std::string::npos) << Text(status);
  }
  list_.Clear();
  // An unknown origin is refused while parsing, so the parser is called directly; Load would fail
  // its own expectation.
  const std::string bad = "<then><create_shortcut origin=\"desktop\" path=\"p\" shortcut_name=\"n\"/></then>";
  const InstallerStatus origin = FileListParser::LoadFromMemory(bad.data(), static_cast<int>(bad.size()), "s.xml", &list_);
  EXPECT_EQ(origin.level, 3);
  EXPECT_NE(Text(origin).find("Unrecognized shortcut origin \"desktop\"."), std::string::npos) << Text(origin);
}

}  // namespace
