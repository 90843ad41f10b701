// Registry, programs-list and platform-registration elements read from scripts and run against the
// registry emulation's preference files on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ScriptReader/FileListParser.h"
#include "Operations/FileOperationList.h"
#include "Operations/GamesExplorerPlayTask.h"
#include "Operations/GamesExplorerSupportTask.h"
#include "Operations/OperationPasses.h"
#include "Operations/RegisterInGamesExplorer.h"
#include "ScriptModel/InstallerProductData.h"
#include "ScriptModel/PageLocalization.h"
#include "ScriptModel/Symbols.h"
#include "Shared/ZRegCompat/ZRegCompat.h"
#include "support/InstallerTestRun.h"
#include "support/RegistryRoot.h"
#include "support/TempDir.h"

namespace {

using QuorvaneTest::ReadWholeFile;

std::string Text(const InstallerStatus& status) { return std::string(status.text.c_str()); }

// Loads small scripts through the real parser into list_, then calls the passes on the resulting
// operations. Saved values go through the registry emulation's cache and reach the preference
// files at ZRegFlush.
class RegistryOperations : public ::testing::Test {
 protected:
  // Starts from an empty registry and makes the user's preference folder and two shared ones, so
  // that saving has somewhere to write.
  void SetUp() override {
    QuorvaneTest::RegistryDataRoot();
    QuorvaneTest::ClearRegistry();
    std::filesystem::create_directories(ZRegGetUserPreferencesFolder());
    std::filesystem::create_directories(std::string(ZRegGetSharedFolder()) + "/Quorvane");
    std::filesystem::create_directories(std::string(ZRegGetSharedFolder()) + "/Halvex");
  }
  void TearDown() override { QuorvaneTest::ClearRegistry(); }

  // Wraps the elements in the <then> block the parser expects and replaces the previous list, so
  // indexes count from the first element of this script. Level 0 means it loaded and 3 that an
  // element was refused.
  InstallerStatus Load(const std::string& body) {
    list_.Clear();
    const std::string script = "<then>" + body + "</then>";
    return FileListParser::LoadFromMemory(script.data(), static_cast<int>(script.size()), "script.xml", &list_);
  }
  // Steps from the start of the list, as its iterators are not used with an index. The index must
  // be below the list's size, for nothing here checks it.
  FileOperation& Op(size_t index) { return **std::next(list_.begin(), static_cast<long>(index)); }
  // The stem is the key name, as in Korrath or Long, for values saved under the current user.
  std::string UserFile(const std::string& stem) {
    return std::string(ZRegGetUserPreferencesFolder()) + "/com.quorvane." + stem + ".prefs";
  }

