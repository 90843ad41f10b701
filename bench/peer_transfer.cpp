// The peer-to-peer and HTTP piece transfers on loopback against the programs users compare us
// with, all in one run over the same file: downloading from one libtorrent seed (ours against a
// libtorrent leech and a Transmission leech of the same seed), seeding to a libtorrent leech
// (ours against a libtorrent seed), and HTTP pieces from nginx (ours against curl fetching the
// same bytes), with our processor time per Gbit/s while we download. Our side runs with the fast
// profile's request backlog and the system's socket buffers, as a configuration may set them. The file is 1 GiB unless
// QV_BENCH_TRANSFER_MIB says otherwise.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "BenchReport.h"
#include "Downloader/Conn.h"
#include "support/NginxServer.h"
#include "support/PeerSessionRig.h"
#include "support/SwarmRig.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using QuorvaneTest::LibtorrentPeer;
using QuorvaneTest::PeerSessionOptions;
using QuorvaneTest::PeerSessionRig;
constexpr uint32_t kPieceLength = 262144;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

struct Transfer {
  double rate = -1;  // MB/s
  double cores = -1;
};

// Ours fetching from the seed at port; its rate and the processor time it took per second.
Transfer OursLeeching(const std::string& torrent, const std::string& folder, uint16_t seedPort, size_t size) {
  PeerSessionOptions options;
  options.torrent = torrent;
  options.folder = folder;
  options.requestBacklog = 10;  // the fast profile's, as a download that may take the line has
  PeerSessionRig ours(options);
  if (!ours.Error().empty()) return {};
  const double cpu = CpuSeconds();
  const auto start = Clock::now();
  ours.Start();
  ours.Dial("127.0.0.1", seedPort);
  if (!ours.WaitFor([&] { return ours.Done(); }, 600s)) return {};
  const double elapsed = Seconds(start);
  return {size / elapsed / 1e6, (CpuSeconds() - cpu) / elapsed};
}

// A libtorrent leech of the seed at port: from its listening to its last piece checked.
double LibtorrentLeeching(const std::string& torrent, const std::string& folder, uint16_t seedPort, size_t size) {
  LibtorrentPeer leech(false, torrent, folder, {seedPort});
  if (leech.Port() == 0) return -1;
  const auto start = Clock::now();
  if (leech.Program().WaitFor("finished", 600s).empty()) return -1;
  return size / Seconds(start) / 1e6;
}

