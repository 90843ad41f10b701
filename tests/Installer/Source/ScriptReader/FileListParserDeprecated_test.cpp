// The deprecated copy, extract and move tags: their warning, the operations written in their
// place with the attributes they carry, their errors, and a copy run through every pass.
#include "ScriptModel/InstallerJobController.h"
#include "ScriptReader/FileListParser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <typeinfo>
#include <vector>

#include "ConflictManager/ConflictManager.h"
#include "Operations/BeginNonfatal.h"
#include "Operations/CloseRepackTarget.h"
#include "Operations/DeleteFile.h"
#include "Operations/EndNonfatal.h"
#include "Operations/FileOperationList.h"
#include "Repack/BuiltInConverters.h"
#include "Repack/OpenRepackTarget.h"
#include "Repack/Repack.h"
#include "support/InstallerTestRun.h"
#include "support/ScriptRuns.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace {

namespace fs = std::filesystem;

std::string S(const Quorvane::STL::String& text) { return std::string(text.c_str()); }
bool Has(const InstallerStatus& status, const std::string& part) { return S(status.text).find(part) != std::string::npos; }

// The fixture loads a script into its own list and inspects the operations by type and position.
// run is declared before list, so it is still alive when the list is destroyed.
class DeprecatedTags : public ::testing::Test {
 protected:
  void SetUp() override { RegisterBuiltInConverters(); }
  void TearDown() override { list.Clear(); }

  InstallerStatus Load(const std::string& script) {
    // Emptied first so that indexes count from this script's operations and not from those of an
    // earlier case in the same test.
    list.Clear();
    return FileListParser::LoadFromMemory(script.data(), static_cast<int>(script.size()), "script.xml", &list);
  }
  // Returns the dynamic type of each operation in list order. type_info cannot be copied, hence
  // the pointers; callers compare the objects behind them, since two equal types need not share
  // one address.
  std::vector<const std::type_info*> Kinds() {
    std::vector<const std::type_info*> kinds;
    for (FileOperation* operation : list) kinds.push_back(&typeid(*operation));
    return kinds;
  }
  // The list is walked from its start because it is used through its iterators. The result is null
  // both when the index lies past the end and when the operation there is not a T, so callers that
  // go on to use it assert on it or check the list first.
  template <typename T>
  T* At(size_t index) {
    size_t i = 0;
    for (FileOperation* operation : list) {
      if (i++ == index) return dynamic_cast<T*>(operation);
    }
    return nullptr;
  }

  QuorvaneTest::InstallerTestRun run;
  FileOperationList list;
};

TEST_F(DeprecatedTags, CopyAndExtractBecomeARepackIntoALooseFile) {
  for (const char* tag : {"copy", "extract"}) {
    SCOPED_TRACE(tag);
    const InstallerStatus load = Load(std::string("<multipass_install><replace symbol=\"Dir\" with=\"Data\"/>\n\n<") +
                                      tag + " from=\"ignored\" input0=\"{Dir}\\a.bin\" to=\"{Dir}\\b.bin\" size=\"42\""
                                      " type_and_creator=\"TEXT\" conflict=\"replace/why\" uninstall=\"skip\"/>"
                                      "</multipass_install>");
    // The load ends in a warning and not an error, and the operations checked below are still
    // made.
    EXPECT_EQ(load.level, InstallerStatus::kWarning) << load.text.c_str();
    EXPECT_TRUE(Has(load, "The <copy> and <extract> tags are deprecated. (Used on line 3 of the installer file list.)"))
        << load.text.c_str();
    EXPECT_TRUE(Has(load, "(FileListParser::SynthesizeCopyOp)")) << load.text.c_str();
    const auto kinds = Kinds();
    // Five operations: the three written for the tag at indexes 1 to 3, and one at each end for
    // the enclosing multipass_install.
    ASSERT_EQ(kinds.size(), 5u);
    EXPECT_EQ(*kinds[1], typeid(OpenRepackTarget));
    EXPECT_EQ(*kinds[2], typeid(Repack));
    EXPECT_EQ(*kinds[3], typeid(CloseRepackTarget));
    auto* target = At<OpenRepackTarget>(1);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->GetRepackType(), OpenRepackTarget::kFile);
    // The conflict attribute is split at its slash: "replace" becomes the strategy and "why" the
    // text kept with it.
    EXPECT_EQ(target->GetConflict().strategy, 2);
    EXPECT_EQ(S(target->GetConflict().text), "why");
    EXPECT_EQ(target->GetUninstall().type, UninstallInfo::kSkip);
    // The attribute reaches the target as one option string, its name and value joined by a slash.
    EXPECT_EQ(S(target->GetOptions()), "type_and_creator/TEXT");
    auto* repack = At<Repack>(2);
    ASSERT_NE(repack, nullptr);
    // Of from and input0 the later one counts; symbols are expanded.
    EXPECT_EQ(S(repack->GetInputPath(0)), "Data\\a.bin");
    EXPECT_EQ(S(repack->GetOutputName()), "Data\\b.bin");
    EXPECT_EQ(repack->GetSize(), 42u);
  }

  // Without type_and_creator the target gets no options; input0 then from: from counts.
  ASSERT_LE(Load("<copy input0=\"x\" from=\"y\" to=\"z\"/>").level, InstallerStatus::kWarning);
  // No multipass_install surrounds this tag, so only its own three operations exist and the target
  // moves to index 0, the repack to index 1.
  ASSERT_EQ(Kinds().size(), 3u);
  EXPECT_EQ(S(At<OpenRepackTarget>(0)->GetOptions()), "");
  EXPECT_EQ(S(At<Repack>(1)->GetInputPath(0)), "y");
}

