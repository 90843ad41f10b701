// The streamed sample game served for a test: its large archive cut into part files with MD5
// records under "<folder>/Server/parts/Data", an item manifest beside the media naming the
// server, and streaming started on it (the script's container names the listed file relative to
// the manifest's folder, whatever the working folder is). Shared by the streamed-install tests and
// the child that the kill test starts.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CompletionCallback.h"
#include "Quorvane/Streaming/StorageMap.h"
#include "Quorvane/Streaming/Streaming.h"
#include "Quorvane/Streaming/StreamingTransfers.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Log.h"
#include "Quorvane/Sys/Time.h"
#include "Sample/StreamedSample.h"
#include "support/NginxServer.h"
#include "support/PartFileFixture.h"
#include "support/TempDir.h"

namespace StreamedTest {

inline constexpr int32_t kRecordSize = 16384;
inline constexpr int32_t kPartSize = 65536;

inline QuorvaneTest::PartFileLayout Layout() { return {kRecordSize, kPartSize, false}; }

inline std::string ServerFolder(const std::string& folder) { return folder + "/Server"; }
inline std::string ManifestPath(const QuorvaneSample::StreamedSample& sample) {
  return sample.media + "/Installer.mfil";
}

// Cuts the full archive into part files and writes the manifest for the server's location
// ("http://host:port/"); size overrides the listed size when not 0.
inline void Publish(const QuorvaneSample::StreamedSample& sample, const std::string& location, uint64_t size = 0) {
  const std::string parts = ServerFolder(sample.folder) + "/parts/Data";
  QuorvaneTest::RunCommand("mkdir -p '" + parts + "'");
  QuorvaneTest::WritePartFiles(QuorvaneTest::ReadWholeFile(sample.fullArchive), parts, "Big.vkr", Layout());
  QuorvaneTest::WriteWholeFile(ManifestPath(sample),
                               QuorvaneTest::ItemManifest(sample.manifestName, size != 0 ? size : sample.size,
                                                          "parts/", Layout(), {{"origin", location, 2, 1}}));
}

// Builds the variant in the folder, starts an nginx logging its requests on the server folder and
// publishes the variant there; the reason to skip when bsdiff, bspatch or nginx is missing.
inline void BuildAndServe(const std::string& folder, QuorvaneSample::StreamedSample* sample,
                          std::unique_ptr<QuorvaneTest::NginxServer>* nginx, std::string* skip) {
  for (const char* tool : {"bsdiff", "bspatch"}) {
    if (!QuorvaneTest::HaveTool(tool)) {
      *skip = std::string(tool) + " missing";
      return;
    }
  }
  ASSERT_TRUE(QuorvaneSample::BuildStreamedSample(folder, {}, sample));
  *nginx = std::make_unique<QuorvaneTest::NginxServer>(ServerFolder(folder), true);
  if (!(*nginx)->Available()) {
    *skip = (*nginx)->SkipReason();
    return;
  }
  Publish(*sample, (*nginx)->Url("/"));
}

// Streaming started on the manifest.
class StreamingSession {
 public:
  bool Start(const QuorvaneSample::StreamedSample& sample, const std::string& logFolder) {
    logFolder_ = logFolder + "/";
    Quorvane::Log::SetSlotOption(0, Quorvane::Log::kOptionDirectory, reinterpret_cast<intptr_t>(logFolder_.c_str()));
    started_ = Quorvane::Streaming::InitializeStreaming(ManifestPath(sample).c_str(), nullptr);
    return started_;
  }
  void Stop() {
    if (started_) Quorvane::Streaming::ShutdownStreaming();
    started_ = false;
    Quorvane::Log::CloseAllFiles(0);
    Quorvane::Log::SetSlotOption(0, Quorvane::Log::kOptionDirectory, 0);
  }
  ~StreamingSession() { Stop(); }

 private:
  std::string logFolder_;
  bool started_ = false;
};

// Notes that every request of a fill was served, and whether one could not be.
class FillDone : public Quorvane::Streaming::CompletionCallback {
 public:
  std::atomic<bool> done{false};

