// A whole download through the download manager against a libtorrent leech doing the same: one
// metainfo file, an opentracker and two libtorrent seeds that each started with one half of the
// file (they complete each other before the runs), all on loopback. Each side runs as a process
// of its own from start to the file complete: the time ratio, and our peak resident memory against
// its bound (16 MiB, 64 KiB per peer, the pieces in flight). The file
// is 256 MiB unless QV_BENCH_DOWNLOAD_MIB says otherwise.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "ChildRun.h"
#include "HalfSeedSwarm.h"
#include "Downloader/Conn.h"
#include "Downloader/EngineLog.h"
#include "Downloader/Source/Manager/ManagerRig.h"
#include "support/SwarmRig.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr uint32_t kPieceLength = 262144;
constexpr int kPeers = 2;

using Outcome = QuorvaneBench::ChildOutcome;

Outcome RunChild(const std::vector<std::string>& argv, int timeoutSeconds) {
  return QuorvaneBench::RunChild(argv, environ, timeoutSeconds);
}

// The child side of ours: one session through the manager until the download is complete.
int OursChild(const char* torrent, const char* folder) {
  // As the downloader starts with its "Logging" value 0: no engine logs, whose per-message lines
  // would open and close a file each and leave folders in the working directory.
  Downloader::LogSettings::SetEnabled(false);
  Quorvane::Net::Conn::SetSocketBufferSizes(-1, -1);
  Downloader::DownloadParams& params = Downloader::GetDownloadParams();
  params.savePath = folder;
  params.upnpBy = 0;
  params.dontUseBonjour = true;
  params.listenPort = 0;
  QuorvaneTest::TestManager manager(1);
  manager.stopWhenAllComplete = true;
  if (manager.AddSessions(Quorvane::STL::Vector<Quorvane::STL::String>(1, torrent)) != 1 ||
      !manager.PrepareSessions(params) || manager.StartSessions() != 1) {
    return 1;
  }
  manager.WaitFor([&] { return manager.Ended(); }, std::chrono::hours(1));
  manager.StopAndWait();
  auto* session = static_cast<QuorvaneTest::TestSession*>(manager.FindSessionByIndex(0));
  return session && session->threadResult.load() == Downloader::kSessionComplete ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--ours") return OursChild(argv[2], argv[3]);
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
  const std::string path = QuorvaneBench::SelfPath();
  if (path.empty()) return 1;
  const Outcome reference = RunChild({path, "--reference", files.torrent, dir / "reference"}, 1800);
  const Outcome ours = RunChild({path, "--ours", files.torrent, dir / "ours"}, 1800);
  if (ours.seconds > 0 && QuorvaneTest::Sha1OfFile(QuorvaneTest::RunCommand("find '" + dir / "ours" + "' -name game.bin | head -1 | tr -d '\\n'")) !=
                              QuorvaneTest::Sha1OfFile(files.dataPath)) {
    std::fprintf(stderr, "our copy differs\n");
    return 1;
  }
  QuorvaneBench::Report("Whole download through the manager" + label, {ours.seconds, "s", "ours"},
                        {reference.seconds, "s", "python3-libtorrent leech"}, QuorvaneBench::Way::kReferenceOverOurs,
                        QuorvaneBench::RatioAtLeast(0.8), "ours/reference <= 1.25; " + QuorvaneBench::MachineLoad());
  // What may be resident: the base, each peer's share, and the pieces being assembled (each peer's
  // request backlog of blocks spans at most two pieces).
  const double bound = 16 + kPeers * 64.0 / 1024 + kPeers * 2.0 * kPieceLength / (1 << 20);
  QuorvaneBench::Report("Peak resident memory of the download" + label, {ours.peakMiB, "MiB", "ours"},
                        {bound, "MiB", "bound (16 MiB + 64 KiB a peer + pieces in flight)"},
                        QuorvaneBench::Way::kOursOverReference, QuorvaneBench::RatioAtMost(1.0), "VmHWM");
  return 0;
}
