// The installer program run as a process in its pre-patching mode ("--optout <update>") on the
// sample game once the sample patch is installed, with an update archive whose patch entries are
// applied on read on top of it: every locale's cache archive holds exactly what reading through
// the patch chain gives, the marker is written, the stand-in launcher gets the finished message,
// and the game's reads with the cache open apply no patch any more. A second run writes nothing;
// a run killed at any moment and run again ends with the same caches. Without an installed locale
// the run ends 1 without a marker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "Installer/Source/Application/InstallerProcess.h"
#include "PatchRunFixture.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Vakra/PatchFile.h"
#include "Sample/SampleMedia.h"
#include "support/LauncherStandIn.h"

namespace {

using namespace PatchRunTest;
using QuorvaneTest::LauncherStandIn;

constexpr uint32_t kPatchEntry = 0x100000;
constexpr uint32_t kCompressed = 0x200;
constexpr uint32_t kKeepCRC32AndMD5 = 5;
constexpr long kFinished = 0x8002;
const char kUpdate[] = "Data\\kor-update-13164.VKR";

std::atomic<int> gApplies{0};

bool CountingApply(const uint8_t* patch, uint32_t patchSize, uint8_t* target, uint32_t targetSize, const uint8_t* base,
                   uint32_t baseSize, uint32_t baseCRC32) {
  ++gApplies;
  return Quorvane::Vakra::ApplyPatchData(patch, patchSize, target, targetSize, base, baseSize, baseCRC32);
}

// A file the update changes: its locale, its name, and the archive of the patched game that holds
// what the game reads of it now.
struct UpdatedFile {
  const char* locale;
  const char* name;
  const char* holder;
};

// A patch finds its base by the MD5 the base's archive records: the archives the sample patch
// wrote record them. The German locale has no patch archive: its cache stays empty.
const UpdatedFile kUpdated[] = {
    {"base", "Data\\story.txt", "Data/patch.VKR"},
    {"base", "Data\\newzone.dat", "Data/patch.VKR"},
    {"base", "Data\\map.dat", "Data/patch.VKR"},
    {"enUS", "Interface\\strings.txt", "Data/enUS/patch-enUS.VKR"},
    {"enUS", "Interface\\tips.txt", "Data/enUS/patch-enUS.VKR"},
    {"enUS", "Interface\\help.txt", "Data/enUS/patch-enUS.VKR"},
};
const char* const kLocales[] = {"base", "enUS", "deDE"};

// What the launcher saw, for messages: a status sheet in hidden mode goes to it.
std::string Heard(LauncherStandIn& launcher) {
  launcher.Drain(200);
  std::string text = "the launcher heard:\n";
  for (const auto& event : launcher.Seen()) {
    text += "  " + event.word;
    for (const auto& [key, value] : event.fields) text += " " + key + "=" + value;
    text += "\n";
  }
  return text;
}

// The archives the game reads a locale through, lowest priority first (the update's view and the
// cache come on top).
std::vector<std::string> ChainOf(const std::string& locale) {
  if (locale == "base") return {"Data/common.VKR", "Data/patch.VKR"};
  if (locale == "deDE") return {"Data/deDE/locale-deDE.VKR", "Data/deDE/speech-deDE.VKR"};
  return {"Data/enUS/locale-enUS.VKR", "Data/enUS/speech-enUS.VKR", "Data/enUS/patch-enUS.VKR"};
}

std::string CacheOf(const std::string& locale) {
  return locale == "base" ? "Data/patch_base_13164.vkr" : "Data/" + locale + "/patch_" + locale + "_13164.vkr";
}

// The values of every finished message the launcher got.
std::vector<std::string> Finished(LauncherStandIn& launcher) {
  launcher.Drain(300);
  std::vector<std::string> values;
  for (const auto& event : launcher.Seen()) {
    if (event.word == "message" && event.Number("type") == kFinished) values.push_back(event["values"]);
  }
  return values;
}

class PrePatchingProgram : public PatchRunCase {
 protected:
  void SetUp() override {
    PatchRunCase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The game as the sample patch leaves it.
    const InstallerStatus generated = Generate();
    ASSERT_LT(generated.level, InstallerStatus::kError) << S(generated.text);
    const InstallRun result = RunPasses();
    ASSERT_TRUE(result.committed) << result.Texts();
    game = sample.gameFolder;
    const Tree patched = Snapshot(game);

    // The update: a patch entry for every updated file against what the game reads of it now, and
    // whole files, which reading does not patch.
    std::vector<QuorvaneTest::ArchiveFile> entries;
    const std::string work = dir / "update-work";
    fs::create_directories(work);
    for (const UpdatedFile& file : kUpdated) {
      const auto held = patched.find(std::string(file.holder) + "|" + Slashes(file.name));
      ASSERT_TRUE(held != patched.end()) << file.holder << " " << file.name;
      std::string after = held->second;
      for (size_t at = 11; at < after.size(); at += 173) after[at] = static_cast<char>(after[at] ^ 0x5A);
      after += std::string("updated by 13164: ") + file.locale;
      const std::string patch = MakePatch(work, held->second, after);
      ASSERT_FALSE(patch.empty());
      entries.push_back({std::string(file.locale) + "\\" + file.name, patch, kPatchEntry | kCompressed});
      wanted[file.locale][file.name] = after;
    }
    entries.push_back({"base\\Data\\readme-13164.txt", "not a patch", kCompressed});
    entries.push_back({"deDE\\Interface\\readme-13164.txt", "kein Patch", kCompressed});
    // The update carries the installer's interface texts and product data, as the launcher's
    // updates do: start-up reads them from it.
    for (const auto& [name, text] : QuorvaneSample::SamplePatchRunFiles()) {
      entries.push_back({"InstallCD\\ALL\\" + name, text, kCompressed});
    }
    fs::remove_all(work);
    Quorvane::Vakra::ArchiveCreateParams params;
    ZFileInitCreateParams(&params);
    Quorvane::Vakra::Archive* update = nullptr;
    ASSERT_TRUE(ZFileCreateArchive((game + "/" + Slashes(kUpdate)).c_str(), 0, 0, &update, &params));
    ASSERT_TRUE(ZFileSetChecksumFlags(update, kKeepCRC32AndMD5));
    for (const QuorvaneTest::ArchiveFile& entry : entries) {
      EXPECT_TRUE(QuorvaneTest::AddFile(update, entry.name, entry.contents, entry.flags)) << entry.name;
    }
    ASSERT_TRUE(ZFileCloseArchive(update));

    home.root = dir / "Home";
    home.dataHome = QuorvaneTest::RegistryDataRoot();
    home.Make();
    gApplies = 0;
    Quorvane::Vakra::SetPatchApplyFunction(&CountingApply);
  }
  void TearDown() override {
    Quorvane::Vakra::SetPatchApplyFunction(nullptr);
    PatchRunCase::TearDown();
  }

