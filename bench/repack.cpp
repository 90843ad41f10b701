// The repack pipeline end to end, on the job pools, into an archive target, ours and the
// reference alternating pass by pass:
// - recompressing mixed files (stored in the source) with zlib: against `pigz -p W` on the same
//   bytes, target >= 0.8, with the run's peak memory against (200 + P + 2) x the largest input
//   + 64 MiB;
// - archive-to-archive block copy of compressed entries: against `cp` of the source archive,
//   target >= 0.7 (cp has the kernel copy the file's pages, copy_file_range); beside it, for
//   scale, a pread/pwrite loop copying the same archive through memory, the floor of any copy
//   whose bytes pass through the process;
// - 20,000 small files (1 to 8 KiB): files per second, goal >= 5,000, against `cp` of the source
//   archive for scale of the bytes alone.
// QV_BENCH_REPACK_MIB sets the size of the recompression run (default 1024).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "BenchTemp.h"
#include "ConflictManager/ConflictManager.h"
#include "PairedPasses.h"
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

// Made in main and removed there, with everything in it.
std::unique_ptr<QuorvaneBench::TempFolder> gFolder;
std::string Folder() { return gFolder->Path(); }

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

// The source archive's bytes into a new file through a buffer, 1 MiB at a time; seconds.
double CopyThroughMemory(const std::string& from, const std::string& to) {
  const auto start = Clock::now();
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<char> buffer(1 << 20);
  bool ok = in >= 0 && out >= 0;
  for (off_t offset = 0; ok;) {
    const ssize_t got = pread(in, buffer.data(), buffer.size(), offset);
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    ok = pwrite(out, buffer.data(), static_cast<size_t>(got), offset) == got;
    offset += got;
  }
  if (in >= 0) close(in);
  if (out >= 0 && close(out) != 0) ok = false;
  const double seconds = Seconds(start);
  std::remove(to.c_str());
  return ok ? seconds : -1;
}

double TimeCommand(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return Seconds(start);
}

// Pairs of passes, the side going first alternating; each side gives its seconds, or -1 on a
// failure (which ends the passes).
template <typename Ours, typename Reference>
QuorvaneBench::PairedResult Paired(int pairs, int64_t amount, Ours ours, Reference reference) {
  std::vector<std::pair<double, double>> passes;
  for (int pass = 0; pass < pairs; ++pass) {
    double first = 0, second = 0;
    if (pass % 2 == 0) {
      first = ours();
      second = reference();
    } else {
      second = reference();
      first = ours();
    }
    if (first <= 0 || second <= 0) return {};
    passes.emplace_back(first, second);
  }
  return QuorvaneBench::Summarise(passes, amount);
}

struct Figures {
  QuorvaneBench::PairedResult recompress, copy, copyThroughMemory, small;
  int processing = 0;
  uint64_t mixedBytes = 0, packedBytes = 0;
  double peak = 0, bound = 0;
} gFigures;

void BM_Repack(benchmark::State& state) {
  // Nothing is planned, so every archive is written at its own path.
  GetConflictManager().Clear();
  SetUpJobPools();
  // The installer's own marks: the memory bound is written for them.
  GetInstallerState().SetBacklogLimits(50, 200);
  const int processing = ProcessingPoolThreadCount(Quorvane::System::GetCpuCount());
  const char* mibText = std::getenv("QV_BENCH_REPACK_MIB");
  const uint64_t total = (mibText ? std::strtoull(mibText, nullptr, 10) : 1024) << 20;
  Figures& f = gFigures;
  f.processing = processing;

  for (auto _ : state) {
    const std::string flat = Folder() + "/mixed.raw";
    const Source mixed = MakeSource("mixed.vkr", 0, 64 << 10, 4 << 20, 0, total, flat);
    f.mixedBytes = mixed.bytes;
    f.recompress = Paired(
        3, static_cast<int64_t>(mixed.bytes), [&] { return Repack(mixed, "mixed-out.vkr", false); },
        [&] { return TimeCommand("pigz -6 -p " + std::to_string(processing) + " -c " + flat + " > /dev/null"); });
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    f.peak = static_cast<double>(usage.ru_maxrss) * 1024.0;
    f.bound = (200.0 + processing + 2) * static_cast<double>(mixed.largest) + 64.0 * (1 << 20);
    std::remove(flat.c_str());
    std::remove(mixed.path.c_str());

    const Source packed = MakeSource("packed.vkr", 0, 64 << 10, 1 << 20, 0x200, total / 4, "");
    f.packedBytes = packed.bytes;
    const std::string copy = Folder() + "/packed-copy.vkr";
    f.copy = Paired(
        5, static_cast<int64_t>(packed.bytes), [&] { return Repack(packed, "packed-out.vkr", true); },
        [&] {
          const double seconds = TimeCommand("cp " + packed.path + " " + copy);
          std::remove(copy.c_str());
          return seconds;
        });
    f.copyThroughMemory = Paired(
        5, static_cast<int64_t>(packed.bytes), [&] { return Repack(packed, "packed-out.vkr", true); },
        [&] { return CopyThroughMemory(packed.path, copy); });
    std::remove(packed.path.c_str());

    const Source small = MakeSource("small.vkr", 20000, 1 << 10, 8 << 10, 0x200, 0, "");
    f.small = Paired(
        3, static_cast<int64_t>(small.names.size()), [&] { return Repack(small, "small-out.vkr", false); },
        [&] {
          const double seconds = TimeCommand("cp " + small.path + " " + copy);
          std::remove(copy.c_str());
          return seconds;
        });
    std::remove(small.path.c_str());
    state.counters["recompress_ratio"] = f.recompress.medianRatio;
  }
  GetConflictManager().Clear();
}
BENCHMARK(BM_Repack)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  gFolder = std::make_unique<QuorvaneBench::TempFolder>("qvbench-repack");
  benchmark::ConsoleReporter reporter(QuorvaneBench::ConsoleOptions());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  gFolder.reset();

  namespace B = QuorvaneBench;
  const Figures& f = gFigures;
  const std::string threads = std::to_string(f.processing);
  std::printf("\n");
  B::ReportPaired("Recompression with zlib, " + std::to_string(f.mixedBytes >> 20) + " MiB on " + threads +
                      " processing threads",
                  f.recompress, "pigz -6 -p " + threads + " on the same bytes", "s", 1, B::RatioAtLeast(0.8));
  if (f.recompress.pairs > 0) {
    B::Report("Peak memory of the recompression run", {f.peak / (1 << 20), "MiB", "ours"},
              {f.bound / (1 << 20), "MiB", "bound (200 + " + threads + " + 2) x the largest input + 64 MiB"},
              B::Way::kOursOverReference, B::RatioAtMost(1));
  }
  B::ReportPaired("Archive-to-archive block copy, " + std::to_string(f.packedBytes >> 20) + " MiB", f.copy,
                  "cp of the source archive", "s", 1, B::RatioAtLeast(0.7));
  B::ReportPaired("Archive-to-archive block copy, " + std::to_string(f.packedBytes >> 20) + " MiB", f.copyThroughMemory,
                  "pread/pwrite loop of the source archive, 1 MiB blocks", "s", 1, B::ForScale());
  B::ReportPaired("Small files (1 to 8 KiB) repacked into an archive", f.small,
                  "cp of the source archive, for the bytes alone", "files/s", 1, B::OursAtLeast(5000));
  return 0;
}
