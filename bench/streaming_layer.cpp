// Streaming through the file API against outside references on the same nginx and the same data:
// the first read of a 64 KiB range not fetched yet against libcurl in this process fetching the
// same transport bytes with a new handle over a new connection (goal: time ratio ours/libcurl
// <= 1.2; the file is opened before the clock starts, streaming is started afresh before each
// pass and the read runs on a new thread, so neither side has a connection yet), the background
// fill of a whole file against libcurl in this process fetching all its parts into files over one
// connection (goal: throughput ratio >= 0.9), and reads of local blocks through the streaming
// layer against pread of the same bytes (goal >= 0.9). Figures are printed at the end.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PairedPasses.h"
#include "Quorvane/Streaming/StorageMap.h"
#include "Quorvane/Streaming/Streaming.h"
#include "Quorvane/Streaming/StreamingTransfers.h"
#include "Quorvane/Sys/File.h"
#include "support/NginxServer.h"
#include "support/PartFileFixture.h"
#include "support/RandomData.h"
#include "support/TempDir.h"
#include "support/TestData.h"

namespace {

namespace File = Quorvane::File;
namespace Streaming = Quorvane::Streaming;
namespace B = QuorvaneBench;

constexpr int32_t kRecordSize = 16384;
constexpr int32_t kPartSize = 1 << 20;
constexpr size_t kFileSize = 8 << 20;
constexpr uint32_t kRangeSize = 64 * 1024;
constexpr uint64_t kRangeOffset = 3 * (1 << 20) + 5 * 16384;  // block aligned, inside one part

struct Rig {
  QuorvaneTest::TempDir origin;
  std::unique_ptr<QuorvaneTest::NginxServer> nginx;
  std::string data;
  std::unique_ptr<QuorvaneTest::TempDir> client;
  std::string manifestText;
};
Rig* gRig = nullptr;

// A fresh client folder with streaming started on it: nothing local yet.
void Restart() {
  Streaming::ShutdownStreaming();
  gRig->client = std::make_unique<QuorvaneTest::TempDir>();
  const std::string manifest = *gRig->client / "Installer.mfil";
  QuorvaneTest::WriteWholeFile(manifest, gRig->manifestText);
  if (!Streaming::InitializeStreaming(manifest.c_str(), nullptr)) std::fprintf(stderr, "streaming did not start\n");
}

std::string ClientFile() { return *gRig->client / "data.bin"; }

// The first read's figure: the reads alone, timed on their threads.
struct FirstReadResult {
  double medianRatio = NAN;  // libcurl / ours, median over the pairs
  double bestRatio = NAN;
  double oursMedianSeconds = NAN;
  double referenceMedianSeconds = NAN;
  int pairs = 0;
  uint64_t bytes = 0;  // the transport bytes both fetch
};
FirstReadResult gFirstRead;
B::PairedResult gFill;
B::PairedResult gLocal;

size_t WriteToFile(char* bytes, size_t size, size_t count, void* out) {
  return std::fwrite(bytes, size, count, static_cast<FILE*>(out)) * size;
}

// Every part into its own file through one handle, so one connection serves them all.
bool LibcurlParts(const std::vector<std::pair<std::string, std::string>>& parts) {
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return false;
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteToFile);
  bool ok = true;
  for (const auto& [url, path] : parts) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
      ok = false;
      break;
    }
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, out);
    ok = curl_easy_perform(easy) == CURLE_OK;
    ok = std::fclose(out) == 0 && ok;
    if (!ok) break;
  }
  curl_easy_cleanup(easy);
  return ok;
}

size_t AppendBody(char* bytes, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(bytes, size * count);
  return size * count;
}

// One range over a new connection of a new handle, as the tool would fetch it, without its start.
bool LibcurlRange(const std::string& url, uint64_t first, uint64_t last, std::string* body) {
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return false;
  body->clear();
  const std::string range = std::to_string(first) + "-" + std::to_string(last);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &AppendBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, body);
  const bool ok = curl_easy_perform(easy) == CURLE_OK && body->size() == last - first + 1;
  curl_easy_cleanup(easy);
  return ok;
}

