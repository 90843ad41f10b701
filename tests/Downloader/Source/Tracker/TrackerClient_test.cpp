// The tracker client: its reply reader over a table of replies, its announces to opentracker (the
// peers it brings are dialled and the download completes), and trackers that fail in each way a
// tracker can (a failure reason, garbage, a 10 MB body, a redirect loop, silence): each leaves a
// clear line and an alert, and the download goes on from a peer found otherwise.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "Downloader/EngineLog.h"
#include "Downloader/HttpGetSync.h"
#include "Downloader/TrackerClient.h"
#include "Quorvane/Sys/Log.h"
#include "support/HttpTestServer.h"
#include "support/PeerSessionRig.h"
#include "support/SwarmRig.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Downloader::AnnounceResult;
using Downloader::ParseAnnounceResponse;
using QuorvaneTest::PeerSessionOptions;
using QuorvaneTest::PeerSessionRig;
using QuorvaneTest::TempDir;

AnnounceResult Parse(const std::string& reply) {
  return ParseAnnounceResponse(reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
}

TEST(AnnounceReply, ReadsEachKindOfReply) {
  const std::string twoPeers("\x7f\x00\x00\x01\x1a\xe1\x0a\x00\x00\x02\x00\x50", 12);
  struct Case {
    std::string reply;
    bool badData, failure;
    size_t peers;
  } cases[] = {
      {"d5:peers12:" + twoPeers + "e", false, false, 2},
      {"d5:peers13:" + twoPeers + "xe", false, false, 0},  // not a whole number of peers: none, but no bad data
      {"d8:intervali1800ee", true, false, 0},                // no peers and no failure
      {"", true, false, 0},
      {"<html>busy</html>", true, false, 0},
      {"d5:peers", true, false, 0},  // cut short
      {"d14:failure reason6:closed5:peers12:" + twoPeers + "e", false, true, 0},  // nothing read past a failure
      {"d5:peersld2:ip8:10.0.0.17:peer id20:abcdefghijklmnopqrst4:porti6881eeee", false, false, 1},
      {"d5:peerslee", false, false, 0},
      {"d5:peersli1ei2eee", false, false, 0},  // elements that are no dictionaries are skipped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const AnnounceResult result = Parse(c.reply);
    EXPECT_EQ(result.badData, c.badData);
    EXPECT_EQ(result.failure, c.failure);
    EXPECT_EQ(result.peers.size(), c.peers);
  }
  const AnnounceResult two = Parse("d5:peers12:" + twoPeers + "e");
  EXPECT_EQ(std::string(two.peers[0].address.c_str()), "127.0.0.1");
  EXPECT_EQ(two.peers[0].port, 6881);
  EXPECT_EQ(std::string(two.peers[1].address.c_str()), "10.0.0.2");
  EXPECT_EQ(two.peers[1].port, 80);
}

TEST(AnnounceReply, ReadsFailuresWarningsAndTheDirectServers) {
  const AnnounceResult coded = Parse("d14:failure reasoni102ee");
  EXPECT_TRUE(coded.failure);
  EXPECT_EQ(coded.failureCode, 102);
  EXPECT_TRUE(coded.failureText.empty());
  const AnnounceResult warned = Parse(
      "d6:direct"
      "d11:server listld5:begini0e3:endi99e3:url10:http://s1/ed5:begini100e3:url10:http://s2/ee"
      "9:thresholdi250000e3:url28:http://10.0.0.[1-2]/files/a/e"
      "2:ip8:10.1.2.35:peers0:7:warning4:slowe");
  EXPECT_FALSE(warned.badData);
  EXPECT_TRUE(warned.warningPresent);
  EXPECT_EQ(std::string(warned.warningText.c_str()), "slow");
  EXPECT_EQ(std::string(warned.publicAddress.c_str()), "10.1.2.3");
  EXPECT_EQ(warned.threshold, 250000);
  // Two from the URL range (0 .. -1), one from the list; the entry without "end" is skipped.
  ASSERT_EQ(warned.servers.size(), 3u);
  EXPECT_EQ(std::string(warned.servers[0].url.c_str()), "http://10.0.0.1/files/a/");
  EXPECT_EQ(warned.servers[1].end, -1);
  EXPECT_EQ(std::string(warned.servers[2].url.c_str()), "http://s1/");
  EXPECT_EQ(warned.servers[2].end, 99);
}

using QuorvaneTest::HaveLibtorrent;

// Log lines carry a time stamp before their text. Lines before the first-th are not looked at.
bool HasLine(const std::vector<std::string>& lines, const std::string& text, size_t first = 0) {
  for (size_t i = first; i < lines.size(); ++i) {
    if (lines[i].find(text) != std::string::npos) return true;
  }
  return false;
}

class TrackerFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
    savedFolder_ = Downloader::LogSettings::GetFolder();
    Quorvane::Log::SetSlotOption(0, Quorvane::Log::kOptionDirectory, reinterpret_cast<intptr_t>(logRoot_.c_str()));
    Downloader::LogSettings::SetFolder("Logs/");
    Downloader::LogSettings::SetEnabled(true);
    Downloader::SetHttpGetTimeout(3000);
  }
  void TearDown() override {
    Downloader::SetHttpGetTimeout(Downloader::kDefaultHttpGetTimeout);
    Downloader::LogSettings::SetEnabled(false);
    Downloader::LogSettings::SetFolder(savedFolder_.c_str());
    Quorvane::Log::CloseFiles(0);
    Quorvane::Log::SetSlotOption(0, Quorvane::Log::kOptionDirectory, 0);
  }
  TempDir dir_;
  std::string logRoot_ = dir_.Path() + "/";
  Quorvane::STL::String savedFolder_;  // the test process's own, where later tests' logs go
};

