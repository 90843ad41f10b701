// The installed components a patch touches and the installed archives that hold the old versions
// of its files, in a game folder of data generation 2 with "enUS" and "deDE" installed, the base
// patch archive and its numbered successors 2 to 6.
#include "InstalledComponents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PatchFixtures.h"
#include "Quorvane/Vakra/ZFile.h"

namespace {

using PatchTest::Has;
using PatchTest::S;

// The buffer holds 13 slots of 5 bytes, four letters and a terminator, so slot 2 starts at byte
// 10. Slots that begin with a zero byte are skipped: the result keeps the order of the slots but
// not the gaps between them.
std::vector<std::string> Codes(const char* codes) {
  std::vector<std::string> out;
  for (int slot = 0; slot < 13; ++slot) {
    if (codes[5 * slot] != '\0') out.emplace_back(codes + 5 * slot);
  }
  return out;
}

// The component codes outlive a call, so they are released before and after each test, and a test
// that changes its list midway releases them itself. LocateComponentSources both reads and
// rewrites the file list: it fills in archive and size for listed entries and adds entries for
// files it takes over from patch archives.
class InstalledComponents : public PatchTest::PatchCase {
 protected:
  void SetUp() override {
    PatchCase::SetUp();
    ReleaseInstalledComponentCodes();
    // This b.dbc is 30 bytes long while the patch archives hold 3-byte editions, so the size of a
    // located entry also shows which edition was found.
    game.Archive("Data\\common.VKR", {{"Data\\a.dbc", "base a"}, {"Data\\b.dbc", "base b, the long first edition"},
                                      {"Data\\r.dbc", "base r"}});
    game.Archive("Data\\enUS\\locale-enUS.VKR", {{"Interface\\x.txt", "locale x"}});
    game.Archive("Data\\enUS\\speech-enUS.VKR", {{"Sound\\v.wav", "voice"}});
    game.Archive("Data\\deDE\\locale-deDE.VKR", {{"Interface\\x.txt", "deutsch"}});
    game.Archive("Data\\deDE\\speech-deDE.VKR", {{"Sound\\v.wav", "stimme"}});
    game.Archive("Data\\patch.VKR", {{"Data\\b.dbc", "b 1"}, {"Data\\plain.dbc", "plain"}});
    // The shared names b.dbc and r.dbc show which archive wins. The name that only one archive
    // has, such as only-4.dbc, shows whether the walk over the archives reached it.
    for (int number = 2; number <= 6; ++number) {
      const std::string n = std::to_string(number);
      game.Archive("Data\\patch-" + n + ".VKR",
                   {{"Data\\b.dbc", "b " + n}, {"Data\\r.dbc", "r " + n}, {"Data\\only-" + n + ".dbc", "only " + n}});
    }
    install = game.InstallPath();
  }
  void TearDown() override {
    ReleaseInstalledComponentCodes();
    PatchCase::TearDown();
  }

  PatchFileEntry Listed(const char* component, bool revert = false) {
    PatchFileEntry entry;
    std::snprintf(entry.component, sizeof entry.component, "%s", component);
    entry.revert = revert;
    return entry;
  }
  // Keys are written with "/" while the archives store "\", so a lookup has to bridge the two. One
  // path may be added again for another component. The size of 3 is small enough for a longer old
  // version to raise it.
  void Add(const std::string& path, const char* component, bool revert = false) {
    PatchFileEntry entry = Listed(component, revert);
    entry.listedPath = path.c_str();
    entry.sourcePath = path.c_str();
    entry.size = 3;
    list.emplace(path.c_str(), entry);
  }
  // Meant for a path that is listed once; one listed for two components has to be read through
  // equal_range.
  const PatchFileEntry& Entry(const std::string& key) {
    EXPECT_EQ(list.count(key.c_str()), 1u) << key;
    return list.find(key.c_str())->second;
  }

