// Streaming: parsing a file manifest of 100,000 lines against a plain line-splitting loop over the
// same text, and 1 MiB ranges from part files through nginx with the per-record MD5 checks
// against libcurl in this process fetching the same transport ranges (every part request ours
// makes), unchecked, over one kept-alive connection. Beside it, for scale, the curl tool fetching
// them into /dev/null: it runs once per pass, every range a transfer of its own in one config
// file. Its process start (about 13 ms, more than the 32 MiB of a pass take) is measured by a run
// of one one-byte request before each pass and taken out; a figure that is the small difference
// of two large ones swings by a factor of two with the start of the moment, which is why the
// goal is on libcurl in process. Ours and the reference alternate pass by pass.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// The same work done plainly with the standard library, for scale: each line's fields split at
// ';', the name checked (not empty, not absolute, no ".." part), size and flags read as numbers,
// the key made (the absolute path, lower case) and the entry stored in an ordered map by its key.
struct PlainEntry {
  std::string name;
  std::string absolutePath;
  std::string version;
  int64_t size = 0;
  int32_t flags = 0;
};

bool PlainManifest(const std::string& text, const std::string& base, std::map<std::string, PlainEntry>* files) {
  size_t position = text.find('\n') + 1;  // after the version line
  while (position < text.size()) {
    size_t end = text.find('\n', position);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + position, end - position);
    position = end + 1;
    std::string_view fields[4];
    size_t count = 0;
    for (size_t start = 0; count < 4 && start <= line.size();) {
      const size_t next = std::min(line.find(';', start), line.size());
      fields[count++] = line.substr(start, next - start);
      start = next + 1;
    }
    const std::string_view name = fields[0];
    if (name.empty() || name[0] == '/' || name.find("..") != std::string_view::npos) return false;
    PlainEntry entry;
    entry.name = name;
    entry.absolutePath = base + std::string(name);
    entry.version = fields[2];
    entry.size = std::strtoll(std::string(fields[1]).c_str(), nullptr, 10);
    entry.flags = static_cast<int32_t>(std::strtol(std::string(fields[3]).c_str(), nullptr, 10));
    std::string key = entry.absolutePath;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    (*files)[std::move(key)] = std::move(entry);
  }
  return files->size() == static_cast<size_t>(kManifestLines);
}

void BM_ManifestVsStandardMap(benchmark::State& state) {
  const std::string& text = ManifestText();
  std::optional<Manifests::ManifestDatabase> database;
  std::map<std::string, PlainEntry> files;
  const std::string base = std::filesystem::current_path().string() + "/";
  gResults["manifest map"] = QuorvaneBench::RunPaired(
      state, static_cast<int64_t>(text.size()),
      [&] {
        database.reset();
        database.emplace();
        files.clear();
      },
      [&] {
        return Manifests::ManifestInfo::ReadDirectFileFromBuffer(&*database, text.data(), text.size()) &&
               database->files.size() == static_cast<size_t>(kManifestLines);
      },
      [&] { return PlainManifest(text, base, &files); });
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
  double bestCurlWholeSeconds = 0;  // with it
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
  result.bestCurlWholeSeconds = *std::min_element(curl.begin(), curl.end());
  result.bestRatioWithStart = result.bestCurlWholeSeconds / result.bestOursSeconds;
  return result;
}

// One transport range: a part file's URL and the bytes of it wanted.
struct PartRange {
  std::string url;
  int64_t from = 0;
  int64_t to = 0;
};

// The same transport bytes ours asks for a range of the file: whole records with their digests,
// part by part.
std::vector<PartRange> PartRanges(const PartServer& server, int64_t offset) {
  const int64_t record = server.layout.md5Size;
  const int64_t part = server.layout.splitSize + 32 * (server.layout.splitSize / record);
  const int64_t first = offset / record * (record + 32);
  const int64_t last = ((offset + kRange - 1) / record + 1) * (record + 32) - 1;
  std::vector<PartRange> ranges;
  for (int64_t n = first / part; n <= last / part; ++n) {
    ranges.push_back({server.nginx->Url("/streamed.bin." + std::to_string(n)), n == first / part ? first % part : 0,
                      n == last / part ? last % part : part - 1});
  }
  return ranges;
}