 protected:
  void OnComplete() override { done = true; }
};

// Fetches whatever the listed file at the path still lacks, in the background queue, and waits
// until every byte is local; false when a request failed or the deadline passed first.
inline bool FillTheRest(const std::string& path, uint64_t size, uint32_t deadlineMs = 120000) {
  Quorvane::File::StreamRecord* file = nullptr;
  if (!Quorvane::File::Open(path.c_str(), Quorvane::File::OpenRead, &file)) return false;
  Quorvane::Streaming::EnableBackgroundDownload(true, false);
  // The call's reference goes when it has queued its requests, each of which holds its own.
  auto* done = new FillDone();
  bool ok = Quorvane::Streaming::RequestRange(file, 0, static_cast<uint32_t>(size), 4, done);
  const uint32_t start = Quorvane::Time::GetMonotonicMilliseconds();
  while (ok && !done->done.load()) {
    if (Quorvane::Time::GetMonotonicMilliseconds() - start > deadlineMs) ok = false;
    usleep(5000);
  }
  // Every block has been stored once the last request reports.
  ok = ok && done->Ok();
  while (ok && Quorvane::Streaming::QueryRange(path.c_str(), 0, static_cast<uint32_t>(size)) != 1) {
    if (Quorvane::Time::GetMonotonicMilliseconds() - start > deadlineMs) ok = false;
    usleep(5000);
  }
  Quorvane::File::Close(file);
  Quorvane::Streaming::EnableBackgroundDownload(false, false);
  // Served or abandoned, the requests have let go of it.
  if (done->done.load()) delete done;
  return ok;
}

// One request of the server's access log: the records of the archive that it carried.
struct Fetch {
  std::string uri;
  int status = 0;
  uint64_t bytes = 0;
  int64_t firstRecord = -1;
  int64_t lastRecord = -1;  // inclusive
};

// Parses "<uri> <range> <status> <bytes>" lines of requests for the archive's part files.
inline std::vector<Fetch> ParseAccessLog(const std::string& log) {
  const std::string prefix = "/parts/Data/Big.vkr.";
  const int64_t recordBytes = kRecordSize + 32;
  const int64_t partBytes = static_cast<int64_t>(kPartSize / kRecordSize) * recordBytes;
  std::vector<Fetch> fetches;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    Fetch fetch;
    std::string range;
    fields >> fetch.uri >> range >> fetch.status >> fetch.bytes;
    if (fetch.uri.compare(0, prefix.size(), prefix) != 0) continue;
    const int64_t part = std::stoll(fetch.uri.substr(prefix.size()));
    int64_t from = 0;
    int64_t to = partBytes - 1;
    if (range.compare(0, 6, "bytes=") == 0) {
      const size_t dash = range.find('-');
      from = std::stoll(range.substr(6, dash - 6));
      if (dash + 1 < range.size()) to = std::stoll(range.substr(dash + 1));
    }
    fetch.firstRecord = (part * partBytes + from) / recordBytes;
    fetch.lastRecord = (part * partBytes + to) / recordBytes;
    fetches.push_back(fetch);
  }
  return fetches;
}

// Every record (= block of the partial store) that some request carried, counted.
inline std::vector<int> RecordCounts(const std::vector<Fetch>& fetches, uint64_t size) {
  std::vector<int> counts(static_cast<size_t>((size + kRecordSize - 1) / kRecordSize), 0);
  for (const Fetch& fetch : fetches) {
    for (int64_t r = fetch.firstRecord; r <= fetch.lastRecord && r < static_cast<int64_t>(counts.size()); ++r) {
      ++counts[static_cast<size_t>(r)];
    }
  }
  return counts;
}

// The records that local sources give whole: those inside the stored data of files that are
// not only on the servers.
inline std::vector<bool> LocalRecords(const QuorvaneSample::StreamedSample& sample) {
  const size_t records = static_cast<size_t>((sample.size + kRecordSize - 1) / kRecordSize);
  std::vector<uint64_t> covered(records, 0);
  for (const QuorvaneSample::StreamedSampleFile& file : sample.files) {
    if (file.source == QuorvaneSample::StreamedSource::kRemote) continue;
    const uint64_t end = file.storedOffset + file.storedSize;
    for (uint64_t at = file.storedOffset; at < end;) {
      const uint64_t record = at / kRecordSize;
      const uint64_t next = std::min(end, (record + 1) * kRecordSize);
      covered[record] += next - at;
      at = next;
    }
  }
  std::vector<bool> local(records, false);
  for (size_t r = 0; r < records; ++r) {
    const uint64_t length = std::min<uint64_t>(kRecordSize, sample.size - r * kRecordSize);
    local[r] = covered[r] == length;
  }
  return local;
}

// The blocks a partial store on disk records as present (its bitmap), none when the file is no
// partial store of that size.
inline std::vector<bool> StoredBlocks(const std::string& path, uint64_t size) {
  const size_t blocks = static_cast<size_t>((size + kRecordSize - 1) / kRecordSize);
  std::vector<bool> present(blocks, false);
  const std::string bytes = QuorvaneTest::ReadWholeFile(path);
  const size_t bitmap = (blocks + 7) / 8;
  if (bytes.size() == size) return std::vector<bool>(blocks, true);
  if (bytes.size() != size + bitmap + 24 || bytes.compare(size + bitmap, 4, "ptv3") != 0) return present;
  for (size_t b = 0; b < blocks; ++b) present[b] = (static_cast<uint8_t>(bytes[size + b / 8]) >> (b % 8)) & 1;
  return present;
}

}  // namespace StreamedTest
