// Seeding through the downloader program (the Release build's bundle, an unattended seed run with
// no upload cap, as a script would run it) against a python3-libtorrent seed of the same data:
// each serves one libtorrent leech that finds it through an opentracker on loopback, and the
// figure is the leech's time from its start to its last piece checked. The sides alternate over a
// few pairs of passes, each leech into a fresh folder; the ratio is the median over the pairs.
// The file is 256 MiB unless QV_BENCH_SEED_MIB says otherwise; QV_BENCH_PAIRS sets the pairs (3).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BenchReport.h"
#include "BenchSetting.h"
#include "PairedPasses.h"
#include "support/SwarmRig.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr uint32_t kPieceLength = 262144;

// Waits until one of the program's output lines holds text.
bool WaitForText(QuorvaneTest::SwarmProgram& program, const std::string& text, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    program.Poll();
    for (const std::string& line : program.Lines())
      if (line.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// A libtorrent leech of the download: seconds from its start to its last piece checked, or -1.
double LeechSeconds(const QuorvaneTest::SwarmFiles& files, const std::string& folder) {
  const auto start = Clock::now();
  QuorvaneTest::LibtorrentPeer leech(false, files.torrent, folder);
  if (leech.Port() == 0 || leech.Program().WaitFor("finished", 600s).empty()) return -1;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (QuorvaneTest::Sha1OfFile(folder + "/game.bin") != QuorvaneTest::Sha1OfFile(files.dataPath)) return -1;
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const int mib = QuorvaneBench::EnvNumber("QV_BENCH_SEED_MIB", 256);
  const int pairs = QuorvaneBench::EnvNumber("QV_BENCH_PAIRS", 3);
  const std::string label = " (" + std::to_string(mib) + " MiB, one leech, loopback)";
  QuorvaneTest::TempDir dir;
  QuorvaneTest::Opentracker tracker;
  if (!tracker.Available()) {
    std::fprintf(stderr, "opentracker is not available\n");
    return 1;
  }
  const QuorvaneTest::SwarmFiles files =
      QuorvaneTest::MakeSwarmFiles(dir, "game.bin", static_cast<size_t>(mib) << 20, kPieceLength, tracker.AnnounceUrl());
  tracker.Allow(QuorvaneTest::InfoHashHex(files.torrent));
  if (files.torrent.empty() || !tracker.Restart()) {
    std::fprintf(stderr, "could not make the download\n");
    return 1;
  }
  const std::string home = dir / "home";
  QuorvaneTest::RunCommand("mkdir -p '" + home + "/data' '" + home + "/cache' '" + home + "/config'");
  const std::vector<std::string> environment = {"HOME=" + home, "XDG_DATA_HOME=" + home + "/data",
                                                "XDG_CACHE_HOME=" + home + "/cache", "XDG_CONFIG_HOME=" + home + "/config",
                                                "PATH=/usr/bin:/bin"};

  std::vector<std::pair<double, double>> passes;
  for (int pair = 0; pair < pairs; ++pair) {
    double seconds[2] = {-1, -1};  // ours, reference
    for (int turn = 0; turn < 2; ++turn) {
      const bool ours = (turn == 0) == (pair % 2 == 0);
      const std::string into = dir / ((ours ? "from-ours-" : "from-reference-") + std::to_string(pair));
      if (ours) {
        QuorvaneTest::SwarmProgram seed({QV_BENCH_DOWNLOADER, "--headless", "--seed=1", "--maxuploadrate=0",
                                         "--responsefile=" + files.torrent, "--saveas=" + files.seedFolder, "--upnpby=0",
                                         "--dontusebonjour=1"},
                                        environment);
        // Its data checked whole, and its first announce out.
        if (WaitForText(seed, "100%", 300s)) {
          std::this_thread::sleep_for(1s);
          seconds[0] = LeechSeconds(files, into);
        }
        seed.Terminate();
      } else {
        QuorvaneTest::LibtorrentPeer seed(true, files.torrent, files.seedFolder);
        if (seed.Port() != 0 && !seed.Program().WaitFor("seeding", 300s).empty()) {
          std::this_thread::sleep_for(1s);
          seconds[1] = LeechSeconds(files, into);
        }
      }
      QuorvaneTest::RunCommand("rm -rf '" + into + "'");
    }
    if (seconds[0] < 0 || seconds[1] < 0) {
      std::fprintf(stderr, "pass %d failed (ours %.2f s, reference %.2f s)\n", pair + 1, seconds[0], seconds[1]);
      continue;
    }
    passes.emplace_back(seconds[0], seconds[1]);
  }
  const QuorvaneBench::PairedResult result = QuorvaneBench::Summarise(passes, static_cast<int64_t>(mib) << 20);
  QuorvaneBench::Report("Seeding through the downloader program" + label,
                        {result.pairs > 0 ? result.oursRate / 1e6 : -1, "MB/s", "ours"},
                        {result.pairs > 0 ? result.referenceRate / 1e6 : -1, "MB/s", "python3-libtorrent seed"},
                        QuorvaneBench::Way::kOursOverReference, QuorvaneBench::RatioAtLeast(0.8),
                        (result.pairs > 0 ? result.Note() + "; " : std::string()) + QuorvaneBench::MachineLoad(),
                        result.medianRatio);
  benchmark::Shutdown();
  return result.pairs > 0 ? 0 : 1;
}
