// Bad input met by a whole install script: a damaged source entry, a patch that does not fit its
// base, Ogg data that does not decode and an archive that fills the disk. Each fails inside a
// nonfatal block; the archive target is then closed without saving, so the game's archive keeps
// its earlier content, and the failure is reported with its text.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

#include "ConflictManager/ConflictManager.h"
#include "Operations/FileOperationList.h"
#include "Quorvane/Vakra/ZFile.h"
#include "ScriptModel/InstallLog.h"
#include "Sample/PatchForms.h"
#include "support/FaultLayer.h"
#include "support/GameFolderInstall.h"
#include "support/RandomData.h"
#include "support/ScriptPasses.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace {

using QuorvaneTest::FaultOperation;

std::string Text(size_t lines) {
  std::string text;
  for (size_t i = 0; i < lines; ++i) text += "row " + std::to_string(i) + " of the item table\n";
  return text;
}

// Flips bytes in the middle of an entry's stored data, so that its decoding fails.
bool DamageStoredBytes(const std::string& archivePath, const char* entry) {
  uint64_t offset = 0;
  uint64_t size = 0;
  bool opened = QuorvaneTest::WithArchive(archivePath, 0, [&](Quorvane::Vakra::Archive* archive) {
    System_Vakra::FileHandle* handle = nullptr;
    if (ZFileOpenFile(archive, entry, 0, &handle) == 0 || handle == nullptr) return;
    offset = ZFileGetArchiveOffset(handle);
    size = ZFileGetCompressedSize(handle);
    ZFileCloseFile(handle);
  });
  std::string bytes = QuorvaneTest::ReadWholeFile(archivePath);
  if (!opened || size < 64 || offset + size > bytes.size()) return false;
  for (uint64_t i = offset + size / 2; i < offset + size / 2 + 16; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
  QuorvaneTest::WriteWholeFile(archivePath, bytes);
  return true;
}

struct BadCase {
  const char* name;
  const char* repack;        // the failing repack element
  const char* output;        // its output's name
  const char* expectedText;  // part of the reported failure
  bool fullDisk = false;     // every write reports no space
};

enum class Kind { kArchive, kLooseFiles };

class RepackBadInput : public QuorvaneTest::GameFolderInstall,
                       public ::testing::WithParamInterface<std::tuple<BadCase, Kind>> {
 protected:
  void SetUp() override {
    GameFolderInstall::SetUp();
    namespace Forms = QuorvaneSample::PatchForms;
    const std::string base = Text(900);
    const std::string delta = Forms::MakeV2Patch("COUP", Forms::FactsOf(base, base + "one more row\n"), "x");
    ASSERT_TRUE(QuorvaneTest::MakeArchive(media + "/Src.vkr", {{"Data\\good.txt", good, 0x200},
                                                               {"Data\\damaged.txt", Text(4000), 0x200},
                                                               {"Patch\\delta.txt", delta, 0x200},
                                                               {"Sound\\bad.ogg", "OggS but not a stream", 0x200}}));
    ASSERT_TRUE(DamageStoredBytes(media + "/Src.vkr", "Data\\damaged.txt"));
    ASSERT_TRUE(QuorvaneTest::MakeArchive(game + "/Game.vkr", {{"old.txt", "the earlier install", 0x200}}));
    ZFileSetReadRetry(false);
  }
  void TearDown() override {
    ZFileSetReadRetry(true);
    GameFolderInstall::TearDown();
  }

  // The failing repack between two good ones in a nonfatal block, then (unless every write fails)
  // a later block outside it, whose jobs must still run.
  std::string Script(const BadCase& bad, Kind kind) const {
    const std::string into = kind == Kind::kArchive ? "<repack_into type=\"vkr\" container=\"Game.vkr\">\n"
                                                    : "<repack_into type=\"file\">\n";
    std::string script = "<multipass_install><pass/>\n<target location=\"user\">\n"
                         "<archive origin=\"installer\" path=\"Src.vkr\">\n<nonfatal>" +
                         into + Good("good.txt") + bad.repack + "\n" + Good("after.txt") + "</repack_into></nonfatal>\n";
    if (!bad.fullDisk) script += "<repack_into type=\"file\">\n" + Good("Later.txt") + "</repack_into>\n";
    return script + "</archive>\n</target>\n</multipass_install>\n";
  }
  std::string Good(const char* output) const {
    return std::string("<repack type=\"raw\" from=\"Data\\good.txt\" to=\"") + output + "\" size=\"" +
           std::to_string(good.size()) + "\"/>\n";
  }

  const std::string good = Text(300);
};

TEST_P(RepackBadInput, EndsAsAMessageAndKeepsWhatWasThere) {
  const auto& [bad, kind] = GetParam();
  QuorvaneTest::WriteWholeFile(game + "/" + bad.output, "an earlier file");
  const std::string before = QuorvaneTest::ReadWholeFile(game + "/Game.vkr");
  QuorvaneTest::ScriptRun result;
  {
    std::optional<QuorvaneTest::ScopedFault> full;
    if (bad.fullDisk) full.emplace(FaultOperation::kWrite, 1, true, 28);
    result = QuorvaneTest::RunScript(list, Script(bad, kind));
  }
  const std::string log = GetInstallLog().Entries().c_str();
  ASSERT_LT(result.load.level, InstallerStatus::kError) << result.Texts();
  // Nonfatal: the failure is a message in the log and the run commits.
  EXPECT_TRUE(result.committed) << result.Texts() << log;
  EXPECT_NE(log.find(bad.expectedText), std::string::npos) << log;
  EXPECT_EQ(QuorvaneTest::ReadWholeFile(game + "/" + bad.output), "an earlier file") << log;
  if (kind == Kind::kArchive) {
    // Closed without saving: the game's archive is the earlier one, byte for byte.
    EXPECT_TRUE(QuorvaneTest::ReadWholeFile(game + "/Game.vkr") == before) << log;
  } else if (!bad.fullDisk) {
    EXPECT_TRUE(QuorvaneTest::ReadWholeFile(game + "/good.txt") == good) << log;
    EXPECT_TRUE(QuorvaneTest::ReadWholeFile(game + "/after.txt") == good) << log;
  } else {
    EXPECT_FALSE(std::filesystem::exists(game + "/good.txt")) << log;
  }
  if (!bad.fullDisk) {
    EXPECT_TRUE(QuorvaneTest::ReadWholeFile(game + "/Later.txt") == good) << log;
  }
}

const BadCase kBadCases[] = {
    {"DamagedEntry", "<repack type=\"raw\" from=\"Data\\damaged.txt\" to=\"damaged.txt\"/>", "damaged.txt",
     "DecompressJob::Execute()"},
    {"PatchForAnotherBase", "<repack type=\"copypatch\" from=\"Patch\\delta.txt\" to=\"patched.txt\"/>", "patched.txt",
     "ErrorApplyingPatch"},
    {"OggThatDoesNotDecode", "<repack type=\"ogg\" from=\"Sound\\bad.ogg\" to=\"bad.wav\"/>", "bad.wav",
     "decompress Ogg data"},
    {"FullDisk", "<repack type=\"raw\" from=\"Data\\good.txt\" to=\"again.txt\"/>", "again.txt", "", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, RepackBadInput,
                         ::testing::Combine(::testing::ValuesIn(kBadCases),
                                            ::testing::Values(Kind::kArchive, Kind::kLooseFiles)),
                         [](const auto& tested) {
                           return std::string(std::get<0>(tested.param).name) +
                                  (std::get<1>(tested.param) == Kind::kArchive ? "IntoAnArchive" : "IntoLooseFiles");
                         });

}  // namespace
