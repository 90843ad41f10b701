// A whole download through the downloader program (the Release build's bundle, unattended, as a
// script would run it) against python3-libtorrent alone doing the same: one metainfo file, an
// opentracker and two libtorrent seeds that each started with one half of the file (they complete
// each other before the runs), all on loopback. Each side runs as a process of its own from its
// start to the file complete; the program's time includes its start-up (the skin, the server
// configuration step's wait) and its end. The file is 256 MiB unless QV_BENCH_DOWNLOAD_MIB says
// otherwise.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "ChildRun.h"
#include "support/SwarmRig.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr uint32_t kPieceLength = 262144;
constexpr int kPeers = 2;

using Outcome = QuorvaneBench::ChildOutcome;
using QuorvaneBench::RunChild;

// The libtorrent leech's side: the swarm peer script until it says "finished".
int ReferenceChild(const char* torrent, const char* folder) {
  QuorvaneTest::SwarmProgram leech({QuorvaneTest::SystemPython(), QuorvaneTest::SupportScript("swarm_peer.py"), "leech", torrent, folder});
  return leech.WaitFor("finished", 3600s).empty() ? 1 : 0;
}

// The environment of the program's run: per-user folders of its own below the run's folder.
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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--reference") return ReferenceChild(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  const char* mibText = std::getenv("QV_BENCH_DOWNLOAD_MIB");
  const size_t mib = mibText != nullptr && std::atoi(mibText) > 0 ? static_cast<size_t>(std::atoi(mibText)) : 256;
  const std::string label = " (" + std::to_string(mib) + " MiB, two seeds, loopback)";
  QuorvaneTest::TempDir dir;
  QuorvaneTest::Opentracker tracker;
  if (!tracker.Available()) {
    std::fprintf(stderr, "opentracker is not available\n");
    return 1;
  }
  const auto files = QuorvaneTest::MakeSwarmFiles(dir, "game.bin", mib << 20, kPieceLength, tracker.AnnounceUrl());
  if (files.torrent.empty()) return 1;
  tracker.Allow(QuorvaneTest::InfoHashHex(files.torrent));
  tracker.Restart();
  std::vector<std::unique_ptr<QuorvaneTest::LibtorrentPeer>> seeds;
  for (int half = 0; half < kPeers; ++half) {
    const std::string data = QuorvaneTest::ReadWholeFile(files.dataPath);
    std::string bytes(data.size(), '\0');
    const size_t from = half * (data.size() / 2 / kPieceLength) * kPieceLength;
    const size_t to = half == 0 ? from + (data.size() / 2 / kPieceLength) * kPieceLength : data.size();
    bytes.replace(from, to - from, data.substr(from, to - from));
    const std::string folder = dir / ("seed-" + std::to_string(half));
    QuorvaneTest::RunCommand("mkdir -p '" + folder + "'");
    QuorvaneTest::WriteWholeFile(folder + "/game.bin", bytes);
    seeds.push_back(std::make_unique<QuorvaneTest::LibtorrentPeer>(true, files.torrent, folder));
  }
  for (auto& seed : seeds) {
    if (seed->Program().WaitFor("seeding", 600s).empty()) {
      std::fprintf(stderr, "the seeds did not complete each other\n%s", seed->Program().Transcript().c_str());
      return 1;
    }
  }
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return 1;
  path[length] = '\0';
  const Outcome reference = RunChild({path, "--reference", files.torrent, dir / "reference"}, environ, 1800);

  const std::string home = dir / "home";
  for (const char* folder : {"/data", "/cache", "/config"}) QuorvaneTest::RunCommand("mkdir -p '" + home + folder + "'");
  std::vector<std::string> env = ProgramEnvironment(home);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string into = dir / "ours";
  const Outcome ours = RunChild({QV_BENCH_DOWNLOADER, "--headless", "--responsefile=" + files.torrent, "--saveas=" + into,
                                 "--upnpby=0", "--dontusebonjour=1"},
                                envp.data(), 1800);
  if (ours.seconds > 0 && QuorvaneTest::Sha1OfFile(QuorvaneTest::RunCommand("find '" + into + "' -name game.bin | head -1 | tr -d '\\n'")) !=
                              QuorvaneTest::Sha1OfFile(files.dataPath)) {
    std::fprintf(stderr, "our copy differs\n");
    return 1;
  }
  QuorvaneBench::Report("Whole download through the downloader program" + label, {ours.seconds, "s", "ours"},
                        {reference.seconds, "s", "python3-libtorrent leech"}, QuorvaneBench::Way::kReferenceOverOurs,
                        QuorvaneBench::RatioAtLeast(0.8), "ours/reference <= 1.25; " + QuorvaneBench::MachineLoad());
  return 0;
}
