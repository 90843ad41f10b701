// Ogg Vorbis to WAV on the installer's processing pool: one Ogg-to-WAV job per file on P
// threads, against P oggdec processes decoding the same files at once. Target: ours at least
// 0.7 of the reference's files per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "InstallerJob.h"
#include "PairedPasses.h"
#include "Quorvane/Sys/System.h"
#include "Repack/JobPools.h"
#include "Sample/OggSamples.h"
#include "ScriptModel/JobWaits.h"
#include "Shared/OggConverter/OggConverter.h"
#include "support/TempDir.h"

namespace {

constexpr double kTarget = 0.7;
// The file count is a multiple of the thread count, so each oggdec chain gets the same share: 8
// threads make 24 files, three to a chain.
constexpr int kFilesPerThread = 3;
constexpr int kSecondsPerFile = 20;

struct Corpus {
  QuorvaneTest::TempDir dir;
  std::vector<std::string> paths;
  std::vector<std::string> bytes;
  int threads = 1;
  int64_t pcmBytes = 0;
};

// The pools and backlog limits are set here, before the first pass submits a job.
void FillCorpus(Corpus& made) {
  SetUpJobPools();
  GetInstallerState().SetBacklogLimits(50, 200);
  made.threads = ProcessingPoolThreadCount(Quorvane::System::GetCpuCount());
  const int files = made.threads * kFilesPerThread;
  for (int i = 0; i < files; ++i) {
    const QuorvaneSample::PcmShape shape{2, 44100, 44100 * kSecondsPerFile, false};
    std::string name = std::to_string(i);
    name.insert(0, 1, 'f');
    name += ".ogg";
    made.paths.push_back(made.dir / name);
    if (!QuorvaneSample::EncodeOgg(shape, static_cast<unsigned>(i + 1), made.paths.back())) std::abort();
    made.bytes.push_back(QuorvaneTest::ReadWholeFile(made.paths.back()));
    // Four bytes per stereo frame: 20 s at 44100 Hz is 882000 frames, or 3528000 bytes a file.
    made.pcmBytes += static_cast<int64_t>(shape.frames) * 4;
  }
}

Corpus& GetCorpus() {
  static Corpus corpus;
  // The comma expression fills the static in place, on the first call only; later calls get the
  // same corpus.
  static const bool filled = (FillCorpus(corpus), true);
  (void)filled;
  return corpus;
}

// Atomic because jobs on several pool threads count into it.
std::atomic<int> gDecoded{0};

class OggJob : public InstallerJob {
 public:
  explicit OggJob(const std::string& bytes) : InstallerJob(0, 0), bytes_(bytes) {}
  bool Execute() override {
    // The WAV is dropped when the job ends, as oggdec's goes to /dev/null.
    OggWavBuffer out;
    if (!ConvertOggToWav(reinterpret_cast<const uint8_t*>(bytes_.data()), static_cast<uint32_t>(bytes_.size()), out)) {
      return false;
    }
    ++gDecoded;
    return true;
  }
  uint32_t GetType() const override { return InstallerJobType::kOggToWav; }

 private:
  // Not a copy: the string must outlive the job, which holds as the static corpus is not changed
  // once filled.
  const std::string& bytes_;
};

bool OnThePool() {
  Corpus& corpus = GetCorpus();
  gDecoded = 0;
  for (const std::string& bytes : corpus.bytes) {
    if (!GetInstallerState().Submit(new OggJob(bytes))) return false;
  }
  // The count is read only after the wait, and must match the files submitted for the pass to
  // succeed.
  return !WaitForJobs(false).IsError() && gDecoded.load() == static_cast<int>(corpus.bytes.size());
}

bool ParallelOggdec() {
  Corpus& corpus = GetCorpus();
  std::string script;
  for (int t = 0; t < corpus.threads; ++t) {
    script += "(";
    // Files are dealt out by stride: with 4 threads and 12 files, chain 1 decodes files 1, 5 and
    // 9.
    for (size_t i = static_cast<size_t>(t); i < corpus.paths.size(); i += static_cast<size_t>(corpus.threads)) {
      script += "oggdec -Q -o /dev/null '" + corpus.paths[i] + "' && ";
    }
    // The closing "true" completes the last "&&"; "&" lets the chains run side by side.
    script += "true) & ";
  }
  script += "wait";
  int status = 0;
  QuorvaneTest::RunCommand(script, &status);
  return status == 0;
}

// Carries the result out of the benchmark function to main, which reports it after the run.
QuorvaneBench::PairedResult gResult;

void BM_OggToWav(benchmark::State& state) {
  Corpus& corpus = GetCorpus();
  // All files have equal length, so the ratio of PCM rates is also that of files per second.
  gResult = QuorvaneBench::RunPaired(state, corpus.pcmBytes, [] {}, OnThePool, ParallelOggdec);
  state.counters["threads"] = corpus.threads;
}
BENCHMARK(BM_OggToWav)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::ConsoleReporter reporter(QuorvaneBench::ConsoleOptions());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const std::string threads = std::to_string(GetCorpus().threads);
  std::printf("\n");
  QuorvaneBench::ReportPaired("Ogg to WAV on " + threads + " processing threads, MB of PCM", gResult,
                              threads + " parallel oggdec", "MB/s", 1e-6, QuorvaneBench::RatioAtLeast(kTarget));
  return 0;
}
