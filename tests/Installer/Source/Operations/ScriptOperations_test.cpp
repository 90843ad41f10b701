// Frame, message, size and launch operations and existence checks, each script run through
// every pass by the runner on a real folder tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Application/InstallLog.h"
#include "ConflictManager/ConflictManager.h"
#include "HeadlessInstallerUI.h"
#include "Operations/BeginInstall.h"
#include "Operations/OperationPasses.h"
#include "ScriptModel/Conditions.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/InstallerServices.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptReader/FileListParser.h"
#include "support/InstallerTestRun.h"
#include "support/ScriptRuns.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace {

namespace fs = std::filesystem;
using QuorvaneTest::RunScript;

// Runs small scripts through the six installer passes and checks what they leave behind: issues,
// log text, planned files, disk totals and installer state. Run wraps an element in a one-pass
// frame, loads it and runs the list. The result separates the load status from the issues and the
// number of passes done, and that number tells which pass stopped the run. Conflict manager,
// conditions and installer state are reached through global accessors, so tests and TearDown put
// back what they change.
std::string S(const Quorvane::STL::String& text) { return std::string(text.c_str()); }
// An empty part is found in any text, which lets table rows without an expected message pass this
// check.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
// Turns a path of the temporary tree into the backslash form that scripts and conflict manager
// lookups use. Works on a copy, so the caller keeps the slash form for disk access.
std::string Key(const std::string& path) {
  std::string key = path;
  for (char& c : key) {
    if (c == '/') c = '\\';
  }
  return key;
}

// Records the pass index it sees in each of the six passes.
class PassProbe : public FileOperation {
 public:
  explicit PassProbe(int* seen) : seen_(seen) {}
  InstallerStatus Validate() override { return Note(0); }
  InstallerStatus CalculateDiskSpaceAndInstallDuration() override { return Note(1); }
  InstallerStatus ConflictCheck() override { return Note(2); }
  InstallerStatus Preflight() override { return Note(3); }
  InstallerStatus Execute() override { return Note(4); }
  InstallerStatus Postflight() override { return Note(5); }

 private:
  // The slot is fixed by the calling method, while the stored value is the script's own pass
  // number at that moment. The two are unrelated: slot 4 can hold 3.
  InstallerStatus Note(int pass) {
    seen_[pass] = GetInstallerState().CurrentPassIndex;
    return InstallerStatus();
  }
  // Points to the caller's array, which needs six elements and must live as long as the probe.
  int* seen_;
};

class ScriptOperations : public ::testing::Test {
 protected:
  // Planned objects and run conditions live outside the fixture and would otherwise reach the next
  // test.
  void TearDown() override {
    list.Clear();
    GetConflictManager().Clear();
    GetConditions().ClearRunConditions();
  }
  // A stopped pass requests a cancel for the whole installation; each run here is a new one.
  InstallRun Run(const std::string& script) {
    run.services.cancel = false;
    // The single pass element makes the script under test run with pass index 1.
    return RunScript(list, "<multipass_install><pass/>" + script + "</multipass_install>");
  }

  QuorvaneTest::InstallerTestRun run;
  QuorvaneTest::TempDir temp;
  FileOperationList list;
};

TEST_F(ScriptOperations, PassesAreNumberedInEveryPassAndTheFrameLogsTheRun) {
  const std::string script = "<multipass_install><pass/><pass/><pass/></multipass_install>";
  list.Clear();
  ASSERT_EQ(FileListParser::LoadFromMemory(script.data(), static_cast<int>(script.size()), "s", &list).level, 0);
  // A slot still at -1 would mean that the pass never reached the probe.
  int seen[6] = {-1, -1, -1, -1, -1, -1};
  // Appended behind the loaded script, so the probe runs after all three pass elements have
  // counted.
  list.Append(new PassProbe(seen));
  InstallerStatusList issues;
  // The passes are run by hand in their fixed order, and each must succeed before the next makes
  // sense.
  ASSERT_TRUE(RunValidatePass(list, issues));
  ASSERT_TRUE(RunCalculatePass(list, issues));
  ASSERT_TRUE(RunConflictPass(list, issues));
  ASSERT_TRUE(RunPreflightPass(list, issues));
  ASSERT_TRUE(RunExecutePass(list, issues));
  ASSERT_TRUE(RunPostflightPass(list, issues));
  // Each pass has to count from zero again: three pass elements give 3 every time, whereas a
  // counter carried over would show 6 in the second pass.
  for (int pass = 0; pass < 6; ++pass) EXPECT_EQ(seen[pass], 3) << "pass " << pass;
  EXPECT_EQ(GetInstallerState().CurrentPassIndex, 0);
  const std::string log = S(GetInstallLog().Entries());
  // No product data: the display name's default, no suffix, and the success line at level 1.
  EXPECT_TRUE(Has(log, "Installing &quot;Quorvane Updater&quot; to")) << log;
  EXPECT_TRUE(Has(log, "The installation succeeded.")) << log;
  EXPECT_TRUE(issues.empty());
}

