// A whole patch run on a large game: the sample game whose base data archive is replaced by one
// of QV_BENCH_PATCH_MIB MiB (default 2048) in files of 1 MiB, 5 % of them changed by a patch made
// with bsdiff and 1 % new. Ours is the installer in patch mode, from entering it (the script
// written) to the finished commit; the reference is `bspatch` over the same old files (taken out
// of the archive beforehand) and `cp` of the new ones, one file after another. Figures:
// - time ours / bspatch + cp, goal <= 1.0;
// - bytes the run writes against the bytes the patch changes (the new files' sizes) and against
//   the patch payload, for scale;
// - bytes written into archives against the stored size of the entries the patch changed, goal
//   <= 1.1 (no archive is written whole).
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Application/ApplicationServices.h"
#include "Application/InstallPasses.h"
#include "Application/InstallerEngine.h"
#include "BenchReport.h"
#include "BenchTemp.h"
#include "ConflictManager/ConflictManager.h"
#include "Operations/FileOperationList.h"
#include "PatchTranslation/InstallScriptGenerator.h"
#include "PatchTranslation/PatchMode.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/FileLayer.h"
#include "Quorvane/Sys/Using.h"
#include "Quorvane/Vakra/EntryFlags.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Repack/JobPools.h"
#include "Sample/MediaTools.h"
#include "Sample/PatchForms.h"
#include "Sample/SamplePatch.h"
#include "Sample/SampleSigning.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"
#include "Shared/ZRegCompat/ZRegCompat.h"
#include "support/InstallerTestRun.h"

