// Folder and delete plans through the conflict manager, run through every pass on a real folder
// tree, with the fault-injecting file layer on the deletes.
#include "Operations/DeleteFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "ConflictManager/ConflictManager.h"
#include "ScriptModel/InstallerJobController.h"
#include "support/FaultLayer.h"
#include "support/InstallerTestRun.h"
#include "support/ScriptRuns.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using QuorvaneTest::FaultLayer;
using QuorvaneTest::FaultOperation;
using QuorvaneTest::RunScript;

// Runs create_folder and delete elements through all passes on a small real tree and checks what
// is left on disk. The fixture puts a game folder next to an Outside folder that no deletion may
// reach. Run parses and installs a script, Key turns relative names into the full backslash paths
// scripts use, and Exists looks at the result. Deletions are planned first and carried out at
// commit, so the tests tell apart a refusal in the plan, which commits nothing, and a delete that
// fails during the commit. The last test calls the conflict manager directly to change the tree
// between those two steps.
std::string S(const Quorvane::STL::String& text) { return std::string(text.c_str()); }
// An empty part is found in every text, which the refusal table uses where only the level matters.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class FolderAndDelete : public ::testing::Test {
 protected:
  void SetUp() override {
    FaultLayer::Install();
    ConflictManager::SetRetryLimitsForTesting(1, 1, 1);
    root = temp / "Game";
    fs::create_directories(root + "/Data/Deep");
    fs::create_directories(root + "/Empty");
    fs::create_directories(temp / "Outside");
    // Each file contains its own relative name, so a later read shows whether it is still the same
    // file.
    for (const char* file : {"Game/Old.txt", "Game/Data/a.bin", "Game/Data/Deep/b.bin", "Outside/keep.txt"}) {
      QuorvaneTest::WriteWholeFile(temp / file, file);
    }
    // Key of an empty name is the game folder without a trailing separator, so one is added.
    GetInstallerState().InstallPath = (Key("") + "\\").c_str();
  }
  void TearDown() override {
    // Comes first so that a fault still armed when a test ends early cannot hit the cleanup.
    FaultLayer::Reset();
    list.Clear();
    GetConflictManager().Clear();
    ConflictManager::SetRetryLimitsForTesting(0, 0, 0);
  }
  // Puts the game folder in front and turns every slash into a backslash; Data/a.bin and
  // Data\a.bin give the same key. Dots and letter case stay as written, which the tests for
  // climbing paths and for links rely on.
  std::string Key(const std::string& relative) const {
    std::string key = root + (relative.empty() ? "" : "/" + relative);
    for (char& c : key) {
      if (c == '/') c = '\\';
    }
    return key;
  }
  InstallRun Run(const std::string& elements) {
    // The services object is shared by all runs of one test, and a cancel left by a refused run
    // would carry into the next.
    run.services.cancel = false;
    return RunScript(list, "<multipass_install><pass/>" + elements + "</multipass_install>");
  }
  bool Exists(const std::string& relative) const { return fs::exists(root + "/" + relative); }

  QuorvaneTest::InstallerTestRun run;
  QuorvaneTest::TempDir temp;
  std::string root;
  FileOperationList list;
};

TEST_F(FolderAndDelete, FoldersAreCreatedWithTheirAncestors) {
  InstallRun made = Run("<create_folder path=\"" + Key("New\\Sub") + "\" grant_everyone=\"yes\" uninstall=\"recursive\" "
                       "option_message=\"Remove saved games?\"/>");
  EXPECT_EQ(made.passesDone, 6) << made.Texts();
  EXPECT_TRUE(fs::is_directory(root + "/New/Sub"));
  const ConflictObject* object = GetConflictManager().FindObject(Key("New\\Sub").c_str());
  ASSERT_NE(object, nullptr);
  EXPECT_FALSE(object->grantEveryone);  // "yes" reads as 0

  // The option message was accepted above together with a recursive uninstall. Without that
  // attribute the element is refused before any pass is done.
  InstallRun message = Run("<create_folder path=\"" + Key("Other") + "\" option_message=\"Remove?\"/>");
  EXPECT_EQ(message.passesDone, 0);
  EXPECT_EQ(message.First(3).level, 3) << message.Texts();
  EXPECT_FALSE(Exists("Other"));

  // An unsupported conflict strategy is caught earlier still, while the script is read, so the
  // load status carries the error.
  InstallRun strategy = Run("<create_folder path=\"" + Key("Other") + "\" conflict=\"overwrite\"/>");
  EXPECT_EQ(strategy.load.level, 3);
  EXPECT_TRUE(Has(S(strategy.load.text), "overwrite")) << strategy.load.text.c_str();
}