  QuorvaneTest::InstallerTestRun run_;
  FileOperationList list_;
};

// Follows values through their whole life: Validate records how to undo each one, Postflight saves
// it, a flush writes the files, and a second script removes one again.
TEST_F(RegistryOperations, ValuesReachTheirPreferenceFilesAndTheUninstallData) {
  QuorvaneTest::TempDir target;
  std::filesystem::create_directories(target / "Data");
  InstallerState& state = GetInstallerState();
  // The closing backslash lets a relative path such as "Data\" be joined directly onto the target.
  state.CurrentTargetPath = (target.Path() + "\\").c_str();
  // The elements cover numbers, text, a folder path and an alias, in three destinations. A number
  // is read up to the first character that is no digit, so "12abc" gives 12. The second and fifth
  // elements carry two values each, in opposite orders, to show that the order of the attributes
  // decides which is kept.
  ASSERT_EQ(Load("<registry_key where=\"user\" key_name=\"Korrath\\Settings\" value_name=\"Count\" dword=\"12abc\"/>"
                 "<registry_key where=\"machine\" key_name=\"Korrath\" value_name=\"A&amp;&lt;b&gt;&quot;\" string=\"x\" "
                 "dword=\"-1\"/>"
                 "<registry_key where=\"halvex\" key_name=\"Launcher\" value_name=\"Folder\" target_path=\"Data\\\"/>"
                 "<registry_key where=\"user\" key_name=\"Korrath\" value_name=\"Alias\" target_alias=\"Data\"/>"
                 "<registry_key where=\"user\" key_name=\"Korrath\" value_name=\"Text\" dword=\"1\" string=\"hello\"/>")
                .level,
            0);
  ASSERT_EQ(list_.Size(), 5u);
  // Every operation is validated before any is saved, so the uninstall entries checked next exist
  // before the registry has been touched.
  for (FileOperation* op : list_) ASSERT_EQ(op->Validate().level, 0);
  ASSERT_EQ(state.UninstallEntries.size(), 5u);
  // The flags number stands for the destination: user is 1, halvex is 2 and machine is 4. The same
  // numbers are passed to the loading calls below.
  EXPECT_EQ(std::string(state.UninstallEntries[0].c_str()),
            "<remove_registry_key key=\"Korrath\\Settings\" value=\"Count\" flags=\"1\" />");
  // The parser turns the escaped name into A&<b>", and it has to be escaped again here because the
  // entry is itself XML.
  EXPECT_EQ(std::string(state.UninstallEntries[1].c_str()),
            "<remove_registry_key key=\"Korrath\" value=\"A&amp;&lt;b&gt;&quot;\" flags=\"4\" />");
  for (FileOperation* op : list_) ASSERT_EQ(op->Postflight().level, 0);
  // Without the flush, the saved values could still be only in the cache.
  ASSERT_TRUE(ZRegFlush());
  // Read back from the files, not the cache.
  int32_t number = 0;
  EXPECT_TRUE(ZRegLoadNumber("Korrath\\Settings", "Count", 1, &number));
  EXPECT_EQ(number, 12);
  EXPECT_TRUE(ZRegLoadNumber("Korrath", "A&<b>\"", 4, &number));  // the last value attribute wins
  EXPECT_EQ(number, -1);
  char text[1024];
  ASSERT_TRUE(ZRegLoadText("Launcher", "Folder", 2, text, sizeof text));
  // The script's "Data\" comes back with forward slashes, and its closing separator is kept.
  EXPECT_EQ(std::string(text), target.Path() + "/Data/");
  ASSERT_TRUE(ZRegLoadText("Korrath", "Text", 1, text, sizeof text));
  EXPECT_EQ(std::string(text), "hello");
  ASSERT_TRUE(ZRegLoadAliasPath("Korrath", "Alias", 1, text, sizeof text));
  EXPECT_EQ(std::filesystem::path(text), std::filesystem::path(target / "Data"));
  // The file holds the full key path, starting with the name of the destination.
  EXPECT_NE(ReadWholeFile(UserFile("Korrath")).find("Current User\\Korrath\\Text"), std::string::npos);

  // Removing: an existing value goes from the file, an absent one is silent.
  ASSERT_EQ(Load("<remove_registry_key key=\"Korrath\" value=\"Text\" flags=\"1\"/>"
                 "<remove_registry_key key=\"Korrath\" value=\"Never\" flags=\"1\"/>")
                .level,
            0);
  // Validate and Postflight both run for each removal. The value called Never was not saved, and
  // removing it still gives level 0.
  for (FileOperation* op : list_) {
    ASSERT_EQ(op->Validate().level, 0);
    EXPECT_EQ(op->Postflight().level, 0);
  }
  ASSERT_TRUE(ZRegFlush());
  EXPECT_FALSE(ZRegLoadText("Korrath", "Text", 1, text, sizeof text));
  // The loading call above could be answered by the cache, so the file's text is searched as well.
  EXPECT_EQ(ReadWholeFile(UserFile("Korrath")).find("Korrath\\Text"), std::string::npos);
}

// Each row leaves out or spoils one thing and names the message it should bring. Rows with load
// level 3 are refused while the script is parsed, the others load and fail in Validate. A flags
// value of 0 counts as unspecified, just like a missing one.
TEST_F(RegistryOperations, ValidationAndDestinationErrors) {
  const struct {
    std::string element;
    int32_t loadLevel;
    std::string expected;  // the validating or loading text
  } cases[] = {
      {"<registry_key key_name=\"K\" value_name=\"V\" string=\"s\"/>", 0,
       "Registry key flags left unspecified. Contact technical support. (CreateRegistryKey::Validate)"},
      {"<registry_key where=\"user\" key_name=\"K\" value_name=\"V\"/>", 0,
       "Registry key type left unspecified. Contact technical support. (CreateRegistryKey::Validate)"},
      {"<registry_key where=\"user\" value_name=\"V\" dword=\"1\"/>", 0,
       "Registry key name left unspecified. Contact technical support. (CreateRegistryKey::Validate)"},
      {"<registry_key where=\"user\" key_name=\"K\" dword=\"1\"/>", 0,
       "Registry value name left unspecified. Contact technical support. (CreateRegistryKey::Validate)"},
      {"<registry_key where=\"user\" key_name=\"{Ctl}\" value_name=\"V\" dword=\"1\"/>", 0, "control character"},
      {"<registry_key where=\"Machine\" key_name=\"K\" value_name=\"V\" dword=\"1\"/>", 3,
       "Unknown registry key destination \"Machine\"! Contact technical support. (CreateRegistryKey::SetRegistryDestination)"},
      {"<registry_key where=\"{Where}\" key_name=\"K\" value_name=\"V\" dword=\"1\"/>", 3,
       "Unknown registry key destination \"{Where}\"!"},
      {"<remove_registry_key key=\"K\" value=\"V\" flags=\"0\"/>", 0,
       "Registry key flags left unspecified. Contact technical support. (RemoveRegistryKey::Validate)"},
      {"<remove_registry_key key=\"K\" value=\"V\"/>", 0,
       "Registry key flags left unspecified. Contact technical support. (RemoveRegistryKey::Validate)"},
      {"<remove_registry_key value=\"V\" flags=\"1\"/>", 0,
       "Registry key name left unspecified. Contact technical support. (RemoveRegistryKey::Validate)"},
      {"<remove_registry_key key=\"K\" flags=\"1\"/>", 0,
       "Registry value name left unspecified. Contact technical support. (RemoveRegistryKey::Validate)"},
      {"<add_remove_programs product=\"P\" uninstaller_path=\"\"/>", 0,
       "Path to icon file left unspecified. Contact technical support. (CreateAddRemoveProgramsEntry::Validate)"},
      {"<add_remove_programs icon_path=\"i\" uninstaller_path=\"u\"/>", 0,
       "Product name left unspecified. Contact technical support. (CreateAddRemoveProgramsEntry::Validate)"},
      {"<add_remove_programs product=\"P\" icon_path=\"i\"/>", 0,
       "Path to uninstaller left unspecified. Contact technical support. (CreateAddRemoveProgramsEntry::Validate)"},
      {"<windows_firewall_add_app/>", 0,
       "Executable left unspecified. Contact technical support. (WindowsFirewallAddApp::Validate)"},
      {"<windows_firewall_add_app executable=\"x\"/>", 0,
       "Display name left unspecified. Contact technical support. (WindowsFirewallAddApp::Validate)"},
  };
  // A symbol brings the control character in, since XML does not allow it in the script itself.
  // {Ctl} is replaced before Validate looks at the key name. {Where} is not defined here, and its
  // message shows it with the braces.
  GetSymbols().Define("Ctl", "K\001");
  for (const auto& row : cases) {
    // Emptied for each row, so the last check shows that a failed validation records nothing to
    // uninstall.
    GetInstallerState().UninstallEntries.clear();
    const InstallerStatus loaded = Load(row.element);
    EXPECT_EQ(loaded.level, row.loadLevel) << row.element << ": " << Text(loaded);
    // The first operation is reached only after a successful load, because a refused element may
    // leave the list empty.
    const InstallerStatus status = row.loadLevel != 0 ? loaded : Op(0).Validate();
    EXPECT_EQ(status.level, 3) << row.element;
    // The expected text is searched for within the message, so a row may give only a part of it.
    EXPECT_NE(Text(status).find(row.expected), std::string::npos) << row.element << ": [" << Text(status) << "]";
    EXPECT_TRUE(GetInstallerState().UninstallEntries.empty()) << row.element;
  }
}

// A setting that cannot be saved or removed is reported as a warning, level 2, where the
// validation errors above are level 3.
TEST_F(RegistryOperations, FailedSavesWarnAndWriteNothing) {
  // A key path past the emulation's limit, and an alias of a path that does not exist.
  const std::string longName(1100, 'k');
  QuorvaneTest::TempDir target;
  GetInstallerState().CurrentTargetPath = (target.Path() + "\\").c_str();
  // The last two elements ask for the same impossible removal. Only the second is marked optional,
  // and that alone makes its failure silent.
  ASSERT_EQ(Load("<registry_key where=\"user\" key_name=\"Long\" value_name=\"" + longName + "\" string=\"x\"/>"
                 "<registry_key where=\"user\" key_name=\"Long\" value_name=\"" + longName + "\" dword=\"3\"/>"
                 "<registry_key where=\"user\" key_name=\"Long\" value_name=\"Gone\" target_alias=\"Missing\"/>"
                 "<remove_registry_key key=\"Long\" value=\"" + longName + "\" flags=\"1\"/>"
                 "<remove_registry_key key=\"Long\" value=\"" + longName + "\" flags=\"1\" optional=\"1\"/>")
                .level,
            0);
  // One entry for each element, in script order. An empty one means that no warning is expected.
  const std::vector<std::string> endings = {"(CreateRegistryKey::Postflight)", "(CreateRegistryKey::Postflight)",
                                            "(CreateRegistryKey::Postflight/aliasWithPath)", "Could not remove the setting", ""};
  size_t index = 0;
  for (FileOperation* op : list_) {
    // Postflight is called without Validate, because these failures show only when the registry is
    // touched.
    const InstallerStatus status = op->Postflight();
    if (endings[index].empty()) {
      EXPECT_EQ(status.level, 0);
    } else {
      EXPECT_EQ(status.level, 2) << index;
      EXPECT_EQ(status.action.code, 100) << index;
      EXPECT_NE(Text(status).find(endings[index]), std::string::npos) << index << ": " << Text(status);
    }
    ++index;
  }
  // Flushing first makes sure that anything still waiting in the cache would have reached the file
  // whose absence is checked.
  ASSERT_TRUE(ZRegFlush());
  EXPECT_FALSE(std::filesystem::exists(UserFile("Long")));
}

// Runs the elements for the programs list, games explorer, file association and firewall through
// all six passes. They must succeed without saving a single registry file.
TEST_F(RegistryOperations, ProgramsListAndPlatformRegistrationsTouchNothing) {
  // Names in braces are looked up while the script loads. Two are found in the product data, and
  // the third only in the page localization.
  GetInstallerProductData().Define("ProductName", "Korrath & <Realms>");
  GetInstallerProductData().Define("TaskName", "Play Korrath");
  GetPageLocalization().Define("EmptyName", "Support page");
  // The order of the elements matters: a play task takes its guid from a register_games_explorer
  // element read before it. The first task therefore has none and the second gets {1234}, which
  // keeps its braces as no such name is defined.
  ASSERT_EQ(Load("<add_remove_programs product=\"{ProductName}\" icon_path=\"i.icns\" uninstaller_path=\"u\"/>"
                 "<update_add_remove_programs_version/>"
                 "<play_task name=\"{TaskName}\" file=\"f\" args=\"-a\" working_dir=\"w\"/>"
                 "<register_games_explorer guid=\"{1234}\" executable=\"x\"/>"
                 "<play_task name=\"n\" file=\"f\" all_users=\"0\"/>"
                 "<support_task name=\"{EmptyName}\" file=\"f\"/>"
                 "<register_file_association extension=\".kr\" file_type=\"t\" executable=\"e\" icon_index=\"1\"/>"
                 "<windows_firewall_add_app executable=\"e\" display_name=\"d\"/>")
                .level,
            0);
  ASSERT_EQ(list_.Size(), 8u);
  // The positions count from 0 in the script above. A cast gives null if another type of operation
  // stands there, so all three are checked before their members are read.
  auto* early = dynamic_cast<GamesExplorerPlayTask*>(&Op(2));
  auto* late = dynamic_cast<GamesExplorerPlayTask*>(&Op(4));
  auto* support = dynamic_cast<GamesExplorerSupportTask*>(&Op(5));
  ASSERT_TRUE(early && late && support);
  EXPECT_EQ(std::string(early->guid.c_str()), "");
  EXPECT_EQ(std::string(late->guid.c_str()), "{1234}");
  EXPECT_EQ(std::string(early->name.c_str()), "Play Korrath");
  // Leaving out all_users means true, and "0" turns it off.
  EXPECT_TRUE(early->allUsers);
  EXPECT_FALSE(late->allUsers);
  // Neither the symbols nor the product data name it, so the page localization does.
  EXPECT_EQ(std::string(support->name.c_str()), "Support page");

  InstallerStatusList statuses;
  // The passes run in this order over the same list and add their statuses to one shared list,
  // which is checked as a whole afterwards.
  for (auto pass : {RunValidatePass, RunCalculatePass, RunConflictPass, RunPreflightPass, RunExecutePass,
                    RunPostflightPass}) {
    EXPECT_TRUE(pass(list_, statuses));
  }
  // Level 1 is still accepted, as it lies below the warnings at level 2.
  for (const InstallerStatus& status : statuses) EXPECT_LE(status.level, 1) << Text(status);
  ASSERT_TRUE(ZRegFlush());
  // Folders may exist under the root, but any file there would mean that an operation saved
  // something.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(QuorvaneTest::RegistryDataRoot())) {
    EXPECT_TRUE(entry.is_directory()) << entry.path();
  }
  // Of the eight elements only the programs-list entry leaves something to uninstall. Its product
  // name is the looked-up one, escaped for XML.
  ASSERT_EQ(GetInstallerState().UninstallEntries.size(), 1u);
  EXPECT_EQ(std::string(GetInstallerState().UninstallEntries[0].c_str()),
            "<uninstall_add_remove_programs product=\"Korrath &amp; &lt;Realms&gt;\" />");
}

}  // namespace