// A socket that takes connections and never answers.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 16);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() { close(fd_); }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/announce"; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

TEST_F(TrackerFaults, EachFaultIsToldAndTheDownloadGoesOnFromAPeer) {
  const auto files = QuorvaneTest::MakeSwarmFiles(dir_, "game.bin", 1024 * 1024 + 7, 32768, "");
  ASSERT_FALSE(files.torrent.empty());
  QuorvaneTest::LibtorrentPeer seed(true, files.torrent, files.seedFolder);
  ASSERT_FALSE(seed.Program().WaitFor("seeding", 60s).empty());
  QuorvaneTest::HttpTestServer server;
  // A text of the tracker's own goes into the log as one printable line.
  server.ServeBody("/failure", "d14:failure reason19:tracker is\nretiringe");
  server.ServeBody("/gzip", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + "d5:peers0:e");
  server.ServeBody("/garbage", "<html><body>502 Bad Gateway</body></html>");
  server.ServeBody("/huge", std::string(10 * 1024 * 1024, 'd'));
  server.Redirect("/loop", "/loop");
  SilentServer silent;
  struct Case {
    std::string name, url;
    std::string logLine;  // in the peer log
    int alert;            // raised; 0: none
    std::string nextLine;  // the line after it; empty: not looked at
  } cases[] = {
      {"failure", server.Url("/failure"), "Failure msg from tracker: ", Downloader::kAlertTrackerError, "tracker is0Aretiring"},
      {"garbage", server.Url("/garbage"), "bad data from tracker: ", Downloader::kAlertTrackerBadData},
      {"gzip", server.Url("/gzip"), "bad data from tracker: ", Downloader::kAlertTrackerBadData},
      {"huge", server.Url("/huge"), "couldn't connect to tracker: ", Downloader::kAlertTrackerNotResponding},
      {"loop", server.Url("/loop"), "couldn't connect to tracker: ", Downloader::kAlertTrackerNotResponding},
      {"silent", silent.Url(), "couldn't connect to tracker: ", Downloader::kAlertTrackerNotResponding},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeerSessionOptions options;
    options.torrent = files.torrent;
    options.folder = dir_ / ("ours-" + c.name);
    options.useTracker = true;
    options.trackers = {c.url};
    PeerSessionRig ours(options);
    ASSERT_EQ(ours.Error(), "");
    // Every case writes the same peer log.
    const size_t before = ours.PeerLogLines().size();
    ours.Start();
    ours.Dial("127.0.0.1", seed.Port());
    EXPECT_TRUE(ours.WaitFor([&] { return HasLine(ours.PeerLogLines(), c.logLine, before); }, 30s));
    if (c.alert != 0) {
      EXPECT_TRUE(ours.HasAlert(c.alert));
    }
    if (!c.nextLine.empty()) {
      const auto lines = ours.PeerLogLines();
      for (size_t i = before; i + 1 < lines.size(); ++i) {
        if (lines[i].find(c.logLine) != std::string::npos) {
          EXPECT_NE(lines[i + 1].find(c.nextLine), std::string::npos) << lines[i + 1];
        }
      }
    }
    // A failed announce is sent again 30 s later, not after the interval.
    EXPECT_TRUE(ours.WaitFor([&] { return ours.Tracker()->FailuresInRow() >= 1; }, 10s));
    EXPECT_EQ(ours.Tracker()->RetryDelay(), 30000u);
    if (c.alert == Downloader::kAlertTrackerNotResponding) {
      EXPECT_TRUE(HasLine(ours.ApplicationLines(), "Failed to connect to tracker."));
      // The first announce did not arrive: the next one is a started one again.
      EXPECT_TRUE(ours.WaitFor([&] { return !ours.Tracker()->StartedSent(); }, 10s));
      EXPECT_FALSE(ours.Tracker()->IsResponding());
    }
    // No tracker brings the seed again: it is offered again while no connection to it stands, as a
    // working peer source would, so that one connection lost on a loaded machine ends no case.
    auto nextOffer = std::chrono::steady_clock::now() + 2s;
    EXPECT_TRUE(ours.WaitFor(
        [&] {
          const auto now = std::chrono::steady_clock::now();
          if (!ours.Done() && now >= nextOffer && ours.PeerQueueSize() == 0 && ours.Manager().GetConnectionCount() == 0) {
            ours.Dial("127.0.0.1", seed.Port());
            nextOffer = now + 2s;
          }
          return ours.Done();
        },
        60s));
    EXPECT_EQ(QuorvaneTest::Sha1OfFile(ours.FilePaths()[0]), QuorvaneTest::Sha1OfFile(files.dataPath));
  }
  // Every announce replaced its marker with the address of its own connection.
  const auto requests = server.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests[0].target.find("&event=started"), std::string::npos) << requests[0].target;
  for (const auto& request : requests) {
    EXPECT_EQ(request.target.find("&ip=TBD"), std::string::npos) << request.target;
    EXPECT_NE(request.target.find("&ip=127.0.0.1&"), std::string::npos) << request.target;
  }
}

