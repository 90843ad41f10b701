/*
 * Feeds short scripts to the parser from memory, from disk and from an archive, then checks the
 * status returned and, where a list is given, the operations appended to it. One test calls the
 * parser's handlers directly, with a small operation class of its own, to watch creation without
 * any XML. Symbols, conditions and product data are shared and reach beyond a single load: a load
 * puts the symbols back to their defaults, while the tests restore conditions and product data
 * themselves.
 */
#include "ScriptReader/FileListParser.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "FileListParserCreateOp.h"
#include "Operations/BeginInstall.h"
#include "Operations/CreateUninstallData.h"
#include "Operations/FinishInstall.h"
#include "Operations/OpenPass.h"
#include "Operations/OperationPasses.h"
#include "Operations/PathOperations.h"
#include "Operations/UpdateUninstallData.h"
#include "ScriptModel/AttributeValues.h"
#include "ScriptModel/Conditions.h"
#include "ScriptModel/SymbolTables.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace {

using QuorvaneTest::ReadWholeFile;
using QuorvaneTest::TempDir;
using QuorvaneTest::WriteWholeFile;

// Ends in a slash, so file names are appended directly. The root folder comes from a macro set by
// the build.
const std::string kFixtures = std::string(QV_TEST_SOURCE_DIR) + "/Installer/Source/Operations/fixtures/";

bool Has(const InstallerStatus& status, const std::string& part) {
  return std::string(status.text.c_str()).find(part) != std::string::npos;
}

// Passes no list, for tests in which only the status matters.
InstallerStatus Load(const std::string& script) {
  return FileListParser::LoadFromMemory(script.data(), static_cast<int>(script.size()), "script.xml", nullptr);
}

// The same script is read in three ways, from file, memory and archive, and must give the same
// clean result. A name the archive does not hold must give an error that names it.
TEST(FileListParser, BlockElementsReadCleanly) {
  TempDir dir;
  const std::string script = ReadWholeFile(kFixtures + "Blocks.xml");
  EXPECT_EQ(FileListParser::LoadFromFile((kFixtures + "Blocks.xml").c_str(), nullptr).level, InstallerStatus::kOk);
  EXPECT_EQ(Load(script).level, InstallerStatus::kOk);
  const std::string archive = dir / "scripts.vkr";
  ASSERT_TRUE(QuorvaneTest::MakeArchive(archive, {{"Scripts\\Blocks.xml", script}}));
  ASSERT_TRUE(QuorvaneTest::WithArchive(archive, 0, [](Quorvane::Vakra::Archive* handle) {
    EXPECT_EQ(FileListParser::LoadFromArchive(handle, "Scripts\\Blocks.xml", nullptr).level, InstallerStatus::kOk);
    InstallerStatus missing = FileListParser::LoadFromArchive(handle, "Scripts\\None.xml", nullptr);
    EXPECT_EQ(missing.level, InstallerStatus::kError);
    // Paths in messages are shown with forward slashes.
    EXPECT_TRUE(Has(missing, "Scripts/None.xml")) << missing.text;
  }));
}

TEST(FileListParser, BadInputNamesTheFileAndTheLine) {
  std::string deepIf;
  for (int i = 0; i < 33; ++i) deepIf += "<if true_condition=\"X\">\n";
  for (int i = 0; i < 33; ++i) deepIf += "</if>";
  const struct {
    const char* what;
    std::string script;
    const char* message;
  } cases[] = {
      {"unknown element", "<if>\n<Install/>\n</if>",
       "Unrecognized element <Install>. (FileListParser::StartElement) (line 2 of \"script.xml\")"},
      {"unknown element in a skipped dataset", "<dataset name=\"a\">\n\n<copyx/></dataset>",
       "<copyx>. (FileListParser::StartElement) (line 3 of \"script.xml\")"},
      {"unknown condition attribute", "<if\n true_condition=\"A\" when=\"B\"></if>",
       "Unrecognized attribute \"when\". (AttributeParser::Parse) (line 1 of \"script.xml\")"},
      {"malformed XML", "<if>\n<then>\n</if>", "Expat: mismatched tag at line 3."},
      {"entity that names itself", "<!DOCTYPE x [<!ENTITY a \"&a;\">]>\n<if>&a;</if>", "Expat: recursive entity reference at line 2."},
      {"33 nested conditions", deepIf, "nested more than 32 levels deep. (ComparisonParser::StartIf) (line 33 of"},
      {"not XML at all", std::string("\0\1\2", 3), "Expat: "},
  };
  for (const auto& c : cases) {
    InstallerStatus status = Load(c.script);
    EXPECT_EQ(status.level, InstallerStatus::kError) << c.what;
    EXPECT_EQ(status.action.code, Action::kFromText) << c.what;
    EXPECT_TRUE(Has(status, c.message)) << c.what << ": " << status.text;
  }

  TempDir dir;
  WriteWholeFile(dir / "broken.xml", "<if>\n\n<else>\n");
  InstallerStatus disk = FileListParser::LoadFromFile((dir / "broken.xml").c_str(), nullptr);
  // The slash binds more tightly than the plus signs, so the path is joined first and then put in
  // quotes. A file on disk is named in the message by its full path.
  EXPECT_TRUE(Has(disk, "at line 4 of \"" + dir / "broken.xml" + "\"")) << disk.text;
}

