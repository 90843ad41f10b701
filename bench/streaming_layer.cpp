// Streaming through the file API against outside references on the same nginx and the same data:
// the first read of a 64 KiB range not fetched yet against `curl -r` of that range (goal: time
// ratio ours/curl <= 1.2), the background fill of a whole file against `curl` fetching all its
// parts (goal: throughput ratio >= 0.9), and reads of local blocks through the streaming layer
// against pread of the same bytes (goal >= 0.9).
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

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

void BM_FirstReadOfARange(benchmark::State& state) {
  const uint64_t record = kRecordSize + 32;
  const uint64_t part = kRangeOffset / kPartSize;
  const uint64_t first = (kRangeOffset % kPartSize) / kRecordSize * record;
  const uint64_t last = first + kRangeSize / kRecordSize * record - 1;
  const std::string url = gRig->nginx->Url("/parts/data.bin." + std::to_string(part));
  std::string buffer(kRangeSize, '\0');
  const QuorvaneBench::PairedResult result = QuorvaneBench::RunPaired(
      state, kRangeSize, [] { Restart(); },
      [&] {
        File::StreamRecord* file = nullptr;
        if (!File::Open(ClientFile().c_str(), File::OpenRead, &file)) return false;
        uint32_t count = kRangeSize;
        const bool ok = File::ReadAt(file, buffer.data(), static_cast<int64_t>(kRangeOffset), &count, 0) &&
                        count == kRangeSize && buffer == gRig->data.substr(kRangeOffset, kRangeSize);
        File::Close(file);
        return ok;
      },
      [&] { return Curl("-r " + std::to_string(first) + "-" + std::to_string(last) + " '" + url + "'"); });
  std::printf("First read of 64 KiB not fetched yet: time ratio ours/curl -r median %.2f, best %.2f (goal <= 1.2)\n",
              1 / result.medianRatio, 1 / result.bestRatio);
}
BENCHMARK(BM_FirstReadOfARange)->UseManualTime()->Iterations(10);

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
  std::printf("Background fill of 8 MiB: throughput ratio ours/curl median %.2f, best %.2f (goal >= 0.9); "
              "ours %.1f MB/s, curl %.1f MB/s\n",
              result.medianRatio, result.bestRatio, result.oursRate / 1e6, result.referenceRate / 1e6);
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
  std::printf("Reads of local blocks: throughput ratio streaming layer/pread median %.2f, best %.2f (goal >= 0.9)\n",
              result.medianRatio, result.bestRatio);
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
