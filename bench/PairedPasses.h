// Ours against a reference, pass by pass: the two alternate (and which goes first), so the
// machine's load at any moment hits both alike. Gives the median ratio over the pairs of passes
// and best pass against best pass (what a quiet machine shows), and sets the benchmark's
// counters and manual time.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace QuorvaneBench {

struct PairedResult {
  double medianRatio = 0;   // reference time / our time, median over the pairs
  double bestRatio = 0;     // best reference pass / best pass of ours
  double oursRate = 0;      // bytes per second of our best pass
  double referenceRate = 0;
};

// prepare runs before every pass and is not timed; ours and reference answer false on failure.
template <typename Prepare, typename Ours, typename Reference>
PairedResult RunPaired(benchmark::State& state, int64_t bytes, Prepare prepare, Ours ours, Reference reference) {
  std::vector<double> ratios;
  double bestOurs = 1e30;
  double bestReference = 1e30;
  bool oursFirst = false;
  for (auto _ : state) {
    oursFirst = !oursFirst;
    double seconds[2] = {0, 0};  // ours, reference
    for (int turn = 0; turn < 2; ++turn) {
      const bool runOurs = (turn == 0) == oursFirst;
      prepare();
      const auto start = std::chrono::steady_clock::now();
      const bool ok = runOurs ? ours() : reference();
      seconds[runOurs ? 0 : 1] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!ok) state.SkipWithError(runOurs ? "ours failed" : "reference failed");
    }
    bestOurs = std::min(bestOurs, seconds[0]);
    bestReference = std::min(bestReference, seconds[1]);
    ratios.push_back(seconds[1] / seconds[0]);
    state.SetIterationTime(seconds[0] + seconds[1]);
  }
  PairedResult result;
  if (ratios.empty()) return result;
  std::nth_element(ratios.begin(), ratios.begin() + static_cast<long>(ratios.size() / 2), ratios.end());
  result.medianRatio = ratios[ratios.size() / 2];
  result.bestRatio = bestReference / bestOurs;
  result.oursRate = static_cast<double>(bytes) / bestOurs;
  result.referenceRate = static_cast<double>(bytes) / bestReference;
  state.counters["ours_MB/s"] = result.oursRate / 1e6;
  state.counters["reference_MB/s"] = result.referenceRate / 1e6;
  state.counters["median_ratio"] = result.medianRatio;
  state.counters["best_ratio"] = result.bestRatio;
  return result;
}

}  // namespace QuorvaneBench
