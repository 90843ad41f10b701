// Patch command files of our own on the sample game, each written into its script (compared with
// the checked-in one) and run through every pass: a patch that only deletes, one whose loose files
// make the locale's backup archive be rebuilt, and a series of two patches applied in one run.
// The patched game is what bspatch makes of the installed files, plus the patches' new files.
#include <gtest/gtest.h>

#include "PatchRunFixture.h"

namespace {

using namespace PatchRunTest;
using QuorvaneSample::SamplePatchFile;

// Builds small patches in code, turns each into an install script, runs it on the sample game and
// compares the whole game folder with an expected tree. Each test prepares the installed files,
// writes the patch archive and calls Generate, then derives the expected tree from the snapshot in
// installed. Three tests leave the golden comparison and the run to ExpectPatched, while the
// splitting test inspects the script and the result itself. Lines supplies texts whose editions
// differ in a few lines, which gives bspatch old and new versions to work on.
std::string Lines(const std::string& title, int count, int edition) {
  std::string text = title + "\r\n";
  for (int i = 0; i < count; ++i) {
    text += "Line " + std::to_string(i) + ((i + edition) % 5 == 0 ? ": edition " + std::to_string(edition) : ": kept") +
            ".\r\n";
  }
  return text;
}

std::string ReadGameArchiveEntry(const std::string& archive, const std::string& name) {
  // Stays as the result if the callback is not run, so a caller can tell a failed read from an
  // empty entry.
  std::string contents = "<missing>";
  QuorvaneTest::WithArchive(archive, 0, [&](Quorvane::Vakra::Archive* opened) {
    contents = QuorvaneTest::ReadOrMissing(opened, name);
  });
  return contents;
}

class PatchScripts : public PatchRunCase {
 protected:
  // Lets the tests name game files with backslashes, as the patch lists do.
  std::string Game(const std::string& path) const { return sample.gameFolder + "/" + Slashes(path); }