TEST_F(ScriptOperations, TheInstallLogFileIsPlannedInTheFirstPass) {
  const std::string root = temp / "Game";
  fs::create_directories(root);
  GetInstallerState().InstallPath = (Key(root) + "\\").c_str();
  GetInstallerProductData().Set("LogFileName", "Install Log");
  // The script is empty, so a planned log file can come from nothing but the frame itself.
  InstallRun planned = Run("");
  // Reset before the assertions, because a failing ASSERT leaves the test at once and would keep
  // the log name set for later tests.
  GetInstallerProductData().ResetToDefaults();
  EXPECT_EQ(planned.passesDone, 6) << planned.Texts();
  const ConflictObject* log = GetConflictManager().FindObject(Key(root + "/Install Log.html").c_str());
  ASSERT_NE(log, nullptr);
  // Entries are indexed by pass, so index 1 needs at least two of them.
  ASSERT_GT(log->entries.size(), 1u);
  EXPECT_EQ(log->entries[1].state, fileWillBeCreated);
}

TEST_F(ScriptOperations, BannerNamesTheInstallerKindAndTheFolder) {
  GetInstallerState().InstallPath = "\\Games\\Korrath\\";
  // The install path is stored with backslashes and shown with slashes. The quotes are plain here,
  // while the log shows them as &quot;, so escaping is not the banner's work.
  EXPECT_EQ(S(BeginInstall::BannerText("Sun Sep 16 01:03:52 1973")),
            "Installing \"Quorvane Updater\" to \"/Games/Korrath/\" on Sun Sep 16 01:03:52 1973.");
  // With both conditions set, the migration name is the one that appears. TearDown clears them.
  GetConditions().SetRunCondition("FullInstallDH", true);
  GetConditions().SetRunCondition("24xMigrationInstallDH", true);
  EXPECT_TRUE(Has(S(BeginInstall::BannerText("d")), "Updater - 2.4.x Migration Installer\" to"));
}

TEST_F(ScriptOperations, NonfatalCoversOnlyTheExecutingPassAndBalancesItsDepth) {
  // The flunk already fails in Validate, before the executing pass, so the surrounding block does
  // not soften it and no pass completes.
  InstallRun inside = Run("<nonfatal><flunk message=\"stop\"/></nonfatal>");
  EXPECT_EQ(inside.passesDone, 0);
  EXPECT_EQ(S(inside.First(3).text), "stop");

  // Nested blocks raise the depth to 2. A closing element that failed to lower it would leave the
  // state nonfatal after the run.
  InstallRun balanced = Run("<nonfatal><nonfatal></nonfatal><log message=\"x\"/></nonfatal>");
  EXPECT_EQ(balanced.passesDone, 6) << balanced.Texts();
  EXPECT_FALSE(GetInstallerState().InNonfatal());
}