TEST_F(FolderAndDelete, DeletionsOfFilesAndFolders) {
  // Never.txt does not exist. Being optional it is skipped along with its warning, which leaves
  // the warning for Old.txt as the single issue.
  InstallRun files = Run("<delete path=\"" + Key("Old.txt") + "\" warning=\"old file goes\"/>"
                        "<delete path=\"" + Key("Never.txt") + "\" optional=\"1\" warning=\"dropped\"/>"
                        "<delete type=\"folder\" path=\"" + Key("Empty") + "\"/>"
                        "<delete type=\"recursive_folder\" path=\"" + Key("Data") + "\"/>");
  EXPECT_EQ(files.passesDone, 6) << files.Texts();
  ASSERT_EQ(files.issues.size(), 1u) << files.Texts();
  EXPECT_EQ(S(files.issues[0].text), "old file goes");
  EXPECT_FALSE(Exists("Old.txt"));
  EXPECT_FALSE(Exists("Empty"));
  EXPECT_FALSE(Exists("Data"));
  EXPECT_TRUE(fs::exists(temp / "Outside/keep.txt"));
}

TEST_F(FolderAndDelete, RefusedDeletionsChangeNothing) {
  // The rows are a folder that still has content, a missing path, a full path climbing out of the
  // game folder, the game folder itself and a relative path climbing out. The text column is a
  // part of the message, and for the game folder itself it is empty, so any text passes.
  const struct {
    std::string elements;
    std::string text;
    int32_t action;
  } cases[] = {
      {"<delete type=\"folder\" path=\"" + Key("Data") + "\"/>",
       "The folder \"" + root + "/Data\" could not be deleted. Contact technical support. (DeleteFile::ConflictCheck/not empty)",
       Action::kFolderNotDeleted},
      {"<delete/>", "Path not specified. Contact technical support. (DeleteFile::Validate)", Action::kFromText},
      {"<delete path=\"" + Key("..\\Outside\\keep.txt") + "\"/>", "must stay inside its folder. Contact technical support. (DeleteFile::ConflictCheck)",
       Action::kFromText},
      {"<delete type=\"recursive_folder\" path=\"" + Key("") + "\"/>", "", Action::kFromText},
      {"<delete type=\"recursive_folder\" path=\"..\\..\\Outside\"/>", "must stay inside its folder", Action::kFromText},
  };
  // All rows use the same tree, so a row that deleted something would also spoil the rows after
  // it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.elements);
    InstallRun refused = Run(c.elements);
    const InstallerStatus error = refused.First(3);
    EXPECT_EQ(error.level, 3) << refused.Texts();
    EXPECT_TRUE(Has(S(error.text), c.text)) << error.text.c_str();
    EXPECT_FALSE(refused.committed);
    for (const char* kept : {"Old.txt", "Data/a.bin", "Data/Deep/b.bin", "Empty"}) EXPECT_TRUE(Exists(kept)) << kept;
    EXPECT_TRUE(fs::exists(temp / "Outside/keep.txt"));
  }
  // Optional: a folder that will not be empty is left alone without a word.
  InstallRun optional = Run("<delete type=\"folder\" optional=\"1\" path=\"" + Key("Data") + "\"/>");
  EXPECT_EQ(optional.passesDone, 6) << optional.Texts();
  EXPECT_TRUE(optional.issues.empty());
  EXPECT_TRUE(Exists("Data/a.bin"));

  // The type keyword is case-sensitive: folder is accepted above, while Folder already fails when
  // the script is read.
  InstallRun keyword = Run("<delete type=\"Folder\" path=\"x\"/>");
  EXPECT_TRUE(Has(S(keyword.load.text), "Unrecognized delete type \"Folder\". (DeleteFile::SetType)"));
}

TEST_F(FolderAndDelete, AFailedDeleteKeepsTheFileAndSaysWhich) {
  // The deletion is carried out at commit, after the executing pass. Inside a nonfatal block its
  // failure is a message naming the file; outside it stays an error. Both keep the file.
  const std::string old = "<delete path=\"" + Key("Old.txt") + "\"/>";
  const std::string nonfatalFolder = "<nonfatal><delete type=\"folder\" path=\"" + Key("Empty") + "\"/></nonfatal>";
  // In the second row the nonfatal block is closed before the delete, and in the third it covers
  // only the Empty folder. Both leave the failure of Old.txt an error.
  const struct {
    std::string script;
    int32_t level;
  } cases[] = {
      {"<nonfatal>" + old + "</nonfatal>", InstallerStatus::kMessage},
      {"<nonfatal></nonfatal>" + old, InstallerStatus::kError},
      {old + nonfatalFolder, InstallerStatus::kError},  // another plan's block does not cover it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const std::string& script = c.script;
    // Armed just before the run and reset right after it, so each row starts its own count and
    // finds Old.txt still in place.
    FaultLayer::FailNth(FaultOperation::kDelete, 1, true);
    InstallRun failed = Run(script);
    FaultLayer::Reset();
    // A delete that fails at commit does not undo the commit; it is only reported.
    EXPECT_TRUE(failed.committed) << failed.Texts();
    EXPECT_TRUE(Exists("Old.txt"));
    int32_t worst = 0;
    bool named = false;
    for (const InstallerStatus& status : failed.issues) {
      worst = std::max(worst, status.level);
      // The file must be named by a status of exactly the expected level. Together with the worst
      // level this rules out an extra error beside the nonfatal message.
      named = named || (status.level == c.level && Has(S(status.text), "Old.txt"));
    }
    EXPECT_EQ(worst, c.level) << failed.Texts();
    EXPECT_TRUE(named) << failed.Texts();
  }
}

