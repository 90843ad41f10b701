// The directives that act while the script is read: symbol definitions and patch archives.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Application/InstallLog.h"
#include "Operations/FileOperationList.h"
#include "Operations/Message.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptReader/FileListParser.h"
#include "support/InstallerTestRun.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace {

std::string S(const Quorvane::STL::String& text) { return std::string(text.c_str()); }
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Directives leave their results in shared installer state and not only in the list, so the tests
// look at the symbols, the search archives, the patch list and the log after a load.
class Directives : public ::testing::Test {
 protected:
  // The installer state outlives a test, so archives and patch list are reset here; otherwise the
  // counts in the next test would include them. This runs before the members are destroyed, while
  // the temporary folder still exists.
  void TearDown() override {
    list.Clear();
    GetInstallerState().ClearPatchArchives();
    GetInstallerState().ClearReuseArchives();
    GetInstallerState().GetInstallerPatchList() = InstallerPatchList();
  }
  // Wraps the elements in the root element and starts from an empty list, so each call is a
  // complete script of its own.
  InstallerStatus Load(const std::string& elements) {
    const std::string script = "<multipass_install>" + elements + "</multipass_install>";
    list.Clear();
    return FileListParser::LoadFromMemory(script.data(), static_cast<int>(script.size()), "script.xml", &list);
  }
  // Expands with the symbols as the last load left them; definitions made by a script stay in
  // place after it has been read.
  std::string Expand(const char* text) { return S(GetSymbols().ExpandSymbols(text)); }

  QuorvaneTest::InstallerTestRun run;
  QuorvaneTest::TempDir temp;
  FileOperationList list;
};

TEST_F(Directives, ReplaceDefinesASymbolForWhatFollows) {
  // Game and Realm refer to each other, so expanding inserted text again would never end. The last
  // two definitions stand in a false condition and in a dataset that is not chosen, and neither
  // may take effect.
  ASSERT_EQ(Load("<warn message=\"{Game}\"/><replace symbol=\"Game\" with=\"Korrath {Realm}\"/>"
                 "<replace symbol=\"Empty\"/><replace symbol=\"Realm\" with=\"{Game}\"/>"
                 "<if true_condition=\"NotSet\"><then><replace symbol=\"Skipped\" with=\"x\"/></then></if>"
                 "<dataset name=\"d\"><replace symbol=\"Skipped\" with=\"y\"/></dataset>")
                .level,
            0);
  EXPECT_EQ(Expand("{Game}"), "Korrath {Realm}");  // stored unexpanded, inserted text not rescanned
  // Without a with attribute the symbol is defined as empty text. Had it stayed undefined, the
  // braces would still be there.
  EXPECT_EQ(Expand("[{Empty}]"), "[]");
  EXPECT_EQ(Expand("{Skipped}"), "{Skipped}");
  // The element before the definition saw the name undefined.
  const Message* warn = nullptr;
  // Keeps the first Message in the list and passes over the other operations.
  for (FileOperation* operation : list) warn = warn ? warn : dynamic_cast<const Message*>(operation);
  ASSERT_NE(warn, nullptr);
  EXPECT_EQ(S(warn->StoredStatus().text), "{Game}");
}

TEST_F(Directives, BadDirectives) {
  const struct {
    const char* elements;
    const char* text;
  } cases[] = {
      {"<replace with=\"x\"/>", "A replace tag is missing its symbol. Contact technical support. (FileListParser::CreateSymbol)\n"},
      {"<replace symbol=\"\"/>", "A replace tag is missing its symbol."},
      {"<replace symbol=\"a\" value=\"x\"/>", "Unrecognized attribute \"value\". (AttributeParser::Parse)"},
      {"<patch_archive/>", "A patch archive tag is missing its path. Contact technical support. (FileListParser::PatchArchive)\n"},
      {"<patch_archive path=\"..\\..\\etc\\x.vkr\"/>", "must stay inside its folder"},
  };
  // Each fault must end the load with an error whose text is shown as it stands, which is what the
  // action code checks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.elements);
    const InstallerStatus status = Load(c.elements);
    EXPECT_EQ(status.level, 3);
    EXPECT_EQ(status.action.code, Action::kFromText);
    EXPECT_TRUE(Has(S(status.text), c.text)) << status.text.c_str();
  }
}

