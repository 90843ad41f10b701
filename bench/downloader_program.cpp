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
#include "HalfSeedSwarm.h"
#include "support/SwarmRig.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr uint32_t kPieceLength = 262144;

using Outcome = QuorvaneBench::ChildOutcome;
using QuorvaneBench::RunChild;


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
