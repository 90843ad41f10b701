// Uninstall data written, rewritten and read back through real installs: the conflict manager
// plans, creates and commits, the operations write under the working paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ConflictManager/ConflictManager.h"
#include "ScriptReader/FileListParser.h"
#include "Operations/FileOperationList.h"
#include "ScriptModel/InstallerLocalization.h"
#include "ScriptModel/InstallerProductData.h"
#include "ScriptModel/SymbolTables.h"
#include "support/FaultLayer.h"
#include "support/InstallerTestRun.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using QuorvaneTest::FaultLayer;
using QuorvaneTest::FaultOperation;
using QuorvaneTest::ReadWholeFile;
using QuorvaneTest::WriteWholeFile;

using QuorvaneTest::Backslashed;

// Writes and updates the uninstall file through the real plan, create, execute and commit steps,
// then compares the bytes on disk. Each test passes Install a script element and a plan function
// that registers files and folders with the conflict manager. Install validates the operation,
// lets the plan and the operation register their objects, creates the placeholders, executes, and
// then commits or rolls back. The conflict manager, product data, localization and fault layer are
// shared state, so SetUp prepares them and TearDown resets the fault layer, the manager and its
// retry limits.
class UninstallData : public ::testing::Test {
 protected:
  void SetUp() override {
    FaultLayer::Install();
    // The setter is static, so the limits outlast this test until TearDown sets them again.
    ConflictManager::SetRetryLimitsForTesting(1, 1, 1);
    root_ = temp_ / "Game";
    fs::create_directories(root_);
    InstallerState& state = GetInstallerState();
    state.InstallPath = Backslashed(root_ + "/").c_str();
    // The two names differ so that the output shows which one was used: a created file carries
    // this one, an updated file carries ProductName. Both contain a character that must be escaped
    // in an attribute.
    GetInstallerProductData().Define("AddRemoveProgramsKey", "Korrath & Co");
    GetInstallerProductData().Define("ProductName", "Korrath \"Realms\"");
    // Emptied first so that the localization block holds exactly the one entry defined next.
    GetInstallerLocalization().Clear();
    GetInstallerLocalization().Define("Hello", "World");
  }
  void TearDown() override {
    // A fault that was armed but never reached would otherwise hit the next test.
    FaultLayer::Reset();
    GetConflictManager().Clear();
    ConflictManager::SetRetryLimitsForTesting(0, 0, 0);
  }

  std::string Key(const std::string& relative) { return Backslashed(root_ + "/" + relative); }

  // Registers the plan and the script's operation, creates, executes and commits one pass.
  // The plan: a function registering objects at pass 1.
  template <typename Plan>
  InstallerStatus Install(const std::string& element, Plan plan, bool& committed) {
    ConflictManager& manager = GetConflictManager();
    // Install can run several times in one test, so objects planned by the previous call have to
    // go first.
    manager.Clear();
    InstallerState& state = GetInstallerState();
    // The script has no pass element to set the index and target folder, so both are set by hand.
    // The index must match the pass 1 that the plans register under.
    state.CurrentPassIndex = 1;
    state.CurrentTargetPath = Backslashed(root_ + "/").c_str();
    FileOperationList list;
    const std::string script = "<then>" + element + "</then>";
    EXPECT_EQ(FileListParser::LoadFromMemory(script.data(), static_cast<int>(script.size()), "s.xml", &list).level, 0);
    EXPECT_EQ(list.Size(), 1u);
    // The operation belongs to the list, so the reference is good only while the list lives.
    FileOperation& op = **list.begin();
    EXPECT_EQ(op.Validate().level, 0);
    // The plan registers its objects before the operation registers its own file, and all of them
    // must be known before placeholders are created.
    plan(manager);
    const InstallerStatus checked = op.ConflictCheck();
    EXPECT_LT(checked.level, 3) << checked.text;
    InstallerStatusList statuses;
    manager.CreateAllPasses(statuses);
    for (const InstallerStatus& status : statuses) EXPECT_LT(status.level, 3) << status.text;
    const InstallerStatus executed = op.Execute();
    // Disarms a fault that is still pending, so that it can hit creation or execution but not the
    // commit.
    FaultLayer::Reset();
    // A level 2 result is no error and still commits. A level 3 result skips the commit, and
    // either failure leads to the rollback below. The returned status is that of Execute, so
    // callers learn the commit's outcome from the flag.
    committed = !executed.IsError() && manager.ResolveConflicts(statuses);
    if (!committed) manager.UncreateAllPasses(statuses);
    return executed;
  }

  QuorvaneTest::InstallerTestRun run_;
  QuorvaneTest::TempDir temp_;
  std::string root_;
};

