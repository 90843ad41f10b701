/*
 * Checks the component tables built for product indexes 0 and 1, and the search that goes through
 * a blueprint's locators to find an installed component's version and source. The tests lay out an
 * installation in a temporary folder, register that folder, ask for the database and then search
 * with its blueprints. A database is kept once it is built, so it must be released before a
 * changed registry or another index can take effect. The last test builds a blueprint by hand and
 * needs neither registry nor database.
 */
#include "Shared/Version/ComponentDatabase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Shared/Version/AbsolutePathLocator.h"
#include "Shared/Version/RegistryPathLocator.h"
#include "Shared/ZRegCompat/ZRegCompat.h"
#include "support/ComponentFixtures.h"
#include "support/RegistryRoot.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace {

namespace fs = std::filesystem;

std::string Code(const Version::Tag& tag) { return Version::TagToString(tag).c_str(); }

std::string Describe(const Version::ComponentBlueprint& b) { return Code(b.Product()) + "/" + Code(b.Component()); }

// Writes each locator as its path and decode type, such as "Korrath Realms.app:4", so that a
// comparison covers both and the order too. A locator of another class becomes "?", which fails
// the comparison instead of dereferencing a null cast.
std::vector<std::string> RelativePaths(const Version::ComponentBlueprint& b) {
  std::vector<std::string> paths;
  for (const Version::ComponentLocator* l : b.Locators()) {
    const auto* r = dynamic_cast<const Version::RegistryPathLocator*>(l);
    paths.push_back(r ? std::string(r->RelativePath().c_str()) + ":" + std::to_string(l->DecodeTypeValue()) : "?");
  }
  return paths;
}

// Returns a pointer into the database's own list, so it must not be used after the database is
// released. It is null when the pair is absent; the callers here dereference it at once, so they
// must ask for pairs the table holds.
const Version::ComponentBlueprint* Find(const Version::ComponentDatabase& db, const char* product, const char* name) {
  for (const auto& b : db.Blueprints()) {
    if (b.Product() == Version::Tag(product) && b.Component() == Version::Tag(name)) return &b;
  }
  return nullptr;
}

// The database and the registry outlive a single test, so both are cleared before and after each
// one; a table left over from another test would otherwise be handed out again.
class ComponentDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Version::ReleaseComponentDatabase();
    QuorvaneTest::ClearRegistry();
  }
  void TearDown() override {
    Version::ReleaseComponentDatabase();
    QuorvaneTest::ClearRegistry();
  }
  QuorvaneTest::TempDir dir;
};

TEST_F(ComponentDatabaseTest, PrimaryProductTable) {
  const auto& db = Version::GetComponentDatabase(0);
  EXPECT_EQ(db.ProductIndex(), 0);
  // Three product codes with 11 blueprints each take indexes 0 to 32, starting at 0, 11 and 22;
  // the two fixed entries follow at 33 and 34.
  ASSERT_EQ(db.Blueprints().size(), 35u);
  EXPECT_EQ(Describe(db.Blueprints().front()), "Kor/Game");
  EXPECT_EQ(Describe(db.Blueprints()[11]), "KorT/Game");
  EXPECT_EQ(Describe(db.Blueprints()[22]), "KorB/Game");
  EXPECT_EQ(Describe(db.Blueprints()[33]), "Tool/Mac");
  EXPECT_EQ(Describe(db.Blueprints().back()), "Hvex/Mac");
  EXPECT_EQ(RelativePaths(db.Blueprints()[0]),
            (std::vector<std::string>{"Korrath Realms.app:4", "Korrath Realms.app:5"}));
  // The order is part of the check: the second patch stands before the first, and both before the
  // base locale archive.
  EXPECT_EQ(RelativePaths(*Find(db, "KorB", "zhTW")),
            (std::vector<std::string>{"Data/zhTW/patch-zhTW-2.VKR:6", "Data/zhTW/patch-zhTW.VKR:6",
                                      "Data/zhTW/locale-zhTW.VKR:6"}));
  EXPECT_EQ(RelativePaths(db.Blueprints()[33]),
            (std::vector<std::string>{"Data/tools.VKR:6", "Korrath Realms Launcher.app:4", "Launcher.app:4"}));
  EXPECT_EQ(RelativePaths(db.Blueprints()[34]),
            (std::vector<std::string>{"Korrath Realms.app/Contents/Frameworks/Halvex.bundle:8"}));
  const auto* locator = dynamic_cast<const Version::RegistryPathLocator*>(db.Blueprints()[0].Locators()[0]);
  ASSERT_NE(locator, nullptr);
  EXPECT_EQ(locator->Key().kind, 1);
  EXPECT_EQ(locator->AlternativeKind(), 2);
  // The database is kept: a later call with another index gets the same one.
  EXPECT_EQ(&Version::GetComponentDatabase(1), &db);
}