  std::vector<std::string> Arguments(int port) const {
    // The launcher starts the installer on the game folder with the update's name.
    return {"--tomes=" + game, "--optout", kUpdate, "--hiddenProcessing=1", "--hiddenPort=" + std::to_string(port)};
  }

  std::string Marker() const { return game + "/kor-update-13164.applied"; }

  // Every file of the locale's cache archive.
  Tree CacheContents(const std::string& locale) {
    Tree contents;
    const bool opened = QuorvaneTest::WithArchive(game + "/" + CacheOf(locale), 0, [&](Quorvane::Vakra::Archive* archive) {
      ZFileEnumerator* names = nullptr;
      ASSERT_TRUE(ZFileOpenArchiveEnumerator(archive, "", 0x13, &names));
      char name[1024];
      while (ZFileEnumeratorNext(names, name, sizeof name) == Quorvane::Vakra::kEnumerationFile) {
        if (std::strcmp(name, "(listfile)") == 0 || std::strcmp(name, "(attributes)") == 0) continue;
        contents[name] = QuorvaneTest::ReadOrMissing(archive, name);
      }
      ZFileCloseEnumerator(names);
    });
    EXPECT_TRUE(opened) << CacheOf(locale);
    return contents;
  }

  // The updated files of the locale as the game reads them with its chain, the update's view and,
  // when asked, the cache on top; the patch applications the reads made.
  Tree ReadAsTheGame(const std::string& locale, bool withCache, int* applies) {
    std::vector<Quorvane::Vakra::Archive*> open;
    int32_t priority = 0;
    const auto add = [&](const std::string& path) {
      Quorvane::Vakra::Archive* archive = nullptr;
      EXPECT_TRUE(ZFileOpenArchive((game + "/" + path).c_str(), priority++, 0, &archive)) << path;
      if (archive != nullptr) open.push_back(archive);
      return archive;
    };
    for (const std::string& path : ChainOf(locale)) add(path);
    Quorvane::Vakra::Archive* view = nullptr;
    if (Quorvane::Vakra::Archive* update = add(Slashes(kUpdate))) {
      EXPECT_TRUE(ZFileOpenArchiveView(update, locale.c_str(), priority++, &view));
      if (view != nullptr) open.push_back(view);
    }
    if (withCache) add(CacheOf(locale));
    gApplies = 0;
    Tree read;
    for (const auto& [name, after] : wanted[locale]) {
      uint8_t* bytes = nullptr;
      uint32_t size = 0;
      if (ZFileLoadFile(nullptr, name.c_str(), &bytes, &size, 0, 0)) {
        read[name] = std::string(reinterpret_cast<char*>(bytes), size);
        Quorvane::Memory::Free(bytes);
      } else {
        read[name] = "<unreadable>";
      }
    }
    *applies = gApplies.load();
    for (auto it = open.rbegin(); it != open.rend(); ++it) ZFileCloseArchive(*it);
    return read;
  }

