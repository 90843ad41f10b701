/*
 * Pins the archive naming rules of an install to literal expected values. Table, name-building and
 * pattern tests work on strings alone, while the detection tests lay out empty files in a
 * temporary folder through Install and ask what that folder amounts to. Locale detection answers
 * in a flat character buffer, which Slots turns into a list for comparison. The "Installed"
 * getters and FindInstalledLocales keep their first answer, so the order of calls matters: the
 * folder whose answer is expected must be asked about first.
 */
#include "PatchTranslation/ProductArchiveNames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ArchiveNamePool.h"
#include "support/TempDir.h"

namespace {

namespace PAN = ProductArchiveNames;

// An install folder holding the given names (with '\' separators) as empty files.
struct Install {
  // The separators are turned to '/' because only on Windows does std::filesystem split a path at
  // '\'; elsewhere the whole name would become one file in the root folder.
  explicit Install(const std::vector<std::string>& names) {
    for (std::string name : names) {
      for (char& c : name) {
        if (c == '\\') c = '/';
      }
      std::filesystem::create_directories(std::filesystem::path(dir / name).parent_path());
      QuorvaneTest::WriteWholeFile(dir / name, "");
    }
  }
  std::string Path() const { return dir.Path() + "/"; }
  QuorvaneTest::TempDir dir;
};

// Reads the buffer as kLocaleSlots fixed-width, zero-terminated entries. Empty slots are skipped,
// so an index into the result equals the slot number only when there is no gap before it.
std::vector<std::string> Slots(const char* list) {
  std::vector<std::string> out;
  for (int i = 0; i < PAN::kLocaleSlots; ++i) {
    if (list[i * PAN::kLocaleSlotBytes] != '\0') out.emplace_back(list + i * PAN::kLocaleSlotBytes);
  }
  return out;
}

TEST(ProductArchiveNames, Tables) {
  // An ASSERT, since rows up to 34 are read below and a shorter table would be read past its end.
  ASSERT_EQ(PAN::GetBaseArchiveCount(), 35);
  const PAN::BaseArchive* list = PAN::GetBaseArchiveList();
  EXPECT_STREQ(list[0].namePattern, "Data\\alternate.VKR");
  EXPECT_STREQ(list[34].namePattern, "Data\\****\\expansion3-speech-****.VKR");
  // Together with the total of 2 below, this shows that rows 8 and 23 are the only ones flagged.
  EXPECT_TRUE(list[8].fonts && list[23].fonts);
  int fonts = 0;
  for (int i = 0; i < 35; ++i) {
    fonts += list[i].fonts;
    EXPECT_FALSE(list[i].service);
    EXPECT_LE(list[i].firstGeneration, list[i].lastGeneration);
  }
  EXPECT_EQ(fonts, 2);
  EXPECT_EQ(PAN::GetNumberedPatchTableSize(), 2);
  EXPECT_STREQ(PAN::GetNumberedPatchTable()[1].numberedName, "Data\\****\\patch-****-%d.VKR");
  EXPECT_EQ(PAN::GetHighestPatchNumber(), 9);
  EXPECT_EQ(PAN::GetExpansionListCount(), 4);
  // Index 0 is a valid entry whose name is empty; an index outside 0 to 3 gives a null pointer, so
  // a caller has to tell the two apart.
  EXPECT_STREQ(PAN::GetExpansionListName(0), "");
  EXPECT_STREQ(PAN::GetExpansionListName(3), "expansion3only.lst");
  EXPECT_EQ(PAN::GetExpansionListName(4), nullptr);
  EXPECT_EQ(PAN::GetExpansionListName(-1), nullptr);
}

TEST(ProductArchiveNames, ComponentsOfTheBaseArchives) {
  const PAN::BaseArchive* list = PAN::GetBaseArchiveList();
  for (int i = 0; i < 35; ++i) {
    // The empty component takes in every row. "base" takes the 21 rows 2 to 22 and a locale code
    // the other 14, so each row belongs to exactly one of the two; "hvex" needs the service flag,
    // which no row has.
    EXPECT_TRUE(PAN::IsArchiveOfComponent(list[i].locale, list[i].service, "")) << i;
    EXPECT_EQ(PAN::IsArchiveOfComponent(list[i].locale, list[i].service, "base"), i >= 2 && i <= 22) << i;
    EXPECT_EQ(PAN::IsArchiveOfComponent(list[i].locale, list[i].service, "frFR"), i <= 1 || i >= 23) << i;
    EXPECT_FALSE(PAN::IsArchiveOfComponent(list[i].locale, list[i].service, "hvex")) << i;
  }
  EXPECT_TRUE(PAN::IsArchiveOfComponent(false, true, "hvex"));
  EXPECT_FALSE(PAN::IsLocaleCode("base"));
  EXPECT_FALSE(PAN::IsLocaleCode("hvex"));
  EXPECT_TRUE(PAN::IsLocaleCode("enUS"));
}

TEST(ProductArchiveNames, Names) {
  EXPECT_EQ(std::string(PAN::SubstituteLocale(PAN::GetNumberedPatchTable()[1].numberedName, "frFR").c_str()),
            "Data\\frFR\\patch-frFR-%d.VKR");
  // Only the first four characters of the code are put in, so "-extra" is dropped.
  EXPECT_EQ(std::string(PAN::SubstituteLocale("a****b", "deDE-extra").c_str()), "adeDEb");
  // A code that is itself a placeholder is put in once per place, not forever.
  EXPECT_EQ(std::string(PAN::SubstituteLocale("****-****", "****").c_str()), "****-****");
  // The result is cut at 511 characters without an error.
  EXPECT_EQ(PAN::SubstituteLocale(std::string(600, 'x').c_str(), "enUS").size(), 511u);

  // The arguments are the partial number, then the two numbers placed before it. A zero third
  // number leaves out just itself, but a negative one, or a zero second number, leaves out both.
  EXPECT_EQ(std::string(PAN::GetPartialArchiveName(4, 3, 11480).c_str()), "kor-3-11480-partial-4.VKR");
  EXPECT_EQ(std::string(PAN::GetPartialArchiveName(4, 3, 0).c_str()), "kor-3-partial-4.VKR");
  EXPECT_EQ(std::string(PAN::GetPartialArchiveName(4, 0, 7).c_str()), "kor-partial-4.VKR");
  EXPECT_EQ(std::string(PAN::GetPartialArchiveName(4, 3, -1).c_str()), "kor-partial-4.VKR");
  EXPECT_EQ(std::string(PAN::GetBackupArchiveName("enGB").c_str()), "Data\\enGB\\backup-enGB.VKR");
  EXPECT_EQ(std::string(PAN::GetBaseLocaleArchiveName("enGB").c_str()), "Data\\enGB\\base-enGB.VKR");
  EXPECT_EQ(std::string(PAN::GetPatchNotesName("enGB").c_str()), "Data\\enGB\\patch-enGB.txt");

  // The index counts from zero and the first archive carries no number, so index 2 gives
  // "patch-3". The flag chooses between the shared name and the one with the locale in it.
  EXPECT_STREQ(PAN::GetNumberedPatchArchiveName(true, 0, "enUS"), "Data\\patch.VKR");
  EXPECT_STREQ(PAN::GetNumberedPatchArchiveName(true, 2, "enUS"), "Data\\patch-3.VKR");
  EXPECT_STREQ(PAN::GetNumberedPatchArchiveName(false, 0, "enUS"), "Data\\enUS\\patch-enUS.VKR");
  EXPECT_STREQ(PAN::GetNumberedPatchArchiveName(false, 1, "enUS"), "Data\\enUS\\patch-enUS-2.VKR");
  // This compares pointers, not text: asking twice for the same name must give the same address.
  EXPECT_EQ(PAN::GetNumberedPatchArchiveName(false, 1, "enUS"), PAN::GetNumberedPatchArchiveName(false, 1, "enUS"));
}

TEST(ProductArchiveNames, NamePoolKeepsEveryNameAtOnePlace) {
  std::vector<const char*> first;
  // Far more than the pool holds: names past it are still kept and still unique.
  for (int i = 0; i < 1000; ++i) first.push_back(ArchiveNamePool::Intern(("Data\\name-" + std::to_string(i)).c_str()));
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "Data\\name-" + std::to_string(i);
    // The strings passed to Intern above are gone by now, so this holds only if the pool keeps its
    // own copies and does not move them as it grows.
    EXPECT_STREQ(first[i], name.c_str());
    EXPECT_EQ(ArchiveNamePool::Intern(name.c_str()), first[i]);
  }
  EXPECT_NE(ArchiveNamePool::Intern("data\\name-1"), first[1]);  // case-sensitive
  EXPECT_STREQ(ArchiveNamePool::Intern(""), "");
  EXPECT_EQ(ArchiveNamePool::Intern(""), ArchiveNamePool::Intern(""));
}

