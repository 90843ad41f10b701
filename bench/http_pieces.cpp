// HTTP pieces with the threshold raised (the helper asks for pieces whatever the download rate):
// our HTTP piece download fetching every piece of a file by number from nginx on loopback and
// storing it, against curl fetching the same piece URLs, in the same order, one after the other on
// one connection, into one file.
// The file is 256 MiB in pieces of 256 KiB unless QV_BENCH_HTTP_MIB says otherwise; the sides
// alternate over QV_BENCH_PAIRS pairs (3) and the ratio is the median over the pairs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "BenchReport.h"
#include "BenchSetting.h"
#include "Downloader/Conn.h"
#include "PairedPasses.h"
#include "support/NginxServer.h"
#include "support/PeerSessionRig.h"
#include "support/SwarmRig.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr uint32_t kPieceLength = 262144;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Quorvane::Net::Conn::Startup();
  const int mib = QuorvaneBench::EnvNumber("QV_BENCH_HTTP_MIB", 256);
  const int pairs = QuorvaneBench::EnvNumber("QV_BENCH_PAIRS", 3);
  const size_t size = static_cast<size_t>(mib) << 20;
  QuorvaneTest::TempDir dir;
  const QuorvaneTest::SwarmFiles files = QuorvaneTest::MakeSwarmFiles(dir, "game.bin", size, kPieceLength, "");
  if (files.torrent.empty()) {
    std::fprintf(stderr, "could not make the download\n");
    return 1;
  }
  const std::string root = dir / "www";
  QuorvaneTest::RunCommand("mkdir -p '" + root + "/pieces'");
  uint32_t pieces = 0;
  {
    std::ifstream in(files.dataPath, std::ios::binary);
    std::string piece(kPieceLength, '\0');
    for (; in.read(piece.data(), kPieceLength) || in.gcount() > 0; ++pieces) {
      std::ofstream(root + "/pieces/" + std::to_string(pieces), std::ios::binary).write(piece.data(), in.gcount());
    }
  }
  QuorvaneTest::NginxServer nginx(root);
  if (!nginx.Available()) {
    std::fprintf(stderr, "nginx is not available\n");
    return 1;
  }
  // curl's list: every piece URL, the bodies written one after the other into one file as ours
  // are written into the download's one file; one process reuses its connection.
  const std::string list = dir / "curl.list";
  const std::string curlFile = dir / "curl.bin";
  {
    std::ofstream out(list);
    for (uint32_t piece = 0; piece < pieces; ++piece) {
      out << "url = \"" << nginx.Url("/pieces/" + std::to_string(piece)) << "\"\n";
    }
  }
  std::vector<std::pair<double, double>> passes;
  for (int pair = 0; pair < pairs; ++pair) {
    double seconds[2] = {-1, -1};  // ours, curl
    for (int turn = 0; turn < 2; ++turn) {
      const bool ours = (turn == 0) == (pair % 2 == 0);
      if (ours) {
        QuorvaneTest::PeerSessionOptions options;
        options.torrent = files.torrent;
        options.folder = dir / "ours";
        options.http = true;
        options.servers = {nginx.Url("/pieces")};
        options.usePieces = 1;
        QuorvaneTest::PeerSessionRig http(options);
        if (!http.Error().empty()) break;
        const auto start = Clock::now();
        http.Start();
        if (http.WaitFor([&] { return http.Done(); }, 600s) && http.HttpBytes() == size) seconds[0] = Seconds(start);
        QuorvaneTest::RunCommand("rm -rf '" + (dir / "ours") + "'");
      } else {
        const auto start = Clock::now();
        int status = 1;
        QuorvaneTest::RunCommand("curl -s -K '" + list + "' > '" + curlFile + "'", &status);
        if (status == 0 && std::filesystem::file_size(curlFile) == size) seconds[1] = Seconds(start);
        QuorvaneTest::RunCommand("rm -f '" + curlFile + "'");
      }
    }
    if (seconds[0] < 0 || seconds[1] < 0) {
      std::fprintf(stderr, "pass %d failed (ours %.2f s, curl %.2f s)\n", pair + 1, seconds[0], seconds[1]);
      continue;
    }
    passes.emplace_back(seconds[0], seconds[1]);
  }
  const QuorvaneBench::PairedResult result = QuorvaneBench::Summarise(passes, static_cast<int64_t>(size));
  QuorvaneBench::Report("HTTP pieces by number from nginx (" + std::to_string(mib) + " MiB, loopback)",
                        {result.pairs > 0 ? result.oursRate / 1e6 : -1, "MB/s", "ours"},
                        {result.pairs > 0 ? result.referenceRate / 1e6 : -1, "MB/s", "curl on the same piece URLs"},
                        QuorvaneBench::Way::kOursOverReference, QuorvaneBench::RatioAtLeast(0.8),
                        (result.pairs > 0 ? result.Note() + "; " : std::string()) + QuorvaneBench::MachineLoad(),
                        result.medianRatio);
  Quorvane::Net::Conn::Shutdown();
  benchmark::Shutdown();
  return result.pairs > 0 ? 0 : 1;
}
