// The translator's shared operations: the search for old versions among open archives (installed
// ones tagged with their pooled names, patch archives without), list look-ups, progress texts,
// the log title, left-over names and the font repair on archives made by our writer.
#include "PatchTranslation/PatchTranslator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArchiveNamePool.h"
#include "PatchFixtures.h"
#include "Quorvane/Vakra/ZFile.h"
#include "ScriptModel/SymbolTables.h"

namespace {

using PatchTest::S;

// Builds small archives and file lists in memory and on disk, calls the translator's operations
// one by one and checks what they write into the entries or return. Open makes an archive, opens
// it and remembers the handle for TearDown; Add puts an entry into list, where one key may occur
// several times with different components. The tests of texts and fonts leave that list alone and
// check the returned strings, flags and archive bytes instead.
class PatchTranslator : public PatchTest::PatchCase {
 protected:
  void TearDown() override {
    // The archives are closed before the base class tears down its own part.
    for (Quorvane::Vakra::Archive* archive : opened) ZFileCloseArchive(archive);
    PatchCase::TearDown();
  }
  // tag: the pooled name that marks an installed archive, or null for a patch archive.
  Quorvane::Vakra::Archive* Open(const std::string& name, const std::vector<QuorvaneTest::ArchiveFile>& files,
                                 int32_t priority, const char* tag) {
    game.Archive(name, files);
    Quorvane::Vakra::Archive* archive = nullptr;
    EXPECT_TRUE(ZFileOpenArchive((game.InstallPath() + name).c_str(), priority, 0, &archive));
    // The tag is what tells an installed archive from a patch archive in the search. It comes from
    // the name pool, and the cast is there only because the context parameter is not const.
    if (tag != nullptr) ZFileSetArchiveContext(archive, const_cast<char*>(ArchiveNamePool::Intern(tag)));
    opened.push_back(archive);
    return archive;
  }
  PatchFileEntry& Add(const std::string& key, const char* component, const std::string& listed,
                      const std::string& container = "", bool revert = false) {
    PatchFileEntry entry;
    // snprintf cuts a component that is too long and still ends it with a null.
    std::snprintf(entry.component, sizeof entry.component, "%s", component);
    entry.listedPath = listed.c_str();
    entry.container = container.c_str();
    // The container is put straight in front of the listed path, so callers must end it with a
    // separator, as in Data\enUS\locale-enUS.VKR\.
    entry.sourcePath = (container.empty() ? listed : PatchTest::Slashes(container) + listed).c_str();
    entry.revert = revert;
    // A small starting size, so a test can see whether a longer old version raises it.
    entry.size = 4;
    return list.emplace(key.c_str(), entry)->second;
  }

