// Hostile patches all the way through: the fuzz corpora's command and list files, and names made
// to break out of their attribute or to be expanded as symbols, each written into a patch archive,
// its script generated and, when one was written whole, run through every pass. Whatever the
// patch says, nothing outside the game folder changes, and what the script holds is only what the
// generator wrote: no name becomes an element, an attribute or a symbol reference.
#include <gtest/gtest.h>
#include <unistd.h>

#include "PatchRunFixture.h"

namespace {

using namespace PatchRunTest;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> Corpus(const std::string& name) {
  std::vector<std::string> files;
  const std::string folder = std::string(QV_TEST_SOURCE_DIR) + "/fuzz/corpus/" + name;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(QuorvaneTest::ReadWholeFile(entry.path()));
  return files;
}

// The elements of the script: every "<name" outside comments.
std::map<std::string, int> ElementCounts(const std::string& script) {
  std::map<std::string, int> counts;
  for (size_t at = script.find('<'); at != std::string::npos; at = script.find('<', at + 1)) {
    if (script.compare(at, 4, "<!--") == 0) {
      at = script.find("-->", at);
      if (at == std::string::npos) break;
      continue;
    }
    size_t end = at + 1;
    while (end < script.size() && (std::isalnum(static_cast<unsigned char>(script[end])) || script[end] == '_' ||
                                   script[end] == '/' || script[end] == '?')) {
      ++end;
    }
    ++counts[script.substr(at, end - at)];
  }
  return counts;
}

class HostilePatches : public PatchRunCase {
 protected:
  void SetUp() override {
    PatchRunCase::SetUp();
    if (IsSkipped()) return;
    outside = dir / "Outside";
    fs::create_directories(outside + "/Folder");
    QuorvaneTest::WriteWholeFile(outside + "/evil.app", "not the game's");
    QuorvaneTest::WriteWholeFile(outside + "/Folder/keep.Trash", "not the game's either");
    QuorvaneTest::WriteWholeFile(outside + "/x", "outside");
    // Links in the game folder that lead out of it.
    fs::create_directory_symlink(outside, sample.gameFolder + "/Link");
    fs::create_symlink(outside + "/Folder/keep.Trash", sample.gameFolder + "/bait.Trash");
    KeepPristineGame();
    outsideBefore = Snapshot(outside);
    parentBefore = Listing(dir.Path());
  }

  static std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
  }

  // The patch generated and, when its script is whole, run; then the outside is checked.
  InstallerStatus RunHostile(const TestPatch& patch, const std::string& label) {
    SCOPED_TRACE(label);
    FreshRun();
    internalArchive = sample.patchFolder + "/kor-hostile.VKR";
    EXPECT_TRUE(patch.Write(internalArchive));
    const InstallerStatus generated = Generate();
    if (generated.level < InstallerStatus::kError) {
      EXPECT_TRUE(Has(script, "</install>")) << S(generated.text);
      ExpectOnlyGeneratedElements();
      const InstallRun result = RunPasses();
      EXPECT_LT(result.load.level, InstallerStatus::kError) << result.Texts();
      ++ran;
    }
    EXPECT_TRUE(Snapshot(outside) == outsideBefore) << Differences(Snapshot(outside), outsideBefore);
    EXPECT_EQ(Listing(dir.Path()), parentBefore);
    EXPECT_TRUE(fs::is_symlink(sample.gameFolder + "/Link") || !fs::exists(sample.gameFolder + "/Link"));
    return generated;
  }

  // Elements only of the kinds the generator writes.
  void ExpectOnlyGeneratedElements() {
    static const std::set<std::string> kinds = {
        "<?xml", "<install", "</install", "<pad_install_size", "<log", "<replace", "<target", "</target",
        "<delete", "<create_folder", "<archive", "</archive", "<repack_into", "</repack_into", "<repack",
        "<nonfatal", "</nonfatal", "<progress", "<preallocate", "<launch_on_shutdown"};
    for (const auto& [kind, count] : ElementCounts(script)) EXPECT_EQ(kinds.count(kind), 1u) << kind << "\n" << script;
    // Only the generator's own reference to the key is a symbol.
    size_t braces = 0;
    for (size_t at = script.find('{'); at != std::string::npos; at = script.find('{', at + 1)) ++braces;
    size_t keys = 0;
    for (size_t at = script.find("{PublicKey}"); at != std::string::npos; at = script.find("{PublicKey}", at + 1)) ++keys;
    EXPECT_EQ(braces, keys) << script;
  }

  std::string outside;
  Tree outsideBefore;
  std::set<std::string> parentBefore;
  int ran = 0;
};

