// The list files of a patch archive: each reader over texts, then the whole set read from archives
// made by our writer, with missing lists, the expansion lists by installed expansion level, and
// paths that would leave the game folder.
#include "PatchTranslation/PatchLists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PatchFixtures.h"
#include "Quorvane/Vakra/ZFile.h"

namespace {

using PatchTest::Has;
using PatchTest::S;
using namespace std::string_literals;

// Keys in the list's own order, repeats included, so one comparison checks both the sorting and
// that equal keys are kept.
std::vector<std::string> Keys(const PatchFileList& list) {
  std::vector<std::string> keys;
  for (const auto& [key, entry] : list) keys.push_back(S(key));
  return keys;
}

// Parses with a null last argument and no archive of the test's own, so only the text decides the
// result. The text goes in with its size, which keeps an embedded NUL in it. The list comes back
// even after a failure: a caller that cares must pass a status.
PatchFileList Parse(const std::string& text, InstallerStatus* status = nullptr) {
  PatchFileList list;
  const InstallerStatus read = ParsePatchListText(text.data(), text.size(), list, nullptr);
  if (status != nullptr) *status = read;
  return list;
}

TEST(PatchLists, PatchListLines) {
  // Twelve lines give nine entries: the "C:" line, the lower-case "d:" line and the lone "x" add
  // nothing. Both line endings are taken, and "\" becomes "/" in the keys.
  const PatchFileList list = Parse(
      "D:Interface\\Old.xml;enUS\r\n"
      "D:Interface\\Old.xml;enUS\\Data\\enUS\n"
      "C:Interface\\Other.xml;enUS\n"
      "d:Lower.xml;base\n"
      "Data\\x.dbc;x.dbc.patch;base\n"
      "Data\\z.dbc;z.patch;enUS\\nobackup\n"
      "x.dbc;x.patch;enUS\\Data\\enUS\\locale-enUS.VKR;y.dbc\n"
      "CFG\\runonce.CFG;r.patch;base\n"
      "a.TXT;a.patch;base\n"
      "Data\\x.dbc;second.patch;base\n"
      "x\n"
      "Short;;\n");
  // Extension first ("" < "CFG" < "dbc" < "TXT" < "xml"), then the path, both ignoring case; only
  // an upper-case "D:" removes.
  EXPECT_EQ(Keys(list), (std::vector<std::string>{"Short", "CFG/runonce.CFG", "Data/x.dbc", "Data/x.dbc", "Data/z.dbc",
                                                  "y.dbc", "a.TXT", "Data/enUS/Interface/Old.xml", "Interface/Old.xml"}));

  // The lower bound is the first of several equal keys, and nth steps on to the later ones. The
  // key must be in the list: for an absent one this would return a neighbour or run off the end.
  auto entry = [&](const std::string& key, int nth = 0) -> const PatchFileEntry& {
    auto it = list.lower_bound(key.c_str());
    std::advance(it, nth);
    return it->second;
  };
  const PatchFileEntry& removal = entry("Interface/Old.xml");
  EXPECT_EQ(std::string(removal.component), "enUS");
  EXPECT_TRUE(removal.container.empty() && removal.patchFile.empty() && removal.listedPath.empty());
  EXPECT_TRUE(removal.located && removal.removed);
  // The component field splits at its first "\": "enUS\Data\enUS" is component "enUS" and
  // container "Data\enUS\", which gains a closing "\". For a removal the container also goes in
  // front of the key, so the two removals of Old.xml do not share one.
  EXPECT_EQ(S(entry("Data/enUS/Interface/Old.xml").container), "Data\\enUS\\");

  const PatchFileEntry& plain = entry("Data/x.dbc");
  EXPECT_EQ(S(plain.listedPath), "Data/x.dbc");
  EXPECT_EQ(S(plain.patchFile), "x.dbc.patch");
  EXPECT_EQ(S(plain.sourcePath), "Data/x.dbc");
  EXPECT_EQ(std::string(plain.component), "base");
  EXPECT_TRUE(plain.container.empty());
  EXPECT_FALSE(plain.located || plain.removed || plain.noBackup || plain.runOnce);
  EXPECT_EQ(plain.size, 0u);  // no open archive holds the data
  EXPECT_EQ(S(entry("Data/x.dbc", 1).patchFile), "second.patch");  // equal keys in file order

  // Here the text after the component is the word "nobackup", which sets a flag and leaves the
  // container empty.
  const PatchFileEntry& noBackup = entry("Data/z.dbc");
  EXPECT_EQ(std::string(noBackup.component), "enUS");
  EXPECT_TRUE(noBackup.noBackup && noBackup.container.empty());
  EXPECT_EQ(S(noBackup.sourcePath), "Data/z.dbc");

  // A fourth field renames the result: "y.dbc" is the key, while the listed path stays "x.dbc".
  // The source path joins the container and the listed path, since that is where the old file
  // lies.
  const PatchFileEntry& contained = entry("y.dbc");
  EXPECT_EQ(S(contained.listedPath), "x.dbc");
  EXPECT_EQ(S(contained.container), "Data\\enUS\\locale-enUS.VKR\\");
  EXPECT_EQ(S(contained.sourcePath), "Data/enUS/locale-enUS.VKR/x.dbc");

  // No field of the line asks for this flag; it comes from the listed path itself.
  EXPECT_TRUE(entry("CFG/runonce.CFG").runOnce);
  // A line with the least fields still makes an entry; missing fields are empty.
  EXPECT_EQ(std::string(entry("Short").component), "");
}

TEST(PatchLists, PathsThatWouldLeaveTheGameFolder) {
  // Bad paths are tried in every field that holds one: listed path, patch file, container and new
  // name, and in removals too. The last literal needs its "s" suffix: without it the string would
  // end at the NUL and leave just "x", a line that is passed over.
  const std::string lines[] = {
      "..\\x.dbc;x.patch;base",   "Data\\..\\..\\x;x.patch;base", "/etc/passwd;x.patch;base",
      "\\etc\\passwd;x.patch;base", "x.dbc;x.patch;base;C:\\x.dbc",    "x.dbc;..\\x.patch;base",
      "x.dbc;x.patch;base;../y",  "x.dbc;x.patch;enUS\\..\\archive.VKR", "D:..\\x;base",
      "D:x;enUS\\..\\Data",        "x\0y.dbc;x.patch;base"s,
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    InstallerStatus status;
    // The bad line stands between two good ones, so a good line after it must not hide the error.
    Parse("Data\\fine.dbc;f.patch;base\n" + line + "\nData\\later.dbc;l.patch;base\n", &status);
    EXPECT_EQ(status.level, 3);
    EXPECT_TRUE(Has(S(status.text), "in patch.lst must stay inside the game folder. Contact technical support.")) << S(status.text);
  }
  // ".." only as a whole component; names with dots in them are fine.
  InstallerStatus fine;
  Parse("Data\\x..dbc;..x.patch;base;Data\\...\\y\n", &fine);
  EXPECT_EQ(fine.level, 0) << S(fine.text);

  PatchFileList list;
  HardDiskFileList disk;
  UninstallFolderNames names;
  // The patch list is empty here, so a disk path is checked even when no patch entry matches it.
  const std::string hd = "Readme.txt;base\n/home/user/.profile;base\n";
  EXPECT_EQ(ParseHardDiskListText(hd.data(), hd.size(), list, disk, names).level, 3);
  DeleteList deletes;
  // The game folder itself is never deleted either.
  for (const std::string& text : {"Logs\\a.log\nF:Cache\\WDB\n"s, "F:..\\Other\n"s, "D:\\Windows\n"s, "..\n"s,
                                  "F:.\n"s, ".\\\n"s, "F:\\\n"s}) {
    // The list is shared by all the texts and its size picks the expected level below, so
    // leftovers would spoil the next round.
    deletes.clear();
    const InstallerStatus status = ParseDeleteListText(text.data(), text.size(), deletes);
    // Only the first text has two lines, and both must be kept for level 0. The others have one
    // bad line each, can never reach two entries and so must fail.
    EXPECT_EQ(status.level, deletes.size() == 2 ? 0 : 3) << text;
  }
}

TEST(PatchLists, RevertDiskOptionalAndExpansionLines) {
  // One list goes through all four readers in turn, and the order matters: the optional reader
  // looks at the disk marks, and the expansion reader takes an entry out.
  PatchFileList list = Parse(
      "Data\\r.dbc;r.patch;enUS\n"
      "Data\\s.dbc;s.patch;enUS\n"
      "x.dbc;x.patch;enUS\\Data\\enUS\\locale-enUS.VKR;y.dbc\n"
      "Readme.txt;readme.patch;base\n"
      "Manual.txt;manual.patch;base\n"
      "Uninstall.exe;u.patch;base\n"
      "Data\\x.dbc;x.patch;base\n");
  const std::string revert = "Data\\r.dbc;ENUS\nData/s.dbc;deDE\ndata\\x.dbc;base\nData\\enUS\\locale-enUS.VKR\\x.dbc;enUS\n";
  ParseRevertListText(revert.data(), revert.size(), list);
  // The component ignores case, the source path does not.
  EXPECT_TRUE(list.find("Data/r.dbc")->second.revert);
  // The component "deDE" is what fails to match here.
  EXPECT_FALSE(list.find("Data/s.dbc")->second.revert);
  EXPECT_FALSE(list.find("Data/x.dbc")->second.revert);
  // Matched by its source path inside the container, not by its key "y.dbc".
  EXPECT_TRUE(list.find("y.dbc")->second.revert);

  HardDiskFileList disk;
  UninstallFolderNames names;
  const std::string hd = "readme.txt;base\nManual.txt;BASE\nUninstall.exe;base\nOnly\\On\\Disk.txt;enUS\n";
  ASSERT_EQ(ParseHardDiskListText(hd.data(), hd.size(), list, disk, names).level, 0);
  EXPECT_TRUE(list.find("Readme.txt")->second.onDisk);    // the path ignores case...
  EXPECT_FALSE(list.find("Manual.txt")->second.onDisk);   // ...the component does not
  EXPECT_TRUE(list.find("Uninstall.exe")->second.inUninstallFolder);
  // Every line is kept here, also Manual.txt, whose component did not match, and the file that has
  // no patch entry.
  EXPECT_EQ(disk.size(), 4u);
  EXPECT_EQ(std::string(disk.find("Only/On/Disk.txt")->second.component), "enUS");
  EXPECT_EQ(names.size(), 2u);

  // All three paths are in the patch list, but only an entry already marked as on disk can become
  // optional. Being in the disk list is not enough, as Manual.txt shows.
  const std::string optional = "README.TXT\nManual.txt\nData\\x.dbc\n";
  ParseOptionalListText(optional.data(), optional.size(), list);
  EXPECT_TRUE(list.find("Readme.txt")->second.optional);
  EXPECT_FALSE(list.find("Manual.txt")->second.optional);  // not on disk
  EXPECT_FALSE(list.find("Data/x.dbc")->second.optional);

  const std::string expansion = "DATA\\X.DBC\nnot\\listed\n";
  ParseExpansionListText(expansion.data(), expansion.size(), list);
  EXPECT_EQ(list.count("Data/x.dbc"), 0u);
  // Seven entries less Data/x.dbc, found in spite of its letter case; the path that is not listed
  // is ignored.
  EXPECT_EQ(list.size(), 6u);
}

// The lists as they come in patch archives.
class PatchListArchives : public PatchTest::PatchCase {
 protected:
  // The archive stays open until the case ends, so a reader that is given no archive can find its
  // files too. The checks are EXPECT because an ASSERT cannot be used in a function that returns a
  // value.
  Quorvane::Vakra::Archive* Open(const std::string& name, const std::vector<QuorvaneTest::ArchiveFile>& files) {
    const std::string path = temp / name;
    EXPECT_TRUE(QuorvaneTest::MakeArchive(path, files));
    Quorvane::Vakra::Archive* archive = nullptr;
    EXPECT_TRUE(ZFileOpenArchive(path.c_str(), 1000, 0, &archive));
    opened.push_back(archive);
    return archive;
  }
  // Archives are closed here, before the members, and with them the temporary folder, are
  // destroyed.
  void TearDown() override {
    for (Quorvane::Vakra::Archive* archive : opened) ZFileCloseArchive(archive);
    PatchCase::TearDown();
  }

