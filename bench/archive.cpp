// Archive API: ZFileOpenFileEx look-ups on loaded tables (target: 1,000,000 per second), and
// WriteArchiveChanges of an archive of 100,000 new files (target: under 0.5 s). Each prints its
// figure and the ratio against its target.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Quorvane/Sys/File.h"
#include "Archive.h"
#include "ArchiveChanges.h"
#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "Quorvane/Vakra/ZFileFiles.h"
#include "Quorvane/Vakra/ZFileOpen.h"
#include "Quorvane/Vakra/ZFileRead.h"
#include "Quorvane/Vakra/ZFileStream.h"

namespace {

using Quorvane::Vakra::Archive;

constexpr double kLookupTarget = 1e6;       // look-ups per second
constexpr double kWriteChangesTarget = 0.5;  // seconds for 100,000 files
constexpr int kLookupFiles = 20000;
constexpr int kWrittenFiles = 100000;

std::string Folder() {
  static std::string folder = [] {
    char pattern[] = "/tmp/qvbench-archive-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) return std::string("/tmp");
    std::atexit([] { rmdir(Folder().c_str()); });
    return std::string(made);
  }();
  return folder;
}

std::string NameOf(int i) { return "data\\models\\unit" + std::to_string(i) + "\\mesh.bin"; }

bool AddSmallFile(Archive* archive, const std::string& name, uint32_t flags) {
  ZFileHandle* file = nullptr;
  if (!ZFileCreateFile(archive, name.c_str(), static_cast<uint32_t>(name.size()), flags, &file)) return false;
  const bool ok = ZFileWriteFile(file, name.data(), static_cast<uint32_t>(name.size()));
  ZFileCloseFile(file);
  return ok;
}

// A read-only archive of many files with its tables loaded.
Archive* LookupArchive(std::vector<std::string>& names) {
  const std::string path = Folder() + "/lookups.vkr";
  Archive* archive = nullptr;
  if (!ZFileCreateArchive(path.c_str(), 0, 0, &archive, nullptr)) return nullptr;
  for (int i = 0; i < kLookupFiles; ++i) {
    names.push_back(NameOf(i));
    if (!AddSmallFile(archive, names.back(), 0x200)) return nullptr;
  }
  if (!ZFileCloseArchive(archive) || !ZFileOpenArchive(path.c_str(), 0, 0, &archive)) return nullptr;
  // The open archive keeps the file; nothing is left behind when the run ends.
  Quorvane::File::Delete(path.c_str());
  ZFileHandle* file = nullptr;
  ZFileOpenFile(archive, names[0].c_str(), 0, &file);
  ZFileCloseFile(file);
  return archive;
}

void ReportLookups(benchmark::State& state, const char* what, double seconds, int64_t lookups) {
  const double rate = static_cast<double>(lookups) / seconds;
  state.counters["lookups/s"] = rate;
  state.counters["ratio_to_target"] = rate / kLookupTarget;
  std::printf("%s: %.0f look-ups per second, %.2fx the target of %.0f\n", what, rate, rate / kLookupTarget,
              kLookupTarget);
}

void LookupLoop(benchmark::State& state, Archive* given, const char* what) {
  static std::vector<std::string> names;
  static Archive* archive = LookupArchive(names);
  if (archive == nullptr) {
    state.SkipWithError("archive not made");
    return;
  }
  Archive* target = given != nullptr ? archive : nullptr;
  int64_t lookups = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10000; ++i) {
      ZFileHandle* file = nullptr;
      if (ZFileOpenFileEx(target, names[(i * 7919) % names.size()].c_str(), nullptr, 0, &file) == 0) {
        state.SkipWithError("look-up failed");
        return;
      }
      ZFileCloseFile(file);
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    lookups += 10000;
  }
  ReportLookups(state, what, seconds, lookups);
}

void BM_OpenFileExInArchive(benchmark::State& state) {
  LookupLoop(state, reinterpret_cast<Archive*>(1), "ZFileOpenFileEx in a given archive");
}
BENCHMARK(BM_OpenFileExInArchive)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_OpenFileExAnywhere(benchmark::State& state) {
  LookupLoop(state, nullptr, "ZFileOpenFileEx over the open archives");
}
BENCHMARK(BM_OpenFileExAnywhere)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_WriteArchiveChanges100k(benchmark::State& state) {
  double best = 1e30;
  for (auto _ : state) {
    const std::string path = Folder() + "/written.vkr";
    Archive* archive = nullptr;
    if (!ZFileCreateArchive(path.c_str(), 0, 0, &archive, nullptr)) {
      state.SkipWithError("create failed");
      return;
    }
    for (int i = 0; i < kWrittenFiles; ++i) {
      if (!AddSmallFile(archive, NameOf(i), 0)) {
        state.SkipWithError("add failed");
        return;
      }
    }
    // The last release writes the listfile, the attributes, the tables and the header.
    const auto start = std::chrono::steady_clock::now();
    const bool written = ZFileCloseArchive(archive);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!written) state.SkipWithError("writing changes failed");
    state.SetIterationTime(seconds);
    best = std::min(best, seconds);
    Quorvane::File::Delete(path.c_str());
  }
  state.counters["seconds"] = best;
  state.counters["ratio_to_target"] = kWriteChangesTarget / best;
  std::printf("WriteArchiveChanges of %d files: %.3f s, %.2fx faster than the target of %.1f s\n", kWrittenFiles,
              best, kWriteChangesTarget / best, kWriteChangesTarget);
}
BENCHMARK(BM_WriteArchiveChanges100k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
