// Small files through the installer's three pools: chains of a read, a processing and a write
// job over 1 KiB buffers, submitted by an install thread that holds back while the backlog is
// high, end to end. The reference is the limit of handing work across threads: the same three
// steps on three plain std::threads joined by std::mutex and std::condition_variable queues,
// each buffer handed on as it is made. Goal: 5,000 chains per second or more.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "InstallerJob.h"
#include "ManagedBuffer.h"
#include "PairedPasses.h"
#include "Quorvane/Sys/JobList.h"
#include "Repack/JobPools.h"
#include "ScriptModel/JobWaits.h"

namespace Jobs = Quorvane::Jobs;

namespace {

constexpr double kGoalChainsPerSecond = 5000;
constexpr int kChains = 20000;
constexpr size_t kFileBytes = 1024;

// Atomic because the pools' write jobs add to it from other threads than the plain pipeline does.
std::atomic<uint64_t> gChecksum{0};

// Each byte is the low eight bits of seed + i, so chain 300 starts with 44 and neighbouring chains
// differ.
void Produce(InstallerBuffer& buffer, uint32_t seed) {
  for (size_t i = 0; i < buffer.Size(); ++i) buffer.Data()[i] = static_cast<uint8_t>(seed + i);
}
// The output must be at least as long as the input; here both have kFileBytes.
void Transform(const InstallerBuffer& in, InstallerBuffer& out) {
  for (size_t i = 0; i < in.Size(); ++i) out.Data()[i] = static_cast<uint8_t>(in.Data()[i] ^ 0x5A);
}
// Reads the last byte, so the buffer must not be empty. For chain 0 that byte is produced as 0xFF
// and arrives here as 0xA5 after Transform.
void Consume(const InstallerBuffer& buffer) { gChecksum += buffer.Data()[buffer.Size() - 1]; }

// One class serves all three steps, and the type picks the work in Execute. A read job takes no
// input; the other two must be made with one input and connected, since they use input 0
// unchecked.
class StepJob : public InstallerJob {
 public:
  StepJob(uint32_t type, int inputs, uint32_t seed) : InstallerJob(inputs, 0), type_(type), seed_(seed) {}
  bool Execute() override {
    if (type_ == InstallerJobType::kRead) {
      auto* out = new InstallerBuffer(kFileBytes);
      Produce(*out, seed_);
      SetOutput(out);
    } else if (type_ == InstallerJobType::kDecompress) {
      auto* out = new InstallerBuffer(kFileBytes);
      // The cast holds because the job connected to input 0 is a StepJob whose output is an
      // InstallerBuffer.
      Transform(*static_cast<InstallerBuffer*>(GetInput(0)), *out);
      SetOutput(out);
    } else {
      Consume(*static_cast<InstallerBuffer*>(GetInput(0)));
    }
    return true;
  }
  uint32_t GetType() const override { return type_; }

 private:
  uint32_t type_;
  uint32_t seed_;
};

bool ThroughThePools() {
  InstallerJobController& controller = GetInstallerState();
  for (uint32_t n = 0; n < kChains; ++n) {
    Jobs::JobList* list = nullptr;
    Jobs::JobList::Create(&list);
    int r = list->AddJob(new StepJob(InstallerJobType::kRead, 0, n));
    int c = list->AddJob(new StepJob(InstallerJobType::kDecompress, 1, n));
    int w = list->AddJob(new StepJob(InstallerJobType::kWrite, 1, n));
    // Connects the read's output to input 0 of the processing job, and that job's output to input
    // 0 of the write. A failed connection stops the expression before anything is submitted.
    bool ok = list->Connect(r, c, 0) && list->Connect(c, w, 0) && list->Submit(&controller);
    // Destroyed before ok is tested, so the list is released on failure as well.
    Jobs::JobList::Destroy(&list);
    if (!ok) return false;
    // Holding back here bounds the buffers in flight; without it all 20,000 chains could pile up
    // in the pools.
    if (controller.IsBacklogHigh() && WaitForJobs(true).IsError()) return false;
  }
  // Chains are still under way when the last one is submitted, so the pass ends only after this
  // wait.
  return !WaitForJobs(false).IsError();
}

// A queue of buffers between two plain threads; an empty pointer ends the stream.
class HandOff {
 public:
  // The lock is released before the notification, so the woken thread does not run straight into a
  // held mutex. Put never waits for room, as the queue has no limit.
  void Put(std::unique_ptr<InstallerBuffer> buffer) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      items_.push_back(std::move(buffer));
    }
    ready_.notify_one();
  }
  std::unique_ptr<InstallerBuffer> Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition covers both a spurious wake-up and a buffer put before the wait began.
    ready_.wait(lock, [&] { return !items_.empty(); });
    std::unique_ptr<InstallerBuffer> buffer = std::move(items_.front());
    items_.pop_front();
    return buffer;
  }

 private:
  std::mutex mutex_;  // guards items_
  std::condition_variable ready_;
  std::deque<std::unique_ptr<InstallerBuffer>> items_;
};

// The calling thread does the writing, which makes three threads with the two started here. The
// empty pointer travels from reader to processor to writer behind the last buffer, so each loop
// drains its queue before it ends.
bool PlainThreadPipeline() {
  HandOff toProcessing, toWriting;
  std::thread reader([&] {
    for (uint32_t n = 0; n < kChains; ++n) {
      auto read = std::make_unique<InstallerBuffer>(kFileBytes);
      Produce(*read, n);
      toProcessing.Put(std::move(read));
    }
    toProcessing.Put(nullptr);
  });
  std::thread processor([&] {
    while (std::unique_ptr<InstallerBuffer> read = toProcessing.Take()) {
      auto converted = std::make_unique<InstallerBuffer>(kFileBytes);
      Transform(*read, *converted);
      toWriting.Put(std::move(converted));
    }
    toWriting.Put(nullptr);
  });
  uint32_t written = 0;
  while (std::unique_ptr<InstallerBuffer> converted = toWriting.Take()) {
    Consume(*converted);
    ++written;
  }
  // Both threads use the queues by reference, so they must be joined before the queues go out of
  // scope.
  reader.join();
  processor.join();
  return written == kChains;
}

// Filled by the benchmark and read in main once the benchmarks have run.
QuorvaneBench::PairedResult gResult;

void BM_SmallChains(benchmark::State& state) {
  SetUpJobPools();
  GetInstallerState().SetBacklogLimits(50, 200);
  gResult = QuorvaneBench::RunPaired(state, kChains, [] {}, ThroughThePools, PlainThreadPipeline, false);
  state.counters["chains/s"] = gResult.oursRate;
  state.counters["pipeline_chains/s"] = gResult.referenceRate;
}
// With manual time the benchmark library uses the times reported to it, not its own clock around
// the whole iteration, which covers both sides.
BENCHMARK(BM_SmallChains)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::ConsoleReporter reporter(QuorvaneBench::ConsoleOptions());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  namespace B = QuorvaneBench;
  std::printf("\n");
  B::ReportPaired("Small files through the three pools, read, process and write jobs of 1 KiB", gResult,
                  "three plain threads joined by condition-variable queues", "chains/s", 1,
                  B::OursAtLeast(kGoalChainsPerSecond));
  return 0;
}