// Case is ignored, "{OS}" must stand there literally, and the whole name must match: a prefix or a
// suffix such as ".bak" is refused.
TEST(ProductArchiveNames, PatchArchiveNamePattern) {
  const struct {
    const char* name;
    bool matches;
    int32_t a, b;
  } cases[] = {
      {"kor-3-11480-{OS}-patch.VKR", true, 3, 11480},
      {"KOR-3-{OS}-FINAL.VKR", true, 3, -5},
      {"kor-3-11480-Win-patch.VKR", false, -5, -5},
      {"kor-3-11480-{OS}-patch.VKR.bak", false, -5, -5},
      {"xkor-3-{OS}-patch.VKR", false, -5, -5},
  };
  for (const auto& c : cases) {
    // The -5 marks an output that was not written. "KOR-3-{OS}-FINAL.VKR" matches but has no
    // second number, so b keeps its -5.
    int32_t a = -5, b = -5;
    EXPECT_EQ(PAN::MatchPatchArchiveName(c.name, &a, &b), c.matches) << c.name;
    EXPECT_EQ(a, c.a) << c.name;
    EXPECT_EQ(b, c.b) << c.name;
  }
  int32_t a = 1, b = 2;
  // A pattern that is not a valid expression counts as no match, even against identical text.
  EXPECT_FALSE(MatchPatternNumbers("(unclosed", "(unclosed", &a, &b));
  EXPECT_TRUE(MatchPatternNumbers("^v(\\d+)", "v99999999999", &a, &b));  // too large for a number: kept
  EXPECT_EQ(a, 1);
}

