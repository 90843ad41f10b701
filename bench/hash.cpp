// Throughput of MD5 and SHA-1 on 16 KiB blocks against libcrypto's EVP digests (what
// `openssl speed -evp md5` / `-evp sha1` measure) in the same process, and the latency of
// lookup3 on a 40-byte name. Repetitions of ours and of the reference are interleaved at random
// and the medians compared, so that changes of machine load hit both sides alike.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Quorvane/Sys/Hash.h"

namespace {

constexpr size_t kBlock = 16384;
constexpr int kRepetitions = 9;

const std::vector<uint8_t>& Block() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> bytes(kBlock);
    uint32_t x = 12345;
    for (auto& b : bytes) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
    return bytes;
  }();
  return data;
}

template <void (*Digest)(uint8_t*, const void*, size_t)>
void Ours(benchmark::State& state) {
  const auto& data = Block();
  uint8_t digest[Quorvane::Hash::kSHA1DigestSize];
  for (auto _ : state) {
    Digest(digest, data.data(), data.size());
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}

void Reference(benchmark::State& state, const EVP_MD* (*algorithm)()) {
  const auto& data = Block();
  const EVP_MD* md = algorithm();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  for (auto _ : state) {
    EVP_Digest(data.data(), data.size(), digest, &size, md, nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}

void MD5Reference(benchmark::State& state) { Reference(state, EVP_md5); }
void SHA1Reference(benchmark::State& state) { Reference(state, EVP_sha1); }

void Lookup3Name40(benchmark::State& state) {
  char name[41] = "INTERFACE\\GLUES\\CHARACTERSELECT\\ABCD.BLP";
  for (auto _ : state) {
    uint32_t primary = 2, secondary = 1;
    benchmark::DoNotOptimize(name);
    Quorvane::Hash::Lookup3Hash2(name, 40, &primary, &secondary);
    benchmark::DoNotOptimize(primary);
    benchmark::DoNotOptimize(secondary);
  }
}

BENCHMARK(Ours<Quorvane::Hash::MD5>)->Name("MD5")->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(MD5Reference)->Name("MD5_libcrypto")->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(Ours<Quorvane::Hash::SHA1>)->Name("SHA1")->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(SHA1Reference)->Name("SHA1_libcrypto")->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(Lookup3Name40)->Name("Lookup3_40")->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

// Keeps the medians of every benchmark for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.aggregate_name != "median") continue;
      const std::string& name = run.run_name.function_name;
      const auto bytes = run.counters.find("bytes_per_second");
      if (bytes != run.counters.end()) rates[name] = bytes->second.value;
      nanoseconds[name] = run.GetAdjustedCPUTime();  // the default time unit is ns
    }
  }
  std::map<std::string, double> rates;
  std::map<std::string, double> nanoseconds;
};

void PrintRatio(const char* label, double ours, double reference, double target) {
  std::printf("%-6s ours %8.1f MB/s, libcrypto %8.1f MB/s, ratio %.3f (target >= %.1f)\n", label, ours / 1e6,
              reference / 1e6, reference > 0 ? ours / reference : 0.0, target);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  arguments.insert(arguments.begin() + 1, interleave.data());
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nMedians on 16 KiB blocks, against the digests `openssl speed -evp` runs:\n");
  PrintRatio("MD5", reporter.rates["MD5"], reporter.rates["MD5_libcrypto"], 0.9);
  PrintRatio("SHA-1", reporter.rates["SHA1"], reporter.rates["SHA1_libcrypto"], 0.8);
  std::printf("lookup3 of a 40-byte name: %.1f ns (target < 50 ns)\n", reporter.nanoseconds["Lookup3_40"]);
  benchmark::Shutdown();
  return 0;
}
