// The piece store against the command-line tools on the same bytes, in a folder on /dev/shm
// (TMPDIR when /dev/shm is missing), 2 GiB when the machine has the memory to spare (else 1 GiB
// or 512 MiB; QV_BENCH_PIECE_STORE_MIB sets it):
// - writing: every piece read from a source file, stored block by block, checked by SHA-1 and
//   written as ".part" records that end as the finished file, against `sha1sum` of the source
//   plus `cp` of it;
// - the check on resume: a ".part" set holding every piece but the last, opened with hashes
//   checked (records scanned, every piece read and checked), against `sha1sum` over the same file.
// - finishing the file: the store call that takes the last block of the last piece (its check,
//   its write and the switch from the ".part" file to the finished file), against the same call
//   for the last block of another piece, which finishes no file (goal: under 50 ms).
// Passes of ours and the reference alternate; the ratio is the median over pairs of passes of
// our rate over the reference's (the same bytes each).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "Downloader/DownloadParams.h"
#include "Downloader/ResponseInfo.h"
#include "Downloader/StorageWrapper.h"
#include "BenchReport.h"
#include "PairedPasses.h"
#include "Quorvane/Sys/Hash.h"

namespace {

constexpr uint64_t kPieceLength = 1u << 20;
constexpr uint32_t kBlock = 16384;

std::string gFolder;
uint64_t gSize = 0;
Downloader::ResponseInfo gInfo;
std::map<std::string, QuorvaneBench::PairedResult> gResults;

uint64_t AvailableMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  uint64_t kib = 0;
  while (meminfo >> key >> kib) {
    if (key == "MemAvailable:") return kib << 10;
    meminfo.ignore(64, '\n');
  }
  return 0;
}

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// The figures of a benchmark whose side failed: that side is not measured, and the goal not met.
QuorvaneBench::PairedResult Failed(bool ours, bool reference, QuorvaneBench::PairedResult result = {}) {
  if (ours) result.oursRate = NAN;
  if (reference) result.referenceRate = NAN;
  result.medianRatio = NAN;
  result.pairs = 0;
  return result;
}

// Runs ours and the reference in paired passes, keeping which side failed.
template <typename Prepare, typename Ours, typename Reference>
QuorvaneBench::PairedResult Paired(benchmark::State& state, Prepare prepare, Ours ours, Reference reference) {
  bool oursFailed = false, referenceFailed = false;
  const auto oursNoted = [&] {
    const bool ok = ours();
    oursFailed |= !ok;
    return ok;
  };
  const auto referenceNoted = [&] {
    const bool ok = reference();
    referenceFailed |= !ok;
    return ok;
  };
  QuorvaneBench::PairedResult result =
      QuorvaneBench::RunPaired(state, static_cast<int64_t>(gSize), prepare, oursNoted, referenceNoted);
  return oursFailed || referenceFailed ? Failed(oursFailed, referenceFailed, result) : result;
}

// The source file and the response record of a download of it as one loose file.
void MakeSource() {
  if (const char* mib = std::getenv("QV_BENCH_PIECE_STORE_MIB")) {
    gSize = std::strtoull(mib, nullptr, 10) << 20;
  } else {
    // Source, ".part" set, finished file and the copy live in memory at once.
    const uint64_t available = AvailableMemory();
    gSize = available > (16ull << 30) ? 2ull << 30 : available > (8ull << 30) ? 1ull << 30 : 512ull << 20;
  }
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  std::string pattern = std::string(base) + "/qv-bench-store-XXXXXX";
  gFolder = mkdtemp(pattern.data());
  std::FILE* file = std::fopen((gFolder + "/source.bin").c_str(), "wb");
  std::mt19937_64 random(42);
  std::vector<uint64_t> chunk(kPieceLength / 8);
  gInfo.pieceLength = kPieceLength;
  for (uint64_t done = 0; done < gSize; done += kPieceLength) {
    for (uint64_t& word : chunk) word = random();
    const size_t length = static_cast<size_t>(std::min<uint64_t>(kPieceLength, gSize - done));
    std::fwrite(chunk.data(), 1, length, file);
    uint8_t digest[Quorvane::Hash::kSHA1DigestSize];
    Quorvane::Hash::SHA1(digest, chunk.data(), length);
    gInfo.pieces.append(reinterpret_cast<const char*>(digest), sizeof digest);
    ++gInfo.pieceCount;
  }
  std::fclose(file);
  Downloader::TorrentFileEntry entry;
  entry.path = "game.bin";
  entry.length = gSize;
  gInfo.files.push_back(entry);
}

Quorvane::STL::Vector<Downloader::TorrentFileEntry> FilesIn(const std::string& folder) {
  Quorvane::STL::Vector<Downloader::TorrentFileEntry> files = gInfo.files;
  files[0].localPath = (folder + "/game.bin").c_str();
  return files;
}

// Every piece but those from `end` on, read from the source and stored block by block.
bool StorePieces(const std::string& folder, uint32_t end, bool checkHashes) {
  Downloader::DownloadParams params;
  params.checkHashes = checkHashes;
  Downloader::StorageWrapper store;
  if (!store.Initialize(gInfo, FilesIn(folder), params, nullptr)) return false;
  const int source = open((gFolder + "/source.bin").c_str(), O_RDONLY);
  std::vector<uint8_t> piece(kPieceLength);
  bool ok = source >= 0;
  for (uint32_t index = 0; ok && index < end; ++index) {
    const uint64_t size = store.GetPieceSize(index);
    ok = pread(source, piece.data(), size, static_cast<off_t>(index * kPieceLength)) == static_cast<ssize_t>(size);
    for (uint32_t begin = 0; ok && begin < size; begin += kBlock) {
      const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(kBlock, size - begin));
      ok = store.StoreBlock(index, begin, piece.data() + begin, length) == Downloader::kBlockDone;
    }
  }
  if (source >= 0) close(source);
  return ok && store.HasPiece(end - 1);
}

