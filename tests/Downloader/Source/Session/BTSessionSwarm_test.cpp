// A whole download by one engine session from a loopback swarm: opentracker, two libtorrent
// peers holding different halves of the first two files, and nginx serving the pieces of the
// last file, of which it is the only source. The files end byte-identical, the published records rise to 100 %, and the
// usage report carries what came from peers and over HTTP. Then a stop with transfers in flight.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "Downloader/EngineLog.h"
#include "Quorvane/Telemetry/Tracker.h"
#include "SessionRun.h"
#include "support/HttpTestServer.h"
#include "support/NginxServer.h"
#include "support/RandomData.h"
#include "support/SwarmRig.h"
#include "support/TempDir.h"
#include "support/Waits.h"

namespace {

using namespace std::chrono_literals;
using QuorvaneTest::LibtorrentPeer;
using QuorvaneTest::SessionRun;
using QuorvaneTest::Sha1OfFile;
using QuorvaneTest::TempDir;

constexpr uint32_t kPieceLength = 65536;
constexpr size_t kHalf = 16 * kPieceLength;                 // a.bin and b.bin: whole pieces each
constexpr size_t kTail = 4 * kPieceLength + 1000;           // c.bin: only nginx has it
const char* const kFiles[] = {"a.bin", "b.bin", "c.bin"};

using QuorvaneTest::HaveLibtorrent;

class SessionSwarm : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
    if (!tracker_.Available()) GTEST_SKIP() << "opentracker does not start";
    ASSERT_TRUE(Quorvane::Net::Conn::Startup());
    started_ = true;
    // The sessions log (into the test's temporary folder): the warm-up starts the log writer.
    Downloader::LogSettings::SetEnabled(true);
    // The download "game": three files, made into a metainfo file by libtorrent.
    const std::string full = dir_ / "full/game";
    QuorvaneTest::RunCommand("mkdir -p '" + full + "' '" + (dir_ / "a/game") + "' '" + (dir_ / "b/game") + "'");
    const size_t sizes[] = {kHalf, kHalf, kTail};
    for (int i = 0; i < 3; ++i) {
      const std::string bytes = QuorvaneTest::RandomBytes(sizes[i], 40 + i);
      QuorvaneTest::WriteWholeFile(full + "/" + kFiles[i], bytes);
      content_ += bytes;
    }
    QuorvaneTest::WriteWholeFile(dir_ / "a/game/a.bin", content_.substr(0, kHalf));
    QuorvaneTest::WriteWholeFile(dir_ / "b/game/b.bin", content_.substr(kHalf, kHalf));
    torrent_ = dir_ / "game.torrent";
    int status = 1;
    QuorvaneTest::RunCommand(std::string(QuorvaneTest::SystemPython()) + " '" + QuorvaneTest::SupportScript("torrent_reference.py") +
                                 "' create '" + full + "' '" + torrent_ + "' " + std::to_string(kPieceLength) + " 1 0 - '" +
                                 tracker_.AnnounceUrl() + "'",
                             &status);
    ASSERT_EQ(status, 0);
    tracker_.Allow(QuorvaneTest::InfoHashHex(torrent_));
    ASSERT_TRUE(tracker_.Restart());
    // Every piece by number for nginx.
    const std::string pieces = dir_ / "www/pieces";
    QuorvaneTest::RunCommand("mkdir -p '" + pieces + "'");
    for (size_t piece = 0; piece * kPieceLength < content_.size(); ++piece) {
      QuorvaneTest::WriteWholeFile(pieces + "/" + std::to_string(piece), content_.substr(piece * kPieceLength, kPieceLength));
    }
  }
  void TearDown() override {
    if (started_) Quorvane::Net::Conn::Shutdown();
    Downloader::LogSettings::SetEnabled(false);
  }

  void Prepare(SessionRun& run, const std::string& server) {
    Quorvane::STL::String why;
    ASSERT_TRUE(Downloader::LoadResponse(torrent_.c_str(), &run.response, &why)) << why.c_str();
    ASSERT_EQ(run.response.files.size(), 3u);
    // The server's range is c.bin's pieces: a.bin and b.bin must come from the peers.
    Downloader::ServerEntry entry;
    entry.url = server.c_str();
    entry.begin = static_cast<int32_t>(2 * kHalf / kPieceLength);
    entry.end = static_cast<int32_t>(content_.size() / kPieceLength);
    run.response.servers.push_back(entry);
    run.params.savePath = (dir_ / "ours").c_str();
  }

  TempDir dir_;
  QuorvaneTest::Opentracker tracker_;
  std::string content_;
  std::string torrent_;
  bool started_ = false;
};

