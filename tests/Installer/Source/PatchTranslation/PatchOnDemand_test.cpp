// Pre-patching on a game whose update archive holds patch entries applied on read: the cache
// archive of each locale ends up holding exactly the patched files (as reading through the patch
// chain gives them), the marker is written, the launcher is told, and reads with the cache on top
// apply no patch any more. A second run only enumerates; a cancel or a missing update writes no
// marker but still tells the launcher and ends the run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "PatchFixtures.h"
#include "PatchTranslation/PatchOnDemand.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Vakra/PatchFile.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Sample/PatchForms.h"
#include "support/RandomData.h"
#include "support/ZFileArchives.h"

namespace {

namespace fs = std::filesystem;
namespace Forms = QuorvaneSample::PatchForms;
using PatchTest::S;

constexpr int32_t kOptionOptOut = 25;
constexpr uint32_t kPatchEntry = 0x100000;
constexpr uint32_t kCompressed = 0x200;
constexpr uint32_t kKeepCRC32AndMD5 = 5;
const char kUpdate[] = "Data\\kor-update-13164.VKR";

std::atomic<int> gApplies{0};

bool CountingApply(const uint8_t* patch, uint32_t patchSize, uint8_t* target, uint32_t targetSize, const uint8_t* base,
                   uint32_t baseSize, uint32_t baseCRC32) {
  ++gApplies;
  return Quorvane::Vakra::ApplyPatchData(patch, patchSize, target, targetSize, base, baseSize, baseCRC32);
}

class RecordingHost final : public PatchOnDemandHost {
 public:
  void ShowProgressSheet(const char* text) override { sheet = text; }
  bool ShouldRestartLauncher() override { return restart; }
  void SendFinished(int32_t code) override { finished.push_back(code); }
  void FinishRun(const char* failure) override {
    ++runsFinished;
    failures.push_back(failure != nullptr ? failure : "");
  }

  bool restart = true;
  std::string sheet;
  std::vector<int32_t> finished;
  int runsFinished = 0;
  std::vector<std::string> failures;  // "" for a run that applied the update
};

struct GameFile {
  std::string name;    // inside the base archive and, under the locale's folder, the update
  std::string before;  // in the base archive
  std::string after;   // what a read gives once the update is open
  bool patched;        // a patch entry in the update; else the update holds nothing of it
};

class PatchOnDemandTest : public PatchTest::PatchCase {
 protected:
  void SetUp() override {
    if (!QuorvaneTest::HaveTool("bsdiff")) GTEST_SKIP() << "bsdiff missing";
    PatchCase::SetUp();
    gApplies = 0;
    Quorvane::Vakra::SetPatchApplyFunction(&CountingApply);
    RegisterPatchOnDemandHost(&host);
    game.Bundle("Korrath Realms.app", "2.0.0.1");
    run.services.SetBasePath(game.InstallPath());
    run.services.SetOption(kOptionOptOut, kUpdate);
    Build("base", "Data\\common.VKR");
    Build("enUS", "Data\\enUS\\locale-enUS.VKR");
    MakeArchive(kUpdate, updateEntries);
  }
  void TearDown() override {
    RegisterPatchOnDemandHost(nullptr);
    Quorvane::Vakra::SetPatchApplyFunction(nullptr);
    PatchCase::TearDown();
  }

  std::string MakePatch(const std::string& from, const std::string& to) {
    const std::string folder = scratch.Path();
    QuorvaneTest::WriteWholeFile(folder + "/old", from);
    QuorvaneTest::WriteWholeFile(folder + "/new", to);
    int status = -1;
    QuorvaneTest::RunCommand("bsdiff '" + folder + "/old' '" + folder + "/new' '" + folder + "/patch'", &status);
    EXPECT_EQ(status, 0);
    return Forms::Convert(QuorvaneTest::ReadWholeFile(folder + "/patch"), from, to, Forms::Form::kV2BSD0);
  }

