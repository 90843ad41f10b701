// The job system's two performance figures:
//  - controller overhead per trivial job with the owner pumping (budget: 20 us per job; the same
//    work called directly on the owner's thread taken off), beside the floor of a one-thread pool:
//    a round trip of two threads through a std::condition_variable, measured right after each
//    pass so that the load of the moment hits both;
//  - scaling of CPU-bound jobs (deflate of 64 KiB blocks) with the pool's thread count, against the
//    same jobs on a pool of one thread (target: at least 0.8 of linear).
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PairedPasses.h"
#include "Quorvane/Sys/Job.h"
#include "Quorvane/Sys/JobController.h"
#include "Quorvane/Sys/JobList.h"

namespace Jobs = Quorvane::Jobs;

namespace {

// Times trivial and deflate jobs run through the job controller, and the same work done without
// it. Each benchmark measures its passes with Seconds, passes them on as manual time and leaves
// its results in global maps. PrintSummary reads these maps once the benchmarks have run: it takes
// the direct-call cost off the trivial jobs' times and relates the deflate times to the one-thread
// run. A benchmark that a filter leaves out has no entry there, and looking one up gives zero.
constexpr double kOverheadBudgetMicroseconds = 20.0;
constexpr double kScalingTarget = 0.8;
constexpr size_t kBlockBytes = 64 * 1024;

// Two fewer than the processors online, but at least one: 8 give 6, and 2 give 1. A failed sysconf
// returns -1 and also ends at 1.
int32_t ProcessPoolThreads() {
  long processors = sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<int32_t>(std::max(1L, processors - 2));
}

// Takes in a result from each piece of work, so that the compiler can't drop the work as unused.
// Relaxed order is enough, since no other data depends on the sum.
std::atomic<uint64_t> gSink{0};

class TrivialJob : public Jobs::Job {
 public:
  // The type selects the pool in the chain benchmark. The input count is 0 for a job that can
  // start at once and 1 for one fed by the step before it.
  explicit TrivialJob(uint32_t type, int32_t inputs) : Job(inputs), type_(type) {}
  bool Execute() override {
    gSink.fetch_add(1, std::memory_order_relaxed);
    SetOutput(new Jobs::JobData);
    return true;
  }
  uint32_t GetType() const override { return type_; }