  // Needs a script that Generate has already made. The assertion on the load level leaves only
  // this helper and not the calling test, so the tests call it last.
  void ExpectPatched(const Tree& wanted, const char* golden) {
    ExpectGolden(golden);
    const InstallRun result = RunPasses();
    ASSERT_LT(result.load.level, InstallerStatus::kError) << result.Texts();
    EXPECT_EQ(result.passesDone, 6) << result.Texts();
    EXPECT_TRUE(result.committed) << result.Texts();
    const Tree patched = Snapshot(sample.gameFolder);
    // Whole trees are compared, so a file too many fails just as a missing or changed one does.
    EXPECT_TRUE(patched == wanted) << Differences(patched, wanted) << result.Texts();
  }
};

TEST_F(PatchScripts, ADeleteOnlyPatchRemovesWhatItListsAndTheLeftOvers) {
  // What the list names, as it lies in the game folder; and left-overs of an interrupted run.
  QuorvaneTest::WriteWholeFile(Game("Logs\\old-session.log"), "An old session.\r\n");
  fs::create_directories(Game("Screenshots\\2024"));
  QuorvaneTest::WriteWholeFile(Game("Screenshots\\2024\\shot.png"), "png");
  // An empty folder that the list names without a prefix; it is expected to go.
  fs::create_directories(Game("Emptied"));
  fs::create_directories(Game("Old Tool.app\\Contents"));
  QuorvaneTest::WriteWholeFile(Game("Old Tool.app\\Contents\\Info.plist"), "<plist/>");
  // Also named in the list, but it holds a file, so both the folder and the file are expected to
  // stay.
  fs::create_directories(Game("Busy"));
  QuorvaneTest::WriteWholeFile(Game("Busy\\kept.txt"), "the folder is not empty");
  // Five folders deep, to show that the search for left-overs goes down the tree. Only left.Trash
  // is expected to go; the folders and a\b\left.temp stay.
  fs::create_directories(Game("a\\b\\c\\d\\e"));
  QuorvaneTest::WriteWholeFile(Game("a\\b\\c\\d\\e\\left.Trash"), "trash left by a killed run");
  QuorvaneTest::WriteWholeFile(Game("a\\b\\left.temp"), "not a left-over of ours");
  // Taken after the extra files are written, since the expected tree is cut down from this
  // snapshot.
  installed = Snapshot(sample.gameFolder);

  TestPatch patch;
  patch.files["patch.cmd"] = "PatchVersion 2.0.1.28\r\nTargetVersion 2.0.1.28\r\n";
  // Besides plain names the list holds the same file twice in different case, a file that does not
  // exist, and F: entries for both a folder and a file. None of these may fail the run.
  patch.files["delete.lst"] =
      "Logs\\old-session.log\r\nLOGS\\OLD-SESSION.LOG\r\nF:Screenshots\r\nEmptied\r\nBusy\r\nOld Tool.app\r\n"
      "Never\\There.txt\r\nF:Readme.txt\r\n";
  internalArchive = sample.patchFolder + "/kor-delete.VKR";
  ASSERT_TRUE(patch.Write(internalArchive));
  const InstallerStatus generated = Generate();
  ASSERT_LT(generated.level, InstallerStatus::kError) << S(generated.text);

  Tree wanted = installed;
  for (auto it = wanted.begin(); it != wanted.end();) {
    const std::string& key = it->first;
    // rfind with position 0 tests for a prefix, so the Screenshots and Old Tool.app folders go
    // together with all they hold. Busy is left out on purpose.
    const bool gone = key == "Logs/old-session.log" || key.rfind("Screenshots", 0) == 0 || key == "Emptied" ||
                      key.rfind("Old Tool.app", 0) == 0 || key == "Readme.txt" || key == "a/b/c/d/e/left.Trash";
    it = gone ? wanted.erase(it) : std::next(it);
  }
  // The patch touches no component: no cache folder of a locale, no patch archive.
  ExpectPatched(wanted, "delete-only.xml");
}

// Covers three loose files, two of component base and one of enUS, which must change on disk and
// also turn up in the backup archive of enUS.
TEST_F(PatchScripts, LooseFilesOfALocaleRebuildItsBackupArchive) {
  const std::string work = dir / "work";
  fs::create_directories(work);
  // The locale's base archive holds the version a revert patches; the backup holds the readme
  // and the manual.
  const std::string guideBase = Lines("Guide", 80, 1), guideEdited = Lines("Guide as the user left it", 80, 4);
  // Edition 2 with 90 lines against edition 1 with 80, so the patch has both changed and added
  // lines.
  const std::string guideNew = Lines("Guide", 90, 2);
  ASSERT_TRUE(QuorvaneTest::MakeArchive(Game("Data\\enUS\\base-enUS.VKR"), {{"Docs\\Guide.txt", guideBase}}));
  fs::create_directories(Game("Docs"));
  QuorvaneTest::WriteWholeFile(Game("Docs\\Guide.txt"), guideEdited);
  const std::string readmeOld = QuorvaneTest::ReadWholeFile(Game("Readme.txt"));
  const std::string readmeNew = Lines("Read me", 40, 3);
  const std::string launcherPlist = Game("Korrath Realms Launcher.app\\Contents\\Info.plist");
  const std::string plistOld = QuorvaneTest::ReadWholeFile(launcherPlist);
  std::string plistNew = plistOld;
  // Both versions are eight characters long, so the file keeps its length. If the old version were
  // not in the file, replace would throw and end the test.
  plistNew.replace(plistNew.find("2.0.0.26"), 8, "2.0.1.28");
  installed = Snapshot(sample.gameFolder);

  TestPatch patch;
  patch.files["patch.cmd"] = "PatchVersion 2.0.1.28\r\nTargetVersion 2.0.1.28\r\n";
  // Each line gives the target, the file inside the patch and the component.
  patch.files["patch.lst"] =
      "Readme.txt;Patch\\Readme.txt;base\r\nDocs\\Guide.txt;Patch\\Docs\\Guide.txt;enUS\r\n"
      "Korrath Realms Launcher.app\\Contents\\Info.plist;Patch\\Launcher.plist;base\r\n";
  patch.files["hdfiles.lst"] =
      "Readme.txt;base\r\nDocs\\Guide.txt;enUS\r\nKorrath Realms Launcher.app\\Contents\\Info.plist;base\r\n";
  // Marks the guide as a file to revert, so its patch applies to the archived version and not to
  // the user's edited copy.
  patch.files["revert.lst"] = "Docs\\Guide.txt;enUS\r\n";
  patch.files["Patch\\Readme.txt"] = MakePatch(work, readmeOld, readmeNew);
  // Made from guideBase, in step with the revert entry; guideEdited plays no part in the patch or
  // in the expected result.
  patch.files["Patch\\Docs\\Guide.txt"] = MakePatch(work, guideBase, guideNew);
  patch.files["Patch\\Launcher.plist"] = MakePatch(work, plistOld, plistNew);
  internalArchive = sample.patchFolder + "/kor-backup.VKR";
  ASSERT_TRUE(patch.Write(internalArchive));
  const InstallerStatus generated = Generate();
  ASSERT_LT(generated.level, InstallerStatus::kError) << S(generated.text);

  Tree wanted = installed;
  wanted["Readme.txt"] = Bspatched(work, readmeOld, readmeNew);
  wanted["Docs/Guide.txt"] = Bspatched(work, guideBase, guideNew);
  wanted["Korrath Realms Launcher.app/Contents/Info.plist"] = Bspatched(work, plistOld, plistNew);
  // The rebuilt backup: the manual carried over, the patched files in their new versions.
  const std::string backup = "Data/enUS/backup-enUS.VKR|";
  // A bar joins the archive's path and the entry's name in a tree key. The two base files are
  // expected in the locale's backup as well.
  wanted[backup + "Readme.txt"] = wanted["Readme.txt"];
  wanted[backup + "Docs/Guide.txt"] = wanted["Docs/Guide.txt"];
  wanted[backup + "Korrath Realms Launcher.app/Contents/Info.plist"] = wanted["Korrath Realms Launcher.app/Contents/Info.plist"];
  wanted["Cache/QDB"] = "<folder>";
  wanted["Cache/QDB/enUS"] = "<folder>";
  // Bspatched works in this folder, so it may go only after the last expected file is made.
  fs::remove_all(work);
  ExpectPatched(wanted, "backup-rebuild.xml");
}

// Runs the sample patch and a second one together. Where both touch the same file, the second
// one's result must win.
TEST_F(PatchScripts, TwoPatchesOfASeriesInOneRun) {
  const std::string work = dir / "work";
  fs::create_directories(work);
  const std::string themeOld = ReadGameArchiveEntry(Game("Data\\common.VKR"), "Sound\\theme.dat");
  ASSERT_NE(themeOld, "<missing>");
  std::string themeNew = themeOld;
  // The XOR changes each of these 100 bytes, since x ^ 0x5A never equals x, and keeps the length.
  // The entry must hold at least 200 bytes.
  for (size_t i = 100; i < 200; ++i) themeNew[i] = static_cast<char>(themeNew[i] ^ 0x5A);
  const std::string launcherPlist = Game("Korrath Realms Launcher.app\\Contents\\Info.plist");
  const std::string plistOld = QuorvaneTest::ReadWholeFile(launcherPlist);
  std::string plistNew = plistOld;
  plistNew.replace(plistNew.find("2.0.0.26"), 8, "2.0.1.28");
  const std::string welcome = Lines("Welcome", 12, 1);

  // The second patch of the series: more files, its preallocation list and its notes.
  TestPatch second;
  // The patch version is a whole sentence here that only ends in the number, while the target
  // version is the bare number.
  second.files["patch.cmd"] =
      "PatchVersion Korrath Realms Update Patch version two zero one twenty-eight for build 2.0.1.28\r\n"
      "TargetVersion 2.0.1.28\r\n";
  second.files["patch.lst"] =
      "Sound\\theme.dat;Patch2\\Sound\\theme.dat;base\r\nInterface\\welcome.txt;Files2\\Interface\\welcome.txt;enUS\r\n"
      "Korrath Realms Launcher.app\\Contents\\Info.plist;Patch2\\Launcher.plist;base\r\n";
  second.files["hdfiles.lst"] = "Korrath Realms Launcher.app\\Contents\\Info.plist;base\r\n";
  second.files["delete.lst"] = "Logs\\old-session.log\r\nF:Cache\\Legacy\r\n";
  // Of these lines only base and ENUS lead to an archive in the expected tree. The comment line,
  // frFR and the incomplete x add nothing to it.
  second.files["PreAllocate.txt"] = "# code size files\r\nbase 1000 4\r\nENUS 2048 2\r\nfrFR 1 1\r\nx\r\n";
  second.files["Patch.txt"] = "What the second patch changes.\r\n";
  second.files["patch-enUS.txt"] = "What changes for the English game.\r\n";
  second.files["Patch2\\Sound\\theme.dat"] = MakePatch(work, themeOld, themeNew);
  second.files["Patch2\\Launcher.plist"] = MakePatch(work, plistOld, plistNew);
  second.files["Files2\\Interface\\welcome.txt"] = welcome;
  ASSERT_TRUE(second.Write(sample.patchFolder + "/kor-second.VKR"));
  PatchListHost host;
  // The order is that of the series: the sample patch first, the second patch after it.
  host.entries = {sample.archiveName, "kor-second.VKR"};
  // The host is registered by its address, so it has to outlive the generation; as a local of the
  // test it does.
  RegisterPatchModeHost(&host);
  const InstallerStatus generated = Generate();
  ASSERT_LT(generated.level, InstallerStatus::kError) << S(generated.text);
  EXPECT_EQ(read.archivePaths.size(), 2u);

  // The first patch as the sample run has it, then the second's files.
  Tree wanted = installed;
  for (auto it = wanted.begin(); it != wanted.end();) {
    const std::string& key = it->first;
    // The bar at the end of the first prefix limits it to the entries of patch-enUS.VKR, so the
    // key of the archive itself stays. The loops below fill in the entries it holds afterwards.
    const bool gone = key.rfind("Data/enUS/patch-enUS.VKR|", 0) == 0 || key == "Logs/old-session.log" ||
                      key.rfind("Cache/Legacy", 0) == 0;
    it = gone ? wanted.erase(it) : std::next(it);
  }
  for (const SamplePatchFile& file : sample.files) {
    if (file.expansionOnly || file.target == "UninstallLocalization.xml") continue;
    std::string place = Slashes(file.target);
    if (!file.onDisk) {
      // A base entry Sound\x.dat, for example, becomes Data/patch.VKR|Sound/x.dat; one of another
      // component goes under patch-enUS.VKR.
      place = (file.component == "base" ? std::string("Data/patch.VKR") : "Data/enUS/patch-enUS.VKR") + "|" + place;
    }
    if (file.kind == SamplePatchFile::kRemoved) {
      // A removed file remains in the tree as a deletion marker and is not simply absent.
      wanted[place] = "<deleted>";
    } else {
      wanted[place] = file.kind == SamplePatchFile::kWholeFile ? file.after : Bspatched(work, file.before, file.after);
    }
  }
  for (const QuorvaneSample::SampleTakeOver& taken : sample.takenOver) {
    wanted[Slashes(taken.archive) + "|" + Slashes(taken.name)] = taken.deletionMarker ? "<deleted>" : taken.contents;
  }
  wanted["Data/patch.VKR"] = "<archive>";
  // These assignments come after the loops so that they replace what the first patch would have
  // left under the same keys.
  wanted["Data/patch.VKR|Sound/theme.dat"] = Bspatched(work, themeOld, themeNew);
  wanted["Data/enUS/patch-enUS.VKR|Interface/welcome.txt"] = welcome;
  wanted["Korrath Realms Launcher.app/Contents/Info.plist"] = Bspatched(work, plistOld, plistNew);
  wanted["Patch.txt"] = second.files["Patch.txt"];
  // The general notes are expected in the game's root, the locale's notes in its data folder.
  wanted["Data/enUS/patch-enUS.txt"] = second.files["patch-enUS.txt"];
  // The archives the preallocation list names for the installed codes, as the list spells them.
  wanted["Data/patch-base-28.VKR"] = "<archive>";
  wanted["Data/enUS/patch-ENUS-28.VKR"] = "<archive>";
  wanted["Cache/QDB"] = "<folder>";
  wanted["Cache/QDB/enUS"] = "<folder>";
  fs::remove_all(work);
  ExpectPatched(wanted, "patch-series.xml");
}

}  // namespace

