// A whole install from the sample media: the media's script read from their internal archive,
// run through every pass into a temporary game folder, the result checked byte by byte, the game
// against what the sample patch expects installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "Application/InstallLog.h"
#include "ConflictManager/ConflictManager.h"
#include "ConflictManager/InstallerPaths.h"
#include "Operations/FileOperationList.h"
#include "Repack/ConverterTypes.h"
#include "Sample/SampleMedia.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptReader/FileListParser.h"
#include "ScriptModel/Conditions.h"
#include "Shared/ZRegCompat/ZRegCompat.h"
#include "support/FaultLayer.h"
#include "support/GameFolderInstall.h"
#include "support/InstallerTestRun.h"
#include "support/RegistryRoot.h"
#include "support/ScriptRuns.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace {

namespace fs = std::filesystem;

using QuorvaneTest::FaultLayer;
using QuorvaneTest::FaultOperation;

// Every file under the folder with its bytes, and every folder (as an empty value).
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    tree[relative] = entry.is_regular_file() ? QuorvaneTest::ReadWholeFile(entry.path().string()) : std::string();
  }
  return tree;
}

// Asks for a cancel when the execute pass reaches it.
class CancelInExecute : public FileOperation {
 public:
  explicit CancelInExecute(QuorvaneTest::InstallerTestServices& services) : services_(services) {}
  InstallerStatus Validate() override { return InstallerStatus(); }
  InstallerStatus Execute() override {
    services_.RequestCancel();
    return InstallerStatus();
  }

 private:
  QuorvaneTest::InstallerTestServices& services_;
};

