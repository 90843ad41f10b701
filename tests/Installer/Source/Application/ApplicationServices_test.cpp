// The installer's start-up registration, seen through a script: a repack_into block of raw
// repacks, read with the converters that start-up registers, runs through every pass into a
// game folder, with archives made by our writer as sources.
#include "Application/ApplicationServices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <typeinfo>
#include <vector>

#include "ConflictManager/ConflictManager.h"
#include "Operations/CloseRepackTarget.h"
#include "Operations/FileOperationList.h"
#include "Quorvane/Sys/Using.h"
#include "Repack/ConverterTypes.h"
#include "Repack/OpenRepackTarget.h"
#include "Repack/Repack.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptReader/FileListParser.h"
#include "support/InstallerTestRun.h"
#include "support/ScriptRuns.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace {

namespace fs = std::filesystem;
using QuorvaneTest::Backslashed;

// Puts the process-wide state (converter table, installer services, install path, conflict
// manager) into a known condition around each test, with a private folder as both script base and
// parent of the game folder.
class StartUpScript : public ::testing::Test {
 protected:
  void SetUp() override {
    // Empties the converter entries first, so that a converter found later must come from the
    // registration call below and not from earlier code in the process.
    for (const char* word : {"raw", "vkrcopy", "ogg", "copypatch", "deletemarker", "emptyfile"}) {
      RegisterConverterType(word, nullptr);
    }
    RegisterApplicationServices();
    // The application's registration; the test keeps its own services.
    RegisterInstallerServices(&run.services);
    // The script names source.vkr without a folder; this base path leads to the one the test
    // writes.
    run.services.SetBasePath(Backslashed(dir.Path()) + "\\");
    game = dir / "Game";
    fs::create_directories(game);
    GetInstallerState().InstallPath = (Backslashed(game) + "\\").c_str();
    GetConflictManager().Clear();
  }
  // The operations and the conflict manager's records are dropped while the fixture's services and
  // folders still exist.
  void TearDown() override {
    list.Clear();
    GetConflictManager().Clear();
  }

  Quorvane::Using::GlobalUse use;
  QuorvaneTest::InstallerTestRun run;
  QuorvaneTest::TempDir dir;
  std::string game;
  FileOperationList list;
};

TEST_F(StartUpScript, RawRepacksIntoAnArchiveRunThroughEveryPass) {
  for (const char* word : {"raw", "vkrcopy", "ogg", "copypatch", "deletemarker", "emptyfile"}) {
    EXPECT_NE(FindConverterType(word), nullptr) << word;
  }
  std::string big;
  // The largest product, 199999 * 7919 = 1583792081, still fits a 32-bit int, so the pattern has
  // no signed overflow.
  for (int i = 0; i < 200000; ++i) big += static_cast<char>((i * 7919) >> 3);
  const std::string small = "a small file\r\n";
  ASSERT_TRUE(QuorvaneTest::MakeArchive(dir / "source.vkr", {{"Data\\big.bin", big, 0x200}, {"small.txt", small, 0}}));

  // The sizes must match the source entries: 200000 for big and 14 for small, counting its \r\n.
  // The second repack also changes its path, so source and target names are seen to be separate.
  const std::string script =
      "<multipass_install><pass/><target location=\"user\">"
      "<archive origin=\"installer\" path=\"source.vkr\">"
      "<repack_into type=\"vkr\" container=\"Data\\base.vkr\">"
      "<repack type=\"raw\" from=\"Data\\big.bin\" to=\"Data\\big.bin\" size=\"200000\"/>"
      "<repack type=\"raw\" from=\"small.txt\" to=\"notes\\small.txt\" size=\"14\"/>"
      "</repack_into></archive></target></multipass_install>";
  list.Clear();
  const InstallerStatus load =
      FileListParser::LoadFromMemory(script.data(), static_cast<int>(script.size()), "script.xml", &list);
  ASSERT_EQ(load.level, 0) << load.text.c_str();
  // The block's elements become its operations, in script order.
  std::vector<const std::type_info*> kinds;
  // Dereferencing the pointer makes typeid give the operation's dynamic type.
  for (FileOperation* operation : list) kinds.push_back(&typeid(*operation));
  // Other operations may come before the block, so its opening is searched for. If there is none,
  // open ends at the list's size and the bound check below fails before anything is indexed.
  size_t open = 0;
  while (open < kinds.size() && *kinds[open] != typeid(OpenRepackTarget)) ++open;
  ASSERT_LT(open + 3, kinds.size());
  EXPECT_EQ(*kinds[open + 1], typeid(Repack));
  EXPECT_EQ(*kinds[open + 2], typeid(Repack));
  EXPECT_EQ(*kinds[open + 3], typeid(CloseRepackTarget));

  InstallRun result = QuorvaneTest::RunList(list);
  EXPECT_EQ(result.passesDone, 6) << result.Texts();
  EXPECT_TRUE(result.committed) << result.Texts();
  ASSERT_TRUE(QuorvaneTest::WithArchive(game + "/Data/base.vkr", 0, [&](Quorvane::Vakra::Archive* archive) {
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print 200000 binary bytes.
    EXPECT_TRUE(QuorvaneTest::ReadOrMissing(archive, "Data\\big.bin") == big);
    EXPECT_EQ(QuorvaneTest::ReadOrMissing(archive, "notes\\small.txt"), small);
  }));
}

}  // namespace