TEST_F(UninstallData, WrittenForAFreshInstall) {
  UninstallInfo recursive(UninstallInfo::kRecursive);
  UninstallInfo skip(UninstallInfo::kSkip);
  // A ready-made element, copied unchanged into the file just before the closing tag.
  GetInstallerState().UninstallEntries.push_back("<remove_registry_key key=\"K\" value=\"V\" flags=\"1\" />");
  bool committed = false;
  const InstallerStatus status = Install(
      "<create_uninstall_data path=\"Uninstall.xml\"/>",
      [&](ConflictManager& manager) {
        EXPECT_EQ(manager.AddFolderOrWarn(1, Key("Data").c_str(), recursive, ReplaceConflictResolution, false, true).level,
                  0);
        EXPECT_EQ(manager.AddFileOrWarn(1, Key("Data/a&b.txt").c_str(), DefaultUninstallInfo, ReplaceConflictResolution,
                                        false)
                      .level,
                  0);
        EXPECT_EQ(manager.AddFileOrWarn(1, Key("Game.lnk").c_str(), DefaultUninstallInfo, ReplaceConflictResolution, false)
                      .level,
                  0);
        // Marked to be skipped, so Cache.bin must be missing from the expected text.
        EXPECT_EQ(manager.AddFileOrWarn(1, Key("Cache.bin").c_str(), skip, ReplaceConflictResolution, false).level, 0);
      },
      committed);
  ASSERT_EQ(status.level, 0) << status.text;
  ASSERT_TRUE(committed);
  // Files come before folders, and the uninstall file itself is listed last among the files, as
  // deferred. The .lnk file is marked optional, the ampersand in a&b.txt becomes &amp;, and every
  // line ends in CR LF. Entries without a type keep two spaces before the closing slash.
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<uninstall product=\"Korrath &amp; Co\">\r\n"
      "<localization>\r\n"
      "Hello                                             World\r\n"
      "</localization>\r\n"
      "<uninstall_file path=\"" + root_ + "/Data/a&amp;b.txt\"  />\r\n"
      "<uninstall_file path=\"" + root_ + "/Game.lnk\"  optional=\"1\" />\r\n"
      "<uninstall_file path=\"" + root_ + "/Uninstall.xml\" type=\"defer\" />\r\n"
      "<uninstall_folder path=\"" + root_ + "/Data\" type=\"recursive\" />\r\n"
      "<remove_registry_key key=\"K\" value=\"V\" flags=\"1\" />\r\n"
      "</uninstall>\r\n";
  EXPECT_EQ(ReadWholeFile(root_ + "/Uninstall.xml"), expected);
}

TEST_F(UninstallData, UpdatedForALaterInstall) {
  fs::create_directories(root_ + "/a");
  WriteWholeFile(root_ + "/a/b.txt", "b");
  WriteWholeFile(root_ + "/a/keep.txt", "k");
  // Every line has a purpose: a comment to drop, a product name to replace, a localization block
  // and registry entry to keep with their escapes, one file that the plan deletes and one that it
  // adds again under another spelling.
  const std::string old =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<!-- dropped -->\r\n"
      "<uninstall product=\"Old\">\r\n"
      "<localization>\r\nA  b &amp; c\r\n</localization>\r\n"
      "<uninstall_file path=\"" + root_ + "/a/b.txt\"  />\r\n"
      "<uninstall_file path=\"" + root_ + "/A/KEEP.txt\"  />\r\n"
      "<remove_registry_key key=\"K&amp;\" value=\"V\" flags=\"1\" />\r\n"
      "</uninstall>";
  WriteWholeFile(root_ + "/Uninstall.xml", old);
  bool committed = false;
  const InstallerStatus status = Install(
      "<update_uninstall_data path=\"Uninstall.xml\"/>",
      [&](ConflictManager& manager) {
        // Deleting the file has to remove its line from the uninstall data.
        EXPECT_EQ(manager.DeleteFile(1, Key("a/b.txt").c_str()).level, 0);
        EXPECT_EQ(manager.AddFileOrWarn(1, Key("a/c.txt").c_str(), DefaultUninstallInfo, ReplaceConflictResolution,
                                        false)
                      .level,
                  0);
        // Listed already, in another letter case and slash direction: not added twice.
        EXPECT_EQ(manager.AddFileOrWarn(1, Key("a/keep.txt").c_str(), DefaultUninstallInfo, ReplaceConflictResolution,
                                        false)
                      .level,
                  0);
      },
      committed);
  ASSERT_EQ(status.level, 0) << status.text;
  ASSERT_TRUE(committed);
  // Lines taken from the old file end in a bare LF, because XML parsing normalizes line ends,
  // while the appended entry ends in CR LF. The blank line is where the b.txt entry stood. The old
  // localization is kept, so Hello and World do not appear.
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<uninstall product=\"Korrath &quot;Realms&quot;\">\n"
      "<localization>\nA  b &amp; c\n</localization>\n"
      "\n"
      "<uninstall_file path=\"" + root_ + "/A/KEEP.txt\" />\n"
      "<remove_registry_key key=\"K&amp;\" value=\"V\" flags=\"1\" />\n"
      "<uninstall_file path=\"" + root_ + "/a/c.txt\"  />\r\n"
      "</uninstall>";
  // The single checks come before the full comparison so that a failure names the rule that broke.
  const std::string written = ReadWholeFile(root_ + "/Uninstall.xml");
  EXPECT_EQ(written.find("b.txt"), std::string::npos) << written;
  EXPECT_NE(written.find("<uninstall_file path=\"" + root_ + "/a/c.txt\"  />\r\n</uninstall>"), std::string::npos)
      << written;
  EXPECT_EQ(written.find("keep.txt"), std::string::npos) << written;  // only the old spelling
  EXPECT_NE(written.find("KEEP.txt"), std::string::npos) << written;
  EXPECT_NE(written.find("<uninstall product=\"Korrath &quot;Realms&quot;\">"), std::string::npos) << written;
  EXPECT_NE(written.find("<remove_registry_key key=\"K&amp;\" value=\"V\" flags=\"1\" />"), std::string::npos);
  EXPECT_EQ(written.find("dropped"), std::string::npos);
  EXPECT_EQ(written, expected);
}