  PatchTest::Folder game;
  PatchFileList list;
  std::vector<Quorvane::Vakra::Archive*> opened;
};

// The archives overlap on purpose. Data\a.dbc lies in both the base and the locale archive, and
// the base one has the higher priority, 10000 against 9000.
TEST_F(PatchTranslator, LocateSourceFiles) {
  Open("Data\\base.VKR", {{"Data\\a.dbc", "a"}, {"Data\\big.dbc", "a long old version"}, {"Data\\r.dbc", "r"}},
       10000, "Data\\base.VKR");
  Open("Data\\enUS\\locale-enUS.VKR", {{"Interface\\x.txt", "x"}, {"Data\\a.dbc", "not this"}}, 9000,
       "Data\\enUS\\locale-enUS.VKR");
  Open("kor-patch.VKR", {{"Data\\p.dbc", "only in the patch"}}, 1000, nullptr);
  // The entry's own name contains the container path of y.txt, and no archive called sub.VKR is
  // open.
  Open("Data\\prefixed.VKR", {{"Data\\enUS\\sub.VKR\\y.txt", "by its container path"}}, 10001, "Data\\prefixed.VKR");

  Add("Data/a.dbc", "base", "Data/a.dbc");
  Add("Data/big.dbc", "base", "Data/big.dbc");
  Add("Data/r.dbc", "base", "Data/r.dbc", "", true);
  Add("Data/p.dbc", "base", "Data/p.dbc");
  Add("Interface/x.txt", "enUS", "Interface/x.txt", "Data\\enUS\\locale-enUS.VKR\\");
  Add("Data/a.dbc", "enUS", "Data/a.dbc", "Data\\enUS\\locale-enUS.VKR\\");
  Add("y.txt", "enUS", "y.txt", "Data\\enUS\\sub.VKR\\");
  // Its listed path does exist in base.VKR, so only the onDisk flag can keep the search from
  // locating it.
  PatchFileEntry& disk = Add("Readme.txt", "base", "Data/a.dbc");
  disk.onDisk = true;
  const std::string install = game.InstallPath();

  // Phase 0: only entries to revert.
  ASSERT_EQ(LocateSourceFiles("", install.c_str(), list, 0).level, 0);
  // The second entry is the control: a.dbc could be found as well, but it is not marked for
  // revert.
  EXPECT_TRUE(list.find("Data/r.dbc")->second.located);
  EXPECT_FALSE(list.find("Data/a.dbc")->second.located);

  ASSERT_EQ(LocateSourceFiles("base", install.c_str(), list, 1).level, 0);
  // Entries with equal keys keep the order in which they were added, so first is the base entry
  // and the one after it the enUS entry.
  auto a = list.equal_range("Data/a.dbc");
  EXPECT_STREQ(a.first->second.sourceArchive, "Data\\base.VKR");
  EXPECT_EQ(a.first->second.size, 4u);  // the old version is smaller
  EXPECT_FALSE(std::next(a.first)->second.located);  // enUS: another component
  // The old version is 18 bytes long, more than the 4 set by Add, so the entry takes the larger
  // size.
  EXPECT_EQ(list.find("Data/big.dbc")->second.size, 18u);
  // Found only in a patch archive, which is no installed archive: left alone.
  EXPECT_FALSE(list.find("Data/p.dbc")->second.located);
  EXPECT_FALSE(list.find("Readme.txt")->second.located);

  ASSERT_EQ(LocateSourceFiles("enUS", install.c_str(), list, 1).level, 0);
  // By its container: the archive of that name, not the first that has the name.
  EXPECT_STREQ(std::next(a.first)->second.sourceArchive, "Data\\enUS\\locale-enUS.VKR");
  // The archive was found under the container's name and the file under its plain name, which does
  // not count as found by container path.
  EXPECT_FALSE(std::next(a.first)->second.foundByContainerPath);
  EXPECT_STREQ(list.find("Interface/x.txt")->second.sourceArchive, "Data\\enUS\\locale-enUS.VKR");
  const PatchFileEntry& y = list.find("y.txt")->second;
  // Here the whole path, container included, is the name of an entry in another archive, and that
  // archive becomes the source.
  EXPECT_TRUE(y.foundByContainerPath);
  EXPECT_STREQ(y.sourceArchive, "Data\\prefixed.VKR");
}

TEST_F(PatchTranslator, LookUps) {
  Add("Data/a.dbc", "base", "Data/a.dbc");
  Add("Data/a.dbc", "enUS", "Data/a.dbc");
  PatchFileEntry& located = Add("Data/b.dbc", "enUS", "Data/b.dbc");
  located.sourceArchive = ArchiveNamePool::Intern("Data\\enUS\\locale-enUS.VKR");
  // A component that merely begins with enUS; neither the look-ups nor the separation may take it
  // for enUS.
  Add("Data/c.dbc", "enUSx", "Data/c.dbc").onDisk = true;
  // Case is ignored in both path and component, and the component picks the second of the two
  // equal keys.
  EXPECT_EQ(std::string(FindPatchEntry(list, "data\\A.DBC", "ENUS")->second.component), "enUS");
  EXPECT_EQ(FindPatchEntry(list, "Data/a.dbc", "deDE"), list.end());

  EXPECT_TRUE(HasArchiveEntriesOfComponent(list, "enUS"));
  EXPECT_FALSE(HasArchiveEntriesOfComponent(list, "deDE"));
  PatchFileList unlocated;
  ArchiveNameSet names;
  // Moves the enUS entries without a source archive into unlocated and gathers the source archives
  // of the others. One of four entries moves, which leaves three.
  SeparateUnlocatedEntries(list, unlocated, names, "enUS");
  EXPECT_EQ(unlocated.size(), 1u);
  EXPECT_EQ(std::string(unlocated.begin()->second.component), "enUS");
  EXPECT_EQ(list.size(), 3u);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(S(*names.begin()), "Data\\enUS\\locale-enUS.VKR");

  HardDiskFileList disk;
  HardDiskFileEntry enUS, base;
  std::snprintf(enUS.component, sizeof enUS.component, "enUS");
  std::snprintf(base.component, sizeof base.component, "base");
  disk.emplace("Readme.txt", enUS);
  disk.emplace("README.TXT", base);
  EXPECT_EQ(std::string(FindHardDiskFile(disk, "readme.txt", "ENUS")->second.component), "enUS");
  // Unlike FindPatchEntry, this look-up falls back to the base entry when the component has none
  // of its own.
  EXPECT_EQ(std::string(FindHardDiskFile(disk, "readme.txt", "deDE")->second.component), "base");
  EXPECT_EQ(FindHardDiskFile(disk, "other.txt", "base"), disk.end());
}

TEST_F(PatchTranslator, TextsForProgressAndTheLog) {
  GetInstallerLocalization().Define("MeaningOfExtensionDBC", "database files");
  GetInstallerLocalization().Define("UnknownExtension", "other files");
  GetInstallerLocalization().Define("Installing%sInto%s", "Installing %s into %s");
  GetInstallerLocalization().Define("Migrating%sInto%s", "Moving %s into %s");
  Quorvane::STL::String last;
  Quorvane::STL::String message;
  // The extension selects the text in any case, only the archive's file name is shown, and its
  // ampersand is escaped for markup.
  EXPECT_TRUE(BuildProgressMessage(false, "dbc", last, "Data\\enUS\\a&b.VKR", message));
  EXPECT_EQ(S(message), "Installing database files into a&amp;b.VKR");
  // The extension is the same as last time but for its case, so no new message is due, even though
  // the archive differs.
  EXPECT_FALSE(BuildProgressMessage(false, "DBC", last, "Data\\x.VKR", message));
  // An extension without a defined meaning takes the text of UnknownExtension.
  EXPECT_TRUE(BuildProgressMessage(true, "%s%n", last, "Data/x.VKR", message));
  EXPECT_EQ(S(message), "Moving other files into x.VKR");

  GetInstallerProductData().Define("ProductName", "Korrath Realms");
  // The percent sign must come out of the title unchanged.
  GetPatchSettings().sourceVersion = "3.3.5 %s";
  GetPatchSettings().targetVersion = "3.3.6";
  EXPECT_EQ(S(BuildPatchLogTitle()),
            "Korrath Realms (<span class=\"ver\">3.3.5 %s</span> - <span class=\"ver\">3.3.6</span>)");
  // For a tools patch the title gains the word Tools and shows the target version alone.
  GetPatchSettings().toolsPatch = true;
  EXPECT_EQ(S(BuildPatchLogTitle()), "Korrath Realms Tools (<span class=\"ver\">3.3.6</span>)");

  // Only the extension of the last path part counts, in any case. Trash without a dot, a folder
  // called Trash.dir and the longer .Trashy do not match.
  const struct {
    const char* path;
    bool leftover;
  } names[] = {{"Data\\a.dbc.TRASH", true}, {"Data/x.temporary", true}, {"Data\\Trash", false},
               {"Trash.dir\\file", false}, {"Data\\a.Trashy", false}, {"", false}};
  for (const auto& n : names) EXPECT_EQ(IsTemporaryOrTrashName(n.path), n.leftover) << n.path;
}

TEST_F(PatchTranslator, FontRepairZeroesStoredBytesInPlace) {
  const std::vector<std::string> fonts = {"Fonts\\CJKBODY.TTF", "Fonts\\CJKHEAD.TTF", "Fonts\\CJKLINE.TTF",
                                          "Fonts\\CJKTHIN.TTF", "Fonts\\CJKTHINL.ttf"};
  std::vector<QuorvaneTest::ArchiveFile> files = {{"Keep.txt", "KEEP-KEEP-KEEP", 0}};
  // Stops one short, so the first archive lacks the fifth font.
  for (size_t i = 0; i + 1 < fonts.size(); ++i) files.push_back({fonts[i], "FONT-" + std::to_string(i) + "-BYTES", 0});
  game.Archive("four.VKR", files);
  const std::string four = game / "four.VKR";
  EXPECT_FALSE(ZeroArchivedFonts(four.c_str()));  // the fifth is missing, after four were zeroed
  const std::string bytes = QuorvaneTest::ReadWholeFile(four);
  // A false result does not mean that nothing was done: the fonts that were found are zeroed all
  // the same.
  EXPECT_EQ(bytes.find("FONT-"), std::string::npos);
  // The neighbouring file must keep its bytes, since the repair writes into the archive in place.
  EXPECT_NE(bytes.find("KEEP-KEEP-KEEP"), std::string::npos);

  files.push_back({fonts[4], "FONT-4-BYTES", 0});
  game.Archive("five.VKR", files);
  EXPECT_TRUE(ZeroArchivedFonts((game / "five.VKR").c_str()));
  EXPECT_EQ(QuorvaneTest::ReadWholeFile(game / "five.VKR").find("FONT-"), std::string::npos);
  // An archive that does not exist gives false.
  EXPECT_FALSE(ZeroArchivedFile((game / "missing.VKR").c_str(), fonts[0].c_str()));
}

}  // namespace
