// The file API against its references on the same files, in the same run:
//   ReadAt and WriteAt of 64 KiB blocks through the layer stack vs a raw pread/pwrite loop
//   (target: at least 0.95x), and Copy vs cp(1) (target: at least 0.9x).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "BenchTemp.h"
#include "PairedPasses.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/FileLayer.h"

extern char** environ;

namespace {

constexpr uint32_t kBlock = 64 * 1024;
// This size and the copy size are whole numbers of MiB, which WriteRandomFile relies on to hit
// them exactly. A pass over the I/O file is 64 MiB / 64 KiB = 1024 full blocks, with no shorter
// block at the end.
constexpr int64_t kIoFileSize = int64_t{64} << 20;
constexpr int64_t kCopyFileSize = int64_t{256} << 20;

// GetFiles creates io and copySource; copyTarget is only a path until a copy pass makes the file.
struct Files {
  std::string folder;
  std::string io;
  std::string copySource;
  std::string copyTarget;
};

// Writes whole 1 MiB blocks until size is reached, so a size of 1.5 MiB would leave a 2 MiB file.
// The fixed seed gives the same bytes in every run.
void WriteRandomFile(const std::string& path, int64_t size) {
  std::vector<char> block(1 << 20);
  std::mt19937_64 random(7);
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) std::abort();
  for (int64_t written = 0; written < size; written += static_cast<int64_t>(block.size())) {
    // Each random value fills 8 bytes. The block length is a multiple of 8, so the last memcpy
    // ends exactly at the block's end.
    for (size_t i = 0; i < block.size(); i += 8) {
      const uint64_t value = random();
      std::memcpy(&block[i], &value, 8);
    }
    std::fwrite(block.data(), 1, block.size(), out);
  }
  std::fclose(out);
}

// The files are made on the first call and the same paths are returned afterwards. main calls this
// before the benchmarks, which keeps the writing of 320 MiB out of them.
const Files& GetFiles() {
  static const Files files = [] {
    std::string pattern = QuorvaneBench::MakeTempFolder("qvbench-file");
    Files made{pattern, pattern + "/io.bin", pattern + "/source.bin", pattern + "/target.bin"};
    WriteRandomFile(made.io, kIoFileSize);
    WriteRandomFile(made.copySource, kCopyFileSize);
    return made;
  }();
  return files;
}

void RemoveFiles() {
  const Files& files = GetFiles();
  // rmdir needs an empty folder, so the files go first. If a filter left out the copy benchmark,
  // the target does not exist and its unlink merely fails.
  for (const std::string& path : {files.io, files.copySource, files.copyTarget}) unlink(path.c_str());
  rmdir(files.folder.c_str());
}

// Ours and the reference alternate pass by pass (and which goes first), so the machine's load
// at that moment hits both alike. Two ratios: the median over the pairs of passes, and best pass
// against best pass (what a quiet machine shows).
std::map<std::string, QuorvaneBench::PairedResult> gResults;

template <typename Prepare, typename Ours, typename Reference>
void RunPaired(benchmark::State& state, const char* name, int64_t bytes, Prepare prepare, Ours ours, Reference reference) {
  // main looks the results up under the same names, so a name changed here or in a benchmark must
  // be changed there too.
  gResults[name] = QuorvaneBench::RunPaired(state, bytes, prepare, ours, reference);
}

// One pass over the I/O file in 64 KiB blocks, through the stack or with raw calls.
class BlockPasses {
 public:
  BlockPasses() : buffer_(kBlock, 'w') {
    // Both handles are on the same file, so neither side gets a file with a different layout or
    // cache state. Either open may fail on its own; Ready tells whether both succeeded, and the
    // destructor closes just what was opened.
    Quorvane::File::Open(GetFiles().io.c_str(), 0x1003, &file_);
    descriptor_ = open(GetFiles().io.c_str(), O_RDWR | O_CLOEXEC);
  }
  ~BlockPasses() {
    if (file_ != nullptr) Quorvane::File::Close(file_);
    if (descriptor_ >= 0) close(descriptor_);
  }
  bool Ready() const { return file_ != nullptr && descriptor_ >= 0; }

