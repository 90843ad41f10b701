// Small files through the installer's three pools: chains of a read, a processing and a write
// job over 1 KiB buffers, submitted by an install thread that holds back while the backlog is
// high, end to end. The reference is the same chain of work done in plain calls on one thread,
// which shows what the pools cost per file. Goal: 5,000 chains per second or more.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>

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

std::atomic<uint64_t> gChecksum{0};

void Produce(InstallerBuffer& buffer, uint32_t seed) {
  for (size_t i = 0; i < buffer.Size(); ++i) buffer.Data()[i] = static_cast<uint8_t>(seed + i);
}
void Transform(const InstallerBuffer& in, InstallerBuffer& out) {
  for (size_t i = 0; i < in.Size(); ++i) out.Data()[i] = static_cast<uint8_t>(in.Data()[i] ^ 0x5A);
}
void Consume(const InstallerBuffer& buffer) { gChecksum += buffer.Data()[buffer.Size() - 1]; }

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
    bool ok = list->Connect(r, c, 0) && list->Connect(c, w, 0) && list->Submit(&controller);
    Jobs::JobList::Destroy(&list);
    if (!ok) return false;
    if (controller.IsBacklogHigh() && WaitForJobs(true).IsError()) return false;
  }
  return !WaitForJobs(false).IsError();
}

bool PlainCalls() {
  for (uint32_t n = 0; n < kChains; ++n) {
    InstallerBuffer read(kFileBytes);
    Produce(read, n);
    InstallerBuffer converted(kFileBytes);
    Transform(read, converted);
    Consume(converted);
  }
  return true;
}

double gOurs = 0, gReference = 0;

void BM_SmallChains(benchmark::State& state) {
  SetUpJobPools();
  GetInstallerState().SetBacklogLimits(50, 200);
  QuorvaneBench::PairedResult result = QuorvaneBench::RunPaired(state, kChains, [] {}, ThroughThePools, PlainCalls);
  state.counters.erase("ours_MB/s");
  state.counters.erase("reference_MB/s");
  state.counters["chains/s"] = result.oursRate;
  state.counters["plain_chains/s"] = result.referenceRate;
  gOurs = result.oursRate;
  gReference = result.referenceRate;
}
BENCHMARK(BM_SmallChains)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("Small files through the pools: %.0f chains/s (%.0f jobs/s); plain calls on one thread: %.0f chains/s; "
              "ratio %.3f (goal >= %.0f chains/s): %s\n",
              gOurs, gOurs * 3, gReference, gOurs / gReference, kGoalChainsPerSecond,
              gOurs >= kGoalChainsPerSecond ? "met" : "NOT met");
  return 0;
}