// Ours: ranges of the file through DownloadURL, every record's digest checked.
class OursRanges {
 public:
  explicit OursRanges(const PartServer& server) : server_(server), out_(kRange, '\0') {
    transport_.md5Size = server.layout.md5Size;
    transport_.splitSize = server.layout.splitSize;
    request_.transport = &transport_;
    request_.location = server.nginx->Url("/streamed.bin").c_str();
    request_.retryCount = 2;
  }
  bool Fetch(const std::vector<int64_t>& offsets) {
    for (int64_t offset : offsets) {
      if (!Transport::DownloadURL(request_, out_.data(), server_.data.size(), offset, kRange)) return false;
      if (out_.compare(0, 64, server_.data, offset, 64) != 0) return false;
    }
    return true;
  }

 private:
  const PartServer& server_;
  Manifests::TransportItem transport_;
  Quorvane::Storage::FetchRequest request_;
  std::string out_;
};

std::vector<int64_t> RandomOffsets(std::mt19937& random) {
  std::vector<int64_t> offsets;
  for (int i = 0; i < kRangesPerPass; ++i) offsets.push_back(random() % (kStreamedSize - kRange));
  return offsets;
}

size_t AppendBody(char* bytes, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(bytes, size * count);
  return size * count;
}

// The reference: the same transport ranges through one libcurl handle, so one connection serves
// them all, each body received into memory as ours receives it.
class LibcurlRanges {
 public:
  LibcurlRanges() : easy_(curl_easy_init()) {
    curl_easy_setopt(easy_, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy_, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &AppendBody);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &body_);
    body_.reserve(kRange + 4 * 65536);
  }
  ~LibcurlRanges() { curl_easy_cleanup(easy_); }
  LibcurlRanges(const LibcurlRanges&) = delete;
  LibcurlRanges& operator=(const LibcurlRanges&) = delete;

  bool Fetch(const std::vector<PartRange>& ranges) {
    for (const PartRange& range : ranges) {
      body_.clear();
      const std::string text = std::to_string(range.from) + "-" + std::to_string(range.to);
      curl_easy_setopt(easy_, CURLOPT_URL, range.url.c_str());
      curl_easy_setopt(easy_, CURLOPT_RANGE, text.c_str());
      if (curl_easy_perform(easy_) != CURLE_OK || static_cast<int64_t>(body_.size()) != range.to - range.from + 1) {
        return false;
      }
    }
    return true;
  }

 private:
  CURL* easy_;
  std::string body_;
};

void BM_RangesVsLibcurl(benchmark::State& state) {
  PartServer& server = Server();
  if (!server.nginx->Available()) {
    state.SkipWithError(server.nginx->SkipReason().c_str());
    return;
  }
  OursRanges ours(server);
  LibcurlRanges libcurl;
  std::mt19937 random(2);
  std::vector<int64_t> offsets;
  std::vector<PartRange> ranges;
  gResults["ranges"] = QuorvaneBench::RunPaired(
      state, int64_t{kRange} * kRangesPerPass,
      [&] {
        offsets = RandomOffsets(random);
        ranges.clear();
        for (int64_t offset : offsets) {
          for (PartRange& range : PartRanges(server, offset)) ranges.push_back(std::move(range));
        }
      },
      [&] { return ours.Fetch(offsets); }, [&] { return libcurl.Fetch(ranges); });
}