// An operation with one text attribute, made the way every operation's Create works.
class NamedOp : public FileOperation {
 public:
  // Makes Create return without an operation. It is static and keeps its value between calls, so a
  // test that sets it has to set it back.
  static inline bool giveNothing = false;
  // The new object is handed out before its attributes are parsed, so on a bad attribute the
  // caller receives both the operation and the error. With giveNothing set, out is left untouched.
  static InstallerStatus Create(NamedOp** out, AttributeList attributes) {
    // Links attribute names to setters. It is static, so it is built once, on the first call.
    static const AttributeParser<NamedOp> table{{"name", &NamedOp::SetName}};
    if (giveNothing) return InstallerStatus(InstallerStatus::kWarning, "nothing made");
    *out = new NamedOp;
    return table.Parse(**out, attributes);
  }
  InstallerStatus SetName(const char* value) {
    name = AttributeText(value);
    return InstallerStatus();
  }
  InstallerStatus Validate() override { return InstallerStatus(); }
  InstallerStatus Execute() override { return InstallerStatus(); }
  Quorvane::STL::String name;
};

TEST(FileListParser, CreateOpAppendsWhatCreateMakes) {
  GetSymbols().Set("Game", "Korrath");
  FileOperationList list;
  FileListParser parser(&list);
  // Attributes are a flat run of names and values ended by a null pointer. The bad list starts
  // with a valid name, so the error comes from the second pair alone.
  const char* good[] = {"name", "{Game} Realms", nullptr};
  const char* bad[] = {"name", "x", "size", "1", nullptr};
  EXPECT_EQ(parser.CreateOp<NamedOp>(good).level, InstallerStatus::kOk);
  InstallerStatus wrong = parser.CreateOp<NamedOp>(bad);
  EXPECT_EQ(wrong.text, "Unrecognized attribute \"size\". (AttributeParser::Parse)");
  ASSERT_EQ(list.Size(), 2u);  // kept with its error
  EXPECT_EQ(static_cast<NamedOp*>(*list.begin())->name, "Korrath Realms");

  // Inside a false block or a dataset nothing is made and the attributes are not looked at.
  const char* noCondition[] = {nullptr};
  // An if without a condition counts as false, which makes everything up to EndIf skipped.
  parser.StartIf(noCondition);
  // The bad list is used here because its unknown attribute would give an error if it were parsed.
  EXPECT_EQ(parser.CreateOp<NamedOp>(bad).level, InstallerStatus::kOk);
  parser.EndIf(nullptr);
  const char* dataset[] = {"name", "Extras", nullptr};
  parser.StartDataset(dataset);
  // Here the list is valid, so an operation would be appended if the dataset were not skipped; the
  // size check below shows that none is.
  EXPECT_EQ(parser.CreateOp<NamedOp>(good).level, InstallerStatus::kOk);
  parser.EndDataset(nullptr);
  EXPECT_EQ(list.Size(), 2u);

  // No operation with a message becomes an error; a warning is kept.
  NamedOp::giveNothing = true;
  EXPECT_EQ(parser.CreateOp<NamedOp>(good).level, InstallerStatus::kWarning);
  NamedOp::giveNothing = false;
  EXPECT_EQ(list.Size(), 2u);
}

TEST(FileListParser, AFailedLoadLeavesNothingBehind) {
  FileOperationList list;
  // Define sets the default and Set changes the current value. Even a load that fails goes back to
  // the default.
  GetSymbols().Define("Kept", "default");
  GetSymbols().Set("Kept", "changed");
  EXPECT_EQ(FileListParser::LoadFromMemory("<if>", 4, "s.xml", &list).level, InstallerStatus::kError);
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(GetSymbols().ExpandSymbols("{Kept}"), "default");
}

TEST(FileListParser, EachLoadStartsFromTheDefaultSymbols) {
  Symbols& symbols = GetSymbols();
  symbols.Define("Kept", "default");
  symbols.Set("Kept", "changed");
  // Added has a value but no default, so the load removes it and its name stays in braces, while
  // Kept returns to "default".
  symbols.Set("Added", "1");
  EXPECT_EQ(Load("<if/>").level, InstallerStatus::kOk);
  EXPECT_EQ(symbols.ExpandSymbols("{Kept}{Added}"), "default{Added}");
}