TEST_F(ComponentDatabaseTest, GameBundleVersionPicksTheProduct) {
  const std::string install = dir / "game";
  fs::create_directories(install);
  ASSERT_TRUE(QuorvaneTest::RegisterFolder("Korrath Realms", "InstallPath", ZRegHiveCurrentUser, install));
  for (const auto& [version, product] : {std::pair{"0.1.2.345", "KorT"}, std::pair{"4.3.2.11480", "Kor"}}) {
    // The bundle of the round before has to go, so that only the version under test can be read.
    fs::remove_all(install + "/Korrath Realms.app");
    QuorvaneTest::MakeBundle(install + "/Korrath Realms.app", {{"QuorvaneFileVersion", version}});
    // Without the release the second round would get the table built in the first.
    Version::ReleaseComponentDatabase();
    const auto& db = Version::GetComponentDatabase(0);
    std::vector<std::string> found;
    // Every blueprint is tried, not just the expected one, so the test also fails if a second
    // product claims the same bundle.
    for (const auto& b : db.Blueprints()) {
      Version::ComponentRecord record;
      if (Version::FindInstalledComponent(b, &record)) {
        found.push_back(Describe(b) + "=" + record.version.c_str());
        EXPECT_EQ(std::string(record.source.c_str()), install + "/Korrath Realms.app");
      }
    }
    // The recorded version is the part after the last dot: "4.3.2.11480" gives "11480", and the
    // single result expected is "Kor/Game=11480".
    const std::string build = std::string(version).substr(std::string(version).rfind('.') + 1);
    EXPECT_EQ(found, std::vector<std::string>{std::string(product) + "/Game=" + build}) << version;
  }
}

TEST_F(ComponentDatabaseTest, LocaleFoundInTheFirstArchiveThatHoldsIt) {
  const std::string install = dir / "game";
  fs::create_directories(install + "/Data/enUS");
  ASSERT_TRUE(QuorvaneTest::RegisterFolder("Korrath Realms", "InstallPath", ZRegHiveLocalMachine, install));
  // patch-enUS-2 holds no list, patch-enUS one for another component, locale-enUS the wanted one.
  ASSERT_TRUE(QuorvaneTest::MakeArchive(install + "/Data/enUS/patch-enUS-2.VKR", {{"other.txt", "x"}}));
  ASSERT_TRUE(QuorvaneTest::MakeArchive(
      install + "/Data/enUS/patch-enUS.VKR",
      {{"QuorvaneComponent.xml", QuorvaneTest::ComponentListXml({{"Kor", "deDE", "2"}})}}));
  // One list names enUS for two products, so the search has to match the product as well as the
  // component: Kor must get 9 and KorT 8.
  ASSERT_TRUE(QuorvaneTest::MakeArchive(
      install + "/Data/enUS/locale-enUS.VKR",
      {{"QuorvaneComponent.xml", QuorvaneTest::ComponentListXml({{"KorT", "enUS", "8"}, {"Kor", "enUS", "9"}})}}));
  const auto& db = Version::GetComponentDatabase(0);
  Version::ComponentRecord record;
  ASSERT_TRUE(Version::FindInstalledComponent(*Find(db, "Kor", "enUS"), &record));
  EXPECT_EQ(std::string(record.version.c_str()), "9");
  EXPECT_EQ(std::string(record.source.c_str()), install + "/Data/enUS/locale-enUS.VKR");
  ASSERT_TRUE(Version::FindInstalledComponent(*Find(db, "KorT", "enUS"), &record));
  EXPECT_EQ(std::string(record.version.c_str()), "8");
  EXPECT_FALSE(Version::FindInstalledComponent(*Find(db, "Kor", "frFR"), &record));
  // The record still held KorT's result from the search before, so this shows that a failed search
  // empties it.
  EXPECT_TRUE(record.version.empty() && record.source.empty());

  // A copied blueprint reads through its cloned locators.
  const Version::ComponentBlueprint copy = *Find(db, "Kor", "enUS");
  EXPECT_EQ(copy.Locators().size(), 3u);
  EXPECT_TRUE(Version::FindInstalledComponent(copy, &record));
}

