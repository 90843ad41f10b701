// Lines per second of Log::Printf to one open file of one slot, against the target of 300,000,
// with a plain stdio loop writing the same lines (time prefix included) as the reference.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "BenchReport.h"
#include "BenchTemp.h"
#include "Quorvane/Sys/Log.h"
#include "Quorvane/Sys/Time.h"

namespace {

// Compares the logger's line rate with that of direct stdio calls. main points slot 0 at a
// temporary folder before the benchmarks run, and both write their files there. The reporter keeps
// each result, and main looks them up by benchmark name for the final report.
constexpr double kTargetLinesPerSecond = 300000;

std::string gFolder;

void BM_LogPrintf(benchmark::State& state) {
  // Goes before the timed loop so that the first call's cost stays out of the figure. The
  // framework may call this function several times, and each call ends by closing the slot's
  // files.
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
    // Reading the clock and printing the time for each line is part of the reference's cost.
    Quorvane::Time::PrintTimestamp(file, Quorvane::Time::Now());
    std::fprintf(file, "piece %lld of %s verified in %d ms\n", static_cast<long long>(n++), "Data/archive-1.pkg", 17);
  }
  state.SetItemsProcessed(state.iterations());
  std::fclose(file);
}
BENCHMARK(BM_StdioReference)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const QuorvaneBench::TempFolder folder("qvbench-log");
  gFolder = folder.Path();
  const std::string directory = gFolder + "/";
  // The option takes the string's address as an integer, so directory is a named local that lives
  // until main returns.
  Quorvane::Log::SetSlotOption(0, Quorvane::Log::kOptionDirectory, reinterpret_cast<intptr_t>(directory.c_str()));

  QuorvaneBench::KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Shuts the log down while the temporary folder object still exists.
  Quorvane::Log::Shutdown();
  std::printf("\n");
  QuorvaneBench::Report("Log::Printf to one open file of one slot",
                        {reporter.Get("BM_LogPrintf").itemsPerSecond, "lines/s", "ours"},
                        {reporter.Get("BM_StdioReference").itemsPerSecond, "lines/s",
                         "plain stdio with the same time prefix"},
                        QuorvaneBench::Way::kOursOverReference, QuorvaneBench::OursAtLeast(kTargetLinesPerSecond));
  return 0;
}
