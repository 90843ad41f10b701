// Our peer connections in a swarm of real programs on loopback: libtorrent as seed and as leech,
// aria2c as a leech found through opentracker. Files are compared with sha1sum.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/PeerSessionRig.h"
#include "support/SwarmRig.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using QuorvaneTest::LibtorrentPeer;
using QuorvaneTest::PeerSessionOptions;
using QuorvaneTest::PeerSessionRig;
using QuorvaneTest::Sha1OfFile;
using QuorvaneTest::TempDir;

constexpr size_t kFileSize = 3 * 1024 * 1024 + 12345;  // a short last piece
constexpr uint32_t kPieceLength = 65536;

using QuorvaneTest::HaveLibtorrent;

class Swarm : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  }
  TempDir dir_;
};

TEST_F(Swarm, LeechesFromALibtorrentSeed) {
  const auto files = QuorvaneTest::MakeSwarmFiles(dir_, "game.bin", kFileSize, kPieceLength, "");
  ASSERT_FALSE(files.torrent.empty());
  LibtorrentPeer seed(true, files.torrent, files.seedFolder);
  ASSERT_NE(seed.Port(), 0) << seed.Program().Transcript();
  ASSERT_FALSE(seed.Program().WaitFor("seeding", 60s).empty()) << seed.Program().Transcript();

  PeerSessionOptions options;
  options.torrent = files.torrent;
  options.folder = dir_ / "ours";
  PeerSessionRig ours(options);
  ASSERT_EQ(ours.Error(), "");
  ours.Start();
  ours.Dial("127.0.0.1", seed.Port());
  // The seed's row while it sends: we dialled it, it unchoked us, we are interested.
  Downloader::ConnectionInfo row;
  ASSERT_TRUE(ours.WaitFor(
      [&] {
        for (const auto& r : ours.Rows()) {
          if (r.downloaded > 0 && !r.closed) row = r;
        }
        return row.downloaded > 0 || ours.Done();
      },
      60s));
  ASSERT_TRUE(ours.WaitFor([&] { return ours.Done(); }, 120s)) << seed.Program().Transcript();
  EXPECT_EQ(Sha1OfFile(ours.FilePaths()[0]), Sha1OfFile(files.dataPath));
  if (row.downloaded > 0) {
    EXPECT_EQ(std::string(row.address.c_str()), "127.0.0.1:" + std::to_string(seed.Port()));
    EXPECT_TRUE(row.outgoing);
    EXPECT_FALSE(row.downloadChoked);
    EXPECT_TRUE(row.downloadInterested);
    EXPECT_EQ(row.badPieces, 0);
  }
  // Two seeds have nothing for each other: the connection goes.
  EXPECT_TRUE(ours.WaitFor([&] { return ours.Manager().GetConnectionCount() == 0; }, 30s));
}

// A libtorrent leech dials our seed and fetches the whole file from it. Our seed listens before the
// leech starts: libtorrent gives up on an address after three refused dials, a few seconds, which
// a loaded machine outlasts, so a leech started first tests libtorrent's patience, not our seed.
TEST_F(Swarm, SeedsALibtorrentLeech) {
  const auto files = QuorvaneTest::MakeSwarmFiles(dir_, "game.bin", kFileSize, kPieceLength, "");
  ASSERT_FALSE(files.torrent.empty());
  PeerSessionOptions options;
  options.torrent = files.torrent;
  options.folder = files.seedFolder;
  options.port = QuorvaneTest::FreeLoopbackPort();
  options.listenAtStart = true;
  PeerSessionRig ours(options);
  ASSERT_EQ(ours.Error(), "");
  ASSERT_TRUE(ours.Done());
  ours.Start();
  ASSERT_EQ(ours.Error(), "");
  LibtorrentPeer leech(false, files.torrent, dir_ / "leech", {options.port});
  ASSERT_NE(leech.Port(), 0);
  EXPECT_FALSE(leech.Program().WaitFor("finished", 120s).empty()) << leech.Program().Transcript();
  EXPECT_EQ(Sha1OfFile(dir_ / "leech/game.bin"), Sha1OfFile(files.dataPath));
  // We are its only peer, and unchoked it. (A slow handshake may draw a second dial, so how many
  // connections stand at a time is not the point.)
  const std::string transcript = leech.Program().Transcript();
  EXPECT_NE(transcript.find("in UNCHOKE " + std::to_string(options.port) + "\n"), std::string::npos) << transcript;
}

}  // namespace

