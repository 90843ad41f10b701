// 200 connected peers at an aggregate 100 MB/s: the processor time of our engine as the one seed,
// against a libtorrent seed serving the same peers at the same rate. The peers are libtorrent
// sessions on loopback (bench/swarm_load.py, 25 to a process), each capped just above 500 kB/s and
// dialling only the seed; each seed runs as a process of its own. The aggregate is measured over
// a window once all peers are connected and the rate has settled, with the share of the peers the
// seed kept choked meanwhile (they wait for its next unchoke), and again over a window once the
// seed chokes none. The seed's processor time (user and system, every thread) is read from /proc
// over the second window and scaled to 100 MB/s; the goal is ours at most one core. Ours runs
// with an upload slot and a connection for every peer, and no configured upload cap.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchReport.h"
#include "ChildRun.h"
#include "Downloader/Conn.h"
#include "Downloader/EngineLog.h"
#include "Downloader/Source/Manager/ManagerRig.h"
#include "support/SwarmRig.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kPeers = 200;
constexpr int kPeersPerProcess = 25;
constexpr int kPeerRate = 560000;  // bytes per second each, so that the aggregate is above 100 MB/s
constexpr uint32_t kPieceLength = 262144;
constexpr size_t kFileSize = size_t{32} << 20;  // more than a peer fetches in the window
constexpr auto kSettle = 4s;
constexpr auto kWindow = 8s;

volatile sig_atomic_t gStop = 0;

// Our side: one seeding session through the manager, with room for every peer, until SIGTERM.
int OursChild(const char* torrent, const char* folder) {
  std::signal(SIGTERM, [](int) { gStop = 1; });
  std::printf("pid %ld\n", static_cast<long>(getpid()));
  std::fflush(stdout);
  // As the downloader starts with its "Logging" value 0: no engine logs, whose per-message lines
  // would open and close a file each and leave folders in the working directory.
  Downloader::LogSettings::SetEnabled(false);
  Downloader::DownloadParams& params = Downloader::GetDownloadParams();
  params.upnpBy = 0;
  params.dontUseBonjour = true;
  params.listenPort = 0;
  params.choosePath = 1;
  Downloader::SetChooseFolderFunction(&QuorvaneTest::ChooseTestFolder);
  class Seeder : public QuorvaneTest::TestManager {
   public:
    Seeder() : TestManager(1) {}
    std::atomic<uint32_t> port{0};

   protected:
    void OnSessionProgress(const Downloader::DownloadState& state, Downloader::CDownloadSession*) override {
      if (state.activity == Downloader::kActivityChecking || state.bytesLeft != 0 || state.listenPort == 0 ||
          port.load() != 0) {
        return;
      }
      port = state.listenPort;
      std::printf("port %u\n", static_cast<unsigned>(state.listenPort));
      std::fflush(stdout);
    }
  } manager;
  const std::string own = std::string(folder) + "/";
  manager.configure = [&](QuorvaneTest::TestSession* session) {
    session->folder = own;
    // The server configuration's keys for the running profile: an upload slot and a connection
    // for every peer.
    session->Settings()["[Downloader]maxUploads"] = "250";
    session->Settings()["[Downloader]maxAllowIn"] = "250";
  };
  if (manager.AddSessions(Quorvane::STL::Vector<Quorvane::STL::String>(1, torrent)) != 1 ||
      !manager.PrepareSessions(params) || manager.StartSessions() != 1) {
    return 1;
  }
  manager.WaitFor([&] { return gStop != 0 || manager.Ended(); }, std::chrono::hours(1));
  manager.StopAndWait();
  return 0;
}