TEST_F(UninstallData, AFailedUpdateKeepsTheOldFileWhole) {
  // The run of 9000 spaces is plain text between tags, so the document stays well-formed, and a
  // cut-off copy would fail the byte comparison.
  const std::string wellFormed =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<uninstall product=\"Old\">\r\n" + std::string(9000, ' ') +
      "\r\n</uninstall>";
  const struct {
    const char* what;
    std::string old;
    // Counted from 1, starting when the plan arms the fault.
    int failWrite;  // the write request that fails (0: none)
  } cases[] = {
      {"not well-formed", "<uninstall><uninstall_file path=\"x\"></uninstall>", 0},
      {"writing the new file fails", wellFormed, 1},
  };
  for (const auto& row : cases) {
    // Both rows share one folder, so the old file is written anew for each.
    WriteWholeFile(root_ + "/Uninstall.xml", row.old);
    bool committed = false;
    const InstallerStatus status = Install(
        "<update_uninstall_data path=\"Uninstall.xml\"/>",
        [&](ConflictManager& manager) {
          EXPECT_EQ(manager.AddFileOrWarn(1, Key("new.txt").c_str(), DefaultUninstallInfo, ReplaceConflictResolution,
                                          false)
                        .level,
                    0);
          // Armed inside the plan, after the old file has been written, so the test's own write is
          // not the one that fails.
          if (row.failWrite != 0) FaultLayer::FailNth(FaultOperation::kWrite, row.failWrite);
        },
        committed);
    // The fault is armed before the placeholders are made; it must reach the update's own write.
    EXPECT_EQ(status.level, 2) << row.what << ": " << status.text;
    EXPECT_EQ(status.action.code, 100) << row.what;
    // The failed update is a warning: the rest of the install is committed, and the old uninstall
    // data stays byte for byte.
    EXPECT_TRUE(committed) << row.what;
    EXPECT_EQ(ReadWholeFile(root_ + "/Uninstall.xml"), row.old) << row.what;
  }
}

TEST_F(UninstallData, NothingToUpdateAndBadValues) {
  bool committed = false;
  // No file at the path: nothing is planned or written.
  InstallerStatus status = Install("<update_uninstall_data path=\"Uninstall.xml\"/>", [](ConflictManager&) {}, committed);
  EXPECT_EQ(status.level, 0);
  EXPECT_FALSE(fs::exists(root_ + "/Uninstall.xml"));

  // A path that no XML document can carry is refused before anything is written.
  status = Install(
      "<create_uninstall_data path=\"Uninstall.xml\"/>",
      [&](ConflictManager& manager) {
        // The octal escape ends after three digits, so the name holds the character 1 followed by
        // "name". XML 1.0 has no way to write that character, not even as a reference.
        manager.AddFileOrWarn(1, Key("bad\001name").c_str(), DefaultUninstallInfo, ReplaceConflictResolution, false);
      },
      committed);
  EXPECT_EQ(status.level, 3);
  EXPECT_NE(std::string(status.text.c_str()).find("control characters"), std::string::npos) << status.text;
  // Level 3 makes Install roll back, so not even a placeholder may remain at the path checked
  // next.
  EXPECT_FALSE(committed);
  EXPECT_FALSE(fs::exists(root_ + "/Uninstall.xml"));

  FileOperationList list;
  const std::string script = "<then><create_uninstall_data/><update_uninstall_data path=\"\"/></then>";
  ASSERT_EQ(FileListParser::LoadFromMemory(script.data(), static_cast<int>(script.size()), "s.xml", &list).level, 0);
  // A missing path and an empty one both load without error and get the same refusal from
  // Validate.
  for (FileOperation* op : list) {
    const InstallerStatus validated = op->Validate();
    EXPECT_EQ(validated.level, 3);
    EXPECT_NE(std::string(validated.text.c_str()).find("Path not specified."), std::string::npos);
  }
}

}  // namespace
