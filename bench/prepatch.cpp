// Pre-patching an update of 10,000 patched files (5,000 of the base data, 5,000 of a language):
// the installer's prefill (enumeration, reads through the patch chain, the hand-off to the cache
// pool, the cache archive writes) against applying the same patches with our patch library in a
// plain loop that reads each patch from the update archive (raw) and its base file from the base
// archive and stores each result in a cache archive (goal: ours within 1.3 times the loop's
// time). Passes alternate, the cache archives removed before each; the machine's load goes with
// the figure, since every file is handed between two threads.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "BenchTemp.h"
#include "PairedPasses.h"
#include "PatchTranslation/PatchOnDemand.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/Using.h"
#include "Quorvane/Vakra/PatchFile.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Sample/PatchForms.h"
#include "support/InstallerTestRun.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Even-numbered files go to the base data and odd-numbered ones to enUS, which splits the count
// into two halves of 5,000.
constexpr int kFiles = 10000;
// Each pair costs one run of bsdiff, so 16 runs serve all the files. As 16 is even, base files get
// the even variants and enUS files the odd ones.
constexpr int kVariants = 16;  // distinct (before, after) pairs, cycled over the files
constexpr uint32_t kPatchEntry = 0x100000;
constexpr uint32_t kCompressed = 0x200;
constexpr uint32_t kKeepCRC32AndMD5 = 5;
constexpr uint32_t kOpenRawPatches = 0x2000;
constexpr int kPairs = 5;
// The ratio is the loop's seconds divided by ours, so higher is better: 10 s for the loop against
// 13 s for ours gives 0.77, just at the goal.
constexpr double kGoal = 1.0 / 1.3;  // reference time / ours
const char kUpdate[] = "Data\\kor-update-13164.VKR";

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// kUpdate keeps its backslashes for the prefill request; the same archive is made and opened on
// disk under the converted path.
std::string Unix(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

struct Variant {
  std::string before, after, patch;
};

struct File {
  std::string locale;
  std::string name;
  int variant;
};

// After a first failure the test of ok skips the remaining files, but the archive is still closed,
// because the close stands before ok in the return expression.
bool MakeArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files, uint32_t flags) {
  fs::create_directories(fs::path(path).parent_path());
  Quorvane::Vakra::ArchiveCreateParams params;
  ZFileInitCreateParams(&params);
  Quorvane::Vakra::Archive* archive = nullptr;
  if (!ZFileCreateArchive(path.c_str(), 0, 0, &archive, &params)) return false;
  ZFileSetChecksumFlags(archive, kKeepCRC32AndMD5);
  bool ok = true;
  for (const auto& [name, contents] : files) {
    System_Vakra::FileHandle* handle = nullptr;
    ok = ok && ZFileCreateFile(archive, name.c_str(), static_cast<uint32_t>(contents.size()), flags, &handle) &&
         ZFileWriteFile(handle, contents.data(), static_cast<uint32_t>(contents.size())) && ZFileCloseFile(handle);
  }
  return ZFileCloseArchive(archive) && ok;
}

