// Patch application speed. A 100 MiB file and its update (pointer-like byte changes, inserted
// and removed stretches) are diffed once by Debian's `bsdiff`; the patch is converted into our
// forms. Measured in the same run, ours and each reference alternating pass by pass:
// - our BSDIFF40 apply from memory to memory against `bspatch` on the tool's own patch, its files
//   on a tmpfs and its process start (a run on a one-byte file) taken out: goal at least 3x;
// - the same apply against a memory copy of the target's bytes, the machine's bandwidth limit
//   (the apply reads the source and the diff block and writes the target: three streams to the
//   copy's two, so 0.67 is the ceiling): goal at least 0.3;
// - the BSD0 zero-run expansion (a fresh output block included): goal at least 2 GB/s, with a
//   memory copy of as many bytes (the bandwidth limit) as the reference.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "BenchTemp.h"
#include "PairedPasses.h"
#include "Sample/PatchForms.h"
#include "BSDiff.h"
#include "Quorvane/Patch/Patch.h"
#include "Quorvane/Sys/Memory.h"

namespace {

using namespace Quorvane::Patch;
namespace Forms = QuorvaneSample::PatchForms;
using Clock = std::chrono::steady_clock;

constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kSourceSize = 100 * kMiB;
// Bump this when the generated data changes, so that a cached patch is not reused.
constexpr int kDataVersion = 2;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}
void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

uint64_t SplitMix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
std::string RandomBytes(uint64_t& state, size_t count) {
  std::string out(count, '\0');
  for (size_t i = 0; i + 8 <= count; i += 8) {
    uint64_t v = SplitMix(state);
    std::memcpy(&out[i], &v, 8);
  }
  return out;
}

// An update as game files see them: in every 64 KiB, a 2 KiB stretch of relocated pointers (every
// fourth byte moved by one); 4 KiB of new bytes after every 1 MiB; 1 KiB dropped every 3 MiB.
std::string MakeTarget(const std::string& source, uint64_t& state) {
  constexpr size_t kStep = 64 * 1024;
  std::string target;
  target.reserve(source.size() + source.size() / 256);
  size_t block = 0;
  for (size_t at = 0; at < source.size(); at += kStep) {
    std::string piece = source.substr(at, kStep);
    for (size_t k = 0; k < 2048 && k < piece.size(); k += 4) piece[k] = static_cast<char>(piece[k] + 1);
    target += piece;
    ++block;
    if (block % 16 == 0) target += RandomBytes(state, 4096);
    if (block % 48 == 0) at += 1024;
  }
  return target;
}

// The reference's files on a tmpfs where there is one, so that it reads and writes memory too.
std::string ReferenceFolderBase() {
  struct stat info {};
  return stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) && access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "";
}

struct Data {
  std::string source;
  std::string target;
  std::string bsdiffPatch;
  std::string bsdp;  // new format, BSDIFF40 payload
  std::string bsd0;  // new format, zero-run packed payload
  std::unique_ptr<QuorvaneBench::TempFolder> shm;  // bspatch's old file, patch and output
};

// bsdiff over the two texts, through files in a private folder; empty on a failure.
std::string Bsdiff(const std::string& folder, const std::string& from, const std::string& to) {
  WriteFile(folder + "/old", from);
  WriteFile(folder + "/new", to);
  const std::string command = "bsdiff " + folder + "/old " + folder + "/new " + folder + "/patch";
  const std::string patch = std::system(command.c_str()) == 0 ? ReadFile(folder + "/patch") : "";
  for (const char* name : {"/old", "/new", "/patch"}) std::remove((folder + name).c_str());
  return patch;
}

