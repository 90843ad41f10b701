// Throughput of MD5 and SHA-1 on 16 KiB blocks against `openssl speed -evp` on the same machine,
// and the latency of lookup3 on a 40-byte name.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Quorvane/Sys/Hash.h"

namespace {

constexpr size_t kBlock = 16384;

std::vector<uint8_t> Block() {
  std::vector<uint8_t> data(kBlock);
  uint32_t x = 12345;
  for (auto& b : data) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
  return data;
}

void BM_MD5(benchmark::State& state) {
  const auto data = Block();
  uint8_t digest[Quorvane::Hash::kMD5DigestSize];
  for (auto _ : state) {
    Quorvane::Hash::MD5(digest, data.data(), data.size());
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}
BENCHMARK(BM_MD5)->MinTime(2.0);

void BM_SHA1(benchmark::State& state) {
  const auto data = Block();
  uint8_t digest[Quorvane::Hash::kSHA1DigestSize];
  for (auto _ : state) {
    Quorvane::Hash::SHA1(digest, data.data(), data.size());
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}
BENCHMARK(BM_SHA1)->MinTime(2.0);

void BM_Lookup3Name40(benchmark::State& state) {
  char name[41] = "INTERFACE\\GLUES\\CHARACTERSELECT\\ABCD.BLP";
  for (auto _ : state) {
    uint32_t primary = 2, secondary = 1;
    benchmark::DoNotOptimize(name);
    Quorvane::Hash::Lookup3Hash2(name, 40, &primary, &secondary);
    benchmark::DoNotOptimize(primary);
    benchmark::DoNotOptimize(secondary);
  }
}
BENCHMARK(BM_Lookup3Name40)->MinTime(1.0);

// Bytes per second from `openssl speed -mr`, whose "+F:" line ends with the rate for each size.
double OpenSSLSpeed(const char* digest) {
  const std::string command = std::string("openssl speed -evp ") + digest + " -bytes 16384 -seconds 3 -mr 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  double rate = 0;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    if (std::strncmp(line, "+F:", 3) != 0) continue;
    const char* last = std::strrchr(line, ':');
    if (last) rate = std::strtod(last + 1, nullptr);
  }
  pclose(pipe);
  return rate;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto bytes = run.counters.find("bytes_per_second");
      if (bytes != run.counters.end()) rates_[run.benchmark_name()] = bytes->second.value;
      if (run.benchmark_name().find("Lookup3") != std::string::npos) {
        lookup3Nanoseconds_ = run.GetAdjustedRealTime();  // the benchmark's time unit is ns
      }
    }
  }
  std::map<std::string, double> rates_;
  double lookup3Nanoseconds_ = 0;
};

void PrintRatio(const char* name, double ours, double reference, double target) {
  if (reference <= 0) {
    std::printf("%-6s ours %8.1f MB/s, openssl unavailable\n", name, ours / 1e6);
    return;
  }
  std::printf("%-6s ours %8.1f MB/s, openssl %8.1f MB/s, ratio %.3f (target >= %.1f)\n", name, ours / 1e6,
              reference / 1e6, ours / reference, target);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double md5Reference = OpenSSLSpeed("md5");
  const double sha1Reference = OpenSSLSpeed("sha1");
  std::printf("\n16 KiB blocks against `openssl speed -evp`:\n");
  PrintRatio("MD5", reporter.rates_["BM_MD5/min_time:2.000"], md5Reference, 0.9);
  PrintRatio("SHA-1", reporter.rates_["BM_SHA1/min_time:2.000"], sha1Reference, 0.8);
  std::printf("lookup3 of a 40-byte name: %.1f ns (target < 50 ns)\n", reporter.lookup3Nanoseconds_);
  benchmark::Shutdown();
  return 0;
}
