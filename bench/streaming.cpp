// Streaming: parsing a file manifest of 100,000 lines against a plain line-splitting loop over the
// same text, and 1 MiB ranges from part files through nginx with the per-record MD5 checks
// against the curl tool fetching the same transport ranges (every part request ours makes),
// unchecked, into /dev/null. The tool runs once per pass, every range of the pass a transfer of
// its own in one config file, so it fetches them all over one kept-alive connection and its
// process start is paid once per pass. That start still weighs on a pass (the tool gets slower
// per transfer with hundreds in one run, so passes stay at 32 ranges): the last line gives its
// share and best against best with it taken out, the strict figure. Ours and the reference
// alternate pass by pass.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

#include "PairedPasses.h"
#include "Quorvane/Streaming/DownloadURL.h"
#include "Quorvane/Streaming/ManifestDatabase.h"
#include "Quorvane/Streaming/ManifestItems.h"
#include "Quorvane/Streaming/ManifestReaders.h"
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

double gCurlStartSeconds = 0;
double gBestCurlPassSeconds = 0;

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
  auto ours = [&] {
    for (int64_t offset : offsets) {
      if (!Transport::DownloadURL(request, out.data(), server.data.size(), offset, kRange)) return false;
      if (out.compare(0, 64, server.data, offset, 64) != 0) return false;
    }
    return true;
  };

  const int64_t record = server.layout.md5Size;
  const int64_t part = server.layout.splitSize + 32 * (server.layout.splitSize / record);
  const std::string config = server.root / "curl.config";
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
  auto prepareBoth = [&] {
    prepare();
    writeConfig(offsets);
  };
  double bestCurl = 1e30;
  auto reference = [&] {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = RunCurl(config, sizes);
    bestCurl = std::min(bestCurl, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return ok;
  };
  gResults["ranges"] = QuorvaneBench::RunPaired(state, int64_t{kRange} * kRangesPerPass, prepareBoth, ours, reference);
  gBestCurlPassSeconds = bestCurl;
  // What one run costs before any range: process start and a one-byte request.
  double start = 1e30;
  for (int i = 0; i < 5; ++i) {
    QuorvaneTest::WriteWholeFile(config, "url = \"" + server.nginx->Url("/streamed.bin.0") + "\"\nrange = \"0-0\"\n" +
                                             "output = \"/dev/null\"\n" + kTransferOptions);
    const auto begin = std::chrono::steady_clock::now();
    if (!RunCurl(config, {1})) break;
    start = std::min(start, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  }
  gCurlStartSeconds = start < 1e30 ? start : 0;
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
  const QuorvaneBench::PairedResult& ranges = gResults["ranges"];
  std::printf("1 MiB ranges from part files with MD5 checks: ours / curl tool throughput %.3fx median of pairs, "
              "%.3fx best against best (goal >= 0.80)\n",
              ranges.medianRatio, ranges.bestRatio);
  const QuorvaneBench::PairedResult& r = ranges;
  const double bestOursSeconds = r.oursRate > 0 ? static_cast<double>(kRange) * kRangesPerPass / r.oursRate : 0;
  std::printf("  a curl pass of %d ranges: best %.1f ms, of which %.1f ms is its start and a one-byte request; "
              "best against best without that start %.3fx\n",
              kRangesPerPass, gBestCurlPassSeconds * 1e3, gCurlStartSeconds * 1e3,
              bestOursSeconds > 0 ? (gBestCurlPassSeconds - gCurlStartSeconds) / bestOursSeconds : 0);
  benchmark::Shutdown();
  return 0;
}