 private:
  uint32_t type_;
};

// A view of one block in the corpus, not a copy. The bytes have to stay in place until the job has
// run.
struct Block : Jobs::JobData {
  const unsigned char* bytes = nullptr;
  size_t size = 0;
};

class DeflateJob : public Jobs::Job {
 public:
  DeflateJob() : Job(1) {}
  bool Execute() override {
    auto* block = static_cast<Block*>(GetInput(0));
    // compressBound gives the worst-case size, so the output always fits. size goes into compress2
    // as the buffer's capacity and comes back as the packed length.
    std::vector<unsigned char> packed(compressBound(block->size));
    uLongf size = packed.size();
    bool ok = compress2(packed.data(), &size, block->bytes, block->size, Z_DEFAULT_COMPRESSION) == Z_OK;
    gSink.fetch_add(size, std::memory_order_relaxed);
    return ok;
  }
  uint32_t GetType() const override { return Jobs::MakeJobType("cmpr"); }
};

// Runs on the submitting thread until Update returns false, waiting between calls instead of
// spinning. A timed pass ends only when this returns.
void Pump(Jobs::JobController& controller) {
  while (controller.Update()) controller.WaitForFinishedJob(1000);
}

// Builds repeatable text from a fixed seed, at least the requested size; the first word is "w978
// ". The vector is kept between calls, but a larger request rebuilds it and makes earlier pointers
// into it invalid. The callers here all ask for the same count.
const std::vector<unsigned char>& Corpus(size_t blocks) {
  static std::vector<unsigned char> corpus;
  if (corpus.size() < blocks * kBlockBytes) {
    corpus.clear();
    uint32_t seed = 7;
    while (corpus.size() < blocks * kBlockBytes) {
      seed = seed * 1664525u + 1013904223u;
      char word[16];
      int length = std::snprintf(word, sizeof word, "w%u%c", seed >> 20, (seed & 15) == 0 ? '\n' : ' ');
      corpus.insert(corpus.end(), word, word + length);
    }
  }
  return corpus;
}

// Results of the last run of each benchmark, for the summary.
std::map<std::string, double> gMicrosecondsPerJob;
// Best seconds for the whole set of blocks, keyed by thread count. The entry for 1 is the base of
// the scaling figures.
std::map<int32_t, double> gDeflateSeconds;
std::map<int32_t, double> gPlainThreadSeconds;
double gDirectDeflateSeconds = 0;
// Per trivial job figure: pairs of (seconds per job, seconds per round trip).
std::map<std::string, std::vector<std::pair<double, double>>> gJobPasses;

// The machine is shared: each figure is the best of its iterations.
template <typename Body>
double Seconds(Body body) {
  auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A best of 0 means that nothing has been measured yet, so the first time is always taken.
double Best(double best, double seconds) { return best == 0 || seconds < best ? seconds : best; }

// The floor of a one-thread pool: one job needs a hand-over to the worker and one back, so a round
// trip of two threads; seconds per round trip.
double RoundTripSeconds() {
  constexpr int kRounds = 20000;
  std::mutex mutex;
  std::condition_variable changed;
  // Each side adds one to pass the turn, then waits for its own parity. The predicate is checked
  // before sleeping, so a partner that starts late finds the turn already odd and no wake-up is
  // lost.
  int turn = 0;  // odd: the partner's
  std::thread partner([&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (int i = 0; i < kRounds; ++i) {
      changed.wait(lock, [&] { return turn % 2 == 1; });
      ++turn;
      changed.notify_one();
    }
  });
  const double seconds = Seconds([&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (int i = 0; i < kRounds; ++i) {
      ++turn;
      changed.notify_one();
      changed.wait(lock, [&] { return turn % 2 == 0; });
    }
  });
  partner.join();
  return seconds / kRounds;
}

// Independent trivial jobs on one pool of the given thread count.
void BM_TrivialJobs(benchmark::State& state) {
  const auto threads = static_cast<int32_t>(state.range(0));
  constexpr int kJobs = 20000;
  Jobs::JobController controller;
  controller.AddWorkerPool(threads);
  std::vector<std::pair<double, double>>& passes = gJobPasses["independent jobs, pool of " + std::to_string(threads)];
  for (auto _ : state) {
    double run = Seconds([&] {
      // Submitting is part of the measured time. Workers may start on the first jobs while the
      // later ones are still being submitted.
      for (int i = 0; i < kJobs; ++i) controller.Submit(new TrivialJob(Jobs::MakeJobType("test"), 0));
      Pump(controller);
    });
    state.SetIterationTime(run);
    // The round trips run after the job pass has been timed, so they don't count towards it, yet
    // both meet much the same load.
    passes.emplace_back(run / kJobs, RoundTripSeconds());
  }
}

// Chains of four trivial jobs over the three pools of an install (1, max(1, P - 2), 1 threads).
void BM_TrivialChains(benchmark::State& state) {
  constexpr int kChains = 5000;
  const uint32_t types[4] = {Jobs::MakeJobType("read"), Jobs::MakeJobType("dcmp"), Jobs::MakeJobType("cmpr"),
                             Jobs::MakeJobType("writ")};
  Jobs::JobController controller;
  controller.AddWorkerPool(1);
  controller.AddWorkerPool(ProcessPoolThreads());
  controller.AddWorkerPool(1);
  // The two middle steps share pool 1, so a chain changes pools twice: after its first step and
  // before its last.
  controller.SetPoolForType(types[0], 0);
  controller.SetPoolForType(types[1], 1);
  controller.SetPoolForType(types[2], 1);
  controller.SetPoolForType(types[3], 2);
  std::vector<std::pair<double, double>>& passes =
      gJobPasses["4-job chains on pools of 1, " + std::to_string(ProcessPoolThreads()) + ", 1"];
  for (auto _ : state) {
    double run = Seconds([&] {
      for (int chain = 0; chain < kChains; ++chain) {
        Jobs::JobList list;
        // The first job takes no input; each later one has a single input, number 0, which Connect
        // ties to the job before it. Connect refers to jobs by their position in the list, so the
        // order of adding matters.
        for (int step = 0; step < 4; ++step) list.AddJob(new TrivialJob(types[step], step == 0 ? 0 : 1));
        for (int step = 0; step < 3; ++step) list.Connect(step, step + 1, 0);
        list.Submit(&controller);
      }
      Pump(controller);
    });
    state.SetIterationTime(run);
    // 5,000 chains of 4 make 20,000 jobs, as many as in the independent case.
    passes.emplace_back(run / (kChains * 4), RoundTripSeconds());
  }
}

// The reference: the same trivial work called directly.
void BM_TrivialDirect(benchmark::State& state) {
  constexpr int kJobs = 20000;
  double seconds = 0;
  for (auto _ : state) {
    double run = Seconds([&] {
      for (int i = 0; i < kJobs; ++i) {
        // Creating and releasing the job is timed too, so the figure taken off in the summary
        // covers allocation as well as Execute.
        Jobs::RefPtr<TrivialJob> job = new TrivialJob(Jobs::MakeJobType("test"), 0);
        job->Execute();
      }
    });
    state.SetIterationTime(run);
    seconds = Best(seconds, run);
  }
  state.counters["us_per_job"] = seconds * 1e6 / kJobs;
  gMicrosecondsPerJob["direct calls"] = seconds * 1e6 / kJobs;
}

// Eight blocks per thread of the largest pool, whatever count is being measured, so the times can
// be compared. With 8 processors that is 48 blocks, or 3 MiB.
size_t DeflateBlockCount() { return static_cast<size_t>(ProcessPoolThreads()) * 8; }

void BM_DeflateOnPool(benchmark::State& state) {
  const auto threads = static_cast<int32_t>(state.range(0));
  const size_t blocks = DeflateBlockCount();
  const std::vector<unsigned char>& corpus = Corpus(blocks);
  Jobs::JobController controller;
  controller.AddWorkerPool(threads);
  double seconds = 0;
  for (auto _ : state) {
    double run = Seconds([&] {
      for (size_t i = 0; i < blocks; ++i) {
        auto* block = new Block;
        block->bytes = corpus.data() + i * kBlockBytes;
        block->size = kBlockBytes;
        Jobs::RefPtr<DeflateJob> job = new DeflateJob;
        job->SetInput(0, block);
        controller.Submit(job);
      }
      Pump(controller);
    });
    state.SetIterationTime(run);
    seconds = Best(seconds, run);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blocks * kBlockBytes));
  gDeflateSeconds[threads] = seconds;
}

// Deflates the blocks from first up to but not including end. One output buffer serves them all,
// so size is set anew each time: compress2 overwrites it with the packed length.
void DeflateBlocks(const std::vector<unsigned char>& corpus, size_t first, size_t end) {
  std::vector<unsigned char> packed(compressBound(kBlockBytes));
  for (size_t i = first; i < end; ++i) {
    uLongf size = packed.size();
    compress2(packed.data(), &size, corpus.data() + i * kBlockBytes, kBlockBytes, Z_DEFAULT_COMPRESSION);
    gSink.fetch_add(size, std::memory_order_relaxed);
  }
}

// What the machine itself gives at that thread count right now: plain threads, blocks split evenly.
void BM_DeflateOnPlainThreads(benchmark::State& state) {
  const auto threads = static_cast<size_t>(state.range(0));
  const size_t blocks = DeflateBlockCount();
  const std::vector<unsigned char>& corpus = Corpus(blocks);
  double seconds = 0;
  for (auto _ : state) {
    double run = Seconds([&] {
      std::vector<std::thread> workers;
      for (size_t t = 0; t < threads; ++t) {
        // Each range ends where the next begins, so no block is missed or done twice: 136 blocks
        // on 16 threads start with 0 to 8 and 8 to 17. std::cref keeps std::thread from copying
        // the corpus for each worker.
        workers.emplace_back(DeflateBlocks, std::cref(corpus), blocks * t / threads, blocks * (t + 1) / threads);
      }
      for (std::thread& worker : workers) worker.join();
    });
    state.SetIterationTime(run);
    seconds = Best(seconds, run);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blocks * kBlockBytes));
  gPlainThreadSeconds[static_cast<int32_t>(threads)] = seconds;
}

