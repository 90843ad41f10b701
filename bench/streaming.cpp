// Streaming: parsing a file manifest of 100,000 lines against a plain line-splitting loop over the
// same text, and 1 MiB ranges from part files through nginx with the per-record MD5 checks
// against libcurl fetching the same transport ranges on one reused connection (what the curl
// tool does with keep-alive), without checks. Ours and the reference alternate pass by pass.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
constexpr int kRangesPerPass = 8;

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

size_t Collect(char* bytes, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(bytes, size * count);
  return size * count;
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
  auto ours = [&] {
    for (int64_t offset : offsets) {
      if (!Transport::DownloadURL(request, out.data(), server.data.size(), offset, kRange)) return false;
      if (out.compare(0, 64, server.data, offset, 64) != 0) return false;
    }
    return true;
  };

  CURL* curl = curl_easy_init();
  std::string body;
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  const int64_t record = server.layout.md5Size;
  const int64_t part = server.layout.splitSize + 32 * (server.layout.splitSize / record);
  // The same transport bytes ours asks for: whole records with their digests, part by part.
  auto reference = [&] {
    for (int64_t offset : offsets) {
      const int64_t firstRecord = offset / record;
      const int64_t lastRecord = (offset + kRange - 1) / record;
      const int64_t first = firstRecord * (record + 32);
      const int64_t last = (lastRecord + 1) * (record + 32) - 1;
      for (int64_t n = first / part; n <= last / part; ++n) {
        const int64_t from = n == first / part ? first % part : 0;
        const int64_t to = n == last / part ? last % part : part - 1;
        const std::string url = server.nginx->Url("/streamed.bin." + std::to_string(n));
        const std::string range = std::to_string(from) + "-" + std::to_string(to);
        body.clear();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
        if (curl_easy_perform(curl) != CURLE_OK || body.size() != static_cast<size_t>(to - from + 1)) return false;
      }
    }
    return true;
  };
  gResults["ranges"] = QuorvaneBench::RunPaired(state, int64_t{kRange} * kRangesPerPass, prepare, ours, reference);
  curl_easy_cleanup(curl);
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
  std::printf("1 MiB ranges from part files with MD5 checks: ours / curl throughput %.3fx median of pairs, "
              "%.3fx best against best (goal >= 0.80)\n",
              ranges.medianRatio, ranges.bestRatio);
  benchmark::Shutdown();
  return 0;
}