namespace {

// With splitting, the first archive of a code holds back its first hundred candidates; those the
// split rule held back go into the next numbered archive, copy-patches included, never dropped.
TEST_F(PatchScripts, SplittingHoldsBackIntoTheNextArchiveAndDropsNothing) {
  TestPatch patch;
  patch.files["patch.cmd"] = "PatchVersion 2.0.1.28\r\nTargetVersion 2.0.1.28\r\nAllowPatchSplitting\r\n";
  std::string lines;
  // Five files are far fewer than the hundred held back, so all of them have to move on to
  // patch-2.VKR.
  for (int i = 0; i < 5; ++i) {
    const std::string name = "Data\\added-" + std::to_string(i) + ".dat";
    lines += name + ";Files\\" + name + ";base\r\n";
    patch.files["Files\\" + name] = "new file " + std::to_string(i);
  }
  patch.files["patch.lst"] = lines;
  internalArchive = sample.patchFolder + "/kor-split.VKR";
  ASSERT_TRUE(patch.Write(internalArchive));
  const InstallerStatus generated = Generate();
  ASSERT_LT(generated.level, InstallerStatus::kError) << S(generated.text);
  EXPECT_TRUE(GetPatchSettings().allowPatchSplitting);
  const size_t first = script.find("container=\"Data\\patch.VKR\"");
  const size_t second = script.find("container=\"Data\\patch-2.VKR\"");
  ASSERT_NE(first, std::string::npos) << script;
  ASSERT_NE(second, std::string::npos) << script;
  // The text between the two container names belongs to the first archive, and no copy-patch may
  // appear there. This relies on patch.VKR coming first in the script.
  EXPECT_EQ(script.substr(first, second - first).find("type=\"copypatch\""), std::string::npos) << script;

  const InstallRun result = RunPasses();
  ASSERT_TRUE(result.committed) << result.Texts();
  const Tree patched = Snapshot(sample.gameFolder);
  for (int i = 0; i < 5; ++i) {
    const std::string key = "Data/patch-2.VKR|Data/added-" + std::to_string(i) + ".dat";
    // Asserted rather than expected, because at() on the next line would throw for a missing key.
    ASSERT_EQ(patched.count(key), 1u) << key << "\n" << Differences(patched, installed);
    EXPECT_EQ(patched.at(key), "new file " + std::to_string(i));
  }
}

}  // namespace