// User and system time of a process and all its threads, in seconds; -1 when unreadable.
double ProcessorSeconds(long pid) {
  const std::string stat = QuorvaneTest::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // The fields after the name start with the state; utime and stime are the 12th and 13th of them.
  unsigned long user = 0, system = 0;
  const char* rest = stat.c_str() + close + 2;
  if (std::sscanf(rest, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2) return -1;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One window of the serving: the aggregate rate and the seed's processor time.
struct Window {
  double cores = -1;
  double megabytesPerSecond = -1;
};

struct Measured {
  Window settled;   // from kSettle after the last peer connected
  Window unchoked;  // from kSettle after the seed last choked a peer
  double chokedShare = 0;  // of the settled window's peer-seconds, the share peers spent choked
  int mostChoked = 0;      // peers choked at once in the settled window
  double unchokedAfter = -1;  // seconds from the last connection until no peer was choked
  double requestsPerPeer = 0;  // the requests each peer keeps out to the seed, at the end
  int connected = 0;
  std::string failure;
};

// The peers' figures: bytes received by all, how many hold a connection and how many of those
// the seed chokes, as each process last said.
struct Load {
  std::vector<std::unique_ptr<QuorvaneTest::SwarmProgram>> processes;
  std::vector<long long> totals;
  std::vector<int> connected;
  std::vector<int> choked;
  std::vector<int> queued;

  void Take() {
    for (size_t i = 0; i < processes.size(); ++i) {
      processes[i]->Poll();
      const auto& lines = processes[i]->Lines();
      for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        long long total = 0;
        int count = 0, held = 0, requests = 0;
        if (std::sscanf(line->c_str(), "total %lld %d %d %d", &total, &count, &held, &requests) == 4) {
          totals[i] = total;
          connected[i] = count;
          choked[i] = held;
          queued[i] = requests;
          break;
        }
      }
    }
  }
  static int Sum(const std::vector<int>& counts) {
    int sum = 0;
    for (int count : counts) sum += count;
    return sum;
  }
  long long Total() const {
    long long sum = 0;
    for (long long total : totals) sum += total;
    return sum;
  }
  int Connected() const { return Sum(connected); }
  int Choked() const { return Sum(choked); }
  int Queued() const { return Sum(queued); }
};

// The aggregate and the seed's processor time over kWindow from now, and (when asked) the
// peer-seconds and the most peers the seed kept choked meanwhile.
Window Measure(Load& load, long pid, double* chokedSeconds = nullptr, int* mostChoked = nullptr) {
  Window window;
  load.Take();
  const auto start = Clock::now();
  const double cpuStart = ProcessorSeconds(pid);
  const long long bytesStart = load.Total();
  for (auto last = start; Clock::now() - start < kWindow;) {
    std::this_thread::sleep_for(250ms);
    load.Take();
    const auto now = Clock::now();
    if (chokedSeconds != nullptr) *chokedSeconds += load.Choked() * std::chrono::duration<double>(now - last).count();
    if (mostChoked != nullptr) *mostChoked = std::max(*mostChoked, load.Choked());
    last = now;
  }
  const double cpuEnd = ProcessorSeconds(pid);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (cpuStart >= 0 && cpuEnd >= 0) window.cores = (cpuEnd - cpuStart) / seconds;
  // The peers report every half second: the byte count's window is as long as the time window.
  window.megabytesPerSecond = static_cast<double>(load.Total() - bytesStart) / seconds / 1e6;
  return window;
}

// Serves the peers from the seed argv starts (which says "pid N" and "port N"), measured.
Measured Serve(const std::vector<std::string>& seedArgv, const std::string& torrent, const std::string& peersFolder) {
  Measured measured;
  QuorvaneTest::SwarmProgram seed(seedArgv);
  const std::string pidLine = seed.WaitFor("pid ", 60s);
  const std::string portLine = seed.WaitFor("port ", 120s);
  if (pidLine.empty() || portLine.empty()) {
    measured.failure = "the seed did not start: " + seed.Transcript();
    return measured;
  }
  const long pid = std::atol(pidLine.c_str() + 4);
  const std::string port = portLine.substr(5);
  QuorvaneTest::RunCommand("mkdir -p '" + peersFolder + "'");
  Load load;
  for (int first = 0; first < kPeers; first += kPeersPerProcess) {
    const std::string folder = peersFolder + "/" + std::to_string(first);
    load.processes.push_back(std::make_unique<QuorvaneTest::SwarmProgram>(std::vector<std::string>{
        QuorvaneTest::SystemPython(), std::string(QV_BENCH_SOURCE_DIR) + "/swarm_load.py", "leech", torrent, folder,
        std::to_string(kPeersPerProcess), port, std::to_string(kPeerRate)}));
  }
  load.totals.assign(load.processes.size(), 0);
  load.connected.assign(load.processes.size(), 0);
  load.choked.assign(load.processes.size(), 0);
  load.queued.assign(load.processes.size(), 0);
  auto end = [&](const std::string& failure) {
    measured.failure = failure;
    load.processes.clear();
    QuorvaneTest::RunCommand("rm -rf '" + peersFolder + "'");
    return measured;
  };
  // Every peer connected, then the rate settles.
  const auto deadline = Clock::now() + 120s;
  while (Clock::now() < deadline) {
    load.Take();
    if (load.Connected() >= kPeers) break;
    std::this_thread::sleep_for(100ms);
  }
  if (load.Connected() < kPeers) return end("only " + std::to_string(load.Connected()) + " peers connected");
  const auto connected = Clock::now();
  std::this_thread::sleep_for(kSettle);
  double chokedSeconds = 0;
  measured.settled = Measure(load, pid, &chokedSeconds, &measured.mostChoked);
  measured.chokedShare = chokedSeconds / (kPeers * std::chrono::duration<double>(kWindow).count());
  measured.connected = load.Connected();
  // A peer the seed chokes waits for its next unchoke; the same window again once none waits.
  const auto unchokeDeadline = Clock::now() + 30s;
  for (load.Take(); load.Choked() > 0 && Clock::now() < unchokeDeadline; load.Take()) std::this_thread::sleep_for(250ms);
  if (load.Choked() > 0) return end(std::to_string(load.Choked()) + " peers still choked");
  measured.unchokedAfter = std::chrono::duration<double>(Clock::now() - connected).count();
  std::this_thread::sleep_for(kSettle);
  measured.unchoked = Measure(load, pid);
  measured.requestsPerPeer = static_cast<double>(load.Queued()) / kPeers;
  if (measured.settled.cores < 0 || measured.unchoked.cores < 0) return end("the seed's processor time could not be read");
  return end("");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--ours") return OursChild(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  QuorvaneTest::TempDir dir;
  QuorvaneTest::Opentracker tracker;
  if (!tracker.Available()) {
    std::fprintf(stderr, "opentracker is not available\n");
    return 1;
  }
  const auto files = QuorvaneTest::MakeSwarmFiles(dir, "game.bin", kFileSize, kPieceLength, tracker.AnnounceUrl());
  if (files.torrent.empty()) return 1;
  tracker.Allow(QuorvaneTest::InfoHashHex(files.torrent));
  tracker.Restart();
  const std::string self = QuorvaneBench::SelfPath();
  if (self.empty()) return 1;

  const Measured reference = Serve({QuorvaneTest::SystemPython(), std::string(QV_BENCH_SOURCE_DIR) + "/swarm_load.py",
                                    "seed", files.torrent, files.seedFolder},
                                   files.torrent, dir / "peers-reference");
  const Measured ours = Serve({self, "--ours", files.torrent, files.seedFolder}, files.torrent, dir / "peers-ours");
  for (const Measured* side : {&reference, &ours}) {
    if (!side->failure.empty()) std::fprintf(stderr, "%s\n", side->failure.c_str());
  }
  const std::string label = " (" + std::to_string(kPeers) + " peers, loopback)";
  const std::string load = QuorvaneBench::MachineLoad();
  auto held = [](const Measured& side) {
    return QuorvaneBench::Number(side.chokedShare * 100) + " % of the peer-seconds choked (at most " +
           std::to_string(side.mostChoked) + " peers at once)";
  };
  QuorvaneBench::Report("Aggregate rate the seed served" + label, {ours.settled.megabytesPerSecond, "MB/s", "ours"},
                        {reference.settled.megabytesPerSecond, "MB/s", "python3-libtorrent seed"},
                        QuorvaneBench::Way::kOursOverReference, QuorvaneBench::RatioAtLeast(1.0),
                        std::to_string(ours.connected) + " and " + std::to_string(reference.connected) +
                            " peers connected; in the window ours kept " + held(ours) + ", the reference " +
                            held(reference) + "; " + load);
  // Where no peer waits for an unchoke: what the send path gives once the choker let all in.
  QuorvaneBench::Report("Aggregate rate once the seed chokes no peer" + label,
                        {ours.unchoked.megabytesPerSecond, "MB/s", "ours"},
                        {reference.unchoked.megabytesPerSecond, "MB/s", "python3-libtorrent seed"},
                        QuorvaneBench::Way::kOursOverReference, QuorvaneBench::ForScale(),
                        "no peer choked from " + QuorvaneBench::Number(ours.unchokedAfter) + " s (ours) and " +
                            QuorvaneBench::Number(reference.unchokedAfter) + " s (reference) after the last connected; " +
                            QuorvaneBench::Number(ours.requestsPerPeer) + " and " +
                            QuorvaneBench::Number(reference.requestsPerPeer) + " requests out per peer");
  // The processor time per 100 MB/s served, so that a side that served less is not the cheaper
  // for it.
  auto per100 = [](const Window& side) {
    return side.cores >= 0 && side.megabytesPerSecond > 0 ? side.cores * 100 / side.megabytesPerSecond : -1;
  };
  QuorvaneBench::Report("Engine processor time serving 100 MB/s" + label, {per100(ours.unchoked), "cores", "ours"},
                        {per100(reference.unchoked), "cores", "python3-libtorrent seed"},
                        QuorvaneBench::Way::kReferenceOverOurs, QuorvaneBench::OursAtMost(1.0),
                        "user+system over " + std::to_string(kWindow.count()) + " s with no peer choked, scaled from ours " +
                            QuorvaneBench::Number(ours.unchoked.cores) + " and reference " +
                            QuorvaneBench::Number(reference.unchoked.cores) + " cores; " + load);
  return 0;
}
