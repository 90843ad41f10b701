// Streaming through the file API against outside references on the same nginx and the same data:
// the first read of a 64 KiB range not fetched yet against libcurl in this process fetching the
// same transport bytes with a new handle over a new connection (goal: time ratio ours/libcurl
// <= 1.2; the file is opened before the clock starts, streaming is started afresh before each
// pass and the read runs on a new thread, so neither side has a connection yet), the background
// fill of a whole file against `curl` fetching all its parts (goal: throughput ratio >= 0.9), and
// reads of local blocks through the streaming layer against pread of the same bytes (goal >= 0.9).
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

bool Curl(const std::string& arguments) {
  int status = 0;
  QuorvaneTest::RunCommand("curl -s -f --noproxy '*' " + arguments + " >/dev/null", &status);
  return status == 0;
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
  for (size_t i = 0; i < pairs; ++i) ratios.push_back(oursSeconds[i] / referenceSeconds[i]);
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  const double ratio = median(ratios);
  const double best = *std::min_element(oursSeconds.begin(), oursSeconds.end()) /
                      *std::min_element(referenceSeconds.begin(), referenceSeconds.end());
  std::printf("First read of 64 KiB not fetched yet: time ours/libcurl (new connection, the same %llu bytes), median "
              "of pairs %.2f, best against best %.2f (goal <= 1.2, lower is better): %s; medians ours %.3f ms, "
              "libcurl %.3f ms\n",
              static_cast<unsigned long long>(last - first + 1), ratio, best, ratio <= 1.2 ? "met" : "NOT MET",
              median(oursSeconds) * 1e3, median(referenceSeconds) * 1e3);
}
BENCHMARK(BM_FirstReadOfARange)->UseManualTime()->Iterations(30);

void BM_BackgroundFill(benchmark::State& state) {
  // curl stores the parts too, as ours stores the file.
  QuorvaneTest::TempDir curlFolder;
  std::string urls;
  for (size_t n = 0; n * kPartSize < kFileSize; ++n)
    urls += " -o '" + (curlFolder / std::to_string(n)) + "' '" + gRig->nginx->Url("/parts/data.bin." + std::to_string(n)) + "'";
  const QuorvaneBench::PairedResult result = QuorvaneBench::RunPaired(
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
      [&] { return Curl(urls); });
  std::printf("Background fill of 8 MiB: throughput ratio ours/curl median %.2f, best %.2f (goal >= 0.9, higher is "
              "better): %s; ours %.1f MB/s, curl %.1f MB/s\n",
              result.medianRatio, result.bestRatio, result.medianRatio >= 0.9 ? "met" : "NOT MET",
              result.oursRate / 1e6, result.referenceRate / 1e6);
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
  const QuorvaneBench::PairedResult result = QuorvaneBench::RunPaired(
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
  std::printf("Reads of local blocks: throughput ratio streaming layer/pread median %.2f, best %.2f (goal >= 0.9, "
              "higher is better): %s\n",
              result.medianRatio, result.bestRatio, result.medianRatio >= 0.9 ? "met" : "NOT MET");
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
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Streaming::ShutdownStreaming();
  gRig->client.reset();
  gRig = nullptr;
  return 0;
}