  bool Stack(bool write) {
    for (int64_t offset = 0; offset < kIoFileSize; offset += kBlock) {
      // count carries the wanted length in and the transferred length out, so it is set again for
      // each block. A short transfer fails the pass even when the call itself reports success.
      uint32_t count = kBlock;
      const bool ok = write ? Quorvane::File::WriteAt(file_, buffer_.data(), offset, &count, 0)
                            : Quorvane::File::ReadAt(file_, buffer_.data(), offset, &count, 0);
      if (!ok || count != kBlock) return false;
    }
    benchmark::ClobberMemory();
    return true;
  }
  bool Raw(bool write) {
    for (int64_t offset = 0; offset < kIoFileSize; offset += kBlock) {
      const ssize_t n = write ? pwrite(descriptor_, buffer_.data(), kBlock, offset)
                              : pread(descriptor_, buffer_.data(), kBlock, offset);
      // An error (-1) and a short transfer both differ from kBlock, so this one test covers them,
      // matching the rule in Stack.
      if (n != kBlock) return false;
    }
    benchmark::ClobberMemory();
    return true;
  }

 private:
  std::vector<char> buffer_;
  Quorvane::File::StreamRecord* file_ = nullptr;
  int descriptor_ = -1;
};

void BlockBenchmark(benchmark::State& state, const char* name, bool write) {
  // Opened once here and kept for all passes, so the cost of opening and closing stays outside
  // them.
  BlockPasses passes;
  if (!passes.Ready()) {
    state.SkipWithError("open failed");
    return;
  }
  RunPaired(
      state, name, kIoFileSize, [] {}, [&] { return passes.Stack(write); }, [&] { return passes.Raw(write); });
}

void BM_ReadAtVsPread(benchmark::State& state) { BlockBenchmark(state, "read", false); }
void BM_WriteAtVsPwrite(benchmark::State& state) { BlockBenchmark(state, "write", true); }

void BM_CopyVsCp(benchmark::State& state) {
  const Files& files = GetFiles();
  // Handed to RunPaired as the prepare step: with the old target gone, a copy has to create its
  // file rather than overwrite one. A missing target is no error here.
  auto removeTarget = [&] { unlink(files.copyTarget.c_str()); };
  auto ours = [&] {
    // The request holds bare pointers into the strings of GetFiles, which live until the program
    // ends.
    Quorvane::File::FileStackRequest request;
    request.code = Quorvane::File::kOpCopy;
    request.path = files.copySource.c_str();
    request.secondPath = files.copyTarget.c_str();
    return Quorvane::File::SendToTop(&request);
  };
  // The time of cp includes starting the process and waiting for its end. The pass succeeds only
  // if the spawn worked, the child was reaped and its status is 0, meaning a normal exit with code
  // 0.
  auto cp = [&] {
    const char* argv[] = {"cp", files.copySource.c_str(), files.copyTarget.c_str(), nullptr};
    pid_t pid = -1;
    int status = -1;
    return posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char**>(argv), environ) == 0 &&
           waitpid(pid, &status, 0) == pid && status == 0;
  };
  RunPaired(state, "copy", kCopyFileSize, removeTarget, ours, cp);
}

// With manual time the library takes the duration the run sets for each iteration instead of
// timing the loop itself. The fixed counts stop it from choosing its own number of iterations; the
// copy gets fewer because each moves 256 MiB.
BENCHMARK(BM_ReadAtVsPread)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(300);
BENCHMARK(BM_WriteAtVsPwrite)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(300);
BENCHMARK(BM_CopyVsCp)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(12);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  GetFiles();
  benchmark::ConsoleReporter reporter(QuorvaneBench::ConsoleOptions());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  namespace B = QuorvaneBench;
  std::printf("\n");
  // The factor 1e-6 turns bytes per second into MB/s. The map's operator[] yields a default result
  // for a benchmark that was filtered out or skipped, so the lookup itself works without one.
  B::ReportPaired("ReadAt of 64 KiB blocks through the layer stack", gResults["read"], "pread loop", "MB/s", 1e-6,
                  B::RatioAtLeast(0.95));
  B::ReportPaired("WriteAt of 64 KiB blocks through the layer stack", gResults["write"], "pwrite loop", "MB/s", 1e-6,
                  B::RatioAtLeast(0.95));
  B::ReportPaired("Copy of 256 MiB", gResults["copy"], "cp", "MB/s", 1e-6, B::RatioAtLeast(0.9));
  RemoveFiles();
  benchmark::Shutdown();
  return 0;
}