TEST_F(ComponentDatabaseTest, SecondaryProductUsesTheNewestBase) {
  const std::string install = dir / "y2";
  // The names differ in case, number and ending, to test how they are read. Numbers must be
  // compared as numbers, since as text "Base9" would sort after "Base12".
  for (const char* base : {"Base12", "Base9", "base7", "Base", "Base0", "Base012x"}) {
    fs::create_directories(install + "/Versions/" + base);
  }
  fs::create_directories(install + "/Versions/Base9/VS2.app");
  fs::create_directories(install + "/Versions/base7/VS2.app");
  fs::create_directories(install + "/Versions/Base/VS2.app");
  fs::create_directories(install + "/Versions/Base0/VS2.app");
  Quorvane::STL::String base;
  EXPECT_FALSE(Version::FindLatestBaseVersion(base));  // not registered
  ASSERT_TRUE(QuorvaneTest::RegisterFolder("Valdrune II Retail", "InstallPath", ZRegHiveLocalMachine, install));
  ASSERT_TRUE(Version::FindLatestBaseVersion(base));
  EXPECT_EQ(std::string(base.c_str()), "Versions/Base9");  // Base12 has no VS2.app yet
  // An empty plain file is enough to make Base12 count, so VS2.app only has to exist.
  QuorvaneTest::WriteWholeFile(install + "/Versions/Base12/VS2.app", "");
  ASSERT_TRUE(Version::FindLatestBaseVersion(base));
  EXPECT_EQ(std::string(base.c_str()), "Versions/Base12");
  fs::remove_all(install + "/Versions/Base12");
  fs::remove_all(install + "/Versions/Base9");
  // What is left with an app is base7, Base and Base0, and 7 is the highest number among them.
  ASSERT_TRUE(Version::FindLatestBaseVersion(base));
  EXPECT_EQ(std::string(base.c_str()), "Versions/Base7");  // the name is rebuilt from the number
  Quorvane::STL::String app;
  Version::GetLatestBaseAppPath(app);
  EXPECT_EQ(std::string(app.c_str()), "Versions/Base7/VS2.app");

  // Asked for only now, because the paths in this table contain the base found when it is built,
  // here Base7.
  const auto& db = Version::GetComponentDatabase(1);
  EXPECT_EQ(db.ProductIndex(), 1);
  // Per product code: 1Plr, Mac and 14 locales; then the three fixed ones.
  ASSERT_EQ(db.Blueprints().size(), 2u * 16 + 3);
  EXPECT_EQ(Describe(db.Blueprints()[0]), "Y2/1Plr");
  // Eight locators are the four plain ones that remain without a base and four more that need one;
  // those inside the base come first, as entries 0 and 7 show.
  EXPECT_EQ(RelativePaths(db.Blueprints()[0]).size(), 8u);
  EXPECT_EQ(RelativePaths(db.Blueprints()[0])[0],
            "Versions/Base7/patch.VS2Archive#Campaigns/Umbral.VS2Campaign/Base.VS2Data:6");
  EXPECT_EQ(RelativePaths(db.Blueprints()[0])[7], "Campaigns/Core.VS2Campaign/Base.VS2Data:6");
  EXPECT_EQ(RelativePaths(*Find(db, "Y2B", "Mac")), (std::vector<std::string>{"Versions/Base7/VS2.app:4"}));
  EXPECT_EQ(RelativePaths(*Find(db, "Y2", "ptBR")),
            (std::vector<std::string>{"Versions/Base7/patch-ptBR.VS2Archive#Mods/Core.VS2Mod/ptBR.VS2Data:6",
                                      "Mods/Core.VS2Mod/ptBR.VS2Data:6"}));
  EXPECT_EQ(RelativePaths(*Find(db, "Hvex", "Mac")),
            (std::vector<std::string>{"Support/Halvex.bundle:8", "Support/Halvex.bundle:9"}));
  EXPECT_EQ(Describe(db.Blueprints().back()), "Tool/Mac");

  // Without a base: only the four plain 1Plr locators per product and the fixed blueprints.
  Version::ReleaseComponentDatabase();
  // With the folder no longer registered, no base can be found. The release above ends the use of
  // db and makes the next call build a new table.
  QuorvaneTest::ClearRegistry();
  const auto& bare = Version::GetComponentDatabase(1);
  // Each of the two product codes keeps just its 1Plr blueprint, so index 1 is the second
  // product's.
  ASSERT_EQ(bare.Blueprints().size(), 2u + 3);
  EXPECT_EQ(RelativePaths(bare.Blueprints()[1]).size(), 4u);
}

TEST(ComponentBlueprint, KeepsOnlyValidLocatorsInOrder) {
  // The null pointer and the locators of decode type 1, "b" here and "d" below, are dropped, while
  // types 4, 9 and 6 are kept. "e" is added last but goes to the front, which gives e, a, c.
  Version::ComponentBlueprint b(Version::Tag("Kor"), Version::Tag("Game"), new Version::AbsolutePathLocator("a", 4, 0),
                                nullptr, new Version::AbsolutePathLocator("b", 1, 0),
                                new Version::AbsolutePathLocator("c", 9, 0));
  b.AddLocator(new Version::AbsolutePathLocator("d", 1, 0));
  b.AddLocatorFirst(new Version::AbsolutePathLocator("e", 6, 0));
  std::vector<std::string> paths;
  for (const auto* l : b.Locators()) {
    Quorvane::STL::String p;
    l->GetPath(p);
    paths.push_back(p.c_str());
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"e", "a", "c"}));
  Version::ComponentBlueprint copy(b);
  ASSERT_EQ(copy.Locators().size(), 3u);
  // The copy has locator objects of its own, so neither blueprint depends on the other's.
  EXPECT_NE(copy.Locators()[0], b.Locators()[0]);
  // The target already holds three locators, so assignment has to replace them; appending would
  // give six.
  copy = b;
  EXPECT_EQ(copy.Locators().size(), 3u);
}

}  // namespace