// Built once. Only the tool's patch (a few MiB) is kept beside the program, since diffing 100 MiB
// takes a while; the files it was made from are not.
Data& GetData() {
  static Data* data = [] {
    auto* d = new Data;
    char self[4096] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::filesystem::path base =
        n > 0 ? std::filesystem::path(self).parent_path() : std::filesystem::temp_directory_path();
    std::error_code ignored;
    for (int old = 1; old < kDataVersion; ++old) {
      std::filesystem::remove_all(base / ("patch-data-v" + std::to_string(old)), ignored);
    }
    const std::string cache = (base / ("patch-" + std::to_string(kDataVersion) + ".bsdiff")).string();
    uint64_t state = 20240601;
    d->source = RandomBytes(state, kSourceSize);
    d->target = MakeTarget(d->source, state);
    d->bsdiffPatch = ReadFile(cache);
    if (d->bsdiffPatch.empty()) {
      std::fprintf(stderr, "Diffing %zu MiB with bsdiff (once; the patch is kept in %s)...\n", kSourceSize / kMiB,
                   cache.c_str());
      QuorvaneBench::TempFolder work("qvbench-patch");
      d->bsdiffPatch = Bsdiff(work.Path(), d->source, d->target);
      if (d->bsdiffPatch.empty()) {
        std::fprintf(stderr, "bsdiff failed (scripts/install-deps.sh installs it)\n");
        std::exit(1);
      }
      WriteFile(cache + ".part", d->bsdiffPatch);
      std::filesystem::rename(cache + ".part", cache, ignored);
    }
    d->bsdp = Forms::Convert(d->bsdiffPatch, d->source, d->target, Forms::Form::kV2BSDP);
    d->bsd0 = Forms::Convert(d->bsdiffPatch, d->source, d->target, Forms::Form::kV2BSD0);
    if (d->bsdp.empty() || d->bsd0.empty()) {
      std::fprintf(stderr, "cannot convert the patch (a stale %s? remove it)\n", cache.c_str());
      std::exit(1);
    }
    d->shm = std::make_unique<QuorvaneBench::TempFolder>("qvbench-bspatch", ReferenceFolderBase());
    WriteFile(*d->shm / "old", d->source);
    WriteFile(*d->shm / "patch", d->bsdiffPatch);
    // The process-start run: a one-byte file and its one-byte patch.
    QuorvaneBench::TempFolder tiny("qvbench-patch", ReferenceFolderBase());
    WriteFile(*d->shm / "tiny-patch", Bsdiff(tiny.Path(), "a", "b"));
    WriteFile(*d->shm / "tiny-old", "a");
    return d;
  }();
  return *data;
}

std::unique_ptr<Patch> MakePatch(const std::string& bytes) {
  return std::unique_ptr<Patch>(CreatePatchFromMemory(bytes.data(), bytes.size()));
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

QuorvaneBench::PairedResult gVsBspatch, gVsMemcpy, gExpand;

// Ours against bspatch with its process start taken out: each bspatch pass is followed by a run
// on the one-byte file, whose time is taken off.
void BM_ApplyVsBspatch(benchmark::State& state) {
  Data& d = GetData();
  std::unique_ptr<Patch> patch = MakePatch(d.bsdp);
  std::string target(patch->GetTargetSize(), '\0');
  const std::string& folder = d.shm->Path();
  const std::string full = "bspatch " + folder + "/old " + folder + "/out " + folder + "/patch";
  const std::string start = "bspatch " + folder + "/tiny-old " + folder + "/tiny-out " + folder + "/tiny-patch";
  std::vector<std::pair<double, double>> passes;
  bool oursFirst = false;
  for (auto _ : state) {
    oursFirst = !oursFirst;
    double ours = 0, reference = 0;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == oursFirst) {
        const auto began = Clock::now();
        if (!patch->Apply(d.source.data(), d.source.size(), target.data(), target.size())) state.SkipWithError("failed");
        benchmark::ClobberMemory();
        ours = Seconds(began);
      } else {
        auto began = Clock::now();
        if (std::system(full.c_str()) != 0) state.SkipWithError("bspatch failed");
        const double whole = Seconds(began);
        began = Clock::now();
        if (std::system(start.c_str()) != 0) state.SkipWithError("bspatch failed on the one-byte file");
        reference = whole - Seconds(began);
      }
    }
    passes.emplace_back(ours, reference);
    state.SetIterationTime(ours + reference);
  }
  if (target != d.target) state.SkipWithError("wrong target");
  if (ReadFile(folder + "/out") != d.target) state.SkipWithError("bspatch gave another target");
  std::remove((folder + "/out").c_str());
  gVsBspatch = QuorvaneBench::Summarise(passes, static_cast<int64_t>(target.size()));
  QuorvaneBench::SetCounters(state, gVsBspatch, true);
}