TEST_F(Directives, PatchArchivesLoadTheirPatchList) {
  std::string base = temp.Path() + "/";
  for (char& c : base) {
    if (c == '/') c = '\\';
  }
  run.services.SetBasePath(base);
  // One record is one line of five fields separated by semicolons, so this file adds exactly one
  // entry to the patch list.
  const std::string record = "00112233445566778899aabbccddeeff;ffeeddccbbaa99887766554433221100;Data\\old.dbc;"
                             "0123456789abcdef0123456789abcdef;Patches\\new.dbc\r\n";
  ASSERT_TRUE(QuorvaneTest::MakeArchive(temp / "patch.vkr", {{"installerpatch.lst", record}}));
  ASSERT_TRUE(QuorvaneTest::MakeArchive(temp / "nolist.vkr", {{"readme.txt", "no list"}}));
  // 2048 equal bytes: the file exists but cannot be opened as an archive, unlike missing.vkr,
  // which is not there at all.
  QuorvaneTest::WriteWholeFile(temp / "broken.vkr", std::string(2048, 'b'));

  EXPECT_EQ(Load("<patch_archive path=\"patch.vkr\"/><patch_archive path=\"missing.vkr\"/>"
                 "<patch_archive path=\"broken.vkr\"/><patch_archive path=\"nolist.vkr\"/>")
                .level,
            0);
  // Of the four archives only patch.vkr brings a record. The missing and the broken one are passed
  // over without raising the level of the load.
  EXPECT_EQ(GetInstallerState().GetInstallerPatchList().Size(), 1u);
  // Found and listed: logged; a list that does not load keeps the archive but is not logged.
  EXPECT_EQ(GetInstallerState().GetSearchArchives(0).size(), 2u);
  const std::string log = S(GetInstallLog().Entries());
  EXPECT_TRUE(Has(log, "Loaded patch archive " + base + "patch.vkr.")) << log;
  EXPECT_FALSE(Has(log, "nolist.vkr")) << log;
  EXPECT_FALSE(Has(log, "missing.vkr")) << log;
}

TEST_F(Directives, ReuseArchivesOfTheEarlierInstallation) {
  // The same folder in two forms: old for creating files on disk, folder with backslashes for the
  // script and the log text.
  const std::string old = temp / "Old";
  std::string folder = old;
  for (char& c : folder) {
    if (c == '/') c = '\\';
  }
  std::filesystem::create_directories(old);
  ASSERT_TRUE(QuorvaneTest::MakeArchive(old + "/whole.vkr", {{"Data\\a.txt", "reused"}}));
  ASSERT_TRUE(QuorvaneTest::MakeArchive(old + "/partial.vkr", {{"Data\\b.txt", "loading"}}));
  // The download trailer at the end: the archive is still being fetched.
  QuorvaneTest::WriteWholeFile(old + "/partial.vkr",
                               QuorvaneTest::ReadWholeFile(old + "/partial.vkr") + "ptv3" + std::string(20, '\0'));
  // The definition has to stand before the reuse_archive elements that need it, and in each script
  // that uses it, since a load begins again from the default symbols.
  const std::string define = "<replace symbol=\"OriginalInstallPath\" with=\"" + folder + "\"/>";
  EXPECT_EQ(Load(define + "<reuse_archive path=\"whole.vkr\"/><reuse_archive path=\"partial.vkr\"/>"
                          "<reuse_archive path=\"missing.vkr\"/>")
                .level,
            0);
  // Only whole.vkr counts. The archive with the trailer and the missing one are left out, and the
  // load still ends at level 0.
  EXPECT_EQ(GetInstallerState().GetSearchArchives(0).size(), 1u);
  const std::string log = S(GetInstallLog().Entries());
  EXPECT_TRUE(Has(log, "Loaded reuse archive " + folder + "\\whole.vkr.")) << log;
  EXPECT_FALSE(Has(log, "partial.vkr")) << log;

  // Undefined folder: the name stays in braces, nothing opens, and the element is silent.
  EXPECT_EQ(Load("<reuse_archive path=\"whole.vkr\"/>").level, 0);
  const InstallerStatus missing = Load("<reuse_archive/>");
  EXPECT_TRUE(Has(S(missing.text), "A reuse archive tag is missing its path. Contact technical support. (FileListParser::ReuseArchive)\n"));
  // The folder is defined here, so the refusal comes from the climbing path itself and not from an
  // unknown symbol.
  const InstallerStatus climbing = Load(define + "<reuse_archive path=\"..\\..\\x.vkr\"/>");
  EXPECT_TRUE(Has(S(climbing.text), "must stay inside its folder")) << climbing.text.c_str();
  GetInstallerState().ClearReuseArchives();
}

}  // namespace
