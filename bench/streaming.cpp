// Streaming: parsing a file manifest of 100,000 lines against a plain line-splitting loop over the
// same text, and 1 MiB ranges from part files through nginx with the per-record MD5 checks
// against the curl tool fetching the same transport ranges (every part request ours makes),
// unchecked, into /dev/null. The tool runs once per pass, every range of the pass a transfer of
// its own in one config file, so it fetches them all over one kept-alive connection. Its process
// start (and first connection) is no part of fetching ranges: a run of one one-byte request before
// each pass measures it, and the headline takes the median of those out of every pass, the strict
// figure. (Passes stay at 32 ranges: the tool gets slower per transfer with hundreds in one run.)
// Ours and the reference alternate pass by pass.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "DownloadURL.h"
#include "ManifestReaders.h"
#include "PairedPasses.h"
#include "Quorvane/Streaming/ManifestDatabase.h"
#include "Quorvane/Streaming/ManifestItems.h"
#include "support/NginxServer.h"
#include "support/PartFileFixture.h"
#include "support/RandomData.h"
#include "support/TempDir.h"

namespace {

using namespace Quorvane::Streaming;

constexpr int kManifestLines = 100000;
constexpr size_t kStreamedSize = 64u << 20;
constexpr uint32_t kRange = 1u << 20;
constexpr int kRangesPerPass = 32;

std::map<std::string, QuorvaneBench::PairedResult> gResults;
double gBestParseSeconds = 0;

const std::string& ManifestText() {
  static const std::string text = [] {
    std::string out = "version=1\n";
    char line[128];
    for (int i = 0; i < kManifestLines; ++i) {
      std::snprintf(line, sizeof line, "Data/Sub%02d/file%06d.bin;%d;%d;%d\n", i % 50, i, 1000 + i, i % 7, i % 3);
      out += line;
    }
    return out;
  }();
  return text;
}

// The reference: every line split at '\n' and its fields at ';', sizes read as numbers.
bool SplitLines(const std::string& text, int64_t* checksum) {
  int64_t sum = 0;
  size_t position = 0;
  while (position < text.size()) {
    size_t end = text.find('\n', position);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + position, end - position);
    const size_t first = line.find(';');
    if (first != std::string_view::npos) sum += std::strtoll(line.data() + first + 1, nullptr, 10);
    position = end + 1;
  }
  *checksum = sum;
  return sum > 0;
}

void BM_ManifestVsLineSplit(benchmark::State& state) {
  const std::string& text = ManifestText();
  std::optional<Manifests::ManifestDatabase> database;
  auto prepare = [&] {
    database.reset();
    database.emplace();
  };
  double best = 1e30;
  auto ours = [&] {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = Manifests::ManifestInfo::ReadDirectFileFromBuffer(&*database, text.data(), text.size()) &&
                    database->files.size() == static_cast<size_t>(kManifestLines);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return ok;
  };
  int64_t checksum = 0;
  auto reference = [&] { return SplitLines(text, &checksum); };
  gResults["manifest"] = QuorvaneBench::RunPaired(state, static_cast<int64_t>(text.size()), prepare, ours, reference);
  gBestParseSeconds = best;
}

struct PartServer {
  QuorvaneTest::TempDir root;
  std::string data;
  std::unique_ptr<QuorvaneTest::NginxServer> nginx;
  QuorvaneTest::PartFileLayout layout{16384, 1 << 20, false};
};

PartServer& Server() {
  static PartServer server;
  static const bool ready = [] {
    server.data = QuorvaneTest::RandomBytes(kStreamedSize, 99);
    QuorvaneTest::WritePartFiles(server.data, server.root.Path(), "streamed.bin", server.layout);
    server.nginx = std::make_unique<QuorvaneTest::NginxServer>(server.root.Path());
    return true;
  }();
  (void)ready;
  return server;
}

// Each transfer's own options ("next" starts the next transfer afresh; the connection stays).
constexpr const char* kTransferOptions = "write-out = \"%{size_download}\\n\"\nfail\nnoproxy = \"*\"\n";