namespace {

namespace fs = std::filesystem;
namespace F = Quorvane::File;
namespace V = Quorvane::Vakra;
using Clock = std::chrono::steady_clock;

constexpr size_t kFileBytes = 1 << 20;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string Backslashed(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// Records of a game's data: compressible, different per file.
std::string Records(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // The bytes form records of 24: each record starts 37 higher than the one before, and inside it
  // the values rise by an odd step taken from the seed. With seed 0, byte 24 is 37 and byte 25 is
  // 38.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(((i / 24) * 37 + seed * 11 + (i % 24) * (seed | 1)) & 0xFF);
  return bytes;
}

std::string NewBuildOf(std::string bytes, unsigned seed) {
  // Short runs of 40 bytes change, one every 7,919 bytes, and the length stays the same. A file of
  // 1 MiB gets 133 runs, so at most 5,320 bytes differ and the patch stays small beside the file.
  for (size_t at = 97; at + 40 < bytes.size(); at += 7919) {
    for (size_t i = 0; i < 40; ++i) bytes[at + i] = static_cast<char>(bytes[at + i] ^ (seed + i));
  }
  return bytes;
}

std::string FileName(const char* folder, int index) {
  char name[64];
  // The number is padded to five digits, as in "Data\bulk\00020.dat". The same name serves as the
  // archive entry and as the first field of the patch list line.
  std::snprintf(name, sizeof name, "Data\\%s\\%05d.dat", folder, index);
  return name;
}

struct Entry {
  std::string name;
  std::string contents;
  uint32_t flags;
};

bool WriteArchive(const std::string& path, const std::vector<Entry>& entries) {
  // The base archive replaces one the sample game may already have at this path. Removing a file
  // that does not exist is not an error.
  fs::remove(path);
  V::Archive* archive = nullptr;
  if (!ZFileCreateArchive(path.c_str(), 0, 0, &archive, nullptr)) return false;
  const V::CompressionPair zlib{0x02, 0};
  bool ok = ZFileSetCompressionTypes(archive, 1, &zlib);
  for (const Entry& entry : entries) {
    ZFileHandle* file = nullptr;
    // After a failure ok stays false and no further file is created, so the handle stays null and
    // the loop does nothing more. The size given here must be the number of bytes written next.
    ok = ok && ZFileCreateFile(archive, entry.name.c_str(), static_cast<uint32_t>(entry.contents.size()), entry.flags,
                               &file);
    ok = ok && ZFileWriteFile(file, entry.contents.data(), static_cast<uint32_t>(entry.contents.size()));
    if (file != nullptr) ZFileCloseFile(file);
  }
  return ZFileCloseArchive(archive) && ok;
}

// Bytes written through the file layer during the run: all, and those into archive files (their
// working and backup names included).
std::atomic<uint64_t> gWritten{0};
// Both counters are atomic so that writes from several threads add up correctly.
std::atomic<uint64_t> gWrittenToArchives{0};

bool CountWrite(F::FileStackLayer* self, F::FileStackRequest* request) {
  // The count is taken from the request before it is passed down, so it is what the caller asked
  // to write, whether or not the write then succeeds.
  gWritten += request->count;
  const F::FileInfo* info = request->file != nullptr ? F::QueryOpenFileInfo(request->file) : nullptr;
  const char* name = info != nullptr && info->name != nullptr ? info->name : "";
  // The search ignores case and looks anywhere in the name, so "patch.VKR" counts and so does a
  // longer name built on it. A file whose name is not known counts in the total only.
  const char* found = strcasestr(name, ".vkr");
  if (found != nullptr) gWrittenToArchives += request->count;
  return F::PassDown(self, request);
}

// Fills the layer's slots for the operations that are not counted, so they go on to the layer
// below unchanged.
bool Pass(F::FileStackLayer* self, F::FileStackRequest* request) { return F::PassDown(self, request); }

// A name that is not in the archive adds nothing, and an archive that cannot be opened gives 0.
// Main treats 0 as no figure.
uint64_t StoredSize(const std::string& archivePath, const std::vector<std::string>& names) {
  V::Archive* archive = nullptr;
  if (!ZFileOpenArchive(archivePath.c_str(), 0, 0, &archive)) return 0;
  uint64_t total = 0;
  for (const std::string& name : names) {
    ZFileHandle* file = nullptr;
    if (ZFileOpenFile(archive, name.c_str(), 0, &file) == 1 && file != nullptr) {
      total += ZFileGetCompressedSize(file);
      ZFileCloseFile(file);
    }
  }
  ZFileCloseArchive(archive);
  return total;
}

std::string ReadEntry(const std::string& archivePath, const std::string& name) {
  V::Archive* archive = nullptr;
  std::string contents;
  if (!ZFileOpenArchive(archivePath.c_str(), 0, 0, &archive)) return contents;
  ZFileHandle* file = nullptr;
  if (ZFileOpenFile(archive, name.c_str(), 0, &file) == 1 && file != nullptr) {
    contents.resize(static_cast<size_t>(ZFileGetFileSize(file)));
    uint32_t read = 0;
    ZFileReadFile(file, contents.data(), static_cast<uint32_t>(contents.size()), &read);
    // Cut to what was really read. A short read or a failed open thus gives a string that differs
    // from the expected contents, and main's comparison fails without a separate error path.
    contents.resize(read);
    ZFileCloseFile(file);
  }
  ZFileCloseArchive(archive);
  return contents;
}

}  // namespace

int main() {
  const char* sized = std::getenv("QV_BENCH_PATCH_MIB");
  // An unset variable, zero, a negative number or text that is no number all fall back to 2048.
  const int mebibytes = sized != nullptr && std::atoi(sized) > 0 ? std::atoi(sized) : 2048;
  const int fileCount = mebibytes;
  // Files are 1 MiB each, so the size in MiB is also their count. The default of 2,048 gives 102
  // changed files and 20 new ones, and a small game still gets one new file.
  const int changedCount = fileCount / 20;
  const int newCount = fileCount / 100 > 0 ? fileCount / 100 : 1;
  QuorvaneBench::TempFolder temp("qv-bench-patch");
  // Set before the installer's libraries are started, so that a lookup of this variable from here
  // on finds the temporary folder and not the user's own data.
  setenv("XDG_DATA_HOME", (temp / "UserData").c_str(), 1);
  fs::create_directories(temp / "UserData");
  const std::string folder = temp.Path();

  Quorvane::Using::GlobalUse use;
  QuorvaneSample::SamplePatch sample;
  if (!QuorvaneSample::BuildSamplePatch(folder, &sample)) {
    std::fprintf(stderr, "the sample game could not be made (bsdiff, bspatch, objcopy?)\n");
    return 1;
  }
  std::printf("Making a game of %d MiB: %d files of 1 MiB, %d changed, %d new ...\n", mebibytes, fileCount,
              changedCount, newCount);
  std::fflush(stdout);
  const auto setupStart = Clock::now();
  // The game's base data: changed files compressed, the rest stored as they are (to make it fast).
  std::vector<Entry> entries;
  const std::string reference = temp / "reference";
  fs::create_directories(reference + "/old");
  fs::create_directories(reference + "/patches");
  fs::create_directories(reference + "/new");
  fs::create_directories(reference + "/out");
  std::string patchList;
  std::vector<Entry> patchFiles;
  std::vector<std::string> changedNames;
  std::vector<std::pair<std::string, std::string>> expected;
  uint64_t changedBytes = 0;
  uint64_t payloadBytes = 0;
  const int step = fileCount / changedCount;
  for (int i = 0; i < fileCount; ++i) {
    // The changed files are spread evenly over the archive. With 2,048 files the step is 2048 /
    // 102 = 20, which hits 0, 20 and so on to 2020. File 2040 would be the 103rd, and the size
    // test keeps it out.
    const bool changed = i % step == 0 && static_cast<int>(changedNames.size()) < changedCount;
    const std::string name = FileName("bulk", i);
    if (!changed) {
      entries.push_back({name, std::string(kFileBytes, static_cast<char>(i)), 0});
      continue;
    }
    const std::string before = Records(kFileBytes, static_cast<unsigned>(i));
    const std::string after = NewBuildOf(before, static_cast<unsigned>(i) + 1);
    entries.push_back({name, before, V::kEntryCompressed});
    // The old file and its patch get the same plain number as their name in separate folders,
    // which is how the reference loop pairs them later.
    const std::string base = std::to_string(i);
    const std::string old = reference + "/old/" + base, wanted = reference + "/new-" + base,
                      patch = reference + "/patches/" + base;
    QuorvaneSample::WriteBytes(old, before);
    QuorvaneSample::WriteBytes(wanted, after);
    if (!QuorvaneSample::RunTool({"bsdiff", old, wanted, patch})) return 1;
    // Only bsdiff needs the new version on disk. The old file and the patch stay, as bspatch reads
    // them in the reference run.
    fs::remove(wanted);
    // The installer gets the same difference as bspatch, converted to another patch form, so both
    // sides rebuild the same new version from the same old one.
    const std::string ours = QuorvaneSample::PatchForms::Convert(QuorvaneSample::ReadBytes(patch), before, after,
                                                                 QuorvaneSample::PatchForms::Form::kV2BSD0);
    patchFiles.push_back({"Patch\\" + name, ours, V::kEntryCompressed});
    patchList += name + ";Patch\\" + name + ";base\r\n";
    changedNames.push_back(name);
    // Only patched files are kept for the comparison after the run. New files enter the name list
    // and the byte counts but are not read back.
    expected.emplace_back(name, after);
    // The two sums part here: a changed file counts with its full new size, but the payload grows
    // only by the size of its patch. For a new file both grow by the same amount.
    changedBytes += after.size();
    payloadBytes += ours.size();
  }
  for (int i = 0; i < newCount; ++i) {
    const std::string name = FileName("new", i);
    // The offset keeps the seeds of the new files apart from those of the base data, which are the
    // file numbers.
    const std::string contents = Records(kFileBytes, 100000u + static_cast<unsigned>(i));
    QuorvaneSample::WriteBytes(reference + "/new/" + std::to_string(i), contents);
    patchFiles.push_back({"Files\\" + name, contents, V::kEntryCompressed});
    patchList += name + ";Files\\" + name + ";base\r\n";
    changedNames.push_back(name);
    changedBytes += contents.size();
    payloadBytes += contents.size();
  }
  const std::string game = sample.gameFolder;
  if (!WriteArchive(game + "/Data/common.VKR", entries)) return 1;
  // The archive is on disk now, and the entries hold the contents of the whole game in memory,
  // about 2 GiB by default. They are let go before the next archive is made.
  entries.clear();
  patchFiles.push_back({"patch.cmd", "PatchVersion 2.0.1.28\r\nTargetVersion 2.0.1.28\r\n", V::kEntryCompressed});
  patchFiles.push_back({"patch.lst", patchList, V::kEntryCompressed});
  for (const char* list : {"revert.lst", "hdfiles.lst", "delete.lst"}) patchFiles.push_back({list, "", 0});
  const std::string patchArchive = sample.patchFolder + "/kor-bench.VKR";
  // Signing works on the finished file, so it comes after the archive is written and closed. A
  // later change to the archive would no longer match the signature.
  if (!WriteArchive(patchArchive, patchFiles) || !QuorvaneSample::SignArchiveFile(patchArchive, "ARCHIVE")) return 1;
  patchFiles.clear();
  std::printf("Made in %.0f s.\n", Seconds(setupStart));
  std::fflush(stdout);

  // Start-up as the installer does it.
  QuorvaneTest::InstallerTestServices services;
  RegisterApplicationServices();
  RegisterInstallerServices(&services);
  services.SetBasePath(Backslashed(sample.patchFolder) + "\\");
  fs::create_directories(temp / "Temporary");
  services.SetTemporaryDataFolder(Backslashed(temp / "Temporary") + "\\");
  SetUpJobPools();
  ZFileSetBasePath("/");
  fs::create_directories(ZRegGetUserPreferencesFolder());
  // The game folder is stored under the same key and value name that BaseInstallRegistryKey gives
  // below, "Korrath Realms\InstallPath". The two must stay in step for the game to be found
  // through it.
  ZRegSaveAliasPath("Korrath Realms", "InstallPath", ZRegHiveLocalMachine, game.c_str());
  ZRegFlush();
  GetInstallerProductData().Define("BaseInstallRegistryKey", "Korrath Realms\\InstallPath");
  GetSymbols().Define("InternalArchive", Backslashed(patchArchive).c_str());
  const std::vector<uint8_t> modulus = QuorvaneSample::SampleKeyModulus();
  const std::vector<uint8_t> exponent = QuorvaneSample::SampleKeyExponent();
  // The public half of the key that belongs to the sample signature is set before the patch
  // archive is first opened.
  ZFileSetBuiltInSignatureKey(modulus.data(), static_cast<uint32_t>(modulus.size()), exponent.data(),
                              static_cast<uint32_t>(exponent.size()));
  // The layer is static because it is pushed and never taken off again, so it has to outlive the
  // rest of main. Each slot is filled with Pass first, and the two write operations are then
  // replaced.
  static F::FileStackLayer layer = {};
  layer.identity = &layer;
  for (auto& handler : layer.handlers) handler = Pass;
  layer.handlers[F::HandlerIndex(F::kOpWrite)] = CountWrite;
  layer.handlers[F::HandlerIndex(F::kOpWriteAt)] = CountWrite;
  // Pushed only after the game and the patch have been made, so their writes are not in the
  // counters. The tools of the reference run are separate processes and do not pass through this
  // layer.
  F::PushLayer(&layer);
  GetConflictManager().SetJournalPath((game + ".commit-journal").c_str());

  // Ours.
  const auto oursStart = Clock::now();
  V::Archive* internal = nullptr;
  bool ok = ZFileOpenArchive(patchArchive.c_str(), 1000, 0, &internal);
  const InstallerStatus entered = ok ? EnterPatchMode(internal) : InstallerStatus::Error("no patch archive");
  // The handle is needed only for entering patch mode and is closed before the script runs. If
  // opening failed, entered already holds an error and the run below is skipped.
  if (internal != nullptr) ZFileCloseArchive(internal);
  FileOperationList list;
  InstallRun run;
  if (!entered.IsError()) {
    // The script's path comes with backslashes and is converted before the file is read. Reading
    // it back from disk is part of the measured time.
    const std::string script = QuorvaneSample::ReadBytes(ToForwardSlashes(GetPatchScriptPath()).c_str());
    run = RunInstallScript(GetInstallerEngine(), list, script.data(), script.size());
  }
  // Clearing the operation list comes before the clock is read, so its cost counts as ours.
  list.Clear();
  const double oursSeconds = Seconds(oursStart);
  // A commit alone is not enough: the run must also have got through the postflight pass.
  ok = !entered.IsError() && run.committed && run.passesDone == kPostflightPass;
  if (!ok) std::fprintf(stderr, "the patch run failed: %s\n%s", entered.text.c_str(), run.Texts().c_str());
  // The new versions are what bspatch makes.
  const std::string written = game + "/Data/patch.VKR";
  // A sample of at most eight files is compared, spread over the whole list. With 102 patched
  // files the step is 102 / 8 + 1 = 13, giving 0, 13 and so on to 91. The loop ends at the first
  // difference and lies outside the timing.
  for (size_t i = 0; ok && i < expected.size(); i += expected.size() / 8 + 1) {
    ok = ReadEntry(written, expected[i].first) == expected[i].second;
    if (!ok) std::fprintf(stderr, "%s differs from its new version\n", expected[i].first.c_str());
  }
  // Taken from the archive the run wrote, with the new files included, because the writes counted
  // for archives include them too.
  const uint64_t stored = ok ? StoredSize(written, changedNames) : 0;

  // The reference: bspatch file by file, then cp of the new files.
  const auto referenceStart = Clock::now();
  bool referenceOk = true;
  for (const auto& entry : fs::directory_iterator(reference + "/old")) {
    const std::string base = entry.path().filename();
    referenceOk = referenceOk && QuorvaneSample::RunTool({"bspatch", entry.path(), reference + "/out/" + base,
                                                          reference + "/patches/" + base});
  }
  for (const auto& entry : fs::directory_iterator(reference + "/new")) {
    // The prefix keeps copies apart from patched files in the same output folder: new file 0
    // becomes "new-0" beside the patched "0".
    referenceOk = referenceOk && QuorvaneSample::RunTool({"cp", entry.path(), reference + "/out/new-" +
                                                                                  entry.path().filename().string()});
  }
  // After a failed tool the remaining ones are skipped, so the elapsed time would be too short.
  // NAN keeps it out of the comparison.
  const double referenceSeconds = referenceOk ? Seconds(referenceStart) : NAN;

  using QuorvaneBench::Side;
  using QuorvaneBench::Way;
  const double mib = 1024.0 * 1024.0;
  const std::string what = "patching a " + std::to_string(mebibytes) + " MiB game, 5 % changed and 1 % new, time";
  QuorvaneBench::Report(what, {ok ? oursSeconds : NAN, "s", "ours"}, {referenceSeconds, "s", "bspatch + cp, one by one"},
                        Way::kOursOverReference, QuorvaneBench::RatioAtMost(1.0));
  QuorvaneBench::Report("patch run: bytes written / changed files' sizes",
                        {ok ? static_cast<double>(gWritten.load()) / mib : NAN, "MiB", "ours"},
                        {static_cast<double>(changedBytes) / mib, "MiB", "changed files"}, Way::kOursOverReference,
                        QuorvaneBench::ForScale());
  QuorvaneBench::Report("patch run: bytes written / patch payload",
                        {ok ? static_cast<double>(gWritten.load()) / mib : NAN, "MiB", "ours"},
                        {static_cast<double>(payloadBytes) / mib, "MiB", "patch payload"}, Way::kOursOverReference,
                        QuorvaneBench::ForScale());
  QuorvaneBench::Report("patch run: bytes written into archives / changed entries' stored size",
                        {ok ? static_cast<double>(gWrittenToArchives.load()) / mib : NAN, "MiB", "ours"},
                        {stored > 0 ? static_cast<double>(stored) / mib : NAN, "MiB", "stored entries"},
                        Way::kOursOverReference, QuorvaneBench::RatioAtMost(1.1));
  // The exit code tells whether both runs worked, not whether the goals were met; those appear
  // only in the report.
  return ok && referenceOk ? 0 : 1;
}
