// The peer-to-peer and HTTP piece transfers on loopback against the programs users compare us
// with, all in one run over the same file: downloading from one libtorrent seed (ours against a
// libtorrent leech and a Transmission leech of the same seed, in rate and in processor time per
// byte), downloading from one Transmission seed (ours against a libtorrent leech of it), seeding to a libtorrent leech
// (ours against a libtorrent seed), and HTTP pieces from nginx (ours against curl fetching the
// same bytes in one request, for scale), with our processor time per Gbit/s while we download. Our side runs with the fast
// profile's request backlog and the system's socket buffers, as a configuration may set them. The file is 1 GiB unless
// QV_BENCH_TRANSFER_MIB says otherwise.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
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
  double cpu = -1;   // processor seconds for the whole file
  int32_t mostRequests = 0;  // most requests we had outstanding at the seed
};

// Processor seconds a child has used so far, from /proc; -1 when it cannot be read.
double ChildCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Ours fetching from the seed at port; its rate and the processor time it took per second.
Transfer OursLeeching(const std::string& torrent, const std::string& folder, uint16_t seedPort, size_t size) {
  PeerSessionOptions options;
  options.torrent = torrent;
  options.folder = folder;
  options.requestBacklog = 10;  // the fast profile's, as a download that may take the line has
  // A configuration may raise the cap over all peers (its INI key); QV_BENCH_MAX_REQUESTS shows
  // what that does with one peer.
  if (const char* cap = std::getenv("QV_BENCH_MAX_REQUESTS")) options.maxRequests = std::atoi(cap);
  PeerSessionRig ours(options);
  if (!ours.Error().empty()) return {};
  const double cpu = CpuSeconds();
  const auto start = Clock::now();
  ours.Start();
  ours.Dial("127.0.0.1", seedPort);
  int32_t most = 0;
  auto nextLook = Clock::now();
  if (!ours.WaitFor(
          [&] {
            if (Clock::now() >= nextLook) {
              for (const auto& row : ours.Rows()) most = std::max(most, row.downloadRequests);
              nextLook = Clock::now() + 500ms;
            }
            return ours.Done();
          },
          600s)) {
    return {};
  }
  const double elapsed = Seconds(start);
  const double used = CpuSeconds() - cpu;
  return {size / elapsed / 1e6, used / elapsed, used, most};
}

// A libtorrent leech of the seed at port: from its listening to its last piece checked, with the
// processor time its process took meanwhile.
Transfer LibtorrentLeechingTimed(const std::string& torrent, const std::string& folder, uint16_t seedPort, size_t size) {
  LibtorrentPeer leech(false, torrent, folder, {seedPort});
  if (leech.Port() == 0) return {};
  const double cpu = ChildCpuSeconds(leech.Program().Pid());
  const auto start = Clock::now();
  if (leech.Program().WaitFor("finished", 600s).empty()) return {};
  const double elapsed = Seconds(start);
  const double used = ChildCpuSeconds(leech.Program().Pid()) - cpu;
  return {size / elapsed / 1e6, used / elapsed, cpu < 0 ? -1 : used};
}

double LibtorrentLeeching(const std::string& torrent, const std::string& folder, uint16_t seedPort, size_t size) {
  return LibtorrentLeechingTimed(torrent, folder, seedPort, size).rate;
}

// Which parts run: all, or those QV_BENCH_TRANSFER_PARTS names (download, transmission, seed, http).
bool Runs(const char* part) {
  const char* parts = std::getenv("QV_BENCH_TRANSFER_PARTS");
  return parts == nullptr || std::string(parts).find(part) != std::string::npos;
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
  Transfer ours, libtorrent;
  double transmission = -1;
  if (Runs("download")) {
    {
      LibtorrentPeer seed(true, torrent, seedFolder);
      if (seed.Port() != 0 && !seed.Program().WaitFor("seeding", 600s).empty()) {
        ours = OursLeeching(torrent, dir / "ours", seed.Port(), size);
        Remove(dir / "ours");
        libtorrent = LibtorrentLeechingTimed(torrent, dir / "libtorrent", seed.Port(), size);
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
                          {libtorrent.rate, "MB/s", "python3-libtorrent leech"}, QuorvaneBench::Way::kOursOverReference,
                          QuorvaneBench::RatioAtLeast(1.0), "at most " + std::to_string(ours.mostRequests) + " requests in flight");
    QuorvaneBench::Report("Download from one libtorrent seed" + label, {ours.rate, "MB/s", "ours"},
                          {transmission, "MB/s", "transmission leech"},
                          QuorvaneBench::Way::kOursOverReference, QuorvaneBench::RatioAtLeast(2));
    const double mebibytes = static_cast<double>(size) / (1 << 20);
    QuorvaneBench::Report("Processor time per byte downloading from one libtorrent seed" + label,
                          {ours.cpu >= 0 ? ours.cpu / mebibytes * 1000 : -1, "ms per MiB", "ours (whole process)"},
                          {libtorrent.cpu >= 0 ? libtorrent.cpu / mebibytes * 1000 : -1, "ms per MiB", "python3-libtorrent leech process"},
                          QuorvaneBench::Way::kReferenceOverOurs, QuorvaneBench::RatioAtLeast(1.0));
    const double gbits = ours.rate * 8 / 1000;
    QuorvaneBench::Report("Processor time while downloading" + label,
                          {ours.rate > 0 && gbits > 0 ? ours.cores / gbits : -1, "cores per Gbit/s", "ours"},
                          {1, "core", "one core"}, QuorvaneBench::Way::kOursOverReference, QuorvaneBench::OursAtMost(0.3));
  }

  // Downloading from one Transmission seed: ours, then a libtorrent leech, each alone with it.
  if (Runs("transmission")) {
    Transfer oursFromTransmission, libtorrentFromTransmission;
    QuorvaneTest::TransmissionPeer seed(torrent, seedFolder, dir / "transmission-seed-home");
    if (seed.Available() && seed.WaitComplete(600s)) {
      oursFromTransmission = OursLeeching(torrent, dir / "ours-t", seed.PeerPort(), size);
      Remove(dir / "ours-t");
      libtorrentFromTransmission = LibtorrentLeechingTimed(torrent, dir / "libtorrent-t", seed.PeerPort(), size);
      Remove(dir / "libtorrent-t");
    }
    QuorvaneBench::Report("Download from one Transmission seed" + label, {oursFromTransmission.rate, "MB/s", "ours"},
                          {libtorrentFromTransmission.rate, "MB/s", "python3-libtorrent leech"},
                          QuorvaneBench::Way::kOursOverReference, QuorvaneBench::RatioAtLeast(0.8),
                          "at most " + std::to_string(oursFromTransmission.mostRequests) + " requests in flight, ours busy " +
                              QuorvaneBench::Number(oursFromTransmission.cores) + " cores");
  }

  if (!Runs("seed") && !Runs("http")) {
    benchmark::Shutdown();
    return 0;
  }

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
  // For scale: one request a piece, each checked and stored, against one request streamed to
  // nowhere. The goal against curl on the same piece URLs is bench_http_pieces'.
  QuorvaneBench::Report("HTTP pieces from nginx against the whole file in one request" + label,
                        {oursHttp, "MB/s", "ours"}, {curl, "MB/s", "curl of the whole file to /dev/null"},
                        QuorvaneBench::Way::kOursOverReference, QuorvaneBench::ForScale());
  benchmark::Shutdown();
  return 0;
}