TEST(ProductArchiveNames, DataGenerationAndExpansionLevel) {
  const struct {
    std::vector<std::string> files;
    // Counting starts at 1 and stops at the first gap: common and common-3 without common-2 give
    // 2, and common-3 alone gives 1. The art archive gives 4 by itself.
    int32_t generation;
  } generations[] = {
      {{}, 1},
      {{"Data\\common.VKR"}, 2},
      {{"Data\\common.VKR", "Data\\common-2.VKR"}, 3},
      {{"Data\\common.VKR", "Data\\common-2.VKR", "Data\\common-3.VKR"}, 4},
      {{"Data\\art.VKR"}, 4},
      {{"Data\\common-3.VKR"}, 1},
      {{"Data\\common.VKR", "Data\\common-3.VKR"}, 2},
  };
  for (const auto& g : generations) {
    Install install(g.files);
    EXPECT_EQ(PAN::DetectDataGeneration(install.Path().c_str()), g.generation) << g.files.size();
  }
  const struct {
    std::vector<std::string> files;
    // Levels also stop at the first gap, and the first two have two possible archives each:
    // expansion or expansion1, then duskhold or expansion2. Duskhold with expansion3 stays at 0,
    // because level 1 is missing.
    int32_t level;
  } levels[] = {
      {{}, 0},
      {{"Data\\expansion.VKR"}, 1},
      {{"Data\\expansion1.VKR", "Data\\expansion3.VKR"}, 1},
      {{"Data\\expansion.VKR", "Data\\duskhold.VKR"}, 2},
      {{"Data\\expansion1.VKR", "Data\\expansion2.VKR", "Data\\expansion3.VKR"}, 3},
      {{"Data\\duskhold.VKR", "Data\\expansion3.VKR"}, 0},
  };
  for (const auto& l : levels) {
    Install install(l.files);
    EXPECT_EQ(PAN::DetectExpansionLevel(install.Path().c_str()), l.level) << l.files.size();
  }
  // A folder named like the archive is not a plain file.
  Install folder({});
  std::filesystem::create_directories(folder.dir / "Data/common.VKR");
  EXPECT_EQ(PAN::DetectDataGeneration(folder.Path().c_str()), 1);

  // The cached answers keep the first install path's.
  Install first({"Data\\common.VKR", "Data\\expansion.VKR"});
  // Asked about first, this folder would give generation 4 and level 0, so the 2 and 1 expected
  // for it below can only come from the kept answers.
  Install second({"Data\\art.VKR"});
  EXPECT_EQ(PAN::GetInstalledDataGeneration(first.Path().c_str()), 2);
  // The global function shares the kept value with the one in the namespace.
  EXPECT_EQ(GetInstalledDataGeneration(second.Path().c_str()), 2);
  EXPECT_EQ(PAN::GetInstalledExpansionLevel(first.Path().c_str()), 1);
  EXPECT_EQ(PAN::GetInstalledExpansionLevel(second.Path().c_str()), 1);
}