TEST_F(SessionSwarm, AWholeDownloadFromTwoHalfSeedsAndAnHttpServer) {
  QuorvaneTest::NginxServer nginx(dir_ / "www");
  if (!nginx.Available()) GTEST_SKIP() << nginx.SkipReason();
  SessionRun run;
  Prepare(run, nginx.Url("/pieces"));
  run.Start();
  ASSERT_TRUE(run.WaitFor([&] { return run.session.IsReady(); }, 30s));
  // The peers dial us once their data check ends, and again while no connection stands; we dial
  // them too, as the tracker would have us.
  const std::vector<uint16_t> ours = {run.session.ListenPort()};
  LibtorrentPeer first(false, torrent_, dir_ / "a", ours);
  LibtorrentPeer second(false, torrent_, dir_ / "b", ours);
  ASSERT_NE(first.Port(), 0) << first.Program().Transcript();
  ASSERT_NE(second.Port(), 0) << second.Program().Transcript();
  run.session.QueuePeer("127.0.0.1", first.Port(), false);
  run.session.QueuePeer("127.0.0.1", second.Port(), false);
  ASSERT_TRUE(run.WaitFor([&] { return run.session.IsComplete(); }, QuorvaneTest::Scaled(120s)))
      << first.Program().Transcript() << second.Program().Transcript();
  for (const char* name : kFiles) {
    EXPECT_EQ(Sha1OfFile(dir_ / ("ours/game/" + std::string(name))), Sha1OfFile(dir_ / ("full/game/" + std::string(name))))
        << name;
  }
  // A status update after completion shows 100 % and the peers' rows as they ended. (A piece's
  // check publishes its percent too, with the rows of the last status update: a whole download
  // may fit between two of those.)
  ASSERT_TRUE(run.WaitFor(
      [&] {
        const auto published = run.Publications();
        if (published.empty() || published.back().percent != 100.0f) return false;
        uint64_t fromPeers = 0;
        for (const auto& [address, downloaded] : published.back().rows) {
          if (address.rfind("127.0.0.1:", 0) == 0) fromPeers += downloaded;
        }
        return fromPeers >= 2 * kHalf;
      },
      QuorvaneTest::Scaled(30s)));
  EXPECT_TRUE(run.session.StartedAnnounceSent());
  run.stop = 1;
  ASSERT_TRUE(run.WaitFor([&] { return run.finished.load(); }, 30s));
  EXPECT_EQ(run.runResult, Downloader::kSessionComplete);

  // The records rise monotonically to 100 %, and the peers' rows carry what came from them. The
  // two peers trade halves with each other through the tracker, so one of them may have sent it
  // all.
  const auto published = run.Publications();
  float last = 0;
  uint64_t left = UINT64_MAX;
  std::set<std::string> senders;
  for (const auto& p : published) {
    EXPECT_GE(p.percent, last);
    last = p.percent;
    if (p.activity != Downloader::kActivityChecking) {
      EXPECT_LE(p.bytesLeft, left);
      left = p.bytesLeft;
    }
    for (const auto& [address, downloaded] : p.rows) {
      if (downloaded > 0 && address.rfind("127.0.0.1:", 0) == 0) senders.insert(address);
    }
  }
  EXPECT_EQ(last, 100.0f);
  EXPECT_EQ(published.back().activity, Downloader::kActivityComplete);
  EXPECT_EQ(published.back().newPieces, content_.size() / kPieceLength + 1);
  EXPECT_GE(senders.size(), 1u);

  // The usage report: from peers, over HTTP (c.bin at least), and its text.
  Downloader::CReportParameter& report = run.report;
  EXPECT_GE(report.downloaded, content_.size());
  EXPECT_GE(report.p2pDownloaded, 2 * kHalf);
  EXPECT_GE(report.downloaded - report.p2pDownloaded, kTail);
  EXPECT_EQ(report.totalSize, content_.size());
  EXPECT_EQ(report.bytesLeftAtStart, content_.size());
  EXPECT_EQ(report.bytesLeftNow, 0u);
  EXPECT_EQ(std::string(report.infoHashText.c_str()).size(), 40u);
  EXPECT_NE(report.startTime, 0u);
  run.Stop();

  QuorvaneTest::HttpTestServer telemetry;
  telemetry.ServeBody("/announce", "d8:intervali1800ee");
  Tracker::Reset();
  Tracker::SetAnnounceHost(Tracker::Region::UnitedStates, "127.0.0.1");
  Tracker::SetAnnouncePort(telemetry.Port());
  report.SetProgram("QDNM", "2001", "enUS");
  report.endTime = report.startTime + 5;
  report.Send();
  Tracker::Reset();
  const auto requests = telemetry.Requests();
  ASSERT_EQ(requests.size(), 2u);
  std::string stats = requests[0].target;
  for (size_t at; (at = stats.find("%2C")) != std::string::npos;) stats.replace(at, 3, ",");
  const std::string expected = ",dn," + std::to_string(report.downloaded) + ",dnp2p," + std::to_string(report.p2pDownloaded) +
                               ",dnd," + std::to_string(report.downloaded - report.p2pDownloaded) + ",";
  EXPECT_NE(stats.find(expected), std::string::npos) << stats;
  EXPECT_NE(stats.find(",td,5,ts,0,ti," + std::string(report.infoHashText.c_str())), std::string::npos) << stats;
}

}  // namespace