TEST_F(TrackerFaults, AKeyTheTrackerRefusesMakesTheNextAnnounceAStartedOneWithANewId) {
  const auto files = QuorvaneTest::MakeSwarmFiles(dir_, "game.bin", 100000, 32768, "");
  ASSERT_FALSE(files.torrent.empty());
  QuorvaneTest::HttpTestServer server;
  server.ServeBody("/announce", "d14:failure reason38:key did not match key supplied earliere");
  PeerSessionOptions options;
  options.torrent = files.torrent;
  options.folder = dir_ / "ours";
  options.useTracker = true;
  options.trackers = {server.Url("/announce")};
  PeerSessionRig ours(options);
  ASSERT_EQ(ours.Error(), "");
  ours.Start();
  ASSERT_TRUE(ours.WaitFor([&] { return server.RequestCount() >= 1; }, 30s));
  EXPECT_TRUE(ours.WaitFor([&] { return !ours.Tracker()->StartedSent(); }, 10s));
  ours.Stop();
  const auto requests = server.Requests();
  ASSERT_GE(requests.size(), 1u);
  EXPECT_NE(requests[0].target.find("&event=started"), std::string::npos);
  EXPECT_NE(requests[0].target.find("&compact=1"), std::string::npos);
  EXPECT_TRUE(HasLine(ours.PeerLogLines(), "Failure msg from tracker: "));
}