  QuorvaneTest::TempDir temp;
  std::vector<Quorvane::Vakra::Archive*> opened;
};

TEST_F(PatchListArchives, EveryListOfAnArchive) {
  // Each expansion list names a different entry: b, c and d. Their patch data is not in the
  // archive, and reading the lists still succeeds.
  const std::vector<QuorvaneTest::ArchiveFile> lists = {
      {"patch.lst", "Data\\a.dbc;Patches\\a.patch;base\nData\\b.dbc;Patches\\b.patch;base\nData\\c.dbc;c;base\n"
                    "Data\\d.dbc;d;base\nReadme.txt;Patches\\readme.patch;base\n"},
      {"Patches\\a.patch", std::string(1234, 'a')},
      {"Patches\\readme.patch", "readme"},
      {"expansiononly.lst", "Data\\b.dbc\n"},
      {"expansion2only.lst", "Data\\c.dbc\n"},
      {"expansion3only.lst", "Data\\d.dbc\n"},
      {"revert.lst", "Data/a.dbc;base\n"},
      {"hdfiles.lst", "Readme.txt;base\n"},
      {"optional.lst", "Readme.txt\n"},
  };
  Quorvane::Vakra::Archive* archive = Open("one.VKR", lists);
  // Each list above the installed level removes its entry. Level 0 loses b, c and d, leaving 2 of
  // 5; level 1 keeps b and has 3; level 3 keeps all 5.
  for (const auto& [level, left] : {std::pair{0, 2u}, std::pair{1, 3u}, std::pair{2, 4u}, std::pair{3, 5u}}) {
    SCOPED_TRACE(level);
    PatchFileList list;
    HardDiskFileList disk;
    UninstallFolderNames names;
    InstallerStatus status;
    ReadPatchLists(status, level, list, disk, names, archive);
    EXPECT_EQ(status.level, 0) << S(status.text);
    EXPECT_EQ(list.size(), left);
    ASSERT_EQ(list.count("Data/a.dbc"), 1u);
    const PatchFileEntry& a = list.find("Data/a.dbc")->second;
    EXPECT_EQ(a.size, 1234u);  // the patch data's size
    EXPECT_TRUE(a.revert);
    EXPECT_EQ(a.patchArchive, archive);
    const PatchFileEntry& readme = list.find("Readme.txt")->second;
    // Optional needs the disk mark first, so this also shows that hdfiles.lst is applied before
    // optional.lst.
    EXPECT_TRUE(readme.onDisk && readme.optional);
    EXPECT_EQ(readme.size, 6u);
  }

  // Optional and expansion lists may be missing; the others may not.
  const struct {
    const char* missing;
    int level;
  } cases[] = {{"optional.lst", 0}, {"expansiononly.lst", 0}, {"patch.lst", 3}, {"revert.lst", 3}, {"hdfiles.lst", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missing);
    std::vector<QuorvaneTest::ArchiveFile> some;
    for (const auto& file : lists) {
      if (file.name != c.missing) some.push_back(file);
    }
    // Earlier archives are still open, so each one gets a file name of its own.
    Quorvane::Vakra::Archive* partial = Open(std::string(c.missing) + ".VKR", some);
    PatchFileList list;
    HardDiskFileList disk;
    UninstallFolderNames names;
    InstallerStatus status;
    // Level 0, because there expansiononly.lst is applied, so its absence is really put to the
    // test.
    ReadPatchLists(status, 0, list, disk, names, partial);
    EXPECT_EQ(status.level, c.level) << S(status.text);
    if (c.level == 3) {
      EXPECT_TRUE(Has(S(status.text), std::string(c.missing) + "\" in archive")) << S(status.text);
      EXPECT_TRUE(Has(S(status.text), "(VKRFile::OpenFromArchive)"));
      EXPECT_EQ(status.action.code, Action::kFileError);
    }
  }
}

TEST_F(PatchListArchives, DeleteListFromTheOpenArchives) {
  InstallerStatus missing;
  DeleteList deletes;
  // No archive of this case is open yet, so there is no delete.lst to find.
  ReadDeleteList(missing, deletes);
  EXPECT_EQ(missing.level, 3);
  // The returned archive is not needed: being open is enough for the reader to find the list.
  Open("deletes.VKR", {{"delete.lst", "Logs\\old.log\r\nF:Cache\\WDB\r\nlogs\\OLD.log\r\nx\r\n"}});
  InstallerStatus found;
  ReadDeleteList(found, deletes);
  EXPECT_EQ(found.level, 0) << S(found.text);
  std::vector<std::string> lines;
  for (const auto& line : deletes) lines.push_back(S(line));
  // Four lines leave two. "logs\OLD.log" repeats the first line in other letter cases and the
  // first spelling stays; the lone "x" is dropped. The result is sorted, not in file order, and
  // keeps "F:" and "\" as written.
  EXPECT_EQ(lines, (std::vector<std::string>{"F:Cache\\WDB", "Logs\\old.log"}));
}

}  // namespace