namespace {

// The names of this process's threads.
std::string ThreadNames() {
  return QuorvaneTest::RunCommand("cat /proc/" + std::to_string(getpid()) + "/task/*/comm | sort");
}

size_t ThreadCount() {
  size_t count = 0;
  for (char c : ThreadNames()) count += c == '\n';
  return count;
}

TEST_F(SessionSwarm, AStopWithTransfersInFlightEndsTheRunAndLeavesNoThreadBehind) {
  // The last file's pieces trickle from the HTTP server: that transfer is in flight, the peers'
  // connections stand, when the stop comes.
  QuorvaneTest::HttpTestServer server;
  for (size_t piece = 2 * kHalf / kPieceLength; piece * kPieceLength < content_.size(); ++piece) {
    QuorvaneTest::HttpTestServerRoute route;
    route.body = content_.substr(piece * kPieceLength, kPieceLength);
    route.fault = QuorvaneTest::HttpFault::SlowTrickle;
    route.trickleDelayMs = 20;
    server.Serve("/pieces/" + std::to_string(piece), route);
  }
  {
    // A first session starts what the process keeps once started (the log writer).
    SessionRun warmUp;
    Prepare(warmUp, server.Url("/none"));
    warmUp.params.savePath = (dir_ / "warm-up").c_str();
    ASSERT_EQ(warmUp.InitHere(), Downloader::kSessionSetUp);
  }
  const size_t threadsBefore = ThreadCount();
  {
    SessionRun run;
    Prepare(run, server.Url("/pieces"));
    run.Start();
    ASSERT_TRUE(run.WaitFor([&] { return run.session.IsReady(); }, 30s));
    const std::vector<uint16_t> ours = {run.session.ListenPort()};
    LibtorrentPeer first(false, torrent_, dir_ / "a", ours);
    LibtorrentPeer second(false, torrent_, dir_ / "b", ours);
    ASSERT_NE(first.Port(), 0) << first.Program().Transcript();
    ASSERT_NE(second.Port(), 0) << second.Program().Transcript();
    run.session.QueuePeer("127.0.0.1", first.Port(), false);
    run.session.QueuePeer("127.0.0.1", second.Port(), false);
    ASSERT_TRUE(run.WaitFor(
        [&] {
          const auto published = run.Publications();
          return server.RequestCount() > 0 && !published.empty() && published.back().bytesLeft == kTail &&
                 !published.back().rows.empty();
        },
        60s))
        << server.RequestCount() << " HTTP requests, "
        << (run.Publications().empty() ? 0 : run.Publications().back().bytesLeft) << " bytes left\n"
        << first.Program().Transcript() << second.Program().Transcript();
    EXPECT_FALSE(run.session.IsComplete());
    run.stop = 1;
    ASSERT_TRUE(run.WaitFor([&] { return run.finished.load(); }, 30s));
    EXPECT_EQ(run.runResult, Downloader::kSessionStopped);
    EXPECT_GE(run.report.p2pDownloaded, 2 * kHalf);
    run.Stop();
  }
  // Announce threads and everything else the session started are gone; the network thread, the
  // process's own, stays.
  EXPECT_TRUE(QuorvaneTest::RunMainLoopUntil([&] { return ThreadCount() <= threadsBefore; }, 10s))
      << ThreadCount() << " threads, " << threadsBefore << " before:\n"
      << ThreadNames();
}

}  // namespace
