// The one line every benchmark prints for each of its figures, so that a reader can compare them
// and scripts/bench.sh can collect them by their marker:
//
//   [figure] <what> | ours <value> <unit> | <reference> <value> <unit> | <a>/<b> <ratio> | goal <...> | met
//
// The reference is what ours is measured against in the same run: a named outside program or
// library, or a named limit of the machine (a memory copy, a thread round trip). The ratio always
// says its way ("ours/reference" for rates, "reference/ours" for times, so that above 1 is faster
// either way). A goal is either on that ratio ("goal ratio >= 0.9") or on our own figure ("goal
// ours >= 20000 jobs/s"); "met" or "NOT MET" closes the line. A figure whose side failed or whose
// reference could not run says so and is NOT MET when its goal needs it. A figure against a
// ceiling no implementation reaches (a memory copy beside a decoder) has "goal none" and closes
// with "for scale".
//
// Every benchmark under bench/ prints its figures through Report and nothing else of its own.
// Console output of Google Benchmark goes through ConsoleOptions, which keeps colours for a
// terminal only.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace QuorvaneBench {

// The marker scripts/bench.sh collects the figures by.
inline constexpr const char* kFigureMarker = "[figure]";

struct Side {
  double value = NAN;  // negative or NaN: not measured (the side failed or is not available)
  std::string unit;   // "MB/s", "ms", "jobs/s", ...
  std::string name;   // the reference's name; ours is always "ours"
};

enum class Way { kOursOverReference, kReferenceOverOurs };
enum class Bound { kAtLeast, kAtMost };
enum class GoalOn { kRatio, kOurs, kNone };

struct Goal {
  GoalOn on = GoalOn::kRatio;
  Bound bound = Bound::kAtLeast;
  double value = 0;
};

inline Goal RatioAtLeast(double value) { return {GoalOn::kRatio, Bound::kAtLeast, value}; }
inline Goal RatioAtMost(double value) { return {GoalOn::kRatio, Bound::kAtMost, value}; }
inline Goal OursAtLeast(double value) { return {GoalOn::kOurs, Bound::kAtLeast, value}; }
inline Goal OursAtMost(double value) { return {GoalOn::kOurs, Bound::kAtMost, value}; }
// A figure that only shows where ours stands against a ceiling no implementation reaches.
inline Goal ForScale() { return {GoalOn::kNone, Bound::kAtLeast, 0}; }

// Three significant digits, never an exponent for the sizes benchmarks print.
inline std::string Number(double value) {
  char text[64];
  const double magnitude = std::fabs(value);
  const char* format = magnitude >= 100 ? "%.0f" : magnitude >= 10 ? "%.1f" : magnitude >= 1 ? "%.2f" : "%.3g";
  std::snprintf(text, sizeof text, format, value);
  return text;
}

inline bool Measured(double value) { return std::isfinite(value) && value >= 0; }

// Prints one figure; note (optional) goes in brackets after the ratio, e.g. how it was taken.
// The ratio is the two sides' values divided, unless given (a median over paired passes, say).
// Answers whether the goal is met.
inline bool Report(const std::string& what, const Side& ours, const Side& reference, Way way, const Goal& goal,
                   const std::string& note = "", double givenRatio = NAN) {
  const bool haveOurs = Measured(ours.value);
  const bool haveReference = Measured(reference.value);
  const std::string referenceUnit = reference.unit.empty() ? ours.unit : reference.unit;
  std::string line = std::string(kFigureMarker) + " " + what + " | ours ";
  line += haveOurs ? Number(ours.value) + " " + ours.unit : "failed";
  line += " | " + reference.name + " ";
  line += haveReference ? Number(reference.value) + " " + referenceUnit : "not available";
  const bool oursOver = way == Way::kOursOverReference;
  line += oursOver ? " | ours/reference " : " | reference/ours ";
  double ratio = NAN;
  const double divisor = oursOver ? reference.value : ours.value;
  if (haveOurs && haveReference && (divisor > 0 || !std::isnan(givenRatio))) {
    ratio = std::isnan(givenRatio) ? (oursOver ? ours.value / reference.value : reference.value / ours.value)
                                   : givenRatio;
    line += Number(ratio);
  } else {
    line += "-";
  }
  if (!note.empty()) line += " (" + note + ")";
  if (goal.on == GoalOn::kNone) {
    line += " | goal none | for scale\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    return true;
  }
  const char* bound = goal.bound == Bound::kAtLeast ? ">=" : "<=";
  line += " | goal ";
  line += goal.on == GoalOn::kRatio ? std::string("ratio ") + bound + " " + Number(goal.value)
                                    : std::string("ours ") + bound + " " + Number(goal.value) + " " + ours.unit;
  const bool ratioGoal = goal.on == GoalOn::kRatio;
  const double measured = ratioGoal ? ratio : ours.value;
  const bool have = haveOurs && (!ratioGoal || !std::isnan(ratio));
  const bool met = have && (goal.bound == Bound::kAtLeast ? measured >= goal.value : measured <= goal.value);
  line += met ? " | met\n" : " | NOT MET\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  return met;
}

// The machine's load at the moment, for the note of a figure that needs free cores (scaling):
// "load 14.2 on 15 cores", the one-minute average.
inline std::string MachineLoad() {
  double average = 0;
  if (getloadavg(&average, 1) != 1) return "load unknown";
  return "load " + Number(average) + " on " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores";
}

// Google Benchmark's console reporter colours its output unless told not to; a log or a pipe
// gets plain text.
inline benchmark::ConsoleReporter::OutputOptions ConsoleOptions() {
  return isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular : benchmark::ConsoleReporter::OO_Tabular;
}

// The console reporter that also keeps each run's figures by benchmark name (the median of
// repetitions where a benchmark repeats, else its one run), for the lines printed at the end.
class KeepingReporter : public benchmark::ConsoleReporter {
 public:
  struct Kept {
    double seconds = NAN;  // real time per iteration
    double cpuSeconds = NAN;  // processor time per iteration
    double bytesPerSecond = NAN;
    double itemsPerSecond = NAN;
  };
  KeepingReporter() : ConsoleReporter(ConsoleOptions()) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      const bool aggregate = run.run_type == Run::RT_Aggregate;
      if (aggregate && run.aggregate_name != "median") continue;
      Kept& kept = kept_[run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args)];
      const double perSecond = 1.0 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      kept.seconds = run.GetAdjustedRealTime() * perSecond;
      kept.cpuSeconds = run.GetAdjustedCPUTime() * perSecond;
      auto counter = run.counters.find("bytes_per_second");
      if (counter != run.counters.end()) kept.bytesPerSecond = counter->second.value;
      counter = run.counters.find("items_per_second");
      if (counter != run.counters.end()) kept.itemsPerSecond = counter->second.value;
    }
  }
  // A run never reported (or failed) gives NaNs, which Report prints as not measured.
  Kept Get(const std::string& name) const {
    auto found = kept_.find(name);
    return found == kept_.end() ? Kept{} : found->second;
  }

 private:
  std::map<std::string, Kept> kept_;
};

}  // namespace QuorvaneBench
