// How many requests we keep at a peer and what a choke does to them, against seeds played by the
// test (RawPeer.h): one that answers each request a round trip late, where the backlog has to
// grow past the profile's to keep it busy; one that chokes and unchokes after every block it
// sends, either keeping our requests across its chokes (a block may then come after the choke
// that gave it back) or dropping them as it should; and two late ones under a download cap.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "Downloader/ResponseInfo.h"
#include "RawPeer.h"
#include "support/PeerSessionRig.h"
#include "support/SwarmRig.h"
#include "support/TempDir.h"
#include "support/Waits.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using PeerTest::GetBE32;
using PeerTest::Handshake;
using PeerTest::Message;
using PeerTest::RawPeer;
using PeerTest::Triple;
using QuorvaneTest::PeerSessionOptions;
using QuorvaneTest::PeerSessionRig;

constexpr uint32_t kPieceLength = 32768;  // two blocks a piece

enum class Pace {
  kLate,             // every request answered 40 ms after it came, nothing else
  kChokeKeepQueue,   // choke and unchoke after each block; requests held across chokes
  kChokeDropQueue,   // choke and unchoke after each block; requests dropped at each choke
};

using Block = std::tuple<uint32_t, uint32_t, uint32_t>;

// A seed of the data on one connection that we dial, served at its pace. It counts what we ask
// and what it sends.
class PacedSeed {
 public:
  PacedSeed(const std::string& data, const uint8_t infoHash[20], Pace pace, const std::string& peerId = "-XX0001-pacedseed001")
      : data_(data), pace_(pace), peerId_(peerId) {
    std::memcpy(infoHash_, infoHash, 20);
    thread_ = std::thread([this] { Serve(); });
  }
  ~PacedSeed() {
    stop_ = true;
    thread_.join();
  }
  uint16_t Port() const { return listener_.Port(); }
  size_t MostOutstanding() const { return mostOutstanding_; }
  size_t BlocksSent() const { return blocksSent_; }
  size_t AskedAgainAfterSent() const { return askedAgainAfterSent_; }

 private:
  struct Asked {
    Block block;
    Clock::time_point at;
  };

  void Serve() {
    RawPeer peer;
    while (!stop_ && !peer.Ok()) peer = listener_.Accept(200ms);
    if (!peer.Fill(68, 10s)) return;
    peer.Take(68);
    peer.Send(Handshake(infoHash_, peerId_));
    const uint32_t pieces = static_cast<uint32_t>((data_.size() + kPieceLength - 1) / kPieceLength);
    peer.Send(Message(5, PeerTest::SeedBitfield(pieces)));
    peer.Send(Message(1));
    std::deque<Asked> queue;
    std::set<Block> sent;
    while (!stop_) {
      int id = 0;
      std::string payload;
      // Everything that has come in so far, then the replies that are due.
      while (peer.Next(&id, &payload, queue.empty() ? 20ms : 1ms)) {
        if (id != 6 || payload.size() != 12) continue;
        const Block block{GetBE32(payload, 0), GetBE32(payload, 4), GetBE32(payload, 8)};
        if (sent.count(block) != 0) ++askedAgainAfterSent_;
        queue.push_back({block, Clock::now()});
      }
      mostOutstanding_ = std::max(mostOutstanding_.load(), queue.size());
      std::string out;
      while (!queue.empty()) {
        if (pace_ == Pace::kLate && Clock::now() - queue.front().at < 40ms) break;
        const auto [piece, begin, length] = queue.front().block;
        queue.pop_front();
        if (static_cast<uint64_t>(piece) * kPieceLength + begin + length > data_.size()) continue;
        out += Message(7, Triple(piece, begin, 0).substr(0, 8) + data_.substr(piece * kPieceLength + begin, length));
        sent.insert({piece, begin, length});
        ++blocksSent_;
        if (pace_ != Pace::kLate) {
          out += Message(0) + Message(1);
          if (pace_ == Pace::kChokeDropQueue) queue.clear();
          break;
        }
      }
      if (!out.empty() && !peer.Send(out)) return;
    }
  }

  std::string data_;
  uint8_t infoHash_[20];
  Pace pace_;
  std::string peerId_;
  PeerTest::RawListener listener_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> mostOutstanding_{0};
  std::atomic<size_t> blocksSent_{0};
  std::atomic<size_t> askedAgainAfterSent_{0};
  std::thread thread_;
};

class RequestFlow : public ::testing::Test {
 protected:
  void Make(size_t size) {
    files_ = QuorvaneTest::MakeSwarmFiles(dir_, "game.bin", size, kPieceLength, "");
    ASSERT_FALSE(files_.torrent.empty());
    Downloader::ResponseInfo info;
    ASSERT_TRUE(Downloader::LoadResponse(files_.torrent.c_str(), &info));
    Downloader::ComputeInfoHash(info, infoHash_);
    data_ = QuorvaneTest::ReadWholeFile(files_.dataPath);
  }
  std::unique_ptr<PeerSessionRig> Leech() {
    PeerSessionOptions options;
    options.torrent = files_.torrent;
    options.folder = dir_ / "leech";
    auto rig = std::make_unique<PeerSessionRig>(options);
    EXPECT_EQ(rig->Error(), "");
    rig->Start();
    return rig;
  }