namespace {

// aria2c finds our seed only through the tracker: our announce put us on opentracker's list.
TEST_F(Swarm, SeedsAria2FoundThroughOpentracker) {
  if (!QuorvaneTest::HaveTool("aria2c") || !QuorvaneTest::HaveTool("opentracker")) GTEST_SKIP() << "aria2c or opentracker missing";
  QuorvaneTest::Opentracker tracker;
  ASSERT_TRUE(tracker.Available());
  const auto files = QuorvaneTest::MakeSwarmFiles(dir_, "game.bin", kFileSize, kPieceLength, tracker.AnnounceUrl());
  ASSERT_FALSE(files.torrent.empty());
  tracker.Allow(QuorvaneTest::InfoHashHex(files.torrent));
  ASSERT_TRUE(tracker.Restart());

  PeerSessionOptions options;
  options.torrent = files.torrent;
  options.folder = files.seedFolder;
  options.useTracker = true;
  PeerSessionRig ours(options);
  ASSERT_EQ(ours.Error(), "");
  ours.Start();
  ASSERT_TRUE(ours.WaitFor(
      [&] {
        for (const auto& line : ours.ApplicationLines()) {
          if (line.rfind("Connected in ", 0) == 0) return true;
        }
        return false;
      },
      30s));
  EXPECT_TRUE(ours.Tracker()->StartedSent());
  EXPECT_TRUE(ours.Tracker()->IsResponding());

  QuorvaneTest::Aria2Leech leech(files.torrent, dir_ / "aria2");
  const std::string fetched = dir_ / "aria2/game.bin";
  const std::string expected = Sha1OfFile(files.dataPath);
  EXPECT_TRUE(ours.WaitFor([&] { return Sha1OfFile(fetched) == expected; }, 120s)) << leech.Program().Transcript();
}

}  // namespace

namespace {

// Eight libtorrent leeches on one seed of ours with four upload slots: three go to the fastest,
// one to the optimistic unchoke, which moves, so over the rechokes most leeches get their turn.
TEST_F(Swarm, TheChokerUnchokesFourOfEightLeechesAndMovesItsOptimisticUnchoke) {
  const auto files = QuorvaneTest::MakeSwarmFiles(dir_, "game.bin", 8 * 1024 * 1024, kPieceLength, "");
  ASSERT_FALSE(files.torrent.empty());
  PeerSessionOptions options;
  options.torrent = files.torrent;
  options.folder = files.seedFolder;
  options.maxUploads = 4;
  options.minUploads = 2;
  options.rechokeMilliseconds = 500;
  // No leech may be done before the rechokes are seen: the cap holds once the meter's 8-second
  // window is full, so at most about a MiB goes out before it.
  options.uploadCap = 128 * 1024;
  PeerSessionRig ours(options);
  ASSERT_EQ(ours.Error(), "");
  ours.Start();
  std::vector<std::unique_ptr<LibtorrentPeer>> leeches;
  for (int i = 0; i < 8; ++i) {
    leeches.push_back(std::make_unique<LibtorrentPeer>(false, files.torrent, dir_ / ("leech" + std::to_string(i)),
                                                       std::vector<uint16_t>{ours.Port()}));
    ASSERT_NE(leeches.back()->Port(), 0);
  }
  // What the leeches saw of their connections, for a failure's message.
  auto ends = [&] {
    std::string text;
    for (auto& leech : leeches) {
      leech->Program().Poll();
      std::string last = "(no status line)";
      for (const std::string& line : leech->Program().Lines()) {
        if (line.rfind("closed ", 0) == 0 || line.rfind("error ", 0) == 0) text += line + "\n";
        if (line.rfind("status ", 0) == 0) last = line;
      }
      // Where each leech stands (a leech still checking its data neither announces nor dials).
      text += "leech on port " + std::to_string(leech->Port()) + ": " + last + "\n";
    }
    return text;
  };
  ASSERT_TRUE(ours.WaitFor([&] { return ours.Manager().GetConnectionCount() == 8; }, 60s))
      << ours.Manager().GetConnectionCount() << " connected\n" << ends();
  int mostUnchoked = 0;
  const auto end = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < end) {
    int unchoked = 0;
    for (const auto& row : ours.Rows()) unchoked += !row.closed && row.uploadInterested && !row.uploadChoked;
    mostUnchoked = std::max(mostUnchoked, unchoked);
    EXPECT_LE(unchoked, 4);
    ours.WaitFor([] { return false; }, 1s);
  }
  EXPECT_EQ(mostUnchoked, 4);
  // From the leeches' side: more than the four slots were unchoked at some time, and some
  // were choked again.
  int everUnchoked = 0, chokedAgain = 0;
  for (auto& leech : leeches) {
    everUnchoked += leech->Program().Count("in UNCHOKE") > 0;
    chokedAgain += leech->Program().Count("in CHOKE") > 0 && leech->Program().Count("in UNCHOKE") > 0;
  }
  EXPECT_GT(everUnchoked, 4);
  EXPECT_GT(chokedAgain, 0);
  EXPECT_EQ(ours.Manager().GetConnectionCount(), 8) << ends();
}

}  // namespace