void BM_FirstReadOfARange(benchmark::State& state) {
  const uint64_t record = kRecordSize + 32;
  const uint64_t part = kRangeOffset / kPartSize;
  const uint64_t first = (kRangeOffset % kPartSize) / kRecordSize * record;
  const uint64_t last = first + kRangeSize / kRecordSize * record - 1;
  const std::string url = gRig->nginx->Url("/parts/data.bin." + std::to_string(part));
  std::string buffer(kRangeSize, '\0');
  std::string body;
  body.reserve(last - first + 1);
  File::StreamRecord* file = nullptr;
  std::vector<double> oursSeconds;
  std::vector<double> referenceSeconds;
  QuorvaneBench::RunPaired(
      state, kRangeSize,
      [&] {
        if (file != nullptr) File::Close(file);
        file = nullptr;
        Restart();
        if (!File::Open(ClientFile().c_str(), File::OpenRead, &file)) file = nullptr;
      },
      [&] {
        // On a thread of its own, which has no connection yet either: a thread keeps its
        // connections between requests.
        bool read = false;
        std::thread reader([&] {
          const auto start = std::chrono::steady_clock::now();
          uint32_t count = kRangeSize;
          read = file != nullptr && File::ReadAt(file, buffer.data(), static_cast<int64_t>(kRangeOffset), &count, 0) &&
                 count == kRangeSize;
          oursSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        });
        reader.join();
        return read && buffer == gRig->data.substr(kRangeOffset, kRangeSize);
      },
      [&] {
        // On a new thread as well, so both sides start from the same.
        bool ok = false;
        std::thread fetcher([&] {
          const auto start = std::chrono::steady_clock::now();
          ok = LibcurlRange(url, first, last, &body);
          referenceSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        });
        fetcher.join();
        return ok;
      });
  if (file != nullptr) File::Close(file);
  // The pairs as timed here: the reads alone, without the checks of their bytes.
  const size_t pairs = std::min(oursSeconds.size(), referenceSeconds.size());
  if (pairs == 0) return;
  std::vector<double> ratios;
  for (size_t i = 0; i < pairs; ++i) ratios.push_back(referenceSeconds[i] / oursSeconds[i]);
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  gFirstRead.medianRatio = median(ratios);
  gFirstRead.bestRatio = *std::min_element(referenceSeconds.begin(), referenceSeconds.end()) /
                         *std::min_element(oursSeconds.begin(), oursSeconds.end());
  gFirstRead.oursMedianSeconds = median(oursSeconds);
  gFirstRead.referenceMedianSeconds = median(referenceSeconds);
  gFirstRead.pairs = static_cast<int>(pairs);
  gFirstRead.bytes = last - first + 1;
}
BENCHMARK(BM_FirstReadOfARange)->UseManualTime()->Iterations(30);

void BM_BackgroundFill(benchmark::State& state) {
  // libcurl stores the parts too, as ours stores the file.
  QuorvaneTest::TempDir curlFolder;
  std::vector<std::pair<std::string, std::string>> parts;
  for (size_t n = 0; n * kPartSize < kFileSize; ++n) {
    parts.emplace_back(gRig->nginx->Url("/parts/data.bin." + std::to_string(n)), curlFolder / std::to_string(n));
  }
  gFill = B::RunPaired(
      state, kFileSize, [] { Restart(); },
      [] {
        File::StreamRecord* file = nullptr;
        const std::string path = ClientFile();
        if (!File::Open(path.c_str(), File::OpenRead, &file)) return false;
        Streaming::EnableBackgroundDownload(true, false);
        bool ok = Streaming::RequestRange(file, 0, kFileSize, 4, nullptr);
        while (ok && Streaming::QueryRange(path.c_str(), 0, kFileSize) != 1) usleep(1000);
        File::Close(file);
        return ok;
      },
      [&] { return LibcurlParts(parts); });
}
BENCHMARK(BM_BackgroundFill)->UseManualTime()->Iterations(6);