// The folder elements bracket their block: each start and end tag is its own operation.
TEST(FileListParser, FolderElementsOpenAndCloseTheirFolders) {
  // Defined and not merely set, because the load would drop a value that has no default before the
  // path is read.
  GetSymbols().Define("Kind", "Maps");
  FileOperationList list;
  // The target names its place twice, by location and by destination; both attributes fill the
  // same field. The source has no attributes, which matters only at validation.
  const std::string script =
      "<base path=\"Art\\{Kind}\"><target location=\"desktop\" destination=\"root\">"
      "<source></source></target></base>";
  const InstallerStatus load = FileListParser::LoadFromMemory(script.data(), static_cast<int>(script.size()), "s.xml", &list);
  ASSERT_EQ(load.level, InstallerStatus::kOk) << load.text.c_str();
  std::vector<const std::type_info*> kinds;
  for (FileOperation* operation : list) kinds.push_back(&typeid(*operation));
  // The closing operations mirror the opening ones, innermost first.
  const std::type_info* expected[] = {&typeid(OpenBasePath),   &typeid(OpenTargetPath),  &typeid(OpenSourcePath),
                                      &typeid(CloseSourcePath), &typeid(CloseTargetPath), &typeid(CloseBasePath)};
  ASSERT_EQ(kinds.size(), std::size(expected));
  for (size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(*kinds[i], *expected[i]) << i;
  auto at = list.begin();
  EXPECT_EQ(static_cast<OpenBasePath*>(*at)->path, "Art\\Maps");
  ++at;
  EXPECT_EQ(static_cast<OpenTargetPath*>(*at)->location, 1);  // the later attribute wins

  // A source without a location is read, and refused when the script is validated.
  InstallerStatusList issues;
  // Reading succeeded, so the missing location comes to light only in this pass, as one of the
  // issues it collects.
  RunValidatePass(list, issues);
  bool refused = false;
  for (const InstallerStatus& status : issues) refused = refused || Has(status, "Location not specified.");
  EXPECT_TRUE(refused);
  list.Clear();

  const std::string stranger = "<base where=\"x\"/>";
  InstallerStatus stray =
      FileListParser::LoadFromMemory(stranger.data(), static_cast<int>(stranger.size()), "s.xml", &list);
  EXPECT_TRUE(Has(stray, "Unrecognized attribute \"where\". (AttributeParser::Parse)")) << stray.text.c_str();
}

// "install" is a one-pass install: it opens its pass itself, and its end writes the uninstall
// data where "Win32" is set (an update when the product data names the uninstall key).
TEST(FileListParser, InstallOpensItsPassAndEndsWithTheUninstallData) {
  // updateKey is tried only together with win32, since without Win32 no uninstall data is written.
  struct Case {
    bool win32;
    bool updateKey;
    std::vector<const std::type_info*> expected;
  };
  const Case cases[] = {
      {false, false, {&typeid(BeginInstall), &typeid(OpenPass), &typeid(FinishInstall)}},
      {true, false,
       {&typeid(BeginInstall), &typeid(OpenPass), &typeid(OpenTargetPath), &typeid(CreateUninstallData),
        &typeid(CloseTargetPath), &typeid(FinishInstall)}},
      {true, true,
       {&typeid(BeginInstall), &typeid(OpenPass), &typeid(OpenTargetPath), &typeid(UpdateUninstallData),
        &typeid(CloseTargetPath), &typeid(FinishInstall)}},
  };
  for (const Case& c : cases) {
    GetConditions().SetCondition("Win32", c.win32);
    InstallerProductData& product = GetInstallerProductData();
    product.Clear();
    // Whether the key is defined decides between CreateUninstallData and UpdateUninstallData; the
    // operations around them stay the same.
    if (c.updateKey) product.Define("BaseUninstallRegistryKey", "Software\\Game");
    FileOperationList list;
    const std::string script = "<install></install>";
    const InstallerStatus load = FileListParser::LoadFromMemory(script.data(), static_cast<int>(script.size()), "s.xml", &list);
    // Both shared settings are put back before the first assertion, so a failure that ends the
    // test here does not carry them into later tests.
    GetConditions().SetCondition("Win32", false);
    product.Clear();
    ASSERT_EQ(load.level, InstallerStatus::kOk) << load.text.c_str();
    std::vector<const std::type_info*> kinds;
    for (FileOperation* operation : list) kinds.push_back(&typeid(*operation));
    ASSERT_EQ(kinds.size(), c.expected.size()) << c.win32 << c.updateKey;
    for (size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(*kinds[i], *c.expected[i]) << i;
    if (c.win32) {
      auto at = list.begin();
      // Index 2 is the OpenTargetPath that, with its closing partner, encloses the uninstall data
      // operation.
      std::advance(at, 2);
      EXPECT_EQ(static_cast<OpenTargetPath*>(*at)->location, 3);  // "uninstall"
    }
  }
  // An attribute on it fails both of its operations.
  InstallerStatus both = Load("<install a=\"\"></install>");
  EXPECT_EQ(both.level, InstallerStatus::kError);
}

}  // namespace