  // Every cache archive holds exactly the locale's patched files as the chain gives them, and
  // reads with the cache on top give the same bytes without applying a patch.
  void ExpectCachesComplete() {
    for (const char* locale : kLocales) {
      int applies = 0;
      const Tree chain = ReadAsTheGame(locale, false, &applies);
      EXPECT_TRUE(chain == wanted[locale]) << locale << " through the chain:\n" << Differences(chain, wanted[locale]);
      EXPECT_EQ(applies, static_cast<int>(wanted[locale].size())) << locale;
      const Tree cached = CacheContents(locale);
      EXPECT_TRUE(cached == chain) << locale << " cache:\n" << Differences(cached, chain);
      const Tree read = ReadAsTheGame(locale, true, &applies);
      EXPECT_TRUE(read == chain) << locale << " with the cache:\n" << Differences(read, chain);
      EXPECT_EQ(applies, 0) << locale;
    }
  }

  std::string game;
  InstallerProcess::Home home;
  std::map<std::string, Tree> wanted;  // locale, name: the updated bytes
};

TEST_F(PrePatchingProgram, CachesThePatchedFilesWritesTheMarkerAndTellsTheLauncher) {
  const Tree before = Snapshot(game);
  LauncherStandIn launcher;
  ASSERT_GT(launcher.Port(), 0);
  const InstallerProcess::Result run = InstallerProcess::RunInstaller(home, Arguments(launcher.Port()), "optout");
  ASSERT_EQ(run.status, 0) << run.Texts() << Heard(launcher);
  EXPECT_TRUE(fs::exists(Marker()));
  ExpectCachesComplete();

  // The launcher heard the hello and then, once, that the run is done and, since it drives the
  // run, need not restart.
  EXPECT_EQ(Finished(launcher), std::vector<std::string>{"1,1,0,0,0,0,0"}) << run.Texts();
  EXPECT_EQ(launcher.Count("hello"), 1u);

  // Nothing but the caches and the marker is new; nothing the game had changed.
  Tree after = Snapshot(game);
  for (const char* locale : kLocales) {
    std::erase_if(after, [&](const auto& item) { return item.first.rfind(CacheOf(locale), 0) == 0; });
  }
  after.erase("kor-update-13164.applied");
  EXPECT_TRUE(after == before) << Differences(after, before);

  // A second run finds everything cached: it writes no cache archive again.
  std::map<std::string, std::string> caches;
  for (const char* locale : kLocales) caches[locale] = QuorvaneTest::ReadWholeFile(game + "/" + CacheOf(locale));
  fs::remove(Marker());
  LauncherStandIn again;
  ASSERT_GT(again.Port(), 0);
  const InstallerProcess::Result second = InstallerProcess::RunInstaller(home, Arguments(again.Port()), "again");
  ASSERT_EQ(second.status, 0) << second.Texts();
  EXPECT_TRUE(fs::exists(Marker()));
  for (const char* locale : kLocales) {
    EXPECT_TRUE(QuorvaneTest::ReadWholeFile(game + "/" + CacheOf(locale)) == caches[locale]) << locale;
  }
  EXPECT_EQ(Finished(again), std::vector<std::string>{"1,1,0,0,0,0,0"});
}

TEST_F(PrePatchingProgram, WithNoInstalledLocaleWritesNoMarkerAndEndsOneSayingWhy) {
  for (const char* locale : {"enUS", "deDE"}) {
    fs::remove(game + "/Data/" + locale + "/locale-" + locale + ".VKR");
  }
  LauncherStandIn launcher;
  ASSERT_GT(launcher.Port(), 0);
  const InstallerProcess::Result run = InstallerProcess::RunInstaller(home, Arguments(launcher.Port()), "nolocale");
  EXPECT_EQ(run.status, 1) << run.Texts();
  EXPECT_NE(run.err.find("no installed locale"), std::string::npos) << run.Texts();
  EXPECT_FALSE(fs::exists(Marker()));
  for (const char* locale : kLocales) EXPECT_FALSE(fs::exists(game + "/" + CacheOf(locale))) << locale;
  // The launcher is still told that the run is over.
  EXPECT_EQ(Finished(launcher).size(), 1u) << Heard(launcher);
}

TEST_F(PrePatchingProgram, ARunKilledAtAnyMomentAndRunAgainEndsWithTheSameCaches) {
  // How long a whole run takes here, so that the kills spread over all of it.
  const auto started = std::chrono::steady_clock::now();
  {
    LauncherStandIn launcher;
    ASSERT_GT(launcher.Port(), 0);
    const InstallerProcess::Result run = InstallerProcess::RunInstaller(home, Arguments(launcher.Port()), "timed");
    ASSERT_EQ(run.status, 0) << run.Texts();
  }
  const auto whole = std::chrono::steady_clock::now() - started;
  std::mt19937 pick(std::random_device{}());
  int killed = 0;
  for (int round = 0; round < 8; ++round) {
    for (const char* locale : kLocales) fs::remove(game + "/" + CacheOf(locale));
    fs::remove(Marker());
    LauncherStandIn launcher;
    ASSERT_GT(launcher.Port(), 0);
    std::string errors;
    const int status = InstallerProcess::KillAtRandomMoment(home, Arguments(launcher.Port()), whole, pick, &errors);
    if (InstallerProcess::Killed(status)) {
      ++killed;
    } else {
      ASSERT_TRUE(InstallerProcess::ExitedWith(status, 0)) << status << errors;
    }
    // The single-instance lock of a killed run does not hold the next one back.
    LauncherStandIn next;
    ASSERT_GT(next.Port(), 0);
    const InstallerProcess::Result run = InstallerProcess::RunInstaller(home, Arguments(next.Port()), "rerun");
    ASSERT_EQ(run.status, 0) << "round " << round << "\n" << run.Texts();
    EXPECT_TRUE(fs::exists(Marker()));
    ExpectCachesComplete();
    if (HasFailure()) break;
  }
  EXPECT_GT(killed, 0);
}

}  // namespace
