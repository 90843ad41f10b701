// Bad input met by a whole install script: a damaged source entry, a patch that does not fit its
// base, Ogg data that does not decode and an archive that fills the disk. Each fails inside a
// nonfatal block and is reported with its text: the failed output is left out and the rest is
// installed, into loose files or the game's archive; a disk that takes nothing leaves the archive
// as it was. Outside a nonfatal block a failed output keeps the old archive and fails the run.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>

#include "Application/InstallLog.h"
#include "ConflictManager/ConflictManager.h"
#include "Operations/FileOperationList.h"
#include "Quorvane/Sys/Thread.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Repack/Converter.h"
#include "Repack/ConverterTypes.h"
#include "Repack/RepackTarget.h"
#include "Sample/PatchForms.h"
#include "ScriptModel/InstallerJobController.h"
#include "support/FaultLayer.h"
#include "support/GameFolderInstall.h"
#include "support/RandomData.h"
#include "support/ScriptRuns.h"
#include "support/TempDir.h"
#include "support/TestJobs.h"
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

// Failure lines name the case, not its bytes.
void PrintTo(const BadCase& bad, std::ostream* out) { *out << bad.name; }
void PrintTo(Kind kind, std::ostream* out) { *out << (kind == Kind::kArchive ? "archive" : "loose files"); }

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
  InstallRun result;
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
  if (kind == Kind::kArchive && bad.fullDisk) {
    // Closed without saving: the game's archive is the earlier one, byte for byte.
    EXPECT_TRUE(QuorvaneTest::ReadWholeFile(game + "/Game.vkr") == before) << log;
  } else if (kind == Kind::kArchive) {
    // The failed output is left out; the others are the new archive.
    EXPECT_TRUE(QuorvaneTest::WithArchive(game + "/Game.vkr", 0, [&](Quorvane::Vakra::Archive* archive) {
      EXPECT_TRUE(QuorvaneTest::ReadOrMissing(archive, "good.txt") == good);
      EXPECT_TRUE(QuorvaneTest::ReadOrMissing(archive, "after.txt") == good);
      EXPECT_EQ(QuorvaneTest::ReadOrMissing(archive, bad.output), "<missing>");
    })) << log;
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
     "The patch could not be applied to"},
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

// An archive with one good output and missing ones: inside a nonfatal block a missing output is
// left out; outside one, or when nothing could be written, the old archive stays, and only the
// nonfatal block lets the run go on.
TEST_F(RepackBadInput, AnArchiveIsInstalledOnlyWhenItWasWritten) {
  const std::string missing = "<repack type=\"raw\" from=\"Data\\gone.txt\" to=\"gone.txt\" size=\"5\"/>\n";
  const std::string gone2 = "<repack type=\"raw\" from=\"Data\\gone2.txt\" to=\"gone2.txt\" size=\"5\"/>\n";
  const std::string into = "<repack_into type=\"vkr\" container=\"Game.vkr\">\n";
  const struct {
    const char* what;
    std::string body;
    bool committed;
    bool goodInstalled;
  } cases[] = {
      {"missing one in a nonfatal block", into + Good("good.txt") + "<nonfatal>" + missing + "</nonfatal></repack_into>", true, true},
      {"all missing in a nonfatal block", "<nonfatal>" + into + missing + gone2 + "</repack_into></nonfatal>", true, false},
      {"missing one outside", into + Good("good.txt") + missing + "</repack_into>", false, false},
  };
  const std::string before = QuorvaneTest::ReadWholeFile(game + "/Game.vkr");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run.services.cancel = false;
    InstallRun result = QuorvaneTest::RunScript(
        list, "<multipass_install><pass/>\n<target location=\"user\">\n<archive origin=\"installer\" path=\"Src.vkr\">\n" +
                  c.body + "</archive>\n</target>\n</multipass_install>\n");
    const std::string log = GetInstallLog().Entries().c_str();
    EXPECT_EQ(result.committed, c.committed) << result.Texts() << log;
    if (c.goodInstalled) {
      EXPECT_TRUE(QuorvaneTest::WithArchive(game + "/Game.vkr", 0, [&](Quorvane::Vakra::Archive* archive) {
        EXPECT_TRUE(QuorvaneTest::ReadOrMissing(archive, "good.txt") == good);
        EXPECT_EQ(QuorvaneTest::ReadOrMissing(archive, "gone.txt"), "<missing>");
      }));
      QuorvaneTest::WriteWholeFile(game + "/Game.vkr", before);
    } else {
      EXPECT_TRUE(QuorvaneTest::ReadWholeFile(game + "/Game.vkr") == before) << log;
      // Never a success that installed nothing without a word.
      if (c.committed) {
        EXPECT_NE(log.find("left as it was"), std::string::npos) << result.Texts() << log;
      }
    }
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(game, ignored)) {
      EXPECT_EQ(entry.path().string().find(".temp"), std::string::npos) << entry.path();
    }
    list.Clear();
    GetConflictManager().Clear();
    GetInstallLog().Clear();
  }
}