TEST(ProductArchiveNames, InstalledLocalesInTableOrder) {
  // Reused by each call below, so the shorter lists expected later also show that entries of an
  // earlier call do not linger.
  char list[PAN::kLocaleListBytes];
  {
    Install install({"Data\\deDE\\locale-deDE.VKR", "Data\\enUS\\locale-enUS.VKR", "Data\\frFR\\speech-frFR.VKR"});
    EXPECT_FALSE(PAN::DetectInstalledLocales(install.Path().c_str(), list).IsError());
    // The list begins with "base" although no such folder exists. The frFR folder holds only a
    // speech archive and does not count.
    EXPECT_EQ(Slots(list), (std::vector<std::string>{"base", "enUS", "deDE"}));
  }
  {
    Install install({"Data\\base\\locale-base.VKR"});
    // A "base" folder alone is no language: the call fails, yet the list is still filled in.
    const InstallerStatus status = PAN::DetectInstalledLocales(install.Path().c_str(), list);
    EXPECT_EQ(status.level, 3);
    EXPECT_EQ(status.action.code, 108);
    EXPECT_NE(std::string(status.text.c_str()).find("(SetLanguage)"), std::string::npos);
    EXPECT_EQ(Slots(list), (std::vector<std::string>{"base", "base"}));
  }
  {
    std::vector<std::string> all;
    // These 13 codes plus the leading "base" make 14 entries for 13 places. "base" therefore
    // stands in slots 0 and 1, "ruRU" takes slot 12, and "esMX" is dropped without an error.
    for (const char* code : {"base", "enUS", "koKR", "enGB", "frFR", "deDE", "esES", "zhCN", "zhTW", "enCN", "enTW",
                             "ruRU", "esMX"}) {
      all.push_back(std::string("Data\\") + code + "\\locale-" + code + ".VKR");
    }
    Install install(all);
    EXPECT_FALSE(PAN::DetectInstalledLocales(install.Path().c_str(), list).IsError());
    const auto slots = Slots(list);
    ASSERT_EQ(slots.size(), 13u);
    EXPECT_EQ(slots[1], "base");
    EXPECT_EQ(slots[12], "ruRU");
  }
  Install install({"Data\\koKR\\locale-koKR.VKR"});
  EXPECT_FALSE(PAN::FindInstalledLocales(install.Path().c_str(), list).IsError());
  Install other({});
  EXPECT_FALSE(PAN::FindInstalledLocales(other.Path().c_str(), list).IsError());  // kept from the first call
  EXPECT_EQ(Slots(list), (std::vector<std::string>{"base", "koKR"}));
}

TEST(ProductArchiveNames, ExpectedVersionError) {
  const InstallerStatus status = PAN::ExpectedVersionError(3);
  // The same level and action code as for an install without a language; the explanation is in the
  // status text, and the action's own text stays empty.
  EXPECT_EQ(status.level, 3);
  EXPECT_EQ(status.action.code, 108);
  EXPECT_TRUE(status.action.Text().empty());
  EXPECT_NE(std::string(status.text.c_str()).find("Korrath Realms"), std::string::npos) << status.text;
  EXPECT_NE(std::string(status.text.c_str()).find("3.0.0.8992"), std::string::npos) << status.text;
  EXPECT_NE(std::string(PAN::ExpectedVersionError(4).text.c_str()).find("4.0.0.0"), std::string::npos);
  // Each generation's build number.
  const std::pair<int32_t, const char*> builds[] = {
      {0, "0.0.0.0"}, {1, "1.0.0.0"}, {2, "2.0.0.6211"}, {3, "3.0.0.8992"}, {4, "4.0.0.0"}};
  for (const auto& [generation, version] : builds) {
    // Copied into a string because the status is a temporary that ends with this statement.
    const std::string text(PAN::ExpectedVersionError(generation).text.c_str());
    EXPECT_NE(text.find(std::string("version ") + version + " was expected"), std::string::npos) << generation << ": " << text;
  }
}

}  // namespace
