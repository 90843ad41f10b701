// The repack pipeline end to end, on the job pools, into an archive target:
// - recompressing mixed files (stored in the source) with zlib: ours / `pigz -p W` on the same
//   bytes, target >= 0.8, with the run's peak memory against (200 + P + 2) x the largest input
//   + 64 MiB;
// - archive-to-archive block copy of compressed entries: ours / `cp` of the same bytes, target >= 0.7;
// - 20,000 small files (1 to 8 KiB): files per second, goal >= 5,000.
// QV_BENCH_REPACK_MIB sets the size of the recompression run (default 1024).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ConflictManager/ConflictManager.h"
#include "Quorvane/Sys/System.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Repack/JobPools.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/JobWaits.h"
#include "VKRTarget.h"
#include "WorkOrders.h"
#include "support/RepackFixtures.h"

namespace {

using Text = Quorvane::STL::String;
using Clock = std::chrono::steady_clock;

std::string Folder() {
  static std::string folder = [] {
    char pattern[] = "/tmp/qvbench-repack-XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return folder;
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Text-like, table-like and random content, so that some files compress well and some do not.
std::string MixedFile(std::mt19937& random, size_t size, int kind) {
  std::string out(size, '\0');
  if (kind == 0) {
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(random());
  } else if (kind == 1) {
    static const char* words[] = {"quest ", "zone ", "spell ", "item ", "creature ", "table ", "of ", "the "};
    size_t at = 0;
    while (at < size) {
      const std::string word = words[random() % 8];
      for (char c : word) {
        if (at < size) out[at++] = c;
      }
    }
  } else {
    for (size_t i = 0; i + 4 <= size; i += 4) {
      const uint32_t v = static_cast<uint32_t>(i / 4 * 52 + (random() & 7));
      std::memcpy(&out[i], &v, 4);
    }
  }
  return out;
}

struct Source {
  std::string path;
  std::vector<std::string> names;
  uint64_t bytes = 0;
  size_t largest = 0;
};

Source MakeSource(const char* name, size_t count, size_t minimum, size_t maximum, uint32_t flags, uint64_t total,
                  const std::string& flat) {
  Source source;
  source.path = Folder() + "/" + name;
  std::mt19937 random(42);
  Quorvane::Vakra::Archive* archive = nullptr;
  // The target's sector size, so that stored blocks can be copied as they are.
  Quorvane::Vakra::ArchiveCreateParams params;
  ZFileInitCreateParams(&params);
  params.sectorSize = 16384;
  ZFileCreateArchive(source.path.c_str(), 0, 0, &archive, &params);
  FILE* all = flat.empty() ? nullptr : std::fopen(flat.c_str(), "wb");
  for (size_t i = 0; (count == 0 || i < count) && (total == 0 || source.bytes < total); ++i) {
    const size_t size = minimum + random() % (maximum - minimum + 1);
    const std::string bytes = MixedFile(random, size, static_cast<int>(i % 3));
    source.names.push_back("Data\\file" + std::to_string(i) + ".bin");
    ZFileHandle* file = nullptr;
    ZFileCreateFile(archive, source.names.back().c_str(), static_cast<uint32_t>(size), flags, &file);
    ZFileWriteFile(file, bytes.data(), static_cast<uint32_t>(size));
    ZFileCloseFile(file);
    if (all != nullptr) std::fwrite(bytes.data(), 1, bytes.size(), all);
    source.bytes += size;
    if (size > source.largest) source.largest = size;
  }
  if (all != nullptr) std::fclose(all);
  ZFileCloseArchive(archive);
  return source;
}

// Every file of the source through the builder into a new archive; seconds, or -1 on a failure.
double Repack(const Source& source, const char* outName, bool blockCopy) {
  const std::string out = Folder() + "/" + outName;
  std::remove(out.c_str());
  // As before every install run: pools cancelled by an earlier failure take work again.
  SetUpJobPools();
  Quorvane::Vakra::Archive* archive = nullptr;
  if (!ZFileOpenArchive(source.path.c_str(), 0, 0, &archive)) return -1;
  VKRTarget* target = VKRTarget::Create(out.c_str(), ConflictResolution(), nullptr, "");
  const auto start = Clock::now();
  bool ok = true;
  for (const std::string& name : source.names) {
    QuorvaneTest::RepackRecordSet records(name.c_str(), name.c_str());
    const uint32_t flags = target->ShouldCompress(name.c_str(), 1);
    InstallerStatus status = (blockCopy ? WorkOrders::BuildVakraCopyWorkOrder : WorkOrders::BuildPassthroughWorkOrder)(
        archive, flags, GetInstallerState(), records.Inputs(), records.Output(target), RepackSizing());
    ok = ok && status.level < InstallerStatus::kWarning;
    // The converters' own backlog wait: until the backlog is low again, not merely below the high
    // mark, else finished reads keep piling up in the processing queue while the wait goes on.
    if (GetInstallerState().IsBacklogHigh()) ok = WaitForJobs(true).level < InstallerStatus::kWarning && ok;
    // A failed wait has cancelled the pools: jobs submitted now would never run.
    if (!ok) break;
  }
  ok = target->ReleaseTarget().level < InstallerStatus::kWarning && ok;
  const double seconds = Seconds(start);
  ZFileCloseArchive(archive);
  std::remove(out.c_str());
  return ok ? seconds : -1;
}

double TimeCommand(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return Seconds(start);
}

void BM_Repack(benchmark::State& state) {
  // Nothing is planned, so every archive is written at its own path.
  GetConflictManager().Clear();
  SetUpJobPools();
  // The installer's own marks: the memory bound is written for them.
  GetInstallerState().SetBacklogLimits(50, 200);
  const int processing = ProcessingPoolThreadCount(Quorvane::System::GetCpuCount());
  const char* mibText = std::getenv("QV_BENCH_REPACK_MIB");
  const uint64_t total = (mibText ? std::strtoull(mibText, nullptr, 10) : 1024) << 20;

  for (auto _ : state) {
    const std::string flat = Folder() + "/mixed.raw";
    const Source mixed = MakeSource("mixed.vkr", 0, 64 << 10, 4 << 20, 0, total, flat);
    const double ours = Repack(mixed, "mixed-out.vkr", false);
    const double pigz = TimeCommand("pigz -6 -p " + std::to_string(processing) + " -c " + flat + " > /dev/null");
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const double peak = static_cast<double>(usage.ru_maxrss) * 1024.0;
    const double bound = (200.0 + processing + 2) * static_cast<double>(mixed.largest) + 64.0 * (1 << 20);
    std::printf("recompression, %llu MiB on %d processing threads: ours %.2f s, pigz %.2f s, ratio %.2f "
                "(target >= 0.8)\n",
                static_cast<unsigned long long>(mixed.bytes >> 20), processing, ours, pigz,
                ours > 0 ? pigz / ours : 0.0);
    std::printf("peak memory %.0f MiB, bound %.0f MiB, ratio %.2f (target <= 1)\n", peak / (1 << 20),
                bound / (1 << 20), peak / bound);
    std::remove(flat.c_str());
    std::remove(mixed.path.c_str());

    const Source packed = MakeSource("packed.vkr", 0, 64 << 10, 1 << 20, 0x200, total / 4, "");
    const double copy = Repack(packed, "packed-out.vkr", true);
    const double cp = TimeCommand("cp " + packed.path + " " + Folder() + "/packed-copy.vkr");
    std::printf("block copy, %llu MiB: ours %.2f s, cp %.2f s, ratio %.2f (target >= 0.7)\n",
                static_cast<unsigned long long>(packed.bytes >> 20), copy, cp, copy > 0 ? cp / copy : 0.0);
    std::remove(packed.path.c_str());
    std::remove((Folder() + "/packed-copy.vkr").c_str());

    const Source small = MakeSource("small.vkr", 20000, 1 << 10, 8 << 10, 0x200, 0, "");
    const double smallSeconds = Repack(small, "small-out.vkr", false);
    const double perSecond = smallSeconds > 0 ? 20000 / smallSeconds : 0.0;
    std::printf("small files: %.0f files per second, ratio %.2f against the goal of 5,000\n", perSecond,
                perSecond / 5000);
    std::remove(small.path.c_str());
    state.counters["recompress_ratio"] = ours > 0 ? pigz / ours : 0.0;
  }
  rmdir(Folder().c_str());
  GetConflictManager().Clear();
}
BENCHMARK(BM_Repack)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