// An output whose one job reports its failure and then holds the test run's only worker thread
// until the install thread has taken that failure: the next output's jobs wait in the backlog
// meanwhile, so the failure reaches that output's wait for its backlog.
class LateFailingConverter final : public Converter {
 public:
  InstallerStatus Repack(const RepackInputs&, const RepackOutput& output, const RepackSizing&) override {
    output.target->NoteOutputSubmitted(output.name->c_str());
    // As with a full backlog: the next output waits for it before its own launch.
    GetInstallerState().SetBacklogLimits(0, 0);
    const bool submitted = GetInstallerState().Submit(new QuorvaneTest::FunctionJob("HOLD", 0, [](QuorvaneTest::FunctionJob&) {
      InstallerJobController::StatusQueue& queue = GetInstallerState().GetStatusQueue();
      queue.Push(InstallerStatus::Error("The held output failed late."));
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!queue.Empty() && std::chrono::steady_clock::now() < deadline) Quorvane::Thread::Sleep(1);
      return false;
    }));
    return submitted ? InstallerStatus() : InstallerStatus::Error("The held output's job was not taken.");
  }
  int32_t GetJobSyncFlags() override { return 0; }
  bool AcceptsInputCount(int32_t count) override { return count == 0; }
};

Converter* MakeLateFailingConverter() { return new LateFailingConverter; }

// Another output's failure reported while an output's jobs still wait must not withdraw that
// output's plan: its write would then go to the real file, and a full disk would leave it empty.
TEST_F(RepackBadInput, AFailureOfAnotherOutputKeepsAQueuedOutputsPlan) {
  // The test run's one pool of one thread stands for the application's pools: the held job keeps
  // the next output's read waiting.
  ASSERT_FALSE(GetInstallerState().PoolsMade)
      << "an earlier test of this process made the application's pools: run it alone, as CTest does";
  GetInstallerState().PoolsMade = true;
  RegisterConverterType("latefail", &MakeLateFailingConverter);
  QuorvaneTest::WriteWholeFile(game + "/again.txt", "an earlier file");
  InstallRun result;
  {
    // A full disk: the queued output's write fails as well.
    QuorvaneTest::ScopedFault full(FaultOperation::kWrite, 1, true, 28);
    result = QuorvaneTest::RunScript(
        list, "<multipass_install><pass/>\n<target location=\"user\">\n<archive origin=\"installer\" path=\"Src.vkr\">\n"
              "<nonfatal><repack_into type=\"file\">\n<repack type=\"latefail\" to=\"held.txt\"/>\n" +
                  Good("again.txt") + "</repack_into></nonfatal>\n</archive>\n</target>\n</multipass_install>\n");
  }
  RegisterConverterType("latefail", nullptr);
  GetInstallerState().PoolsMade = false;
  const std::string log = GetInstallLog().Entries().c_str();
  EXPECT_TRUE(result.committed) << result.Texts() << log;
  EXPECT_NE((std::string(result.Texts().c_str()) + log).find("The held output failed late."), std::string::npos) << result.Texts() << log;
  // Emptied, it holds the output's size in zero bytes: only its length is shown.
  const std::string again = QuorvaneTest::ReadWholeFile(game + "/again.txt");
  EXPECT_TRUE(again == "an earlier file") << again.size() << " bytes\n" << result.Texts() << log;
  EXPECT_FALSE(std::filesystem::exists(game + "/held.txt")) << log;
}

// Names that become paths are checked in the validating pass: a source may not be read from
// outside its folder, and no name may hold a control character.
TEST_F(RepackBadInput, NamesThatWouldLeaveTheirFolderAreRefusedFirst) {
  const struct {
    const char* attributes;
    const char* message;
  } cases[] = {
      {"from=\"..\\..\\..\\..\\etc\\hostname\" to=\"host.txt\"", "must stay inside its folder"},
      {"from=\"Data\\..\\..\\x.txt\" to=\"host.txt\"", "must stay inside its folder"},
      {"from=\"/etc/hostname\" to=\"host.txt\"", "must stay inside its folder"},
      {"from=\"Data\\good.txt\" to=\"line&#10;feed.txt\"", "control character"},
      {"from=\"Data\\good&#9;.txt\" to=\"host.txt\"", "control character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    run.services.cancel = false;
    InstallRun result = QuorvaneTest::RunScript(
        list, std::string("<multipass_install><pass/>\n<target location=\"user\">\n<archive origin=\"installer\" path=\"Src.vkr\">\n"
                          "<repack_into type=\"file\"><repack type=\"raw\" ") +
                  c.attributes + " size=\"5\"/></repack_into>\n</archive>\n</target>\n</multipass_install>\n");
    EXPECT_EQ(result.passesDone, 0) << result.Texts();
    EXPECT_NE(result.Texts().find(c.message), std::string::npos) << result.Texts();
    EXPECT_FALSE(std::filesystem::exists(game + "/host.txt"));
    list.Clear();
  }
}

}  // namespace