// A link in the game folder that leads out of it: nothing is deleted through it, whatever the
// kind of delete; the link itself is the game folder's own entry and may go.
TEST_F(FolderAndDelete, NothingIsDeletedThroughALink) {
  fs::create_symlink(temp / "Outside", root + "/Linked");
  // The second row differs from the real names only in case, so the link must be recognized
  // without regard to case. The last two rows name the link itself but ask for a folder deletion,
  // which would act on its target.
  const std::string cases[] = {
      "<delete path=\"" + Key("Linked\\keep.txt") + "\"/>",
      "<delete path=\"" + Key("linked\\KEEP.txt") + "\"/>",
      "<delete type=\"recursive_folder\" path=\"" + Key("Linked") + "\"/>",
      "<delete type=\"folder\" path=\"" + Key("Linked") + "\"/>",
  };
  for (const std::string& elements : cases) {
    SCOPED_TRACE(elements);
    InstallRun refused = Run(elements);
    EXPECT_EQ(refused.First(3).level, 3) << refused.Texts();
    EXPECT_FALSE(refused.committed);
    EXPECT_EQ(QuorvaneTest::ReadWholeFile(temp / "Outside/keep.txt"), "Outside/keep.txt");
    EXPECT_TRUE(fs::is_symlink(root + "/Linked"));
  }
  InstallRun through = Run("<delete path=\"" + Key("Linked\\keep.txt") + "\"/>");
  EXPECT_TRUE(Has(S(through.Texts()), "a symbolic link;")) << through.Texts();
  EXPECT_TRUE(Has(S(through.Texts()), "(ConflictManager::DeleteFile/link)")) << through.Texts();

  // With no type given, the delete applies to the link as an entry of the game folder: it goes,
  // and the file behind it stays.
  InstallRun link = Run("<delete path=\"" + Key("Linked") + "\"/>");
  EXPECT_TRUE(link.committed) << link.Texts();
  EXPECT_FALSE(fs::is_symlink(root + "/Linked"));
  EXPECT_EQ(QuorvaneTest::ReadWholeFile(temp / "Outside/keep.txt"), "Outside/keep.txt");

  // Through a plain file the name is only missing.
  InstallRun plain = Run("<delete path=\"" + Key("Old.txt\\gone.txt") + "\"/>");
  EXPECT_TRUE(plain.committed) << plain.Texts();
  EXPECT_FALSE(Has(S(plain.Texts()), "(ConflictManager::DeleteFile/link)")) << plain.Texts();
  EXPECT_TRUE(Exists("Old.txt"));
}

// A folder swapped for a link after the plan was made: the commit's delete refuses to go through it.
TEST_F(FolderAndDelete, TheCommitDoesNotFollowALinkPutInLater) {
  ConflictManager& manager = GetConflictManager();
  // The plan is made while Deep is still a real folder, so no link is there to be refused yet.
  ASSERT_FALSE(manager.DeleteFile(1, Key("Data\\Deep\\b.bin").c_str()).IsError());
  fs::rename(root + "/Data/Deep", temp / "Moved");
  fs::create_directories(temp / "Outside/Deep");
  // The file has the planned name, so a delete that followed the link would find something to
  // remove.
  QuorvaneTest::WriteWholeFile(temp / "Outside/Deep/b.bin", "outside");
  fs::create_symlink(temp / "Outside/Deep", root + "/Data/Deep");
  // Hides the fixture's operation list of the same name; this one collects statuses.
  InstallerStatusList list;
  // Carries out the planned deletions of pass 1. The refusal comes back as one status naming the
  // file.
  manager.RemoveObjects(1, list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(Has(S(list[0].text), "b.bin")) << list[0].text.c_str();
  EXPECT_EQ(QuorvaneTest::ReadWholeFile(temp / "Outside/Deep/b.bin"), "outside");
}

}  // namespace