  void MakeArchive(const std::string& name, const std::vector<QuorvaneTest::ArchiveFile>& files) {
    fs::create_directories(fs::path(game / name).parent_path());
    Quorvane::Vakra::ArchiveCreateParams params;
    ZFileInitCreateParams(&params);
    Quorvane::Vakra::Archive* archive = nullptr;
    ASSERT_TRUE(ZFileCreateArchive((game / name).c_str(), 0, 0, &archive, &params)) << name;
    ASSERT_TRUE(ZFileSetChecksumFlags(archive, kKeepCRC32AndMD5));
    for (const QuorvaneTest::ArchiveFile& file : files) {
      EXPECT_TRUE(QuorvaneTest::AddFile(archive, file.name, file.contents, file.flags)) << file.name;
    }
    ASSERT_TRUE(ZFileCloseArchive(archive));
  }

  // A locale's base archive and its share of the update: most files patched, some not.
  void Build(const std::string& locale, const std::string& archive) {
    std::vector<QuorvaneTest::ArchiveFile> base;
    std::vector<GameFile>& files = games[locale];
    for (int i = 0; i < 12; ++i) {
      GameFile file;
      file.name = "World\\" + locale + "-" + std::to_string(i) + ".bin";
      file.before = QuorvaneTest::RandomBytes(3000 + static_cast<size_t>(i) * 1700, static_cast<unsigned>(i + locale.size() * 31));
      file.patched = i % 4 != 3;
      file.after = file.before;
      if (file.patched) {
        for (size_t at = 17; at < file.after.size(); at += 401) file.after[at] ^= 0x33;
        file.after += "grown by the update " + std::to_string(i);
        updateEntries.push_back({locale + "\\" + file.name, MakePatch(file.before, file.after), kPatchEntry | kCompressed});
      }
      base.push_back({file.name, file.before, kCompressed});
      files.push_back(file);
    }
    MakeArchive(archive, base);
  }

  std::string CachePath(const std::string& locale) const {
    return game / (locale == "base" ? "Data\\patch_base_13164.vkr" : "Data\\" + locale + "\\patch_" + locale + "_13164.vkr");
  }

  // Every file the cache archive holds, read whole.
  std::map<std::string, std::string> CacheContents(const std::string& locale) {
    std::map<std::string, std::string> contents;
    EXPECT_TRUE(QuorvaneTest::WithArchive(CachePath(locale), 0, [&](Quorvane::Vakra::Archive* archive) {
      ZFileEnumerator* enumerator = nullptr;
      ASSERT_TRUE(ZFileOpenArchiveEnumerator(archive, "", 0x13, &enumerator));
      char name[1024];
      while (ZFileEnumeratorNext(enumerator, name, sizeof name) == Quorvane::Vakra::kEnumerationFile) {
        if (std::strcmp(name, "(listfile)") == 0 || std::strcmp(name, "(attributes)") == 0) continue;
        contents[name] = QuorvaneTest::ReadOrMissing(archive, name);
      }
      ZFileCloseEnumerator(enumerator);
    }));
    return contents;
  }

  // The locale's files read as the game reads them once pre-patched: base archive, update view
  // and, on top, the cache.
  void ExpectReadsApplyNoPatch(const std::string& locale, const std::string& archive) {
    Quorvane::Vakra::Archive* base = nullptr;
    Quorvane::Vakra::Archive* update = nullptr;
    Quorvane::Vakra::Archive* view = nullptr;
    Quorvane::Vakra::Archive* cache = nullptr;
    ASSERT_TRUE(ZFileOpenArchive((game / archive).c_str(), 0, 0, &base));
    ASSERT_TRUE(ZFileOpenArchive((game / kUpdate).c_str(), 1, 0, &update));
    ASSERT_TRUE(ZFileOpenArchiveView(update, locale.c_str(), 2, &view));
    ASSERT_TRUE(ZFileOpenArchive(CachePath(locale).c_str(), 3, 0, &cache));
    gApplies = 0;
    for (const GameFile& file : games[locale]) {
      uint8_t* bytes = nullptr;
      uint32_t size = 0;
      ASSERT_TRUE(ZFileLoadFile(nullptr, file.name.c_str(), &bytes, &size, 0, 0)) << file.name;
      EXPECT_TRUE(std::string(reinterpret_cast<char*>(bytes), size) == file.after) << file.name;
      Quorvane::Memory::Free(bytes);
    }
    EXPECT_EQ(gApplies.load(), 0);
    for (Quorvane::Vakra::Archive* open : {cache, view, update, base}) ZFileCloseArchive(open);
  }