TEST_F(TrackerFaults, TheIntervalFollowsThePeerToPeerSwitchAndTheInterestedPeers) {
  const auto files = QuorvaneTest::MakeSwarmFiles(dir_, "game.bin", 100000, 32768, "");
  ASSERT_FALSE(files.torrent.empty());
  QuorvaneTest::HttpTestServer server;
  server.ServeBody("/announce", "d8:intervali1800e5:peers0:e");
  PeerSessionOptions options;
  options.torrent = files.torrent;
  options.folder = dir_ / "ours";
  options.useTracker = true;
  options.trackers = {server.Url("/announce")};
  PeerSessionRig ours(options);
  ASSERT_EQ(ours.Error(), "");
  ours.Start();
  ASSERT_TRUE(ours.WaitFor([&] { return server.RequestCount() >= 1 && ours.Tracker()->Running() == 0; }, 30s));
  struct Case {
    bool background, peerToPeer, complete;
    uint32_t interval;
  } cases[] = {
      {false, false, false, 600000},
      {true, false, false, 1500000},
      {false, true, false, 60000},  // no interested connection: the lower bound
      {true, true, true, 60000},
  };
  for (const Case& c : cases) {
    uint32_t interval = 0;
    ours.OnSessionThread([&] {
      ours.Tracker()->SetNextInterval(c.background, c.peerToPeer, c.complete);
      interval = ours.Tracker()->Interval();
    });
    EXPECT_EQ(interval, c.interval) << c.background << c.peerToPeer << c.complete;
  }
}

// The peers come from opentracker alone: a libtorrent seed announced there, and so did we.
TEST_F(TrackerFaults, PeersFromOpentrackerAreDialledAndTheDownloadCompletes) {
  if (!QuorvaneTest::HaveTool("opentracker")) GTEST_SKIP() << "opentracker is not installed";
  QuorvaneTest::Opentracker tracker;
  ASSERT_TRUE(tracker.Available());
  const auto files = QuorvaneTest::MakeSwarmFiles(dir_, "game.bin", 1024 * 1024, 32768, tracker.AnnounceUrl());
  ASSERT_FALSE(files.torrent.empty());
  {
    // Not on the tracker's list yet: its own refusal text.
    PeerSessionOptions options;
    options.torrent = files.torrent;
    options.folder = dir_ / "refused";
    options.useTracker = true;
    PeerSessionRig refused(options);
    ASSERT_EQ(refused.Error(), "");
    refused.Start();
    EXPECT_TRUE(refused.WaitFor([&] { return refused.HasAlert(Downloader::kAlertDownloadNotAuthorized); }, 30s));
  }
  tracker.Allow(QuorvaneTest::InfoHashHex(files.torrent));
  ASSERT_TRUE(tracker.Restart());
  QuorvaneTest::LibtorrentPeer seed(true, files.torrent, files.seedFolder);
  ASSERT_FALSE(seed.Program().WaitFor("seeding", 60s).empty());
  PeerSessionOptions options;
  options.torrent = files.torrent;
  options.folder = dir_ / "ours";
  options.useTracker = true;
  PeerSessionRig ours(options);
  ASSERT_EQ(ours.Error(), "");
  ours.Start();
  // libtorrent announces on its own schedule; our next announce comes once it is there.
  EXPECT_TRUE(ours.WaitFor(
      [&] {
        if (!ours.Done() && ours.Manager().GetConnectionCount() == 0 && ours.Tracker()->Running() == 0) {
          ours.OnSessionThread([&] { ours.Tracker()->AnnounceNow(); });
        }
        return ours.Done();
      },
      90s));
  EXPECT_EQ(QuorvaneTest::Sha1OfFile(ours.FilePaths()[0]), QuorvaneTest::Sha1OfFile(files.dataPath));
}

}  // namespace
