// Patch application speed. A 100 MiB file and its update (pointer-like byte changes, inserted
// and removed stretches) are diffed once by Debian's `bsdiff`; the patch is converted into our
// forms. Measured in the same run: `bspatch` on the tool's own patch against our BSDIFF40 apply
// of the same patch (goal: at least 3x faster), and the BSD0 zero-run expansion (goal: at least
// 2 GB/s, a fresh output block included), with a plain memory copy of the same size for scale.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "Sample/PatchForms.h"
#include "BSDiff.h"
#include "Quorvane/Patch/Patch.h"
#include "Quorvane/Sys/Memory.h"

namespace {

using namespace Quorvane::Patch;
namespace Forms = QuorvaneSample::PatchForms;

constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kSourceSize = 100 * kMiB;
// Bump this when the generated data changes, so that a cached patch is not reused.
constexpr int kDataVersion = 1;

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

struct Data {
  std::string dir;
  std::string source;
  std::string target;
  std::string bsdiffPatch;
  std::string bsdp;  // new format, BSDIFF40 payload
  std::string bsd0;  // new format, zero-run packed payload
};

// Built once; the tool's patch is kept beside the program, since diffing 100 MiB takes a while.
Data& GetData() {
  static Data* data = [] {
    auto* d = new Data;
    char self[4096] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::filesystem::path base = n > 0 ? std::filesystem::path(self).parent_path() : std::filesystem::temp_directory_path();
    d->dir = (base / ("patch-data-v" + std::to_string(kDataVersion))).string();
    std::filesystem::create_directories(d->dir);
    uint64_t state = 20240601;
    d->source = RandomBytes(state, kSourceSize);
    d->target = MakeTarget(d->source, state);
    std::string old = d->dir + "/old";
    std::string patch = d->dir + "/patch";
    if (ReadFile(old) != d->source || !std::filesystem::exists(patch)) {
      WriteFile(old, d->source);
      WriteFile(d->dir + "/new", d->target);
      std::fprintf(stderr, "Diffing %zu MiB with bsdiff (once; kept in %s)...\n", kSourceSize / kMiB, d->dir.c_str());
      std::string command = "bsdiff " + old + " " + d->dir + "/new " + patch + ".part && mv " + patch + ".part " + patch;
      if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "bsdiff failed (scripts/install-deps.sh installs it)\n");
        std::exit(1);
      }
    }
    d->bsdiffPatch = ReadFile(patch);
    d->bsdp = Forms::Convert(d->bsdiffPatch, d->source, d->target, Forms::Form::kV2BSDP);
    d->bsd0 = Forms::Convert(d->bsdiffPatch, d->source, d->target, Forms::Form::kV2BSD0);
    if (d->bsdp.empty() || d->bsd0.empty()) {
      std::fprintf(stderr, "cannot convert the patch\n");
      std::exit(1);
    }
    return d;
  }();
  return *data;
}

std::unique_ptr<Patch> MakePatch(const std::string& bytes) {
  return std::unique_ptr<Patch>(CreatePatchFromMemory(bytes.data(), bytes.size()));
}

// Recognise and apply, as the installer and the archive reader do; the target buffer is reused.
void ApplyEachIteration(benchmark::State& state, const std::string& patchBytes) {
  Data& d = GetData();
  std::unique_ptr<Patch> patch = MakePatch(patchBytes);
  std::string target(patch->GetTargetSize(), '\0');
  for (auto _ : state) {
    if (!patch->Apply(d.source.data(), d.source.size(), target.data(), target.size())) state.SkipWithError("failed");
    benchmark::ClobberMemory();
  }
  if (target != d.target) state.SkipWithError("wrong target");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * target.size()));
}

void BM_ApplyBSDIFF40(benchmark::State& state) { ApplyEachIteration(state, GetData().bsdp); }
void BM_ApplyBSD0(benchmark::State& state) { ApplyEachIteration(state, GetData().bsd0); }

void BM_Bspatch(benchmark::State& state) {
  Data& d = GetData();
  std::string command = "bspatch " + d.dir + "/old " + d.dir + "/out " + d.dir + "/patch";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("bspatch failed");
  }
  if (ReadFile(d.dir + "/out") != d.target) state.SkipWithError("bspatch gave another target");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.target.size()));
}

void BM_ExpandBSD0(benchmark::State& state) {
  Data& d = GetData();
  std::unique_ptr<Patch> patch = MakePatch(d.bsd0);
  uint32_t packedLength = 0;
  const uint8_t* packed = patch->GetTransformData(&packedLength);
  size_t expandedLength = 0;
  for (auto _ : state) {
    uint8_t* payload = ExpandBSD0(packed, packedLength, 0, patch->GetTargetSize(), &expandedLength);
    if (payload == nullptr) state.SkipWithError("failed");
    benchmark::DoNotOptimize(payload);
    Quorvane::Memory::Free(payload);
  }
  state.counters["packed MiB"] = static_cast<double>(packedLength) / kMiB;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * expandedLength));
}

// For scale: the machine's memory bandwidth, copying as many bytes as the expansion writes.
void BM_MemcpyReference(benchmark::State& state) {
  Data& d = GetData();
  std::unique_ptr<Patch> patch = MakePatch(d.bsdp);
  uint32_t length = 0;
  const uint8_t* payload = patch->GetTransformData(&length);
  std::string copy(length, '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), payload, length);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}

BENCHMARK(BM_ApplyBSDIFF40)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Bspatch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ExpandBSD0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ApplyBSD0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_MemcpyReference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// Keeps each benchmark's seconds per iteration and bytes per second for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Figure {
    double seconds = 0;
    double bytesPerSecond = 0;
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      Figure& f = figures[run.run_name.function_name];
      f.seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      auto bytes = run.counters.find("bytes_per_second");
      if (bytes != run.counters.end()) f.bytesPerSecond = bytes->second;
    }
  }
  std::map<std::string, Figure> figures;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  GetData();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto& f = reporter.figures;
  auto have = [&f](const char* name) { return f.count(name) != 0 && f[name].seconds > 0; };
  const char* apply = "BM_ApplyBSDIFF40";
  const char* bspatch = "BM_Bspatch";
  const char* expand = "BM_ExpandBSD0";
  const char* copy = "BM_MemcpyReference";
  std::printf("\n");
  if (have(apply) && have(bspatch)) {
    std::printf("BSDIFF40 apply, %.1f MiB target: %.1f ms; bspatch on the same patch: %.1f ms; ratio %.1fx (goal >= 3x)\n",
                static_cast<double>(GetData().target.size()) / kMiB, f[apply].seconds * 1e3, f[bspatch].seconds * 1e3,
                f[bspatch].seconds / f[apply].seconds);
  }
  if (have(expand)) {
    double gbps = f[expand].bytesPerSecond / 1e9;
    std::printf("BSD0 expansion: %.2f GB/s; ratio to the 2 GB/s goal %.2fx", gbps, gbps / 2.0);
    if (have(copy)) std::printf("; plain memory copy: %.2f GB/s", f[copy].bytesPerSecond / 1e9);
    std::printf("\n");
  }
  return 0;
}