// One curl run over a config file; true when it fetched every range whole. Its output is one
// "%{size_download}" line per transfer.
// Started directly (no shell in between), its standard output read through a pipe.
bool RunCurl(const std::string& config, const std::vector<int64_t>& sizes) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  std::string arguments[] = {"curl", "--silent", "--show-error", "--config", config};
  char* argv[std::size(arguments) + 1] = {};
  for (size_t i = 0; i < std::size(arguments); ++i) argv[i] = arguments[i].data();
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  std::string out;
  char chunk[4096];
  ssize_t got;
  while (spawned == 0 && (got = read(pipeEnds[0], chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<size_t>(got));
  close(pipeEnds[0]);
  int status = -1;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "curl failed: spawn %d, status %d\n", spawned, status);
    return false;
  }
  size_t position = 0;
  for (int64_t size : sizes) {
    const size_t end = out.find('\n', position);
    if (end == std::string::npos || std::strtoll(out.c_str() + position, nullptr, 10) != size) {
      std::fprintf(stderr, "curl fetched other sizes than asked: %s\n", out.c_str());
      return false;
    }
    position = end + 1;
  }
  return position == out.size();
}

// Ours / curl throughput for the same ranges, pass against pass.
struct RangeResult {
  double medianRatio = 0;           // curl's pass without its start / ours, median over the pairs
  double bestRatio = 0;             // the same, best against best
  double medianRatioWithStart = 0;  // curl's whole run / ours
  double bestRatioWithStart = 0;
  double bestOursSeconds = 0;
  double bestCurlSeconds = 0;       // without its start
  double medianCurlStartSeconds = 0;
};
RangeResult gRanges;

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// The tool's start is taken as the median of the runs measured beside the passes: one run's own
// figure swings with the load of that moment as much as the transfers do.
RangeResult RangeFigures(const std::vector<double>& ours, const std::vector<double>& curl,
                         const std::vector<double>& curlStart) {
  RangeResult result;
  const size_t pairs = std::min(ours.size(), curl.size());
  if (pairs == 0) return result;
  result.medianCurlStartSeconds = Median(curlStart);
  std::vector<double> ratios, ratiosWithStart, curlWithout;
  for (size_t i = 0; i < pairs; ++i) {
    const double without = std::max(0.0, curl[i] - result.medianCurlStartSeconds);
    curlWithout.push_back(without);
    ratios.push_back(without / ours[i]);
    ratiosWithStart.push_back(curl[i] / ours[i]);
  }
  result.bestOursSeconds = *std::min_element(ours.begin(), ours.end());
  result.bestCurlSeconds = *std::min_element(curlWithout.begin(), curlWithout.end());
  result.medianRatio = Median(ratios);
  result.bestRatio = result.bestCurlSeconds / result.bestOursSeconds;
  result.medianRatioWithStart = Median(ratiosWithStart);
  result.bestRatioWithStart = *std::min_element(curl.begin(), curl.end()) / result.bestOursSeconds;
  return result;
}