  PatchTest::Folder game;
  std::string install;
  PatchFileList list;
  PatchCommandRecord record;
};

TEST_F(InstalledComponents, CodesOfTheComponentsThePatchTouches) {
  Add("Data/a.dbc", "base");
  Add("Interface/x.txt", "enUS");
  Add("Interface/y.txt", "frFR");  // not installed
  // 13 slots of 5 bytes make 65, the whole range that Codes reads.
  char codes[65];
  ASSERT_EQ(GetInstalledComponentCodes(codes, install.c_str(), list).level, 0);
  EXPECT_EQ(Codes(codes), (std::vector<std::string>{"base", "enUS"}));
  // Kept until released, whatever the list says now.
  list.clear();
  GetInstalledComponentCodes(codes, install.c_str(), list);
  EXPECT_EQ(Codes(codes), (std::vector<std::string>{"base", "enUS"}));
  ReleaseInstalledComponentCodes();
  GetInstalledComponentCodes(codes, install.c_str(), list);
  EXPECT_TRUE(Codes(codes).empty());
  // A tools patch lists every installed component.
  ReleaseInstalledComponentCodes();
  GetPatchSettings().toolsPatch = true;
  GetInstalledComponentCodes(codes, install.c_str(), list);
  EXPECT_EQ(Codes(codes), (std::vector<std::string>{"base", "enUS", "deDE"}));
}

TEST_F(InstalledComponents, OldVersionsFromTheNewestArchiveOrTheBaseOnes) {
  Add("Data/a.dbc", "base");
  Add("Data/b.dbc", "base");
  Add("Data/r.dbc", "base", true);  // revert: the base archives' version
  Add("Data/new.dbc", "base");
  Add("Interface/x.txt", "enUS");
  Add("Interface/x.txt", "frFR");  // not installed: not looked for
  record.patchIndex = 4;
  ASSERT_EQ(LocateComponentSources(install.c_str(), list, record).level, 0);

  // An entry without a source has a null archive name, which std::string must not be built from,
  // so it is shown as an empty text.
  const auto source = [&](const std::string& key) { return std::string(Entry(key).sourceArchive ? Entry(key).sourceArchive : ""); };
  EXPECT_EQ(source("Data/a.dbc"), "Data\\common.VKR");
  EXPECT_EQ(source("Data/b.dbc"), "Data\\patch-6.VKR");  // the newest of equal priority
  EXPECT_EQ(source("Data/r.dbc"), "Data\\common.VKR");
  EXPECT_FALSE(Entry("Data/new.dbc").located);
  EXPECT_EQ(Entry("Data/b.dbc").size, 3u);        // the listed size was larger
  EXPECT_EQ(Entry("Data/a.dbc").size, 6u);        // the old version is larger
  // Both entries share one key and stand in the order they were added, enUS first. Only the
  // component tells them apart, so a source found for one must not be given to the other.
  auto x = list.equal_range("Interface/x.txt");
  ASSERT_EQ(std::distance(x.first, x.second), 2);
  EXPECT_STREQ(x.first->second.sourceArchive, "Data\\enUS\\locale-enUS.VKR");
  EXPECT_FALSE(std::next(x.first)->second.located);

  // Patch index 4: the newest archives 6 and 5 are taken over, 4 stops the walk.
  EXPECT_TRUE(Entry("Data/only-6.dbc").migrated);
  EXPECT_EQ(source("Data/only-6.dbc"), "Data\\patch-6.VKR");
  // Nobody listed this file, so its size comes from the archive alone: "only 6" is 6 bytes.
  EXPECT_EQ(Entry("Data/only-6.dbc").size, 6u);
  EXPECT_TRUE(Entry("Data/only-5.dbc").migrated && Entry("Data/only-5.dbc").located);
  EXPECT_EQ(list.count("Data/only-4.dbc"), 0u);
  EXPECT_EQ(list.count("Data/plain.dbc"), 0u);
  EXPECT_EQ(list.count("Data/b.dbc"), 1u);  // listed: never taken over
}

TEST_F(InstalledComponents, TakeOverOfEveryArchiveWithoutPatchIndexAndNoneWhenUniversal) {
  // A language's own patch archive is walked as well, so the take-over is not limited to the
  // archives directly under Data.
  game.Archive("Data\\enUS\\patch-enUS.VKR", {{"Interface\\tips.txt", "tips"}});
  Add("Data/a.dbc", "base");
  Add("Interface/x.txt", "enUS");
  ASSERT_EQ(LocateComponentSources(install.c_str(), list, record).level, 0);
  for (const char* name : {"Data/plain.dbc", "Data/only-2.dbc", "Data/only-6.dbc", "Data/r.dbc", "Interface/tips.txt"}) {
    EXPECT_TRUE(Entry(name).migrated) << name;
  }
  // The newest archive's version of a file it takes over wins.
  EXPECT_STREQ(Entry("Data/r.dbc").sourceArchive, "Data\\patch-6.VKR");

  // A universal patch applies to the base archives' versions only and opens no numbered archive.
  list.clear();
  Add("Data/b.dbc", "base", true);
  // common.VKR holds this file too, but the entry is no revert, so under a universal patch it
  // stays without a source.
  Add("Data/a.dbc", "base");
  record.universal = true;
  ReleaseInstalledComponentCodes();
  ASSERT_EQ(LocateComponentSources(install.c_str(), list, record).level, 0);
  // Still the two entries added above: nothing was taken over, although no patch index is set to
  // stop a walk.
  EXPECT_EQ(list.size(), 2u);
  EXPECT_STREQ(Entry("Data/b.dbc").sourceArchive, "Data\\common.VKR");
  EXPECT_FALSE(Entry("Data/a.dbc").located);
}

TEST_F(InstalledComponents, DeletionMarkersBecomeRemovals) {
  Quorvane::Vakra::Archive* archive = nullptr;
  ASSERT_TRUE(ZFileOpenArchive((game / "Data\\patch-6.VKR").c_str(), 0, 0x10, &archive));
  ASSERT_TRUE(ZFileMarkFileDeleted(archive, "Data\\gone.dbc"));
  // The archive is closed before the lookup, which opens the same file by itself.
  ASSERT_TRUE(ZFileCloseArchive(archive));
  Add("Data/a.dbc", "base");
  // With index 5 the walk takes in patch-6 and stops at patch-5, so the marker is seen while
  // only-5.dbc stays out of the list.
  record.patchIndex = 5;
  ASSERT_EQ(LocateComponentSources(install.c_str(), list, record).level, 0);
  const PatchFileEntry& gone = Entry("Data/gone.dbc");
  // A removal counts as located, since its marker was found, but not as migrated, since there is
  // no content to carry over.
  EXPECT_TRUE(gone.removed && gone.located && !gone.migrated);
  EXPECT_EQ(std::string(gone.component), "base");
  EXPECT_EQ(list.count("Data/only-5.dbc"), 0u);
}

TEST_F(InstalledComponents, RequiredArchivesMustOpen) {
  // The listed file lies in the locale archive, which is still there. The missing speech archive
  // alone makes the call fail, because it belongs to a component the patch touches.
  std::filesystem::remove(game / "Data\\enUS\\speech-enUS.VKR");
  Add("Interface/x.txt", "enUS");
  const InstallerStatus status = LocateComponentSources(install.c_str(), list, record);
  EXPECT_EQ(status.level, 3);
  EXPECT_EQ(S(status.text), "Could not open \"speech-enUS.VKR\". Contact technical support.");
  EXPECT_EQ(status.action.code, Action::kFileError);
  // Optional ones are passed over.
  std::filesystem::remove(game / "Data\\common.VKR");
  list.clear();
  Add("Data/a.dbc", "base");
  // The components must be worked out anew from the base-only list; the enUS code kept from the
  // first call belongs to the language whose speech archive is still gone.
  ReleaseInstalledComponentCodes();
  EXPECT_EQ(LocateComponentSources(install.c_str(), list, record).level, 0);
}

}  // namespace