TEST_F(DeprecatedTags, MoveDeletesTheSourceAndWrapsAnOptionalRepack) {
  // Only optional="1" asks for the nonfatal bracket; "0" gives the same operations as leaving the
  // attribute out.
  const struct {
    const char* optional;
    bool nonfatal;
  } cases[] = {{" optional=\"1\"", true}, {" optional=\"0\"", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.optional);
    const InstallerStatus load = Load(std::string("<move from=\"Old\\a.txt\" to=\"New\\a.txt\"") + c.optional + "/>");
    EXPECT_EQ(load.level, InstallerStatus::kWarning) << load.text.c_str();
    EXPECT_TRUE(Has(load, "The <move> tag is deprecated. (Used on line 1 of the installer file list.)")) << load.text.c_str();
    std::vector<const std::type_info*> expected = {&typeid(DeleteFile), &typeid(OpenRepackTarget), &typeid(Repack),
                                                   &typeid(CloseRepackTarget)};
    // The second position counts the first insertion. The result is DeleteFile, OpenRepackTarget,
    // BeginNonfatal, Repack, EndNonfatal, CloseRepackTarget: the bracket covers the repack alone,
    // and the target is opened and closed outside it.
    if (c.nonfatal) {
      expected.insert(expected.begin() + 2, &typeid(BeginNonfatal));
      expected.insert(expected.begin() + 4, &typeid(EndNonfatal));
    }
    const auto kinds = Kinds();
    ASSERT_EQ(kinds.size(), expected.size());
    for (size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(*kinds[i], *expected[i]) << i;
    EXPECT_EQ(At<OpenRepackTarget>(1)->GetRepackType(), OpenRepackTarget::kFile);
    // BeginNonfatal pushes the repack one place back, from index 2 to 3.
    auto* repack = At<Repack>(c.nonfatal ? 3 : 2);
    ASSERT_NE(repack, nullptr);
    EXPECT_EQ(S(repack->GetInputPath(0)), "Old\\a.txt");
    EXPECT_EQ(S(repack->GetOutputName()), "New\\a.txt");
    // A move has no size attribute to take a size from (the next test shows it refused), so the
    // repack carries 1 and is marked approximate.
    EXPECT_EQ(repack->GetSize(), 1u);
    EXPECT_TRUE(repack->IsSizeApproximate());
  }
  // Without "to" the repack gets no output name.
  ASSERT_EQ(Load("<move from=\"a\"/>").level, InstallerStatus::kWarning);
  EXPECT_EQ(S(At<Repack>(2)->GetOutputName()), "");
}

TEST_F(DeprecatedTags, UnknownAttributesAndSkippedBlocks) {
  // The texts are matched as parts of the message, so a case may give only its beginning. The two
  // tags accept different attributes: optional is refused on extract, size on move.
  const struct {
    const char* script;
    int32_t level;
    const char* text;
  } cases[] = {
      {"<copy from=\"a\" colour=\"red\"/>", InstallerStatus::kError,
       "Unrecognized attribute \"colour\". Contact technical support. (FileListParser::SynthesizeCopyOp)"},
      {"<extract optional=\"1\"/>", InstallerStatus::kError,
       "Unrecognized attribute \"optional\". Contact technical support. (FileListParser::SynthesizeCopyOp)"},
      {"<move from=\"a\" size=\"1\"/>", InstallerStatus::kError,
       "Unrecognized attribute \"size\". Contact technical support. (FileListParser::SynthesizeMoveOp)"},
      // Inside a skipped dataset only the warning remains, also with a bad attribute.
      {"<dataset name=\"none\"><copy colour=\"red\"/></dataset>", InstallerStatus::kWarning,
       "The <copy> and <extract> tags are deprecated. (Used on line 1"},
      {"<dataset name=\"none\"><move from=\"a\"/></dataset>", InstallerStatus::kWarning, "The <move> tag is deprecated."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const InstallerStatus load = Load(c.script);
    EXPECT_EQ(load.level, c.level);
    EXPECT_TRUE(Has(load, c.text)) << load.text.c_str();
    // Nothing may be appended in either group: a refused attribute makes no operation, and neither
    // does a tag in a skipped dataset.
    EXPECT_EQ(list.begin(), list.end());
  }
}

TEST_F(DeprecatedTags, ACopyRunsThroughEveryPassIntoTheGameFolder) {
  QuorvaneTest::TempDir dir;
  std::string base = dir.Path();
  // The temporary path is turned to backslashes, the separator the script paths use. Checks on
  // disk further down go through game, which keeps the native form.
  for (char& c : base) c = c == '/' ? '\\' : c;
  // The script names its archive as plain "source.vkr", which is found because the base path is
  // the folder the archive is made in.
  run.services.SetBasePath(base + "\\");
  GetInstallerState().InstallPath = (base + "\\Game\\").c_str();
  const std::string game = dir / "Game";
  fs::create_directories(game);
  std::string bytes;
  // The pattern repeats every 256 bytes, but the shifted term raises it by one every 512: bytes 0
  // and 256 are both 0, byte 512 is 1. A block written twice or in the wrong place therefore shows
  // up in the comparison.
  for (int i = 0; i < 70000; ++i) bytes += static_cast<char>(i * 31 + (i >> 9));
  ASSERT_TRUE(QuorvaneTest::MakeArchive(dir / "source.vkr", {{"Data\\file.bin", bytes, 0x200}}));
  // The conflict manager is shared state, so it is cleared before the run and again at the end, to
  // keep decisions from passing between tests.
  GetConflictManager().Clear();

  // The copy's source is looked up in the enclosing archive and its destination in the enclosing
  // target, which leads to the Game folder set as InstallPath.
  const std::string script =
      "<multipass_install><pass/><target location=\"user\"><archive origin=\"installer\" path=\"source.vkr\">"
      "<copy from=\"Data\\file.bin\" to=\"Copied\\file.bin\" size=\"70000\"/>"
      "</archive></target></multipass_install>";
  list.Clear();
  const InstallerStatus load =
      FileListParser::LoadFromMemory(script.data(), static_cast<int>(script.size()), "script.xml", &list);
  // The deprecation warning alone must not stop the list from being run.
  EXPECT_EQ(load.level, InstallerStatus::kWarning) << load.text.c_str();
  InstallRun result = QuorvaneTest::RunList(list);
  EXPECT_EQ(result.passesDone, 6) << result.Texts();
  // Compared inside EXPECT_TRUE, so a mismatch does not print 70000 bytes twice.
  EXPECT_TRUE(QuorvaneTest::ReadWholeFile(game + "/Copied/file.bin") == bytes);
  GetConflictManager().Clear();
}

}  // namespace