namespace {

// A Transmission seed alone, then Transmission and libtorrent at once.
TEST_F(Swarm, LeechesFromATransmissionSeedAndFromItAndLibtorrentAtOnce) {
  if (!QuorvaneTest::HaveTool("transmission-daemon")) GTEST_SKIP() << "transmission-daemon is not installed";
  const auto files = QuorvaneTest::MakeSwarmFiles(dir_, "game.bin", kFileSize, kPieceLength, "");
  ASSERT_FALSE(files.torrent.empty());
  QuorvaneTest::TransmissionPeer transmission(files.torrent, files.seedFolder, dir_ / "transmission");
  ASSERT_TRUE(transmission.Available());
  ASSERT_TRUE(QuorvaneTest::RunMainLoopUntil([&] { return transmission.PercentDone() == 100; }, 60s));
  LibtorrentPeer libtorrent(true, files.torrent, files.seedFolder);
  ASSERT_FALSE(libtorrent.Program().WaitFor("seeding", 60s).empty());
  for (const bool both : {false, true}) {
    SCOPED_TRACE(both ? "both" : "Transmission alone");
    PeerSessionOptions options;
    options.torrent = files.torrent;
    options.folder = dir_ / (both ? "ours-both" : "ours-transmission");
    PeerSessionRig ours(options);
    ASSERT_EQ(ours.Error(), "");
    ours.Start();
    ours.Dial("127.0.0.1", transmission.PeerPort());
    if (both) ours.Dial("127.0.0.1", libtorrent.Port());
    uint64_t fromTransmission = 0, fromLibtorrent = 0;
    bool sawTransmission = false, sawLibtorrent = false;
    auto lastOffer = std::chrono::steady_clock::now();
    ASSERT_TRUE(ours.WaitFor(
        [&] {
          bool withTransmission = false, withLibtorrent = false;
          for (const auto& row : ours.Rows()) {
            const std::string address = row.address.c_str();
            if (address == "127.0.0.1:" + std::to_string(transmission.PeerPort())) {
              sawTransmission = withTransmission = true;
              fromTransmission = std::max(fromTransmission, row.downloaded);
            }
            if (address == "127.0.0.1:" + std::to_string(libtorrent.Port())) {
              sawLibtorrent = withLibtorrent = true;
              fromLibtorrent = std::max(fromLibtorrent, row.downloaded);
            }
          }
          // No tracker brings a seed back after a dial or handshake lost under load: offer again
          // every 5 s a seed no connection stands to, as an announce would.
          if (std::chrono::steady_clock::now() - lastOffer > 5s) {
            lastOffer = std::chrono::steady_clock::now();
            if (!withTransmission) ours.Dial("127.0.0.1", transmission.PeerPort());
            if (both && !withLibtorrent) ours.Dial("127.0.0.1", libtorrent.Port());
          }
          return ours.Done();
        },
        120s));
    EXPECT_EQ(Sha1OfFile(ours.FilePaths()[0]), Sha1OfFile(files.dataPath));
    // Alone, Transmission was the only source; together, both were connected and the two together
    // sent it (Transmission unchokes on its own schedule, so libtorrent may send most).
    if (!both) {
      EXPECT_GT(fromTransmission, 0u);
    }
    if (both) {
      EXPECT_TRUE(sawTransmission);
      EXPECT_TRUE(sawLibtorrent);
      EXPECT_GT(fromTransmission + fromLibtorrent, 0u);
    }
  }
}

}  // namespace
