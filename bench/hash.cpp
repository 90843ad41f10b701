// Throughput of MD5 and SHA-1 on 16 KiB blocks against libcrypto's EVP digests (what
// `openssl speed -evp md5` / `-evp sha1` measure) in the same process, and the latency of
// lookup3 on a 40-byte name against the standard library's string hash. Repetitions of ours and
// of the reference are interleaved at random and the medians compared, so that changes of machine
// load hit both sides alike.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "BenchReport.h"
#include "Quorvane/Sys/Hash.h"

namespace {

constexpr size_t kBlock = 16384;
constexpr int kRepetitions = 9;

// Built once and shared by both sides, so they digest identical bytes at the same address.
const std::vector<uint8_t>& Block() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> bytes(kBlock);
    uint32_t x = 12345;
    // A linear congruential generator whose uint32_t state wraps at 2^32. Bits 16 to 23 are used
    // because the low bits of such a generator repeat after very few steps. From 12345 the first
    // state is 3554416254, which gives the byte 220.
    for (auto& b : bytes) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
    return bytes;
  }();
  return data;
}

// The digest function is a template argument, so each instance calls its function directly and MD5
// and SHA-1 share one loop.
template <void (*Digest)(uint8_t*, const void*, size_t)>
void Ours(benchmark::State& state) {
  const auto& data = Block();
  // The 20 bytes of a SHA-1 digest also have room for the 16 of MD5.
  uint8_t digest[Quorvane::Hash::kSHA1DigestSize];
  for (auto _ : state) {
    Digest(digest, data.data(), data.size());
    benchmark::DoNotOptimize(digest);
  }
  // The reporter's bytes per second, which main compares, come from this total: 1000 iterations
  // count as 16,384,000 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}

void Reference(benchmark::State& state, const EVP_MD* (*algorithm)()) {
  const auto& data = Block();
  const EVP_MD* md = algorithm();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  for (auto _ : state) {
    // The one-shot call sets up and finishes a digest context each time, so that cost is part of
    // the reference. The last argument selects the default implementation.
    EVP_Digest(data.data(), data.size(), digest, &size, md, nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}

void MD5Reference(benchmark::State& state) { Reference(state, EVP_md5); }
void SHA1Reference(benchmark::State& state) { Reference(state, EVP_sha1); }

void Lookup3Name40(benchmark::State& state) {
  // The name is 40 characters, each doubled backslash being one, plus the terminating zero, which
  // is not hashed.
  char name[41] = "INTERFACE\\GLUES\\CHARACTERSELECT\\ABCD.BLP";
  for (auto _ : state) {
    // These two are the seeds going in and the hashes coming out, so they are set anew each time;
    // otherwise every iteration would start from the previous result.
    uint32_t primary = 2, secondary = 1;
    // Makes the compiler assume the name may have changed, so it cannot compute the hash once and
    // reuse it across iterations.
    benchmark::DoNotOptimize(name);
    Quorvane::Hash::Lookup3Hash2(name, 40, &primary, &secondary);
    benchmark::DoNotOptimize(primary);
    benchmark::DoNotOptimize(secondary);
  }
}

// The standard library's string hash of the same 40 bytes, for scale.
void StdHashName40(benchmark::State& state) {
  char name[41] = "INTERFACE\\GLUES\\CHARACTERSELECT\\ABCD.BLP";
  for (auto _ : state) {
    benchmark::DoNotOptimize(name);
    // The explicit length avoids a search for the terminating zero, and the view avoids building a
    // string.
    size_t hash = std::hash<std::string_view>()(std::string_view(name, 40));
    benchmark::DoNotOptimize(hash);
  }
}

// The names given here are the keys main passes to the reporter's Get, so both places must agree.
BENCHMARK(Ours<Quorvane::Hash::MD5>)->Name("MD5")->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(MD5Reference)->Name("MD5_libcrypto")->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(Ours<Quorvane::Hash::SHA1>)->Name("SHA1")->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(SHA1Reference)->Name("SHA1_libcrypto")->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(Lookup3Name40)->Name("Lookup3_40")->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(StdHashName40)->Name("StdHash_40")->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  // Inserted right after the program's name and before the caller's arguments, so the same flag
  // given on the command line is parsed later and wins. The string must outlive the parsing, as
  // the vector holds only a pointer to it.
  arguments.insert(arguments.begin() + 1, interleave.data());
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  QuorvaneBench::KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  namespace B = QuorvaneBench;
  std::printf("\n");
  // Reads the reporter's kept results, so it can be called only after the benchmarks have run.
  auto digest = [&](const char* what, const char* ours, const char* reference, double target) {
    B::Report(what, {reporter.Get(ours).bytesPerSecond / 1e6, "MB/s", "ours"},
              {reporter.Get(reference).bytesPerSecond / 1e6, "MB/s", "libcrypto EVP in process"},
              B::Way::kOursOverReference, B::RatioAtLeast(target), "medians of interleaved repetitions");
  };
  digest("MD5 of 16 KiB blocks", "MD5", "MD5_libcrypto", 0.9);
  digest("SHA-1 of 16 KiB blocks", "SHA1", "SHA1_libcrypto", 0.8);
  // For times, less is better, so the reference is divided by ours: 10 ns against 20 ns gives 2.
  // The target is a limit of 50 ns on our own time, not on that ratio.
  B::Report("lookup3 of a 40-byte name", {reporter.Get("Lookup3_40").cpuSeconds * 1e9, "ns", "ours"},
            {reporter.Get("StdHash_40").cpuSeconds * 1e9, "ns", "std::hash of the same 40 bytes"},
            B::Way::kReferenceOverOurs, B::OursAtMost(50), "medians of interleaved repetitions");
  benchmark::Shutdown();
  return 0;
}