void BM_StoreVsSha1sumCp(benchmark::State& state) {
  const std::string ours = gFolder + "/ours", copy = gFolder + "/copy.bin";
  const auto prepare = [&] { Run("rm -rf '" + ours + "' '" + copy + "'"); };
  const auto store = [&] { return StorePieces(ours, static_cast<uint32_t>(gInfo.pieceCount), false); };
  const auto tools = [&] {
    return Run("sha1sum '" + gFolder + "/source.bin' > /dev/null && cp '" + gFolder + "/source.bin' '" + copy + "'");
  };
  gResults["store"] = Paired(state, prepare, store, tools);
  prepare();
}

void BM_CheckVsSha1sum(benchmark::State& state) {
  const std::string folder = gFolder + "/resume";
  // Every piece but the last: the file stays a ".part" set.
  if (!StorePieces(folder, static_cast<uint32_t>(gInfo.pieceCount - 1), false)) {
    state.SkipWithError("could not make the .part set");
    gResults["check"] = Failed(true, false);
    return;
  }
  const auto check = [&] {
    Downloader::DownloadParams params;
    params.checkHashes = true;
    Downloader::StorageWrapper store;
    return store.Initialize(gInfo, FilesIn(folder), params, nullptr) &&
           store.GetPresentList().CountSet() == static_cast<uint32_t>(gInfo.pieceCount - 1);
  };
  const auto tool = [&] { return Run("sha1sum '" + folder + "/game.bin.part' > /dev/null"); };
  gResults["check"] = Paired(state, [] {}, check, tool);
  Run("rm -rf '" + folder + "'");
}

// The time of the call that stores the last block of piece `last` into the store of the folder
// (its other blocks stored first), in milliseconds; negative on a fault.
double TimeOfLastBlock(const std::string& folder, uint32_t last) {
  Downloader::DownloadParams params;
  Downloader::StorageWrapper store;
  if (!store.Initialize(gInfo, FilesIn(folder), params, nullptr)) return -1;
  const int source = open((gFolder + "/source.bin").c_str(), O_RDONLY);
  std::vector<uint8_t> piece(kPieceLength);
  const uint64_t size = store.GetPieceSize(last);
  const bool read = source >= 0 && pread(source, piece.data(), size, static_cast<off_t>(last * kPieceLength)) ==
                                       static_cast<ssize_t>(size);
  if (source >= 0) close(source);
  if (!read) return -1;
  uint32_t begin = 0;
  for (; begin + kBlock < size; begin += kBlock) {
    if (store.StoreBlock(last, begin, piece.data() + begin, kBlock) != Downloader::kBlockDone) return -1;
  }
  const auto start = std::chrono::steady_clock::now();
  const int result = store.StoreBlock(last, begin, piece.data() + begin, static_cast<uint32_t>(size - begin));
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return result == Downloader::kBlockDone && store.HasPiece(last) ? ms : -1;
}

// Best of three passes each: a finishing call against an ordinary piece's last call.
void ReportFinishing() {
  const std::string folder = gFolder + "/finish";
  const uint32_t pieces = static_cast<uint32_t>(gInfo.pieceCount);
  double finishing = 1e30, ordinary = 1e30;
  for (int pass = 0; pass < 3; ++pass) {
    // The first piece into an empty set finishes nothing.
    Run("rm -rf '" + folder + "'");
    const double first = TimeOfLastBlock(folder, 0);
    Run("rm -rf '" + folder + "'");
    if (!StorePieces(folder, pieces - 1, false)) break;
    const double last = TimeOfLastBlock(folder, pieces - 1);
    if (first < 0 || last < 0) break;
    ordinary = std::min(ordinary, first);
    finishing = std::min(finishing, last);
  }
  Run("rm -rf '" + folder + "'");
  const std::string mib = std::to_string(gSize >> 20) + " MiB";
  QuorvaneBench::Report("Finishing a file of " + mib + ": the call storing its last block",
                        {finishing < 1e30 ? finishing : -1, "ms", "ours"},
                        {ordinary < 1e30 ? ordinary : -1, "ms", "the same call for a piece that finishes no file"},
                        QuorvaneBench::Way::kReferenceOverOurs, QuorvaneBench::OursAtMost(50), "best of 3 passes");
}

BENCHMARK(BM_StoreVsSha1sumCp)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_CheckVsSha1sum)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MakeSource();
  benchmark::ConsoleReporter console(QuorvaneBench::ConsoleOptions());
  benchmark::RunSpecifiedBenchmarks(&console);
  const std::string mib = std::to_string(gSize >> 20) + " MiB";
  const auto report = [&](const std::string& what, const char* name, const char* reference) {
    auto found = gResults.find(name);
    if (found == gResults.end()) return;  // not run (a filter left it out)
    const QuorvaneBench::PairedResult& r = found->second;
    QuorvaneBench::Report(what + " (" + mib + ")", {r.oursRate / 1e6, "MB/s", "ours"},
                          {r.referenceRate / 1e6, "MB/s", reference}, QuorvaneBench::Way::kOursOverReference,
                          QuorvaneBench::RatioAtLeast(0.9), r.pairs > 0 ? r.Note() : "a pass failed", r.medianRatio);
  };
  report("Piece store writing and checking pieces", "store", "sha1sum + cp");
  report("Storage check of a .part set on resume", "check", "sha1sum");
  ReportFinishing();
  Run("rm -rf '" + gFolder + "'");
  benchmark::Shutdown();
  return 0;
}