  QuorvaneTest::TempDir dir_;
  QuorvaneTest::SwarmFiles files_;
  uint8_t infoHash_[20] = {};
  std::string data_;
};

// With a backlog of 5 a peer 40 ms away is idle most of the time; the backlog follows its rate
// and round trip instead, well past the profile's 5 (and within the cap over all peers).
TEST_F(RequestFlow, TheBacklogGrowsWithTheRateAndRoundTripOfALatePeer) {
  Make(8u << 20);
  PacedSeed seed(data_, infoHash_, Pace::kLate);
  auto ours = Leech();
  ours->Dial("127.0.0.1", seed.Port());
  ASSERT_TRUE(ours->WaitFor([&] { return ours->Done(); }, 120s));
  EXPECT_EQ(QuorvaneTest::Sha1OfFile(ours->FilePaths()[0]), QuorvaneTest::Sha1OfFile(files_.dataPath));
  EXPECT_GE(seed.MostOutstanding(), 40u);
  EXPECT_LE(seed.MostOutstanding(), 250u);
  EXPECT_EQ(seed.AskedAgainAfterSent(), 0u);
}

// A peer that chokes and unchokes after every block: whether it keeps our requests across its
// chokes or drops them, every block it sends is kept while its piece needs it, and the download
// completes without asking for the file many times over. A block asked for again can cross the
// copy already on its way (a peer that dropped its requests is asked again); beyond that race
// none is asked for after it came.
TEST_F(RequestFlow, APeerThatChokesAfterEveryBlockStillDeliversTheFileOnce) {
  Make(1u << 20);
  const size_t blocks = data_.size() / 16384;
  for (const Pace pace : {Pace::kChokeKeepQueue, Pace::kChokeDropQueue}) {
    SCOPED_TRACE(pace == Pace::kChokeKeepQueue ? "requests kept across chokes" : "requests dropped at chokes");
    QuorvaneTest::RunCommand("rm -rf '" + std::string(dir_ / "leech") + "'");
    PacedSeed seed(data_, infoHash_, pace);
    auto ours = Leech();
    ours->Dial("127.0.0.1", seed.Port());
    EXPECT_TRUE(ours->WaitFor([&] { return ours->Done(); }, 60s)) << seed.BlocksSent() << " blocks sent";
    EXPECT_EQ(QuorvaneTest::Sha1OfFile(ours->FilePaths()[0]), QuorvaneTest::Sha1OfFile(files_.dataPath));
    EXPECT_LE(seed.AskedAgainAfterSent(), blocks / 8);
    EXPECT_LE(seed.BlocksSent(), blocks + blocks / 4);
  }
}

// Under a download cap, what two peers send us over any few seconds stays at the cap: the peers
// answer every request they have, so only the requests we hold back keep it there. Both peers
// get their share, and the cap is reached, not undershot.
TEST_F(RequestFlow, UnderADownloadCapTwoPeersTogetherSendAtTheCap) {
  constexpr uint32_t kCap = 131072;
  constexpr double kBlock = 16384;
  Make(3u << 19);
  PacedSeed first(data_, infoHash_, Pace::kLate);
  PacedSeed second(data_, infoHash_, Pace::kLate, "-XX0001-pacedseed002");
  auto ours = Leech();
  ours->Manager().SetDownloadCap(kCap);
  ours->Dial("127.0.0.1", first.Port());
  ours->Dial("127.0.0.1", second.Port());
  const auto start = Clock::now();
  std::vector<std::pair<double, double>> sent;  // seconds since the start, bytes sent by then
  auto next = start;
  ASSERT_TRUE(ours->WaitFor(
      [&] {
        if (Clock::now() >= next) {
          next += 250ms;
          const double blocks = static_cast<double>(first.BlocksSent() + second.BlocksSent());
          sent.emplace_back(std::chrono::duration<double>(Clock::now() - start).count(), blocks * kBlock);
        }
        return ours->Done();
      },
      120s));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(QuorvaneTest::Sha1OfFile(ours->FilePaths()[0]), QuorvaneTest::Sha1OfFile(files_.dataPath));
  // Any span of 3 s or more: the cap, the half second the budget may save and a block or two.
  for (size_t a = 0; a < sent.size(); ++a) {
    for (size_t b = a + 1; b < sent.size(); ++b) {
      const double span = sent[b].first - sent[a].first;
      if (span < 3) continue;
      const double allowed = kCap * (span + 0.5) + 2 * kBlock;
      ASSERT_LE(sent[b].second - sent[a].second, allowed * 1.1) << "from " << sent[a].first << " s to " << sent[b].first << " s";
    }
  }
  const double size = static_cast<double>(data_.size());
  EXPECT_GE(seconds, (size - kCap / 2.0 - 2 * kBlock) / kCap / 1.1);
  EXPECT_LE(seconds, size / kCap * 1.5 + 2 * QuorvaneTest::kWaitFactor);
  EXPECT_GE(first.BlocksSent(), data_.size() / 16384 / 4);
  EXPECT_GE(second.BlocksSent(), data_.size() / 16384 / 4);
}

}  // namespace