void BM_RangesVsCurl(benchmark::State& state) {
  PartServer& server = Server();
  if (!server.nginx->Available()) {
    state.SkipWithError(server.nginx->SkipReason().c_str());
    return;
  }
  Manifests::TransportItem transport;
  transport.md5Size = server.layout.md5Size;
  transport.splitSize = server.layout.splitSize;
  Quorvane::Storage::FetchRequest request;
  request.transport = &transport;
  request.location = server.nginx->Url("/streamed.bin").c_str();
  request.retryCount = 2;

  std::mt19937 random(1);
  std::vector<int64_t> offsets;
  auto prepare = [&] {
    offsets.clear();
    for (int i = 0; i < kRangesPerPass; ++i) offsets.push_back(random() % (kStreamedSize - kRange));
  };
  std::string out(kRange, '\0');
  std::vector<double> oursSeconds;
  auto ours = [&] {
    const auto start = std::chrono::steady_clock::now();
    for (int64_t offset : offsets) {
      if (!Transport::DownloadURL(request, out.data(), server.data.size(), offset, kRange)) return false;
      if (out.compare(0, 64, server.data, offset, 64) != 0) return false;
    }
    oursSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return true;
  };

  const int64_t record = server.layout.md5Size;
  const int64_t part = server.layout.splitSize + 32 * (server.layout.splitSize / record);
  const std::string config = server.root / "curl.config";
  const std::string startConfig = server.root / "curl-start.config";
  QuorvaneTest::WriteWholeFile(startConfig, "url = \"" + server.nginx->Url("/streamed.bin.0") + "\"\nrange = \"0-0\"\n" +
                                                "output = \"/dev/null\"\n" + kTransferOptions);
  std::vector<int64_t> sizes;
  // The same transport bytes ours asks for: whole records with their digests, part by part.
  auto writeConfig = [&](const std::vector<int64_t>& wanted) {
    std::string text;
    sizes.clear();
    for (int64_t offset : wanted) {
      const int64_t firstRecord = offset / record;
      const int64_t lastRecord = (offset + kRange - 1) / record;
      const int64_t first = firstRecord * (record + 32);
      const int64_t last = (lastRecord + 1) * (record + 32) - 1;
      for (int64_t n = first / part; n <= last / part; ++n) {
        const int64_t from = n == first / part ? first % part : 0;
        const int64_t to = n == last / part ? last % part : part - 1;
        if (!text.empty()) text += "next\n";
        text += "url = \"" + server.nginx->Url("/streamed.bin." + std::to_string(n)) + "\"\n";
        text += "range = \"" + std::to_string(from) + "-" + std::to_string(to) + "\"\n";
        text += "output = \"/dev/null\"\n" + std::string(kTransferOptions);
        sizes.push_back(to - from + 1);
      }
    }
    QuorvaneTest::WriteWholeFile(config, text);
  };
  // What a run of the tool costs before any range, under the load of the moment: measured before
  // every pass, untimed.
  std::vector<double> curlStartSeconds;
  bool startMeasured = true;
  auto prepareBoth = [&] {
    prepare();
    writeConfig(offsets);
    const auto begin = std::chrono::steady_clock::now();
    startMeasured = RunCurl(startConfig, {1});
    curlStartSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  };
  std::vector<double> curlSeconds;
  auto reference = [&] {
    const auto start = std::chrono::steady_clock::now();
    if (!startMeasured || !RunCurl(config, sizes)) return false;
    curlSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return true;
  };
  QuorvaneBench::RunPaired(state, int64_t{kRange} * kRangesPerPass, prepareBoth, ours, reference);
  gRanges = RangeFigures(oursSeconds, curlSeconds, curlStartSeconds);
}

BENCHMARK(BM_ManifestVsLineSplit)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);
BENCHMARK(BM_RangesVsCurl)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\n");
  const QuorvaneBench::PairedResult& manifest = gResults["manifest"];
  // The manifest figure is our time over the loop's: the inverse of the paired ratio.
  std::printf("Manifest of %d file lines: best parse %.3f s (goal < 1 s); ours / line-splitting loop %.2fx median, "
              "%.2fx best against best (goal <= 5x)\n",
              kManifestLines, gBestParseSeconds, manifest.medianRatio > 0 ? 1 / manifest.medianRatio : 0,
              manifest.bestRatio > 0 ? 1 / manifest.bestRatio : 0);
  const RangeResult& r = gRanges;
  std::printf("1 MiB ranges from part files with MD5 checks: ours / curl tool throughput, the tool's process start "
              "taken out, %.3fx median of pairs, %.3fx best against best (goal >= 0.80)\n",
              r.medianRatio, r.bestRatio);
  std::printf("  best pass of %d ranges: ours %.1f ms, curl %.1f ms without its start (median start %.1f ms); with "
              "the start counted %.3fx median, %.3fx best against best\n",
              kRangesPerPass, r.bestOursSeconds * 1e3, r.bestCurlSeconds * 1e3, r.medianCurlStartSeconds * 1e3,
              r.medianRatioWithStart, r.bestRatioWithStart);
  benchmark::Shutdown();
  return 0;
}