void BM_ApplyVsMemcpy(benchmark::State& state) {
  Data& d = GetData();
  std::unique_ptr<Patch> patch = MakePatch(d.bsdp);
  std::string target(patch->GetTargetSize(), '\0');
  std::string copy(target.size(), '\0');
  gVsMemcpy = QuorvaneBench::RunPaired(
      state, static_cast<int64_t>(target.size()), [] {},
      [&] {
        const bool ok = patch->Apply(d.source.data(), d.source.size(), target.data(), target.size());
        benchmark::ClobberMemory();
        return ok;
      },
      [&] {
        std::memcpy(copy.data(), d.target.data(), copy.size());
        benchmark::ClobberMemory();
        return true;
      });
  if (target != d.target) state.SkipWithError("wrong target");
}

// The expansion allocates its output block each time, as the patch reader does (asking for huge
// pages); the copy writes into a block already in use, the bare bandwidth limit.
void BM_ExpandBSD0VsMemcpy(benchmark::State& state) {
  Data& d = GetData();
  std::unique_ptr<Patch> patch = MakePatch(d.bsd0);
  uint32_t packedLength = 0;
  const uint8_t* packed = patch->GetTransformData(&packedLength);
  std::unique_ptr<Patch> plain = MakePatch(d.bsdp);
  uint32_t payloadLength = 0;
  const uint8_t* payload = plain->GetTransformData(&payloadLength);
  size_t expandedLength = 0;
  std::string copy(payloadLength, '\0');
  gExpand = QuorvaneBench::RunPaired(
      state, static_cast<int64_t>(payloadLength), [] {},
      [&] {
        uint8_t* expanded = ExpandBSD0(packed, packedLength, 0, patch->GetTargetSize(), &expandedLength);
        benchmark::DoNotOptimize(expanded);
        const bool ok = expanded != nullptr && expandedLength == payloadLength;
        Quorvane::Memory::Free(expanded);
        return ok;
      },
      [&] {
        std::memcpy(copy.data(), payload, payloadLength);
        benchmark::ClobberMemory();
        return true;
      });
  state.counters["packed MiB"] = static_cast<double>(packedLength) / kMiB;
}

BENCHMARK(BM_ApplyVsBspatch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_ApplyVsMemcpy)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
BENCHMARK(BM_ExpandBSD0VsMemcpy)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  GetData();
  benchmark::ConsoleReporter reporter(QuorvaneBench::ConsoleOptions());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  namespace B = QuorvaneBench;
  const std::string size = B::Number(static_cast<double>(GetData().target.size()) / kMiB) + " MiB";
  std::printf("\n");
  B::ReportPaired("BSDIFF40 apply, " + size + " target, memory to memory", gVsBspatch,
                  "bspatch on tmpfs, process start taken out", "ms", 1, B::RatioAtLeast(3));
  B::ReportPaired("BSDIFF40 apply, " + size + " target, against the memory-bandwidth limit", gVsMemcpy,
                  "memcpy of the target's bytes", "ms", 1, B::RatioAtLeast(0.3));
  B::ReportPaired("BSD0 zero-run expansion", gExpand, "memcpy of the same bytes into a block in use", "GB/s", 1e-9,
                  B::OursAtLeast(2));
  GetData().shm.reset();
  return 0;
}
