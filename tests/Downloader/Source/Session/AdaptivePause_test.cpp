// The adaptive threshold's pause of the HTTP piece download: while a slowed seed carries the
// download and a server trickles a piece, the session samples its download rate, and once ten
// samples are in it pauses HTTP, a millisecond for every 12.5 kB/s of the download rate, and the
// usage report keeps the pause's length.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Downloader/Conn.h"
#include "Downloader/EngineLog.h"
#include "SessionRun.h"
#include "support/HttpTestServer.h"
#include "support/RandomData.h"
#include "support/SwarmRig.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kPieceLength = 65536;
constexpr size_t kSize = 64 * kPieceLength;
constexpr uint64_t kSeedRate = 150000;  // bytes per second

TEST(AdaptivePause, TheHttpDownloadPausesWhileTheSeedCarriesTheDownload) {
  if (!QuorvaneTest::HaveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  ASSERT_TRUE(Quorvane::Net::Conn::Startup());
  QuorvaneTest::TempDir dir;
  const std::string content = QuorvaneTest::RandomBytes(kSize, 58);
  QuorvaneTest::RunCommand("mkdir -p '" + (dir / "seed") + "'");
  QuorvaneTest::WriteWholeFile(dir / "seed/game.bin", content);
  const std::string torrent = dir / "game.torrent";
  int status = 1;
  QuorvaneTest::RunCommand(std::string(QuorvaneTest::SystemPython()) + " '" + QuorvaneTest::SupportScript("torrent_reference.py") +
                               "' create '" + (dir / "seed/game.bin") + "' '" + torrent + "' " + std::to_string(kPieceLength) +
                               " 1 0 - http://127.0.0.1:1/announce",
                           &status);
  ASSERT_EQ(status, 0);
  // Every piece a byte at a time: a request stays in flight, and its rate above zero.
  QuorvaneTest::HttpTestServer server;
  for (size_t piece = 0; piece < kSize / kPieceLength; ++piece) {
    QuorvaneTest::HttpTestServerRoute route;
    route.body = content.substr(piece * kPieceLength, kPieceLength);
    route.fault = QuorvaneTest::HttpFault::SlowTrickle;
    server.Serve("/p/" + std::to_string(piece), route);
  }
  {
    QuorvaneTest::SessionRun run;
    Quorvane::STL::String why;
    ASSERT_TRUE(Downloader::LoadResponse(torrent.c_str(), &run.response, &why)) << why.c_str();
    Downloader::ServerEntry entry;
    entry.url = server.Url("/p").c_str();
    run.response.servers.push_back(entry);
    run.params.savePath = (dir / "ours").c_str();
    run.params.dontUseTracker = true;
    run.params.updateInterval = 500;  // a sample every half second
    run.http = 1;
    run.Start();
    ASSERT_TRUE(run.WaitFor([&] { return run.session.IsReady(); }, 30s));
    QuorvaneTest::LibtorrentPeer seed(true, torrent, dir / "seed", {run.session.ListenPort()}, kSeedRate);
    ASSERT_NE(seed.Port(), 0) << seed.Program().Transcript();
    run.session.QueuePeer("127.0.0.1", seed.Port(), false);
    ASSERT_TRUE(run.WaitFor([&] { return server.RequestCount() > 0; }, 30s));
    // From the seed's first piece: ten samples and then some (the seed needs about 28 s for all).
    ASSERT_TRUE(run.WaitFor(
        [&] {
          const auto published = run.Publications();
          if (published.empty()) return false;
          for (const auto& [address, downloaded] : published.back().rows) {
            if (address.rfind("127.0.0.1:", 0) == 0 && downloaded >= kPieceLength) return true;
          }
          return false;
        },
        60s))
        << seed.Program().Transcript();
    run.WaitFor([] { return false; }, 12s);
    run.Stop();
    const int32_t longest = static_cast<int32_t>((2 * kSeedRate + 1000) * 1000 / 12500000);
    // The shortest pause taken (the first one only sets the shortest).
    EXPECT_NE(run.report.pauseMin, Downloader::CReportParameter::kNoPause) << seed.Program().Transcript();
    EXPECT_LE(run.report.pauseMin, longest);
    EXPECT_LE(run.report.pauseMax, longest);
  }
  Quorvane::Net::Conn::Shutdown();
}

}  // namespace