void BM_RangesVsCurl(benchmark::State& state) {
  PartServer& server = Server();
  if (!server.nginx->Available()) {
    state.SkipWithError(server.nginx->SkipReason().c_str());
    return;
  }
  OursRanges oursRanges(server);
  std::mt19937 random(1);
  std::vector<int64_t> offsets;
  auto prepare = [&] { offsets = RandomOffsets(random); };
  std::vector<double> oursSeconds;
  auto ours = [&] {
    const auto start = std::chrono::steady_clock::now();
    if (!oursRanges.Fetch(offsets)) return false;
    oursSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return true;
  };

  const std::string config = server.root / "curl.config";
  const std::string startConfig = server.root / "curl-start.config";
  QuorvaneTest::WriteWholeFile(startConfig, "url = \"" + server.nginx->Url("/streamed.bin.0") + "\"\nrange = \"0-0\"\n" +
                                                "output = \"/dev/null\"\n" + kTransferOptions);
  std::vector<int64_t> sizes;
  auto writeConfig = [&](const std::vector<int64_t>& wanted) {
    std::string text;
    sizes.clear();
    for (int64_t offset : wanted) {
      for (const PartRange& range : PartRanges(server, offset)) {
        if (!text.empty()) text += "next\n";
        text += "url = \"" + range.url + "\"\n";
        text += "range = \"" + std::to_string(range.from) + "-" + std::to_string(range.to) + "\"\n";
        text += "output = \"/dev/null\"\n" + std::string(kTransferOptions);
        sizes.push_back(range.to - range.from + 1);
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
BENCHMARK(BM_ManifestVsStandardMap)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);
BENCHMARK(BM_RangesVsLibcurl)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
BENCHMARK(BM_RangesVsCurl)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

}  // namespace

int main(int argc, char** argv) {
  namespace B = QuorvaneBench;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::ConsoleReporter reporter(B::ConsoleOptions());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  const std::string lines = "Manifest of " + std::to_string(kManifestLines) + " file lines";
  const B::PairedResult& manifest = gResults["manifest"];
  B::ReportPaired(lines + ", against the loop", manifest, "line-splitting loop", "ms", 1, B::RatioAtLeast(1.0 / 5));
  B::ReportPaired(lines + ", against the same work plainly", gResults["manifest map"],
                  "fields split, numbers read, keys made, entries in a std::map", "ms", 1, B::ForScale());
  if (manifest.pairs > 0) {
    B::Report(lines + ", parse time", {gBestParseSeconds * 1e3, "ms", "ours"},
              {manifest.referenceSeconds * 1e3, "ms", "line-splitting loop"}, B::Way::kReferenceOverOurs,
              B::OursAtMost(1000), "best passes");
  }
  const std::string what =
      "1 MiB ranges from part files with MD5 checks, " + std::to_string(kRangesPerPass) + " a pass";
  B::ReportPaired(what, gResults["ranges"], "libcurl in process, one connection, unchecked", "MB/s", 1e-6,
                  B::RatioAtLeast(0.8));
  const RangeResult& r = gRanges;
  if (r.bestOursSeconds > 0) {
    const double bytes = double{kRange} * kRangesPerPass;
    B::Report(what, {bytes / r.bestOursSeconds / 1e6, "MB/s", "ours"},
              {r.bestCurlSeconds > 0 ? bytes / r.bestCurlSeconds / 1e6 : NAN, "MB/s", "curl tool, its start taken out"},
              B::Way::kOursOverReference, B::ForScale(),
              "median of pairs; best against best " + B::Number(r.bestRatio) + "; its start " +
                  B::Number(r.medianCurlStartSeconds * 1e3) + " ms",
              r.medianRatio);
    B::Report(what + ", the tool's start counted", {bytes / r.bestOursSeconds / 1e6, "MB/s", "ours"},
              {bytes / r.bestCurlWholeSeconds / 1e6, "MB/s", "curl tool, whole run"},
              B::Way::kOursOverReference, B::ForScale(),
              "median of pairs; best against best " + B::Number(r.bestRatioWithStart), r.medianRatioWithStart);
  }
  benchmark::Shutdown();
  return 0;
}