TEST_F(ScriptOperations, AttributeFreeElementsRefuseAttributes) {
  const struct {
    const char* script;
    const char* message;
  } cases[] = {
      {"<multipass_install id=\"1\"></multipass_install>", "Unrecognized attribute. Contact technical support. (BeginInstall::Create)"},
      // Both of its operations refuse it; the later error is the one kept.
      {"<install a=\"\"></install>", "(OpenPass::Create)"},
      {"<pass n=\"2\"/>", "Unrecognized attribute. Contact technical support. (OpenPass::Create)"},
      {"<nonfatal x=\"y\"></nonfatal>", "Unrecognized attribute. Contact technical support. (BeginNonfatal::Create)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // Loading fails, so nothing is run, and the list must not keep operations made before the
    // error.
    InstallRun result = RunScript(list, c.script);
    EXPECT_EQ(result.load.level, 3);
    EXPECT_TRUE(Has(S(result.load.text), c.message)) << result.load.text.c_str();
    EXPECT_TRUE(list.IsEmpty());
  }
}

TEST_F(ScriptOperations, MessagesReachTheIssueListTheLogAndTheProgressSheet) {
  // The symbol is defined ahead of its uses and {W} is expanded in both the warning and the
  // progress text. The warn and log elements without a message are accepted and add nothing.
  InstallRun warned = Run("<replace symbol=\"W\" with=\"disk nearly full\"/><warn message=\"{W}\"/>"
                         "<log message=\"plain line\"/><progress message=\"Copying {W}\"/><warn/><log/>");
  EXPECT_EQ(warned.passesDone, 6) << warned.Texts();
  // One issue after six passes: the warning is not repeated by each pass, and level 2 does not
  // stop the run.
  ASSERT_EQ(warned.issues.size(), 1u);
  EXPECT_EQ(warned.issues[0].level, 2);
  EXPECT_EQ(S(warned.issues[0].text), "disk nearly full");
  EXPECT_EQ(warned.issues[0].action.code, Action::kNone);
  const std::string log = S(GetInstallLog().Entries());
  EXPECT_TRUE(Has(log, "Warning: disk nearly full")) << log;
  EXPECT_TRUE(Has(log, "plain line")) << log;
  // A plain log line carries no prefix ending in an escaped > and a colon.
  EXPECT_FALSE(Has(log, "&gt;: plain line")) << log;
  EXPECT_EQ(S(GetHeadlessInstallerUI().Message()), "Copying disk nearly full");

  // The first flunk ends the pass, so the second never reports.
  InstallRun flunked = Run("<flunk message=\"first\"/><flunk message=\"second\"/>");
  EXPECT_EQ(flunked.passesDone, 0);
  ASSERT_EQ(flunked.issues.size(), 1u);
  EXPECT_EQ(S(flunked.issues[0].text), "first");
  EXPECT_EQ(flunked.issues[0].action.code, Action::kFromText);

  InstallRun unknown = Run("<warn text=\"x\"/>");
  EXPECT_EQ(unknown.load.level, 3);
  EXPECT_TRUE(Has(S(unknown.load.text), "Unrecognized attribute \"text\". (AttributeParser::Parse)"));
}

TEST_F(ScriptOperations, PaddingIsBoundedAndAddsToTheTotal) {
  // 4000 is the largest accepted value: 4000 * 1048576 = 4194304000 bytes, which no longer fits a
  // signed 32-bit number. The value x12 is accepted but adds 0, so the total is that of the first
  // element alone.
  InstallRun most = Run("<pad_install_size megabytes=\"4000\"/><pad_install_size megabytes=\"x12\"/>");
  EXPECT_EQ(most.passesDone, 6) << most.Texts();
  EXPECT_EQ(list.GetTotalDiskBytes(), 4194304000ull);
  // The null entry stands for a missing attribute. Its cast is needed because the list's element
  // type cannot be deduced from string literals mixed with a bare nullptr.
  for (const char* value : {"4001", "-1", static_cast<const char*>(nullptr)}) {
    const std::string script = value ? std::string("<pad_install_size megabytes=\"") + value + "\"/>" : "<pad_install_size/>";
    InstallRun refused = Run(script);
    EXPECT_EQ(refused.passesDone, 0) << script;
    EXPECT_EQ(S(refused.First(3).text),
              "Amount of padding is unspecified or too large. Contact technical support. (PadInstallSize::Validate)");
  }
}

TEST_F(ScriptOperations, LaunchOnShutdownIsRecordedInPostflight) {
  GetInstallerState().SetLaunchOnShutdown(nullptr);
  // The later element replaces the earlier one, and its backslash is stored as a slash.
  InstallRun two = Run("<launch_on_shutdown path=\"First.app\"/><launch_on_shutdown path=\"Tools\\Launcher.app\"/>");
  EXPECT_EQ(two.passesDone, 6) << two.Texts();
  EXPECT_EQ(S(GetInstallerState().LaunchOnShutdownPath), "Tools/Launcher.app");

  GetInstallerState().SetLaunchOnShutdown(nullptr);
  // With the option set the run still succeeds but records no path. An empty path is refused all
  // the same, since Validate checks it regardless of the option.
  run.services.SetOption(kOptionSkipPostLaunch, "1");
  EXPECT_EQ(Run("<launch_on_shutdown path=\"Launcher.app\"/>").passesDone, 6);
  EXPECT_TRUE(GetInstallerState().LaunchOnShutdownPath.empty());
  InstallRun missing = Run("<launch_on_shutdown path=\"\"/>");
  EXPECT_EQ(S(missing.First(3).text), "Path not specified. Contact technical support. (LaunchOnShutdown::Validate)");
  run.services.SetOption(kOptionSkipPostLaunch, "");

  // A climbing path gets through Validate and is refused when Postflight would record it: five
  // passes are done and the stored path stays empty.
  InstallRun climbing = Run("<launch_on_shutdown path=\"..\\..\\bin\\sh\"/>");
  EXPECT_EQ(climbing.passesDone, 5);
  EXPECT_TRUE(Has(S(climbing.First(3).text), "(LaunchOnShutdown::Postflight)")) << climbing.Texts();
  EXPECT_TRUE(GetInstallerState().LaunchOnShutdownPath.empty());
}

TEST_F(ScriptOperations, ExistenceChecksOnDisk) {
  const std::string root = temp / "Game";
  fs::create_directories(root + "/Data");
  QuorvaneTest::WriteWholeFile(root + "/Game.exe", "x");
  const std::string file = Key(root + "/Game.exe"), folder = Key(root + "/Data"), gone = Key(root + "/Gone.txt");
  // Rows five and six differ just in attribute order: whichever of warning and error comes last
  // sets both level and text. A row with neither gets the built-in message at level 3 with the
  // file error action.
  const struct {
    std::string attributes;
    int level;
    std::string text;
    int32_t action;
  } cases[] = {
      {"path=\"" + file + "\" type=\"file\"", 0, "", Action::kNone},
      {"path=\"" + folder + "\" type=\"folder\"", 0, "", Action::kNone},
      {"path=\"" + folder + "\" type=\"file\"", 3, "The required file \"" + root + "/Data\" is missing.", Action::kFileError},
      {"path=\"" + gone + "\" type=\"folder\" warning=\"no folder\"", 2, "no folder", Action::kNone},
      {"path=\"" + gone + "\" type=\"file\" warning=\"w\" error=\"e\"", 3, "e", Action::kFromText},
      {"path=\"" + gone + "\" type=\"file\" error=\"e\" warning=\"w\"", 2, "w", Action::kFromText},
      {"path=\"" + file + "\"", 3, "Type not specified. Contact technical support. (MustExist::Validate)", Action::kFromText},
      {"type=\"file\"", 3, "Path not specified. Contact technical support. (MustExist::Validate)", Action::kFromText},
      {"path=\"..\\..\\etc\\passwd\" type=\"file\"", 3, "must stay inside its folder", Action::kFromText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    InstallRun result = Run("<must_exist " + c.attributes + "/>");
    ASSERT_EQ(result.load.level, 0) << result.load.text.c_str();
    // Asks for the first issue from level 1 up, so a warning is found as well as an error. Rows
    // that expect level 0 get an OK status back.
    InstallerStatus worst = result.First(1);
    EXPECT_EQ(worst.level, c.level) << result.Texts();
    EXPECT_TRUE(Has(S(worst.text), c.text)) << worst.text.c_str();
    if (c.level > 0) {
      EXPECT_EQ(worst.action.code, c.action);
    }
    // A message with "specified" comes from Validate, so 0 passes are done. Other errors come from
    // ConflictCheck, after Validate and the size calculation, so 2 are done. Warnings let all 6
    // finish.
    EXPECT_EQ(result.passesDone, c.level >= 3 ? (Has(c.text, "specified") ? 0 : 2) : 6);
  }
  // Type names are case-sensitive and checked while loading.
  InstallRun wrongType = Run("<must_exist path=\"x\" type=\"Folder\"/>");
  EXPECT_TRUE(Has(S(wrongType.load.text), "Unrecognized item type \"Folder\". Contact technical support. (MustExist::SetItemType)"));
}

TEST_F(ScriptOperations, ExistenceChecksThroughPatchArchives) {
  // The archive is named by a relative path, which is looked up under the base path.
  run.services.SetBasePath(Key(temp.Path()) + "\\");
  ASSERT_TRUE(QuorvaneTest::MakeArchive(temp / "patch.vkr", {{"Data\\present.txt", "here"}}));
  // The file exists inside the archive and not on disk, so the check has to look through the
  // archive.
  InstallRun found = Run("<patch_archive path=\"patch.vkr\"/><must_exist path=\"Data\\present.txt\" type=\"file\"/>");
  EXPECT_EQ(found.passesDone, 6) << found.Texts();
  InstallRun missing = Run("<patch_archive path=\"patch.vkr\"/><must_exist path=\"Data\\absent.txt\" type=\"file\"/>");
  EXPECT_EQ(S(missing.First(3).text), "The required file \"Data/absent.txt\" is missing.");
  InstallRun folder = Run("<patch_archive path=\"patch.vkr\"/><must_exist path=\"Data\" type=\"folder\"/>");
  EXPECT_EQ(S(folder.First(3).text),
            "Only 'file' type is supported with an archive. Contact technical support. (MustExist::ConflictCheck)");
  // TearDown does not drop the patch archives, so they are removed here.
  GetInstallerState().ClearPatchArchives();
}

}  // namespace