class SampleInstall : public QuorvaneTest::GameFolderInstall {
 protected:
  void SetUp() override {
    for (const char* tool : {"oggenc", "oggdec", "bsdiff", "bspatch", "objcopy"}) {
      if (!QuorvaneTest::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    }
    GameFolderInstall::SetUp();
    ASSERT_TRUE(QuorvaneSample::BuildSampleMedia(media, &sample));
    QuorvaneTest::RegistryDataRoot();
    QuorvaneTest::ClearRegistry();
    fs::create_directories(ZRegGetUserPreferencesFolder());
    GetConditions().SetCondition("CreateDesktopShortcut", true);
  }
  void TearDown() override {
    GetConditions().SetCondition("CreateDesktopShortcut", false);
    QuorvaneTest::ClearRegistry();
    GameFolderInstall::TearDown();
  }

  // The installer state as a new run of the application finds it.
  void FreshState() {
    list.Clear();
    QuorvaneTest::InstallerTestRun::CleanUp();
    run.services.cancel = false;
    GetInstallerState().InstallPath = (QuorvaneTest::Backslashed(game) + "\\").c_str();
    GetConflictManager().Clear();
  }

  // The script as the installer finds it in the internal archive.
  std::string Script() {
    std::string script;
    EXPECT_TRUE(QuorvaneTest::WithArchive(sample.internalArchive, 0, [&](Quorvane::Vakra::Archive* archive) {
      EXPECT_TRUE(QuorvaneTest::ReadFile(archive, sample.scriptPath, &script));
    }));
    return script;
  }

  QuorvaneSample::SampleMedia sample;
};

TEST_F(SampleInstall, EveryPassInstallsTheMediaByteForByte) {
  const std::string script = Script();
  ASSERT_EQ(script, sample.script);
  InstallRun result = QuorvaneTest::RunScript(list, script);
  ASSERT_LT(result.load.level, InstallerStatus::kError) << result.Texts();
  EXPECT_EQ(result.passesDone, 6) << result.Texts();
  EXPECT_TRUE(result.committed) << result.Texts();
  // Every entry against its source: oggdec's WAV data, bspatch's patched text, loose media files.
  for (const auto& archiveEntries : sample.archives) {
    // Named references, not structured bindings: the lambda below captures them.
    const std::string& path = archiveEntries.first;
    const auto& entries = archiveEntries.second;
    std::string disk = path;
    for (char& c : disk) c = c == '\\' ? '/' : c;
    ASSERT_TRUE(QuorvaneTest::WithArchive(game + "/" + disk, 0, [&](Quorvane::Vakra::Archive* archive) {
      for (const auto& [name, bytes] : entries) {
        EXPECT_TRUE(QuorvaneTest::ReadOrMissing(archive, name) == bytes) << path << ": " << name;
      }
      for (const std::string& name : sample.deletedEntries[path]) {
        EXPECT_EQ(QuorvaneTest::ReadOrMissing(archive, name), "<missing>") << path << ": " << name;
      }
    })) << path;
  }
  // The game the sample patch applies to, file for file and entry for entry.
  ASSERT_FALSE(sample.game.archives.empty());
  for (const QuorvaneSample::SampleGameArchive& archive : sample.game.archives) {
    for (const QuorvaneSample::SampleGameFile& file : archive.files) {
      EXPECT_TRUE(sample.archives[archive.path][file.name] == file.contents) << archive.path << ": " << file.name;
    }
  }
  for (const QuorvaneSample::SampleGameFile& file : sample.game.files) {
    std::string disk = file.name;
    for (char& c : disk) c = c == '\\' ? '/' : c;
    EXPECT_TRUE(QuorvaneTest::ReadWholeFile(game + "/" + disk) == file.contents) << disk;
  }
  for (const auto& [name, bytes] : sample.looseFiles) {
    EXPECT_TRUE(fs::exists(game + "/" + name)) << name;
    EXPECT_TRUE(QuorvaneTest::ReadWholeFile(game + "/" + name) == bytes) << name;
  }
  // The then branch, the dataset and the failed repack of the nonfatal block left nothing.
  EXPECT_FALSE(fs::exists(game + "/Wrong.txt"));
  EXPECT_FALSE(fs::exists(game + "/Extra.txt"));
  EXPECT_FALSE(fs::exists(game + "/" + sample.missingOutput));
  // The nonfatal block's failure came back as a message of the install log naming the entry, and
  // stopped nothing.
  for (const InstallerStatus& status : result.issues) {
    EXPECT_LT(status.level, InstallerStatus::kWarning) << status.text.c_str();
  }
  const std::string log(GetInstallLog().Entries().c_str());
  EXPECT_NE(log.find("Docs/missing.txt"), std::string::npos) << log;
  EXPECT_EQ(log.find("{Error}"), std::string::npos) << log;
  // What the commit put in place is in the log, before the postflight's own lines.
  const size_t installed = log.find("Installed file");
  EXPECT_NE(installed, std::string::npos) << log;
  EXPECT_NE(log.find("Installed folder"), std::string::npos) << log;
  EXPECT_NE(log.find("Readme.txt", installed), std::string::npos) << log;
  // The shortcut: a link in the game folder to the installed file.
  const std::string shortcut = game + "/" + sample.shortcut;
  ASSERT_TRUE(fs::is_symlink(shortcut));
  EXPECT_EQ(fs::read_symlink(shortcut), fs::path(game + "/" + sample.shortcutTarget));
  EXPECT_TRUE(QuorvaneTest::ReadWholeFile(shortcut) == sample.looseFiles[sample.shortcutTarget]);
  // Registry values, read back from their files: patch mode finds the game where they say.
  ASSERT_TRUE(ZRegFlush());
  EXPECT_EQ(std::string(ReadRegistryPathByKeyPath("Korrath Realms\\InstallPath", 4).c_str()),
            QuorvaneTest::Backslashed(game) + "\\");
  int32_t number = 0;
  EXPECT_TRUE(ZRegLoadNumber("Korrath Realms", "Build", 4, &number));
  EXPECT_EQ(number, 26);
  // The uninstall data names what the install made, the registry values among it.
  const std::string uninstall = QuorvaneTest::ReadWholeFile(game + "/Uninstall.xml");
  EXPECT_NE(uninstall.find("<remove_registry_key key=\"Korrath Realms\" value=\"InstallPath\" flags=\"4\" />"),
            std::string::npos)
      << uninstall;
  for (const char* made : {"Readme.txt", "Credits.txt", "Manual.txt", "common.VKR", "locale-enUS.VKR", "Sample Readme"}) {
    EXPECT_NE(uninstall.find(made), std::string::npos) << made << "\n" << uninstall;
  }
  EXPECT_EQ(uninstall.find(sample.missingOutput), std::string::npos) << uninstall;
}

// A fault at the k-th write of the run, or a cancel in the execute pass, leaves the game folder as
// it was before the install, an earlier install's files among it.
TEST_F(SampleInstall, AFaultOrACancelLeavesTheGameFolderAsBefore) {
  const std::string script = Script();
  fs::create_directories(game + "/Data");
  QuorvaneTest::WriteWholeFile(game + "/Readme.txt", "an earlier install\r\n");
  ASSERT_TRUE(QuorvaneTest::MakeArchive(game + "/Data/common.VKR", {{"Data\\story.txt", "old bytes", 0}}));
  const std::map<std::string, std::string> before = Tree(game);

  // The writes of a whole run, counted on a copy of the folder that is then put back.
  const std::string saved = dir / "Saved";
  fs::copy(game, saved, fs::copy_options::recursive);
  FaultLayer::Reset();
  InstallRun clean = QuorvaneTest::RunScript(list, script);
  const int writes = FaultLayer::Seen(FaultOperation::kWrite);
  ASSERT_TRUE(clean.committed) << clean.Texts();
  ASSERT_GT(writes, 2);
  FreshState();
  fs::remove_all(game);
  fs::copy(saved, game, fs::copy_options::recursive);
  ASSERT_EQ(Tree(game), before);

  for (int k : {1, 2, writes / 2, writes - 1}) {
    SCOPED_TRACE("fault at write " + std::to_string(k) + " of " + std::to_string(writes));
    InstallRun run;
    {
      QuorvaneTest::ScopedFault fault(FaultOperation::kWrite, k);
      run = QuorvaneTest::RunScript(list, script);
      EXPECT_EQ(FaultLayer::Fired(), 1) << run.passesDone << run.Texts();
    }
    FreshState();
    if (run.committed) {
      // A fault after the commit leaves the installed files; put the folder back for the next.
      EXPECT_EQ(run.passesDone, 5) << run.Texts();
      fs::remove_all(game);
      fs::copy(saved, game, fs::copy_options::recursive);
      continue;
    }
    EXPECT_EQ(Tree(game), before) << run.Texts();
  }

  const InstallerStatus load =
      FileListParser::LoadFromMemory(script.data(), static_cast<int>(script.size()), "InstallerFileList.xml", &list);
  ASSERT_LT(load.level, InstallerStatus::kError) << load.text.c_str();
  list.Append(new CancelInExecute(run.services));
  InstallRun cancelled = QuorvaneTest::RunList(list);
  EXPECT_FALSE(cancelled.committed) << cancelled.Texts();
  EXPECT_EQ(Tree(game), before) << cancelled.Texts();
}

// A repack of an entry the media lacks, inside a nonfatal block: the run goes on and commits,
// and no file of that name is left in the game folder; an earlier one keeps its bytes.
TEST_F(SampleInstall, AMissingEntryInANonfatalBlockLeavesNoEmptyFile) {
  const std::string readme = sample.looseFiles["Readme.txt"];
  const std::string script =
      "<multipass_install><pass/>\n"
      "<target location=\"user\">\n"
      "<archive origin=\"installer\" path=\"Data1.vkr\">\n"
      "<repack_into type=\"file\">\n"
      "<nonfatal><repack type=\"raw\" from=\"Docs\\missing.txt\" to=\"Missing.txt\" size=\"5\"/></nonfatal>\n"
      "<nonfatal><repack type=\"raw\" from=\"Docs\\missing.txt\" to=\"Kept.txt\" size=\"5\"/></nonfatal>\n"
      "<repack type=\"raw\" from=\"Docs\\readme.txt\" to=\"Readme.txt\" size=\"" +
      std::to_string(readme.size()) + "\"/>\n"
      "</repack_into>\n"
      "</archive>\n"
      "</target>\n"
      "</multipass_install>\n";
  QuorvaneTest::WriteWholeFile(game + "/Kept.txt", "an earlier file");
  InstallRun result = QuorvaneTest::RunScript(list, script);
  ASSERT_LT(result.load.level, InstallerStatus::kError) << result.Texts();
  EXPECT_TRUE(result.committed) << result.Texts();
  EXPECT_FALSE(fs::exists(game + "/Missing.txt"));
  EXPECT_EQ(QuorvaneTest::ReadWholeFile(game + "/Kept.txt"), "an earlier file");
  EXPECT_TRUE(QuorvaneTest::ReadWholeFile(game + "/Readme.txt") == readme);
}

}  // namespace