  std::string Marker() const { return game / "kor-update-13164.applied"; }

  PatchTest::Folder game;
  RecordingHost host;
  std::map<std::string, std::vector<GameFile>> games;
  std::vector<QuorvaneTest::ArchiveFile> updateEntries;
};

TEST_F(PatchOnDemandTest, CachesExactlyThePatchedFilesThenReadsApplyNoPatch) {
  PatchOnDemand::StartPrefill();
  PatchOnDemand::WaitForPrefill();
  // Each patched file was read through its patch once.
  EXPECT_EQ(gApplies.load(), static_cast<int>(updateEntries.size()));
  EXPECT_EQ(host.sheet, "Magic progress notes!");
  ASSERT_EQ(host.runsFinished, 1);
  EXPECT_EQ(host.finished, std::vector<int32_t>{0});
  EXPECT_EQ(host.failures, std::vector<std::string>{""});
  EXPECT_TRUE(fs::exists(Marker()));

  for (const auto& [locale, files] : games) {
    std::map<std::string, std::string> expected;
    for (const GameFile& file : files) {
      if (file.patched) expected[file.name] = file.after;
    }
    const std::map<std::string, std::string> cached = CacheContents(locale);
    EXPECT_EQ(cached.size(), expected.size()) << locale;
    for (const auto& [name, contents] : expected) {
      auto found = cached.find(name);
      EXPECT_TRUE(found != cached.end() && found->second == contents) << locale << " " << name;
    }
  }
  ExpectReadsApplyNoPatch("base", "Data\\common.VKR");
  ExpectReadsApplyNoPatch("enUS", "Data\\enUS\\locale-enUS.VKR");

  // Once started, the prefill does not start again in this process.
  host.runsFinished = 0;
  PatchOnDemand::StartPrefill();
  PatchOnDemand::WaitForPrefill();
  EXPECT_EQ(host.runsFinished, 0);

  // A second run over the same update finds every file cached and applies nothing.
  fs::remove(Marker());
  gApplies = 0;
  PatchOnDemand::RunPrefill(new PatchOnDemand::Request{kUpdate, game.InstallPath().c_str(), game.InstallPath().c_str()});
  EXPECT_EQ(gApplies.load(), 0);
  EXPECT_TRUE(fs::exists(Marker()));
  EXPECT_EQ(host.runsFinished, 1);
}

// A run killed just after making a cache archive's file leaves nothing of an archive in it; the
// next run makes the archive again instead of failing for good.
TEST_F(PatchOnDemandTest, ACacheFileThatHoldsNoArchiveIsMadeAgain) {
  for (const std::string& left : {std::string(), std::string(300, 'x')}) {
    for (const auto& [locale, files] : games) QuorvaneTest::WriteWholeFile(CachePath(locale), left);
    fs::remove(Marker());
    PatchOnDemand::RunPrefill(new PatchOnDemand::Request{kUpdate, game.InstallPath().c_str(), game.InstallPath().c_str()});
    EXPECT_TRUE(fs::exists(Marker())) << left.size();
    for (const auto& [locale, files] : games) {
      size_t patched = 0;
      for (const GameFile& file : files) patched += file.patched ? 1 : 0;
      EXPECT_EQ(CacheContents(locale).size(), patched) << locale << " " << left.size();
    }
  }
}

TEST_F(PatchOnDemandTest, ACancelOrAMissingUpdateWritesNoMarkerButEndsTheRun) {
  host.restart = false;
  run.services.cancel = true;
  PatchOnDemand::RunPrefill(new PatchOnDemand::Request{kUpdate, game.InstallPath().c_str(), game.InstallPath().c_str()});
  EXPECT_FALSE(fs::exists(Marker()));
  EXPECT_EQ(host.finished, std::vector<int32_t>{1});
  EXPECT_EQ(host.runsFinished, 1);
  EXPECT_EQ(gApplies.load(), 0);

  run.services.cancel = false;
  PatchOnDemand::RunPrefill(new PatchOnDemand::Request{"Data\\kor-update-99.VKR", game.InstallPath().c_str(),
                                                        game.InstallPath().c_str()});
  EXPECT_FALSE(fs::exists(game / "kor-update-99.applied"));
  EXPECT_EQ(host.runsFinished, 2);
  // Both runs say why they failed.
  ASSERT_EQ(host.failures.size(), 2u);
  EXPECT_NE(host.failures[0].find("stopped"), std::string::npos) << host.failures[0];
  EXPECT_NE(host.failures[1].find("kor-update-99.VKR"), std::string::npos) << host.failures[1];
}

// Without an installed locale nothing is read and nothing cached: no marker, a failed run.
TEST_F(PatchOnDemandTest, NoInstalledLocaleWritesNoMarker) {
  fs::remove(game / "Data\\enUS\\locale-enUS.VKR");
  PatchOnDemand::RunPrefill(new PatchOnDemand::Request{kUpdate, game.InstallPath().c_str(), game.InstallPath().c_str()});
  EXPECT_FALSE(fs::exists(Marker()));
  EXPECT_EQ(gApplies.load(), 0);
  EXPECT_FALSE(fs::exists(CachePath("base")));
  ASSERT_EQ(host.failures.size(), 1u);
  EXPECT_NE(host.failures[0].find("no installed locale"), std::string::npos) << host.failures[0];
  EXPECT_EQ(host.runsFinished, 1);
}

TEST(PatchOnDemandNames, BuildsCacheArchivesAndMarkers) {
  struct Case {
    const char* update;
    const char* locale;
    int32_t build;
    const char* cache;
    const char* marker;
  };
  const Case cases[] = {
      {"Data\\kor-update-13164.VKR", "base", 13164, "Data\\patch_base_13164.vkr", "B\\kor-update-13164.applied"},
      {"kor-update-13164", "enUS", 13164, "Data\\enUS\\patch_enUS_13164.vkr", "B\\kor-update-13164.applied"},
      {"update", "enUS", -1, "Data\\enUS\\patch_enUS_-1.vkr", "B\\kor-update--1.applied"},
      {"update-0.vkr", "base", -1, "Data\\patch_base_-1.vkr", "B\\kor-update--1.applied"},
  };
  for (const Case& c : cases) {
    PatchOnDemand::Request request{c.update, "", "B\\"};
    EXPECT_EQ(PatchOnDemand::GetUpdateBuild(request), c.build) << c.update;
    EXPECT_EQ(S(PatchOnDemand::GetCacheArchiveName(request, c.locale)), c.cache) << c.update;
    EXPECT_EQ(S(PatchOnDemand::GetMarkerPath(request)), c.marker) << c.update;
  }
}

TEST(PatchOnDemandStart, AnEmptyOptionStartsNothing) {
  QuorvaneTest::InstallerTestRun run;
  RecordingHost host;
  RegisterPatchOnDemandHost(&host);
  PatchOnDemand::StartPrefill();
  PatchOnDemand::WaitForPrefill();
  EXPECT_EQ(host.runsFinished, 0);
  RegisterPatchOnDemandHost(nullptr);
}

}  // namespace
