// The installer's job waits on small-file installs: one trivial job per operation, each waited for
// before the next operation begins, on single-thread pools. Ours is WaitForJobs over the installer
// state; the reference is the same job controller pumped directly in the same run. Target: ours
// at least 0.8 of the reference's jobs per second (goal: 20,000 jobs per second or more).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "PairedPasses.h"
#include "Quorvane/Sys/Job.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/JobWaits.h"

namespace Jobs = Quorvane::Jobs;

namespace {

constexpr double kTarget = 0.8;
constexpr double kGoalJobsPerSecond = 20000;
constexpr int kJobs = 5000;

// Reports an ok status, as a repack job reports its outcome.
class ReportingJob : public Jobs::Job {
 public:
  ReportingJob() : Job(0) {}
  bool Execute() override {
    GetInstallerState().GetStatusQueue().Push(InstallerStatus());
    return true;
  }
  uint32_t GetType() const override { return Jobs::MakeJobType("test"); }
};

void SetUpPools() {
  InstallerJobController& state = GetInstallerState();
  static const bool pooled = [&state] {
    // The read, write and processing pools, one thread each.
    for (int pool = 0; pool < 3; ++pool) state.AddWorkerPool(1);
    return true;
  }();
  (void)pooled;
}

bool ThroughWaitForJobs() {
  for (int i = 0; i < kJobs; ++i) {
    if (!GetInstallerState().Submit(new ReportingJob)) return false;
    if (WaitForJobs(false).IsError()) return false;
  }
  return true;
}

bool PumpedDirectly() {
  InstallerJobController& state = GetInstallerState();
  InstallerStatus drained;
  for (int i = 0; i < kJobs; ++i) {
    if (!state.Submit(new ReportingJob)) return false;
    while (state.Update()) state.WaitForFinishedJob(1000);
    while (state.GetStatusQueue().TryPop(drained)) {
    }
  }
  return true;
}

double gRatio = 0, gOurs = 0, gReference = 0;

void BM_WaitForJobs(benchmark::State& state) {
  SetUpPools();
  QuorvaneBench::PairedResult result =
      QuorvaneBench::RunPaired(state, kJobs, [] {}, ThroughWaitForJobs, PumpedDirectly);
  state.counters.erase("ours_MB/s");
  state.counters.erase("reference_MB/s");
  state.counters["ours_jobs/s"] = result.oursRate;
  state.counters["reference_jobs/s"] = result.referenceRate;
  gRatio = result.medianRatio;
  gOurs = result.oursRate;
  gReference = result.referenceRate;
}
BENCHMARK(BM_WaitForJobs)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("WaitForJobs: %.0f jobs/s, job controller pumped directly: %.0f jobs/s, ratio %.2f (target >= %.1f; "
              "goal >= %.0f jobs/s): %s\n",
              gOurs, gReference, gRatio, kTarget, kGoalJobsPerSecond,
              gRatio >= kTarget && gOurs >= kGoalJobsPerSecond ? "met" : "NOT met");
  return 0;
}
