// A whole download through the downloader program (the Release build's bundle, unattended, as a
// script would run it) against python3-libtorrent alone doing the same: one metainfo file, an
// opentracker and two libtorrent seeds that each started with one half of the file (they complete
// each other before the runs), all on loopback. Each side runs as a process of its own from its
// start to its exit, so the program's time holds its start-up, its server-configuration step
// (answered by a configuration server on loopback, as a deployed program's is) and its end. The
// sides alternate over a few pairs of passes, each into a fresh folder, and the ratio is the
// median over the pairs. The file is 256 MiB unless QV_BENCH_DOWNLOAD_MIB says otherwise;
// QV_BENCH_PAIRS sets the pairs (3).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "BenchReport.h"
#include "ChildRun.h"
#include "HalfSeedSwarm.h"
#include "PairedPasses.h"
#include "support/HttpTestServer.h"
#include "support/SwarmRig.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

constexpr uint32_t kPieceLength = 262144;

int Pairs() {
  const char* text = std::getenv("QV_BENCH_PAIRS");
  const int value = text != nullptr ? std::atoi(text) : 0;
  return value > 0 ? value : 3;
}

// The environment of the program's runs: per-user folders of its own below home.
std::vector<std::string> ProgramEnvironment(const std::string& home) {
  std::vector<std::string> env = {"HOME=" + home, "XDG_DATA_HOME=" + home + "/data", "XDG_CACHE_HOME=" + home + "/cache",
                                  "XDG_CONFIG_HOME=" + home + "/config"};
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("XDG_", 0) == 0 || entry.rfind("HOME=", 0) == 0 || entry.rfind("DISPLAY=", 0) == 0) continue;
    env.push_back(entry);
  }
  return env;
}

// The path of the downloaded file below folder, or empty.
std::string FoundFile(const std::string& folder) {
  std::string found = QuorvaneTest::RunCommand("find '" + folder + "' -name game.bin | head -1");
  while (!found.empty() && found.back() == '\n') found.pop_back();
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--reference") return QuorvaneBench::ReferenceLeech(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  const size_t mib = QuorvaneBench::DownloadMiB();
  const std::string label = " (" + std::to_string(mib) + " MiB, two seeds, loopback)";
  QuorvaneTest::TempDir dir;
  const QuorvaneBench::HalfSeedSwarm swarm(dir, mib << 20, kPieceLength);
  if (!swarm.Error().empty()) {
    std::fprintf(stderr, "%s\n", swarm.Error().c_str());
    return 1;
  }
  const QuorvaneTest::SwarmFiles& files = swarm.Files();
  const std::string wanted = QuorvaneTest::Sha1OfFile(files.dataPath);
  const std::string self = QuorvaneBench::SelfPath();
  if (self.empty()) return 1;

  // The configuration the program asks for before its sessions start.
  QuorvaneTest::HttpTestServer configuration;
  configuration.ServeBody("/update/Downloader.ini", "; the benchmark's server configuration: the defaults hold\n");

  const std::string home = dir / "home";
  for (const char* folder : {"/data", "/cache", "/config"}) QuorvaneTest::RunCommand("mkdir -p '" + home + folder + "'");
  std::vector<std::string> env = ProgramEnvironment(home);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::vector<std::pair<double, double>> passes;
  bool failed = false;
  for (int pair = 0; pair < Pairs() && !failed; ++pair) {
    double seconds[2] = {-1, -1};  // ours, reference
    for (int turn = 0; turn < 2; ++turn) {
      const bool ours = (turn == 0) == (pair % 2 == 0);
      const std::string into = dir / ((ours ? "ours-" : "reference-") + std::to_string(pair));
      const QuorvaneBench::ChildOutcome run =
          ours ? QuorvaneBench::RunChild({QV_BENCH_DOWNLOADER, "--headless", "--responsefile=" + files.torrent, "--saveas=" + into,
                                          "--bgseed=" + configuration.Url(""), "--upnpby=0", "--dontusebonjour=1"},
                                         envp.data(), 1800)
               : QuorvaneBench::RunChild({self, "--reference", files.torrent, into}, environ, 1800);
      if (run.seconds < 0 || QuorvaneTest::Sha1OfFile(FoundFile(into)) != wanted) {
        std::fprintf(stderr, "%s pass %d failed or left a wrong copy\n", ours ? "our" : "the reference", pair + 1);
        failed = true;
      }
      seconds[ours ? 0 : 1] = run.seconds;
      QuorvaneTest::RunCommand("rm -rf '" + into + "'");
    }
    if (!failed) passes.emplace_back(seconds[0], seconds[1]);
  }
  const QuorvaneBench::PairedResult result = QuorvaneBench::Summarise(passes, static_cast<int64_t>(mib << 20));
  if (result.pairs == 0) {
    QuorvaneBench::Report("Whole download through the downloader program" + label, {-1, "s", "ours"},
                          {-1, "s", "python3-libtorrent leech"}, QuorvaneBench::Way::kReferenceOverOurs,
                          QuorvaneBench::RatioAtLeast(0.8), "ours/reference <= 1.25; " + QuorvaneBench::MachineLoad());
    return 1;
  }
  QuorvaneBench::Report("Whole download through the downloader program" + label, {result.oursSeconds, "s", "ours"},
                        {result.referenceSeconds, "s", "python3-libtorrent leech"}, QuorvaneBench::Way::kReferenceOverOurs,
                        QuorvaneBench::RatioAtLeast(0.8),
                        "ours/reference <= 1.25; " + result.Note() + "; " + QuorvaneBench::MachineLoad(), result.medianRatio);
  return failed ? 1 : 0;
}
