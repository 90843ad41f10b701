// Whom we unchoke, on the engine's own choker over real connections with peers of the test's
// own: a seed prefers the peers it uploads to fastest, a leech the peers it downloads from
// fastest but not those that stopped sending (snubbed), and at least the minimum number of
// interested peers is unchoked, no more. Every rechoke also unchokes one peer at random, so
// each rule is checked over several rechokes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "Downloader/UnchokeScheduler.h"
#include "PeerFixture.h"
#include "Quorvane/Sys/Time.h"

namespace {

using namespace std::chrono_literals;
using PeerTest::Message;
using PeerTest::RawPeer;
using PeerTest::Triple;
using QuorvaneTest::PeerSessionOptions;
using QuorvaneTest::PeerSessionRig;
using Round = std::set<std::string>;

constexpr int kRounds = 8;

std::string Describe(const std::vector<Downloader::ConnectionInfo>& rows) {
  std::string text;
  for (const auto& row : rows) {
    text += std::string(row.peerId.c_str()) + (row.closed ? " closed" : "") + " downloaded " + std::to_string(row.downloaded) +
            (row.uploadChoked ? " choked" : " unchoked") + "\n";
  }
  return text;
}

std::string PeerId(int i) { return std::string("-XX0001-rawpeer0000") + static_cast<char>('a' + i); }

class Choker : public PeerTest::PeerFixture {
 protected:
  PeerSessionOptions Rules(PeerSessionOptions options, int32_t maxUploads, int32_t minUploads) {
    options.maxUploads = maxUploads;
    options.minUploads = minUploads;
    options.rechokeMilliseconds = 3600000;  // only the test rechokes
    return options;
  }
  // Connected and interested in what we have.
  std::vector<RawPeer> Interested(PeerSessionRig& rig, int count) {
    std::vector<RawPeer> peers;
    for (int i = 0; i < count; ++i) {
      peers.push_back(Connected(rig, PeerId(i)));
      peers.back().Send(Message(2));
    }
    EXPECT_TRUE(rig.WaitFor(
        [&] {
          int interested = 0;
          for (const auto& row : rig.Rows()) interested += !row.closed && row.uploadInterested;
          return interested == count;
        },
        10s));
    return peers;
  }
  // Rechokes on the session thread, with the minimum set first; after each rechoke, the
  // interested peers we unchoke.
  std::vector<Round> Rechokes(PeerSessionRig& rig, int32_t minUploads) {
    std::vector<Round> rounds;
    rig.OnSessionThread([&] {
      rig.Manager().Scheduler().SetMinUploads(minUploads);
      for (int i = 0; i < kRounds; ++i) {
        rig.Manager().Rechoke();
        Round unchoked;
        for (const auto& row : rig.Manager().GetConnectionInfo(false, nullptr)) {
          if (!row.closed && row.uploadInterested && !row.uploadChoked) unchoked.insert(row.peerId.c_str());
        }
        rounds.push_back(unchoked);
      }
    });
    return rounds;
  }
  std::string Block(const std::string& request) {
    const uint32_t piece = PeerTest::GetBE32(request, 0), begin = PeerTest::GetBE32(request, 4),
                   length = PeerTest::GetBE32(request, 8);
    return Message(7, Triple(piece, begin, 0).substr(0, 8) + data_.substr(piece * kPieceLength + begin, length));
  }
  std::string data_;
};

TEST_F(Choker, AtLeastTheMinimumOfInterestedPeersIsUnchokedAndNoMore) {
  // One upload slot leaves no preferred peer: the minimum alone decides.
  auto ours = Started(Rules(SeedOptions(), 1, 3));
  std::vector<RawPeer> peers = Interested(*ours, 5);
  for (const Round& round : Rechokes(*ours, 3)) EXPECT_EQ(round.size(), 3u);
}

TEST_F(Choker, ASeedPrefersThePeersItUploadsToFastest) {
  // While everyone is unchoked, each peer takes its own number of blocks: a 16, b 8, ... e 1.
  auto ours = Started(Rules(SeedOptions(), 3, 5));
  std::vector<RawPeer> peers = Interested(*ours, 5);
  for (int i = 0; i < 5; ++i) {
    const uint32_t blocks = 16u >> i;
    std::string requests;
    for (uint32_t b = 0; b < blocks; ++b) requests += Message(6, Triple(b % 20, (b / 20) * 16, 16384));
    ASSERT_TRUE(peers[i].Send(requests));
    for (uint32_t b = 0; b < blocks; ++b) ASSERT_TRUE(peers[i].WaitFor(7)) << PeerId(i) << " block " << b;
  }
  // Three slots: the two fastest are preferred, and one more may be unchoked at random.
  for (const Round& round : Rechokes(*ours, 0)) {
    EXPECT_EQ(round.count(PeerId(0)), 1u);
    EXPECT_EQ(round.count(PeerId(1)), 1u);
    EXPECT_LE(round.size(), 3u);
  }
}

TEST_F(Choker, ALeechSkipsASnubbedPeerHoweverFastItWas) {
  data_ = QuorvaneTest::ReadWholeFile(files_.dataPath);
  PeerSessionOptions options = Rules(LeechOptions(), 2, 0);
  options.snubTime = 1;  // snubbed after 2 s without a block
  auto ours = Started(options);
  // a sends six blocks, b one; c none (snubbed from the start).
  std::vector<RawPeer> peers;
  for (int i = 0; i < 3; ++i) {
    peers.push_back(Connected(*ours, PeerId(i)));
    peers.back().Send(Message(5, PeerTest::SeedBitfield(kPieces)) + Message(1) + Message(2));
  }
  std::vector<std::string> heldByB;
  const int answers[] = {6, 1};
  for (int i = 0; i < 2; ++i) {
    int id = 0, answered = 0;
    std::string payload;
    while (answered < answers[i] && peers[i].Next(&id, &payload, 10s)) {
      if (id != 6) continue;
      ASSERT_TRUE(peers[i].Send(Block(payload)));
      ++answered;
    }
    ASSERT_EQ(answered, answers[i]) << PeerId(i);
  }
  int id = 0;
  std::string payload;
  while (peers[1].Next(&id, &payload, 500ms)) {
    if (id == 6) heldByB.push_back(payload);
  }
  ASSERT_FALSE(heldByB.empty());
  // Three seconds on, a has been silent too long; b sends one more block.
  Quorvane::Time::AdvanceClocks(3000000000u);
  ASSERT_TRUE(peers[1].Send(Block(heldByB.front())));
  ASSERT_TRUE(ours->WaitFor(
      [&] {
        for (const auto& row : ours->Rows()) {
          if (row.peerId.c_str() == PeerId(1) && row.downloaded >= 2 * 16384) return true;
        }
        return false;
      },
      10s))
      << Describe(ours->Rows());
  // One slot for the fastest peer not snubbed: b, although a sent more.
  for (const Round& round : Rechokes(*ours, 0)) EXPECT_EQ(round.count(PeerId(1)), 1u);
}

}  // namespace