void BM_DeflateDirect(benchmark::State& state) {
  const size_t blocks = DeflateBlockCount();
  const std::vector<unsigned char>& corpus = Corpus(blocks);
  double seconds = 0;
  for (auto _ : state) {
    double run = Seconds([&] { DeflateBlocks(corpus, 0, blocks); });
    state.SetIterationTime(run);
    seconds = Best(seconds, run);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blocks * kBlockBytes));
  gDirectDeflateSeconds = seconds;
}

// Powers of two below the largest count, then that count itself: 6 gives 1, 2, 4, 6, and 4 gives
// 1, 2, 4 without a repeat.
std::vector<int64_t> ThreadCounts() {
  const int32_t most = ProcessPoolThreads();
  std::vector<int64_t> counts;
  for (int64_t n = 1; n < most; n *= 2) counts.push_back(n);
  counts.push_back(most);
  return counts;
}

void PrintSummary() {
  namespace B = QuorvaneBench;
  std::printf("\n");
  const double direct = gMicrosecondsPerJob["direct calls"];
  for (auto [name, passes] : gJobPasses) {
    if (passes.empty()) continue;
    // The overhead is the job's time less the same work called directly on the owner's thread.
    for (auto& pass : passes) pass.first = std::max(pass.first - direct * 1e-6, 1e-12);
    const B::PairedResult result = B::Summarise(passes, 1);
    B::Report("Controller overhead per trivial job, " + name + ", owner pumping",
              {result.oursSeconds * 1e6, "us", "ours"},
              {result.referenceSeconds * 1e6, "us", "std::condition_variable round trip of two threads (a one-thread "
                                                    "pool's floor)"},
              B::Way::kReferenceOverOurs, B::OursAtMost(kOverheadBudgetMicroseconds),
              "best passes; ratio the median of " + std::to_string(result.pairs) + " pairs; work called directly " +
                  B::Number(direct) + " us/job, taken off",
              result.medianRatio);
  }
  const double one = gDeflateSeconds[1];
  const double plainOne = gPlainThreadSeconds[1];
  for (const auto& [threads, seconds] : gDeflateSeconds) {
    if (threads == 1) continue;
    // 1 is perfect scaling. If one thread takes 0.6 s and six take 0.12 s, 0.6 / 0.12 / 6 is 0.83,
    // just over the target.
    const double efficiency = one / seconds / threads;
    const double plainEfficiency = plainOne / gPlainThreadSeconds[threads] / threads;
    B::Report("Deflate of " + std::to_string(DeflateBlockCount()) + " blocks of 64 KiB on a pool of " +
                  std::to_string(threads) + " threads, share of linear scaling",
              {efficiency, "x linear", "ours"}, {plainEfficiency, "x linear", "plain threads splitting the blocks"},
              B::Way::kOursOverReference, B::OursAtLeast(kScalingTarget),
              "1 thread " + B::Number(one) + " s; direct calls " + B::Number(gDirectDeflateSeconds) + " s; " +
                  B::MachineLoad());
  }
}

}  // namespace

BENCHMARK(BM_TrivialDirect)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
// With three processors or fewer both arguments are 1, and both runs add their pairs to the same
// entry.
BENCHMARK(BM_TrivialJobs)
    ->Arg(1)
    ->Arg(ProcessPoolThreads())
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);
BENCHMARK(BM_TrivialChains)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_DeflateDirect)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
void ThreadCountArguments(benchmark::internal::Benchmark* b) {
  for (int64_t n : ThreadCounts()) b->Arg(n);
}
BENCHMARK(BM_DeflateOnPool)->Apply(ThreadCountArguments)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DeflateOnPlainThreads)
    ->Apply(ThreadCountArguments)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::ConsoleReporter reporter(QuorvaneBench::ConsoleOptions());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Has to come after the run, which fills the maps it reads.
  PrintSummary();
  return 0;
}
