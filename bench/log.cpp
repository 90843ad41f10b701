// Lines per second of Log::Printf to one open file of one slot, against the target of 300,000,
// with a plain stdio loop writing the same lines (time prefix included) as the reference.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "Quorvane/Sys/Log.h"
#include "Quorvane/Sys/Time.h"

namespace {

constexpr double kTargetLinesPerSecond = 300000;

std::string gFolder;

void BM_LogPrintf(benchmark::State& state) {
  Quorvane::Log::Printf(0, "bench.log", "warm-up\n");
  int64_t n = 0;
  for (auto _ : state) {
    Quorvane::Log::Printf(0, "bench.log", "piece %lld of %s verified in %d ms\n", static_cast<long long>(n++),
                          "Data/archive-1.pkg", 17);
  }
  state.SetItemsProcessed(state.iterations());
  Quorvane::Log::CloseAllFiles(0);
}
BENCHMARK(BM_LogPrintf)->MinTime(2.0);

void BM_StdioReference(benchmark::State& state) {
  FILE* file = std::fopen((gFolder + "/reference.log").c_str(), "a");
  int64_t n = 0;
  for (auto _ : state) {
    Quorvane::Time::PrintTimestamp(file, Quorvane::Time::Now());
    std::fprintf(file, "piece %lld of %s verified in %d ms\n", static_cast<long long>(n++), "Data/archive-1.pkg", 17);
  }
  state.SetItemsProcessed(state.iterations());
  std::fclose(file);
}
BENCHMARK(BM_StdioReference)->MinTime(2.0);

class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto items = run.counters.find("items_per_second");
      if (items == run.counters.end()) continue;
      if (run.benchmark_name().find("LogPrintf") != std::string::npos) log_ = items->second.value;
      if (run.benchmark_name().find("Stdio") != std::string::npos) stdio_ = items->second.value;
    }
  }
  double log_ = 0;
  double stdio_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/qvbench-log-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  gFolder = pattern;
  const std::string directory = gFolder + "/";
  Quorvane::Log::SetSlotOption(0, Quorvane::Log::kOptionDirectory, reinterpret_cast<intptr_t>(directory.c_str()));

  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nLog::Printf to one open slot: %.0f lines/s, ratio %.2f to the target of %.0f lines/s\n",
              reporter.log_, reporter.log_ / kTargetLinesPerSecond, kTargetLinesPerSecond);
  if (reporter.stdio_ > 0) {
    std::printf("plain stdio with the same prefix: %.0f lines/s (Log::Printf at %.2f of it)\n", reporter.stdio_,
                reporter.log_ / reporter.stdio_);
  }
  benchmark::Shutdown();
  Quorvane::Log::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(gFolder, ignored);
  return 0;
}
