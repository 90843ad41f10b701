// Archive authentication against `sha1sum` on the same signed 128 MiB container (kept in the page
// cache, so both sides measure hashing rather than the disk), and one 2048-bit public-key
// operation (exponent 65537) as the check does it. Medians of repeated runs are compared.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Quorvane/Sys/File.h"
#include "Archive.h"
#include "ArchiveRegistry.h"
#include "RSAPublicKey.h"
#include "Quorvane/Vakra/StreamOpeners.h"
#include "Quorvane/Vakra/ZFileAuthenticate.h"
#include "Quorvane/Vakra/ZFileStream.h"
#include "support/RsaTestKey.h"

namespace {

constexpr size_t kArchiveSize = size_t{128} << 20;
constexpr int kRepetitions = 7;

struct Setup {
  std::string folder;
  std::string path;
  QuorvaneTest::RsaTestKey key{2048};
  std::vector<uint8_t> modulus;
  std::vector<uint8_t> exponent;
  std::string signatureBlock;
  Quorvane::Vakra::Archive* archive = nullptr;

  Setup() {
    char pattern[] = "/tmp/qvbench-auth-XXXXXX";
    folder = mkdtemp(pattern);
    path = folder + "/signed.vkr";
    std::string bytes(kArchiveSize, '\0');
    uint64_t x = 0x9E3779B97F4A7C15;
    for (size_t i = 0; i < bytes.size(); i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(&bytes[i], &x, 8);
    }
    signatureBlock = key.StrongSignatureBlock(bytes);
    bytes += signatureBlock;
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    modulus = key.Modulus();
    exponent = key.Exponent();

    System_Vakra::FileHandle* container = nullptr;
    if (!System_Vakra::OpenArchiveContainer(path.c_str(), Quorvane::File::OpenRead, 0, 0, &container)) {
      std::fprintf(stderr, "cannot open %s\n", path.c_str());
      std::exit(1);
    }
    archive = Quorvane::Vakra::NewArchive(0, 0);
    archive->container = *container;
    ZFileCloseFile(container);
    archive->archiveEnd = kArchiveSize;
    Quorvane::Vakra::AddArchiveRef(archive);
    Quorvane::Vakra::RegisterArchive(archive);
  }
  ~Setup() {
    Quorvane::Vakra::CloseArchiveHandle(archive);
    std::remove(path.c_str());
    std::remove(folder.c_str());
  }
};

Setup& Data() {
  static Setup setup;
  return setup;
}

void BM_Authenticate(benchmark::State& state) {
  Setup& d = Data();
  for (auto _ : state) {
    uint32_t code = 0;
    ZFileAuthenticateArchiveEx(d.archive, &code, d.modulus.data(), static_cast<uint32_t>(d.modulus.size()),
                               d.exponent.data(), static_cast<uint32_t>(d.exponent.size()), nullptr);
    if (code != ZFILE_AUTH_AUTHENTIC) state.SkipWithError("the signed archive did not authenticate");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kArchiveSize));
}

void BM_Sha1sum(benchmark::State& state) {
  const std::string command = "sha1sum " + Data().path + " > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("sha1sum failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kArchiveSize));
}

void BM_PublicKeyOperation(benchmark::State& state) {
  Setup& d = Data();
  Quorvane::Vakra::RSAPublicKey key;
  Quorvane::Vakra::ImportRSAPublicKey(key, d.modulus.data(), d.modulus.size(), d.exponent.data(), d.exponent.size());
  const auto* signature = reinterpret_cast<const uint8_t*>(d.signatureBlock.data() + 4);
  std::vector<uint8_t> out(d.modulus.size());
  for (auto _ : state) {
    if (!Quorvane::Vakra::ApplyRSAPublicKey(key, signature, out.size(), out.data())) state.SkipWithError("refused");
    benchmark::DoNotOptimize(out.data());
  }
}

BENCHMARK(BM_Authenticate)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Sha1sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PublicKeyOperation)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

// Keeps each benchmark's median seconds per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.aggregate_name != "median") continue;
      seconds[run.run_name.function_name] = run.GetAdjustedRealTime() / TimeUnitMultiplier(run.time_unit);
    }
  }
  std::map<std::string, double> seconds;

 private:
  static double TimeUnitMultiplier(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kSecond: return 1;
      case benchmark::kMillisecond: return 1e3;
      case benchmark::kMicrosecond: return 1e6;
      default: return 1e9;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Data();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto& s = reporter.seconds;
  const double mib = static_cast<double>(kArchiveSize) / (1 << 20);
  std::printf("\n");
  if (s.count("BM_Authenticate") != 0 && s.count("BM_Sha1sum") != 0) {
    const double ours = mib / s["BM_Authenticate"], reference = mib / s["BM_Sha1sum"];
    std::printf("Authentication: %.0f MiB/s; sha1sum on the same file: %.0f MiB/s; ratio %.2fx (goal >= 0.9x)\n", ours,
                reference, ours / reference);
  }
  if (s.count("BM_PublicKeyOperation") != 0) {
    const double ms = s["BM_PublicKeyOperation"] * 1e3;
    std::printf("2048-bit public-key operation: %.3f ms; ratio to the 1 ms goal %.2fx (goal <= 1x)\n", ms, ms / 1.0);
  }
  return 0;
}