void Remove(const std::string& path) { QuorvaneTest::RunCommand("rm -rf '" + path + "'"); }

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // As a configuration with "SendBufSize" and "RcvBufSize" of -1 sets them: the system's own
  // socket buffers (the profiles' 8192 and 32768 bound a loopback transfer by the session's tick).
  Quorvane::Net::Conn::SetSocketBufferSizes(-1, -1);
  const char* mibText = std::getenv("QV_BENCH_TRANSFER_MIB");
  const size_t mib = mibText != nullptr && std::atoi(mibText) > 0 ? static_cast<size_t>(std::atoi(mibText)) : 1024;
  const size_t size = mib << 20;
  const std::string label = " (" + std::to_string(mib) + " MiB, loopback)";
  QuorvaneTest::TempDir dir;
  QuorvaneTest::Opentracker tracker;
  const std::string seedFolder = dir / "seed";
  const std::string data = seedFolder + "/game.bin";
  QuorvaneTest::RunCommand("mkdir -p '" + seedFolder + "' && head -c " + std::to_string(size) + " /dev/urandom > '" + data + "'");
  const std::string torrent = dir / "game.torrent";
  int status = 1;
  QuorvaneTest::RunCommand(std::string(QuorvaneTest::SystemPython()) + " '" + QuorvaneTest::SupportScript("torrent_reference.py") +
                               "' create '" + data + "' '" + torrent + "' " + std::to_string(kPieceLength) + " 1 0 - '" +
                               (tracker.Available() ? tracker.AnnounceUrl() : std::string("http://127.0.0.1:9/announce")) + "'",
                           &status);
  if (status != 0) {
    std::fprintf(stderr, "could not make the metainfo\n");
    return 1;
  }
  if (tracker.Available()) {
    tracker.Allow(QuorvaneTest::InfoHashHex(torrent));
    tracker.Restart();
  }

  // Downloading from one libtorrent seed.
  Transfer ours;
  double libtorrent = -1, transmission = -1;
  {
    LibtorrentPeer seed(true, torrent, seedFolder);
    if (seed.Port() != 0 && !seed.Program().WaitFor("seeding", 600s).empty()) {
      ours = OursLeeching(torrent, dir / "ours", seed.Port(), size);
      Remove(dir / "ours");
      libtorrent = LibtorrentLeeching(torrent, dir / "libtorrent", seed.Port(), size);
      Remove(dir / "libtorrent");
    }
  }
  {
    // Transmission dials no address it is given, so the seed, of the same file and kind, dials it.
    QuorvaneTest::TransmissionPeer leech(torrent, dir / "transmission", dir / "transmission-home");
    if (leech.Available()) {
      LibtorrentPeer seed(true, torrent, seedFolder, {leech.PeerPort()});
      if (seed.Port() != 0 && !seed.Program().WaitFor("seeding", 600s).empty()) {
        const auto start = Clock::now();
        if (QuorvaneTest::RunMainLoopUntil([&] { return leech.PercentDone() == 100; }, 300s)) {
          transmission = size / Seconds(start) / 1e6;
        }
      }
      Remove(dir / "transmission");
    }
  }
  QuorvaneBench::Report("Download from one libtorrent seed" + label, {ours.rate, "MB/s", "ours"},
                        {libtorrent, "MB/s", "python3-libtorrent leech"}, QuorvaneBench::Way::kOursOverReference,
                        QuorvaneBench::RatioAtLeast(0.8));
  QuorvaneBench::Report("Download from one libtorrent seed" + label, {ours.rate, "MB/s", "ours"},
                        {transmission, "MB/s", "transmission leech"},
                        QuorvaneBench::Way::kOursOverReference, QuorvaneBench::RatioAtLeast(2));
  const double gbits = ours.rate * 8 / 1000;
  QuorvaneBench::Report("Processor time while downloading" + label,
                        {ours.rate > 0 && gbits > 0 ? ours.cores / gbits : -1, "cores per Gbit/s", "ours"},
                        {1, "core", "one core"}, QuorvaneBench::Way::kOursOverReference, QuorvaneBench::OursAtMost(0.3));

  // Seeding to one libtorrent leech.
  double oursSeeding = -1, libtorrentSeeding = -1;
  {
    PeerSessionOptions options;
    options.torrent = torrent;
    options.folder = seedFolder;
    PeerSessionRig seed(options);
    if (seed.Error().empty()) {
      seed.Start();
      oursSeeding = LibtorrentLeeching(torrent, dir / "to-ours", seed.Port(), size);
    }
    Remove(dir / "to-ours");
  }
  {
    LibtorrentPeer seed(true, torrent, seedFolder);
    if (seed.Port() != 0 && !seed.Program().WaitFor("seeding", 600s).empty()) {
      libtorrentSeeding = LibtorrentLeeching(torrent, dir / "to-libtorrent", seed.Port(), size);
    }
    Remove(dir / "to-libtorrent");
  }
  QuorvaneBench::Report("Seeding to one libtorrent leech" + label, {oursSeeding, "MB/s", "ours"},
                        {libtorrentSeeding, "MB/s", "python3-libtorrent seed"}, QuorvaneBench::Way::kOursOverReference,
                        QuorvaneBench::RatioAtLeast(0.8));

  // HTTP pieces from nginx, one piece at a time as the HTTP piece download fetches them.
  double oursHttp = -1, curl = -1;
  {
    const std::string root = dir / "www";
    QuorvaneTest::RunCommand("mkdir -p '" + root + "/pieces'");
    {
      std::ifstream in(data, std::ios::binary);
      std::string piece(kPieceLength, '\0');
      for (uint32_t index = 0; in.read(piece.data(), kPieceLength) || in.gcount() > 0; ++index) {
        std::ofstream(root + "/pieces/" + std::to_string(index), std::ios::binary).write(piece.data(), in.gcount());
      }
    }
    QuorvaneTest::RunCommand("ln -s '" + data + "' '" + root + "/game.bin'");
    QuorvaneTest::NginxServer nginx(root);
    if (nginx.Available()) {
      PeerSessionOptions options;
      options.torrent = torrent;
      options.folder = dir / "http";
      options.http = true;
      options.servers = {nginx.Url("/pieces")};
      options.usePieces = 1;
      PeerSessionRig http(options);
      if (http.Error().empty()) {
        const auto start = Clock::now();
        http.Start();
        if (http.WaitFor([&] { return http.Done(); }, 600s)) oursHttp = size / Seconds(start) / 1e6;
      }
      Remove(dir / "http");
      const auto start = Clock::now();
      int curlStatus = 1;
      QuorvaneTest::RunCommand("curl -s -o /dev/null '" + nginx.Url("/game.bin") + "'", &curlStatus);
      if (curlStatus == 0) curl = size / Seconds(start) / 1e6;
    }
  }
  QuorvaneBench::Report("HTTP pieces from nginx" + label, {oursHttp, "MB/s", "ours"}, {curl, "MB/s", "curl"},
                        QuorvaneBench::Way::kOursOverReference, QuorvaneBench::RatioAtLeast(0.8));
  benchmark::Shutdown();
  return 0;
}