// The plain loop: each patch and its base file read from their archives, the patch applied, the
// result stored.
bool ApplyInALoop(const std::string& game, const std::vector<File>& files, const std::vector<Variant>& variants) {
  bool ok = true;
  Quorvane::Vakra::Archive* update = nullptr;
  // The patches must come out as stored, since ApplyPatchData below takes the patch itself as
  // input.
  if (!ZFileOpenArchive((game + "/" + Unix(kUpdate)).c_str(), 0, kOpenRawPatches, &update)) return false;
  // The two locales have separate base and cache archives, so the whole file list is walked once
  // for each and the other locale's files are skipped.
  for (const char* locale : {"base", "enUS"}) {
    const bool base = std::string(locale) == "base";
    Quorvane::Vakra::Archive* source = nullptr;
    Quorvane::Vakra::Archive* cache = nullptr;
    const std::string sourcePath = game + (base ? "/Data/common.VKR" : "/Data/enUS/locale-enUS.VKR");
    const std::string cachePath = game + (base ? "/Data/loop_base.vkr" : "/Data/enUS/loop_enUS.vkr");
    Quorvane::Vakra::ArchiveCreateParams params;
    ZFileInitCreateParams(&params);
    params.sectorSize = 0x4000;
    if (!ZFileOpenArchive(sourcePath.c_str(), 0, 0, &source) || !ZFileCreateArchive(cachePath.c_str(), 0, 0, &cache, &params)) {
      return false;
    }
    // Kept outside the loop so that its storage is reused from file to file.
    std::string target;
    for (const File& file : files) {
      if (file.locale != locale) continue;
      const Variant& variant = variants[static_cast<size_t>(file.variant)];
      uint8_t* bytes = nullptr;
      uint32_t size = 0;
      if (!ZFileLoadFile(source, file.name.c_str(), &bytes, &size, 0, 0)) {
        ok = false;
        continue;
      }
      uint8_t* patch = nullptr;
      uint32_t patchSize = 0;
      // The update archive holds both locales, so its names start with the locale: World\f0.bin of
      // the base data is base\World\f0.bin there.
      if (!ZFileLoadFile(update, (file.locale + "\\" + file.name).c_str(), &patch, &patchSize, 0, 0)) {
        // The loaded base file is this loop's to free, on this early way out as well as after the
        // patch is applied.
        Quorvane::Memory::Free(bytes);
        ok = false;
        continue;
      }
      // The patch is applied into a buffer of a size given beforehand, which the known result
      // supplies.
      target.resize(variant.after.size());
      // With ok tested last, the patch is applied even after an earlier failure, and a later good
      // file cannot clear that failure.
      ok = Quorvane::Vakra::ApplyPatchData(patch, patchSize, reinterpret_cast<uint8_t*>(target.data()),
                                           static_cast<uint32_t>(target.size()), bytes, size, 0) &&
           target == variant.after && ok;
      Quorvane::Memory::Free(patch);
      Quorvane::Memory::Free(bytes);
      System_Vakra::FileHandle* handle = nullptr;
      ok = ok && ZFileCreateFile(cache, file.name.c_str(), static_cast<uint32_t>(target.size()), kCompressed, &handle) &&
           ZFileWriteFile(handle, target.data(), static_cast<uint32_t>(target.size())) && ZFileCloseFile(handle);
    }
    // Closing falls within the timed pass, so whatever the archive library leaves until then
    // counts towards the loop's time.
    ZFileCloseArchive(cache);
    ZFileCloseArchive(source);
  }
  ZFileCloseArchive(update);
  return ok;
}

}  // namespace