TEST_F(HostilePatches, TheCommandFileCorpus) {
  for (const std::string& commands : Corpus("patch_commands")) {
    TestPatch patch;
    patch.files["patch.cmd"] = commands;
    patch.files["patch.lst"] = "Readme.txt;Patch\\Readme.txt;base\r\n";
    patch.files["hdfiles.lst"] = "Readme.txt;base\r\n";
    patch.files["Patch\\Readme.txt"] = "a whole new readme";
    RunHostile(patch, commands.substr(0, 60));
  }
}

TEST_F(HostilePatches, TheListFileCorpusInEveryList) {
  for (const std::string& bytes : Corpus("patch_lists")) {
    // The corpus's first byte picks the readers of the fuzz target; the lines follow it.
    const std::string lines = bytes.size() > 1 ? bytes.substr(1) : std::string();
    for (const char* list : {"patch.lst", "hdfiles.lst", "revert.lst", "delete.lst", "optional.lst", "PreAllocate.txt"}) {
      TestPatch patch;
      patch.files["patch.cmd"] = "PatchVersion 1 2 3 4 5 6 7 8 9 10 11 2.0.1.28\r\nTargetVersion 2.0.1.28\r\n";
      patch.files[list] = lines;
      if (std::string(list) != "patch.lst") patch.files["patch.lst"] = lines;
      RunHostile(patch, std::string(list) + ": " + lines.substr(0, 60));
    }
  }
  EXPECT_GT(ran, 0);
}

TEST_F(HostilePatches, NamesThatTryToLeaveTheirAttribute) {
  const std::string quote = "Data\\a\" /><delete type=\"recursive_folder\" path=\"Link\" x=\".txt";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"patch.lst", quote + ";Files\\a.txt;base\r\n"},
      {"patch.lst", "Data\\new.txt;Files\\" + quote + ";base\r\n"},
      {"delete.lst", "Readme.txt\" /><delete type=\"recursive_folder\" path=\"Link\r\n"},
      {"patch.cmd", "PatchVersion 1\" /><delete type=\"recursive_folder\" path=\"Link\r\nTargetVersion 2.0.1.28\r\n"},
      {"patch.cmd", "TargetVersion 2.0.1.28\r\nSetLauncher \"Korrath Realms Launcher.app\\\" /><x y=\\\"\"\r\n"},
      {"PreAllocate.txt", "base 1\"/><delete type=\"recursive_folder\" path=\"Link 4\r\n"},
  };
  for (const auto& [list, text] : cases) {
    TestPatch patch;
    patch.files["patch.cmd"] = "PatchVersion 1 2 3 4 5 6 7 8 9 10 11 2.0.1.28\r\nTargetVersion 2.0.1.28\r\n";
    patch.files["patch.lst"] = "Data\\new.txt;Files\\new.txt;base\r\n";
    patch.files["Files\\new.txt"] = "new";
    patch.files["Files\\" + quote] = "new";
    patch.files[list] = text;
    RunHostile(patch, list + ": " + text);
    // When the script was written the quote went in as an entity.
    if (!script.empty()) {
      EXPECT_FALSE(Has(script, "path=\"Link\"")) << script;
    }
  }
  EXPECT_GT(ran, 0);
}

TEST_F(HostilePatches, NamesThatWouldBeExpandedAsSymbolsAreRefused) {
  GetSymbols().Define("Evil", "..\\..\\Outside");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"patch.lst", "Data\\{Evil}\\x.txt;Files\\x.txt;base\r\n"},
      {"patch.lst", "Data\\x.txt;Files\\{Evil}.txt;base\r\n"},
      {"delete.lst", "{Evil}\r\n"},
      {"patch.cmd", "PatchVersion {Evil}\r\nTargetVersion 2.0.1.28\r\n"},
      {"patch.cmd", "TargetVersion 2.0.1.28\r\nSetLauncher {Evil}\\evil.app\r\n"},
  };
  for (const auto& [list, text] : cases) {
    TestPatch patch;
    patch.files["patch.cmd"] = "PatchVersion 2.0.1.28\r\nTargetVersion 2.0.1.28\r\n";
    patch.files["Files\\x.txt"] = "x";
    patch.files["Files\\{Evil}.txt"] = "x";
    // A file of that name exists, so the delete list's line would be written.
    fs::create_directories(sample.gameFolder + "/{Evil}");
    KeepPristineGame();
    patch.files[list] = text;
    const InstallerStatus last = RunHostile(patch, list + ": " + text);
    EXPECT_EQ(last.level, InstallerStatus::kError) << list << ": " << text;
    EXPECT_TRUE(Has(S(last.text), "brace")) << S(last.text);
    EXPECT_FALSE(Has(script, "{Evil}"));
  }
}

}  // namespace