void BM_LocalReads(benchmark::State& state) {
  // Filled once through streaming; then the same 64 KiB reads both ways.
  Restart();
  File::StreamRecord* file = nullptr;
  const std::string path = ClientFile();
  File::Open(path.c_str(), File::OpenRead, &file);
  std::string all(kFileSize, '\0');
  uint32_t count = kFileSize;
  File::ReadAt(file, all.data(), 0, &count, 0);
  const int fd = open(path.c_str(), O_RDONLY);
  std::string buffer(kRangeSize, '\0');
  constexpr int kReads = 2000;
  gLocal = B::RunPaired(
      state, static_cast<int64_t>(kRangeSize) * kReads, [] {},
      [&] {
        for (int i = 0; i < kReads; ++i) {
          uint32_t got = kRangeSize;
          const int64_t offset = static_cast<int64_t>(i % (kFileSize / kRangeSize)) * kRangeSize;
          if (!File::ReadAt(file, buffer.data(), offset, &got, 0) || got != kRangeSize) return false;
        }
        return true;
      },
      [&] {
        for (int i = 0; i < kReads; ++i) {
          const off_t offset = static_cast<off_t>(i % (kFileSize / kRangeSize)) * kRangeSize;
          if (pread(fd, buffer.data(), kRangeSize, offset) != static_cast<ssize_t>(kRangeSize)) return false;
        }
        return true;
      });
  close(fd);
  File::Close(file);
}
BENCHMARK(BM_LocalReads)->UseManualTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  Rig rig;
  rig.data = QuorvaneTest::RandomBytes(kFileSize, 7u);
  QuorvaneTest::RunCommand("mkdir -p '" + (rig.origin / "parts") + "'");
  QuorvaneTest::WritePartFiles(rig.data, rig.origin / "parts", "data.bin", {kRecordSize, kPartSize, false});
  rig.nginx = std::make_unique<QuorvaneTest::NginxServer>(rig.origin.Path());
  if (!rig.nginx->Available()) {
    std::printf("nginx is not available: %s\n", rig.nginx->SkipReason().c_str());
    return 0;
  }
  rig.manifestText = QuorvaneTest::ItemManifest("data.bin", kFileSize, "parts/", {kRecordSize, kPartSize, false},
                                                {{"origin", rig.nginx->Url("/"), 2, 0}}) +
                     "parameter=bgpreloadsleep\nvalue=0\n";
  gRig = &rig;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::ConsoleReporter reporter(B::ConsoleOptions());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  const FirstReadResult& first = gFirstRead;
  if (first.pairs > 0) {
    B::Report("First read of 64 KiB not fetched yet (" + std::to_string(first.bytes) + " transport bytes)",
              {first.oursMedianSeconds * 1e3, "ms", "ours"},
              {first.referenceMedianSeconds * 1e3, "ms", "libcurl in process, new handle and connection"},
              B::Way::kReferenceOverOurs, B::RatioAtLeast(1 / 1.2),
              "median passes; ratio the median of " + std::to_string(first.pairs) + " pairs; best against best " +
                  B::Number(first.bestRatio),
              first.medianRatio);
  }
  B::ReportPaired("Background fill of 8 MiB", gFill, "libcurl in process, the parts into files over one connection",
                  "MB/s", 1e-6, B::RatioAtLeast(0.9));
  B::ReportPaired("Reads of 64 KiB local blocks through the streaming layer", gLocal, "pread of the same bytes",
                  "MB/s", 1e-6, B::RatioAtLeast(0.9));
  benchmark::Shutdown();
  Streaming::ShutdownStreaming();
  gRig->client.reset();
  gRig = nullptr;
  return 0;
}