// Makes the variants, then the base, locale and update archives, then times the passes. The
// temporary folder is declared first and so outlives the library use and the test run, which are
// destroyed before it.
int main() {
  QuorvaneBench::TempFolder temp("qv-bench-prepatch");
  // Set before the library use begins, so that a lookup of the user data folder through this
  // variable lands in the temporary folder.
  setenv("XDG_DATA_HOME", (temp / "UserData").c_str(), 1);
  fs::create_directories(temp / "UserData");
  Quorvane::Using::GlobalUse use;
  QuorvaneTest::InstallerTestRun run;
  const std::string game = temp / "Game";
  const std::string base = game;

  std::printf("Making a game of %d files patched by an update ...\n", kFiles);
  std::fflush(stdout);
  std::vector<Variant> variants;
  // The fixed seed gives the same contents on every run, which keeps figures comparable.
  std::mt19937 random(7);
  for (int v = 0; v < kVariants; ++v) {
    Variant variant;
    // Sizes run from 4,096 bytes for variant 0 to 11,776 for variant 15.
    variant.before.resize(4096 + static_cast<size_t>(v) * 512);
    // The characters run from 'A' to 'h', so the 'z' written below always differs from what it
    // replaces.
    for (char& c : variant.before) c = static_cast<char>(random() % 40 + 'A');
    variant.after = variant.before;
    // Variant 0 changes bytes 0, 97, 194 and so on up to 4,074, which makes 43 scattered changes;
    // the text appended afterwards adds 21 bytes, so the patch must also cope with a growing file.
    for (size_t at = static_cast<size_t>(v); at < variant.after.size(); at += 97) variant.after[at] = 'z';
    variant.after += "changed by the update";
    WriteAll(temp / "old", variant.before);
    WriteAll(temp / "new", variant.after);
    const std::string command = "bsdiff '" + (temp / "old") + "' '" + (temp / "new") + "' '" + (temp / "patch") + "'";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "bsdiff failed (is it installed?)\n");
      return 1;
    }
    variant.patch = QuorvaneSample::PatchForms::Convert(ReadAll(temp / "patch"), variant.before, variant.after,
                                                        QuorvaneSample::PatchForms::Form::kV2BSD0);
    variants.push_back(variant);
  }
  std::vector<File> files;
  std::vector<std::pair<std::string, std::string>> baseFiles, localeFiles, updateFiles;
  for (int i = 0; i < kFiles; ++i) {
    File file{i % 2 == 0 ? "base" : "enUS", "World\\f" + std::to_string(i) + ".bin", i % kVariants};
    const Variant& variant = variants[static_cast<size_t>(file.variant)];
    (file.locale == "base" ? baseFiles : localeFiles).push_back({file.name, variant.before});
    updateFiles.push_back({file.locale + "\\" + file.name, variant.patch});
    files.push_back(file);
  }
  WriteAll(game + "/Korrath Realms.app/Contents/Info.plist",
           "<plist version=\"1.0\"><dict><key>QuorvaneFileVersion</key><string>2.0.0.1</string></dict></plist>");
  if (!MakeArchive(game + "/Data/common.VKR", baseFiles, kCompressed) ||
      !MakeArchive(game + "/Data/enUS/locale-enUS.VKR", localeFiles, kCompressed) ||
      !MakeArchive(game + "/" + Unix(kUpdate), updateFiles, kPatchEntry | kCompressed)) {
    std::fprintf(stderr, "the game's archives could not be made\n");
    return 1;
  }
  // The installer is given the folder with backslashes and a trailing one: /tmp/x/Game becomes
  // \tmp\x\Game\.
  std::string installPath = base;
  for (char& c : installPath) {
    if (c == '/') c = '\\';
  }
  installPath += "\\";
  run.services.SetBasePath(installPath);

  // The .applied file has to go too, or the check after a prefill would be met by the one from an
  // earlier pass. Removing a path that does not exist is no error, so this also works before the
  // first pass.
  const auto removeCaches = [&game] {
    for (const char* path : {"/Data/patch_base_13164.vkr", "/Data/enUS/patch_enUS_13164.vkr", "/Data/loop_base.vkr",
                             "/Data/enUS/loop_enUS.vkr", "/kor-update-13164.applied"}) {
      fs::remove(game + path);
    }
  };
  std::vector<std::pair<double, double>> passes;
  bool ok = true;
  for (int pair = 0; pair < kPairs; ++pair) {
    double ours = 0;
    double reference = 0;
    for (int side = 0; side < 2; ++side) {
      removeCaches();
      // Pair 0 runs ours first, pair 1 the loop first, and so on, so neither side always has the
      // place after the other.
      const bool oursNow = (side == 0) == (pair % 2 == 0);
      const auto start = Clock::now();
      if (oursNow) {
        PatchOnDemand::RunPrefill(new PatchOnDemand::Request{kUpdate, installPath.c_str(), installPath.c_str()});
        ours = Seconds(start);
        // The .applied file is the sign that the prefill finished; it is looked for after the time
        // is taken.
        ok = ok && fs::exists(game + "/kor-update-13164.applied");
      } else {
        // The loop is called before ok is tested, so it runs in full, and its time means
        // something, even after an earlier failure.
        ok = ApplyInALoop(game, files, variants) && ok;
        reference = Seconds(start);
      }
    }
    passes.push_back({ours, reference});
  }
  removeCaches();
  const QuorvaneBench::PairedResult result = QuorvaneBench::Summarise(passes, kFiles);
  // A failure in any pass puts NAN in place of our seconds, and the program then exits with 1.
  QuorvaneBench::Report("pre-patching 10,000 patched files", {ok ? result.oursSeconds : NAN, "s", "ours"},
                        {result.referenceSeconds, "s", "patch library in a plain loop"},
                        QuorvaneBench::Way::kReferenceOverOurs, QuorvaneBench::RatioAtLeast(kGoal), result.Note() + "; " + QuorvaneBench::MachineLoad(),
                        result.medianRatio);
  return ok ? 0 : 1;
}
