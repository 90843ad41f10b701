// Ours against a reference, pass by pass: the two alternate (and which goes first), so the
// machine's load at any moment hits both alike. Gives the median ratio over the pairs of passes
// and best pass against best pass (what a quiet machine shows), and sets the benchmark's
// counters and manual time. Figures are printed through BenchReport.h.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "BenchReport.h"

namespace QuorvaneBench {

struct PairedResult {
  double medianRatio = 0;   // reference time / our time, median over the pairs
  double bestRatio = 0;     // best reference pass / best pass of ours
  double oursRate = 0;      // amount per second of our best pass (bytes, unless the caller counts other things)
  double referenceRate = 0;
  double oursSeconds = 0;   // our best pass
  double referenceSeconds = 0;
  int pairs = 0;

  // How the ratio was taken, for the figure's line.
  std::string Note() const {
    return "median of " + std::to_string(pairs) + " pairs; best against best " + Number(bestRatio);
  }
};

// The figures of a list of pairs of passes (seconds of ours, seconds of the reference).
inline PairedResult Summarise(const std::vector<std::pair<double, double>>& passes, int64_t amount) {
  PairedResult result;
  if (passes.empty()) return result;
  std::vector<double> ratios;
  double bestOurs = 1e30;
  double bestReference = 1e30;
  for (const auto& [ours, reference] : passes) {
    bestOurs = std::min(bestOurs, ours);
    bestReference = std::min(bestReference, reference);
    ratios.push_back(reference / ours);
  }
  std::nth_element(ratios.begin(), ratios.begin() + static_cast<long>(ratios.size() / 2), ratios.end());
  result.medianRatio = ratios[ratios.size() / 2];
  result.bestRatio = bestReference / bestOurs;
  result.oursRate = static_cast<double>(amount) / bestOurs;
  result.referenceRate = static_cast<double>(amount) / bestReference;
  result.oursSeconds = bestOurs;
  result.referenceSeconds = bestReference;
  result.pairs = static_cast<int>(passes.size());
  return result;
}

// Sets the benchmark's counters from a result.
inline void SetCounters(benchmark::State& state, const PairedResult& result, bool countsBytes) {
  if (countsBytes && result.oursRate > 0) {
    state.counters["ours_MB/s"] = result.oursRate / 1e6;
    state.counters["reference_MB/s"] = result.referenceRate / 1e6;
  }
  state.counters["median_ratio"] = result.medianRatio;
  state.counters["best_ratio"] = result.bestRatio;
}

// prepare runs before every pass and is not timed; ours and reference answer false on failure.
// amount is what one pass handles, in bytes unless the caller counts other things (the MB/s
// counters are shown only for bytes).
template <typename Prepare, typename Ours, typename Reference>
PairedResult RunPaired(benchmark::State& state, int64_t amount, Prepare prepare, Ours ours, Reference reference,
                       bool countsBytes = true) {
  std::vector<std::pair<double, double>> passes;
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
    passes.emplace_back(seconds[0], seconds[1]);
    state.SetIterationTime(seconds[0] + seconds[1]);
  }
  const PairedResult result = Summarise(passes, amount);
  SetCounters(state, result, countsBytes);
  return result;
}

// One figure of a paired run, its ratio the median over the pairs. scale turns the amount per
// second into the unit printed (1e-6 for MB/s of bytes); a time unit ("ms") prints the best pass
// of each side instead, with the ratio as reference/ours. A run left out (by a benchmark filter)
// prints nothing.
inline bool ReportPaired(const std::string& what, const PairedResult& result, const std::string& referenceName,
                         const std::string& unit, double scale, const Goal& goal,
                         const std::string& referenceUnit = "") {
  if (result.pairs == 0) return false;
  const bool time = unit == "ms" || unit == "s" || unit == "us";
  if (time) {
    const double perSecond = unit == "ms" ? 1e3 : unit == "us" ? 1e6 : 1;
    return Report(what, {result.oursSeconds * perSecond, unit, "ours"},
                  {result.referenceSeconds * perSecond, unit, referenceName}, Way::kReferenceOverOurs, goal,
                  result.Note(), result.medianRatio);
  }
  return Report(what, {result.oursRate * scale, unit, "ours"},
                {result.referenceRate * scale, referenceUnit.empty() ? unit : referenceUnit, referenceName},
                Way::kOursOverReference, goal, result.Note(), result.medianRatio);
}

}  // namespace QuorvaneBench
