// The installer's job waits on small-file installs: one trivial job per operation, each waited for
// before the next operation begins, on single-thread pools. Ours is WaitForJobs over the installer
// state. Each job needs a hand-over to a worker thread and one back, so the limit is a round trip
// between two threads through a std::mutex and std::condition_variable, measured in the same
// run: goal 20,000 jobs per second or more. The same job controller pumped directly shows what
// the wait itself costs: ours at least 0.8 of it.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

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

// kJobs round trips to a partner thread and back, each side waking the other.
class RoundTrips {
 public:
  RoundTrips() : partner_([this] { Serve(); }) {}
  ~RoundTrips() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    there_.notify_one();
    partner_.join();
  }
  bool Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (int i = 0; i < kJobs; ++i) {
      const uint64_t sent = ++sent_;
      there_.notify_one();
      back_.wait(lock, [&] { return answered_ == sent; });
    }
    return true;
  }

 private:
  void Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      there_.wait(lock, [&] { return stop_ || sent_ != answered_; });
      if (stop_) return;
      answered_ = sent_;
      back_.notify_one();
    }
  }
  std::mutex mutex_;  // guards the counters and the stop flag
  std::condition_variable there_, back_;
  uint64_t sent_ = 0, answered_ = 0;
  bool stop_ = false;
  std::thread partner_;
};

QuorvaneBench::PairedResult gVsLimit, gVsPumped;

void BM_WaitForJobsVsRoundTrip(benchmark::State& state) {
  SetUpPools();
  RoundTrips trips;
  gVsLimit = QuorvaneBench::RunPaired(state, kJobs, [] {}, ThroughWaitForJobs, [&] { return trips.Pass(); }, false);
  state.counters["ours_jobs/s"] = gVsLimit.oursRate;
  state.counters["round_trips/s"] = gVsLimit.referenceRate;
}

void BM_WaitForJobsVsPumped(benchmark::State& state) {
  SetUpPools();
  gVsPumped = QuorvaneBench::RunPaired(state, kJobs, [] {}, ThroughWaitForJobs, PumpedDirectly, false);
  state.counters["ours_jobs/s"] = gVsPumped.oursRate;
  state.counters["pumped_jobs/s"] = gVsPumped.referenceRate;
}
BENCHMARK(BM_WaitForJobsVsRoundTrip)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaitForJobsVsPumped)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::ConsoleReporter reporter(QuorvaneBench::ConsoleOptions());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  namespace B = QuorvaneBench;
  std::printf("\n");
  B::ReportPaired("WaitForJobs, one trivial job waited for at a time, pools of one thread", gVsLimit,
                  "condition-variable round trip between two threads (the limit)", "jobs/s", 1,
                  B::OursAtLeast(kGoalJobsPerSecond), "round trips/s");
  B::ReportPaired("WaitForJobs, one trivial job waited for at a time, pools of one thread", gVsPumped,
                  "the job controller pumped directly", "jobs/s", 1, B::RatioAtLeast(kTarget));
  return 0;
}
