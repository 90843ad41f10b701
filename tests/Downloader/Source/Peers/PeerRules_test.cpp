// Peers that break the rules, played by a raw socket of the test's own (RawPeer.h) against our
// connection manager: handshakes with another info hash, our own peer id or a peer id already
// connected; requests while not interested, too long, or too many; connections beyond the limit;
// blocks nobody asked for; and a seed whose pieces fail their check, dropped after the sixth and
// refused from then on, while the download completes from a libtorrent seed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "Downloader/Conn.h"
#include "Downloader/ResponseInfo.h"
#include "Downloader/UnchokeScheduler.h"
#include "PeerFixture.h"
#include "support/PeerSessionRig.h"
#include "support/SwarmRig.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using PeerTest::Handshake;
using PeerTest::Message;
using PeerTest::RawPeer;
using PeerTest::Triple;
using QuorvaneTest::PeerSessionOptions;
using QuorvaneTest::PeerSessionRig;
using QuorvaneTest::TempDir;

constexpr uint32_t kPieceLength = PeerTest::PeerFixture::kPieceLength;
const std::string kOtherId = "-XX0001-rawpeer00001";

class PeerRules : public PeerTest::PeerFixture {
 protected:
  std::unique_ptr<PeerSessionRig> Seed(int probeState = 0, uint32_t maxAllowIn = 55) {
    PeerSessionOptions options = SeedOptions();
    options.probeState = probeState;
    options.maxAllowIn = maxAllowIn;
    return Started(options);
  }
  std::unique_ptr<PeerSessionRig> Leech(const std::string& folder = "leech") { return Started(LeechOptions(folder)); }
  std::string OurId() const { return std::string(reinterpret_cast<const char*>(PeerSessionOptions().peerId), 20); }
};

TEST_F(PeerRules, HandshakesAreCheckedByInfoHashAndPeerIdOnly) {
  auto ours = Seed();
  uint8_t otherHash[20];
  std::memcpy(otherHash, infoHash_, 20);
  otherHash[7] ^= 0x40;
  struct Case {
    const char* name;
    std::string handshake;
    bool accepted;
  } cases[] = {
      {"other info hash", Handshake(otherHash, kOtherId), false},
      {"our own peer id", Handshake(infoHash_, OurId()), false},
      {"other protocol text", Handshake(infoHash_, kOtherId, "NotTorrent protocol"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer = RawPeer::Dial(ours->Port());
    ASSERT_TRUE(peer.Ok());
    peer.Send(c.handshake);
    ASSERT_TRUE(peer.Fill(68, 10s));
    peer.Take(68);
    if (!c.accepted) {
      EXPECT_TRUE(peer.ClosedWithin(10s));
      continue;
    }
    // A seed's bitfield follows its handshake; interest gets an unchoke.
    std::string bitfield;
    ASSERT_TRUE(peer.WaitFor(5, &bitfield));
    EXPECT_EQ(bitfield.size(), (21u + 7) / 8);
    peer.Send(Message(2));
    EXPECT_TRUE(peer.WaitFor(1));
  }
}

TEST_F(PeerRules, ASecondConnectionWithAPeerIdAlreadyConnectedIsRefused) {
  auto ours = Seed();
  RawPeer first = Connected(*ours, kOtherId);
  ASSERT_TRUE(first.WaitFor(5));
  RawPeer second = Connected(*ours, kOtherId);
  EXPECT_TRUE(second.ClosedWithin(10s));
  first.Send(Message(2));
  EXPECT_TRUE(first.WaitFor(1));
}

TEST_F(PeerRules, ConnectionsBeyondTheLimitAreClosedBeforeAnyHandshake) {
  auto ours = Seed(0, 2);
  RawPeer a = Connected(*ours, "-XX0001-rawpeer0000a");
  RawPeer b = Connected(*ours, "-XX0001-rawpeer0000b");
  RawPeer c = RawPeer::Dial(ours->Port());
  ASSERT_TRUE(c.Ok());
  EXPECT_FALSE(c.Fill(68, 2s));
  EXPECT_TRUE(c.ClosedWithin(5s));
  EXPECT_EQ(ours->Manager().GetConnectionCount(), 2);
}

TEST_F(PeerRules, RequestsOutsideTheRulesCloseTheConnection) {
  auto ours = Seed();
  struct Case {
    const char* name;
    bool interested;
    std::string requests;
  } cases[] = {
      {"not interested", false, Message(6, Triple(0, 0, 16384))},
      {"longer than the largest request", true, Message(6, Triple(0, 0, 131073))},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer = Connected(*ours, "-XX0001-rawpeer0000" + std::to_string(serial++));
    ASSERT_TRUE(peer.WaitFor(5));
    if (c.interested) {
      peer.Send(Message(2));
      ASSERT_TRUE(peer.WaitFor(1));
    }
    // The peer reads nothing more, so our sends back up and the requests stay queued; whether
    // we closed is seen from our side.
    peer.Send(c.requests);
    EXPECT_TRUE(ours->WaitFor([&] { return ours->Manager().GetConnectionCount() == 0; }, 15s));
  }
}

TEST_F(PeerRules, OneRequestMoreThanTheLimitWaitsQueuedAndTheNextClosesTheConnection) {
  // An upload cap of a byte a second: once the first block is out, we send nothing for the next
  // 20 s, so every request that follows stays queued.
  PeerSessionOptions options = SeedOptions();
  options.uploadCap = 1;
  PeerSessionRig ours(options);
  ASSERT_EQ(ours.Error(), "");
  ours.Start();
  RawPeer peer = Connected(ours, kOtherId);
  ASSERT_TRUE(peer.WaitFor(5));
  peer.Send(Message(2));
  ASSERT_TRUE(peer.WaitFor(1));
  peer.Send(Message(6, Triple(0, 0, 16384)));
  ASSERT_TRUE(peer.WaitFor(7));
  // Distinct blocks: a repeated piece and begin is not queued twice.
  auto request = [](uint32_t i) { return Message(6, Triple(i % 20, (i / 20) * 16, 16384)); };
  constexpr uint32_t kLimit = Downloader::PeerUpload::kMaxQueuedRequests;
  std::string requests;
  for (uint32_t i = 0; i < kLimit + 1; ++i) requests += request(i);
  ASSERT_TRUE(peer.Send(requests));
  auto queued = [&] {
    for (const auto& row : ours.Rows()) {
      if (!row.closed) return row.uploadRequests;
    }
    return -1;
  };
  // A request comes in while the limit is queued already: it is still taken.
  EXPECT_TRUE(ours.WaitFor([&] { return queued() == static_cast<int32_t>(kLimit + 1); }, 15s)) << queued();
  EXPECT_EQ(ours.Manager().GetConnectionCount(), 1);
  ASSERT_TRUE(peer.Send(request(kLimit + 1)));
  EXPECT_TRUE(ours.WaitFor([&] { return ours.Manager().GetConnectionCount() == 0; }, 15s));
}

TEST_F(PeerRules, AQueueOfHundredsOfRequestsIsServedWholeOnOneConnection) {
  // Plain peers keep hundreds of requests out to a fast seed; these all arrive before the peer
  // reads a byte, far more than the sockets hold, so they wait in our queue.
  auto ours = Seed();
  RawPeer peer = Connected(*ours, kOtherId);
  ASSERT_TRUE(peer.WaitFor(5));
  peer.Send(Message(2));
  ASSERT_TRUE(peer.WaitFor(1));
  constexpr uint32_t kRequests = 500;
  std::string requests;
  for (uint32_t i = 0; i < kRequests; ++i) requests += Message(6, Triple(i % 20, (i / 20) * 16, 16384));
  ASSERT_TRUE(peer.Send(requests));
  const std::string data = QuorvaneTest::ReadWholeFile(files_.dataPath);
  std::set<std::pair<uint32_t, uint32_t>> served;
  int id = 0;
  std::string payload;
  while (served.size() < kRequests && peer.Next(&id, &payload, 20s)) {
    if (id != 7) continue;
    ASSERT_EQ(payload.size(), 8u + 16384);
    const uint32_t piece = PeerTest::GetBE32(payload, 0), begin = PeerTest::GetBE32(payload, 4);
    ASSERT_EQ(payload.substr(8), data.substr(piece * kPieceLength + begin, 16384));
    served.insert({piece, begin});
  }
  EXPECT_EQ(served.size(), kRequests);
  EXPECT_EQ(ours->Manager().GetConnectionCount(), 1);
}

TEST_F(PeerRules, ARequestWhileChokedIsIgnoredAndTheConnectionStays) {
  auto ours = Seed(1);  // the upload probe has found a slow line: nobody is unchoked
  RawPeer peer = Connected(*ours, kOtherId);
  ASSERT_TRUE(peer.WaitFor(5));
  peer.Send(Message(2));
  peer.Send(Message(6, Triple(0, 0, 16384)));
  int id = 0;
  std::string payload;
  while (peer.Next(&id, &payload, 2s)) EXPECT_NE(id, 7) << "a piece was sent while choked";
  EXPECT_FALSE(peer.ClosedWithin(1s));
  EXPECT_EQ(ours->Manager().GetConnectionCount(), 1);
}

// A seed played by the test: every block it sends is the file's, except in bad mode, where the
// first byte of each block is flipped. It sends blocks nobody asked for as well.
class RawSeed {
 public:
  RawSeed(const std::string& data, const uint8_t infoHash[20], const char* address, bool bad)
      : data_(data), listener_(address), bad_(bad) {
    std::memcpy(infoHash_, infoHash, 20);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RawSeed() {
    stop_ = true;
    thread_.join();
  }
  uint16_t Port() const { return listener_.Port(); }
  int Served() const { return served_; }
  bool Dropped() const { return dropped_; }

 private:
  void Serve() {
    while (!stop_) {
      RawPeer peer = listener_.Accept(200ms);
      if (!peer.Ok()) continue;
      if (!peer.Fill(68, 10s)) continue;
      peer.Take(68);
      peer.Send(Handshake(infoHash_, "-XX0001-rawseed00001"));
      const uint32_t pieces = static_cast<uint32_t>((data_.size() + kPieceLength - 1) / kPieceLength);
      peer.Send(Message(5, PeerTest::SeedBitfield(pieces)));
      // A block nobody asked for, with the wrong bytes: it must not be stored.
      peer.Send(Message(7, Triple(0, 0, 0).substr(0, 8) + std::string(16384, 'x')));
      peer.Send(Message(1));
      int id = 0;
      std::string payload;
      while (!stop_) {
        if (!peer.Next(&id, &payload, 500ms)) {
          if (peer.ClosedWithin(10ms)) break;
          continue;
        }
        if (id != 6 || payload.size() != 12) continue;
        const uint32_t piece = PeerTest::GetBE32(payload, 0), begin = PeerTest::GetBE32(payload, 4),
                       length = PeerTest::GetBE32(payload, 8);
        std::string block = data_.substr(static_cast<size_t>(piece) * kPieceLength + begin, length);
        if (bad_ && !block.empty()) block[0] = static_cast<char>(block[0] ^ 1);
        peer.Send(Message(7, Triple(piece, begin, 0).substr(0, 8) + block));
        ++served_;
      }
      dropped_ = true;
    }
  }

  std::string data_;
  uint8_t infoHash_[20];
  PeerTest::RawListener listener_;
  bool bad_;
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0};
  std::atomic<bool> dropped_{false};
  std::thread thread_;
};

TEST_F(PeerRules, UnaskedBlocksAreDropped) {
  RawSeed seed(QuorvaneTest::ReadWholeFile(files_.dataPath), infoHash_, "127.0.0.1", false);
  auto ours = Leech();
  ours->Dial("127.0.0.1", seed.Port());
  ASSERT_TRUE(ours->WaitFor([&] { return ours->Done(); }, 60s));
  EXPECT_EQ(QuorvaneTest::Sha1OfFile(ours->FilePaths()[0]), QuorvaneTest::Sha1OfFile(files_.dataPath));
}

TEST_F(PeerRules, ASeedOfBadPiecesIsDroppedAfterItsSixthAndItsAddressRefused) {
  if (!QuorvaneTest::HaveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  // The bad seed has an address of its own: refusals go by address, and the good seed is on 127.0.0.1.
  RawSeed bad(QuorvaneTest::ReadWholeFile(files_.dataPath), infoHash_, "127.0.0.2", true);
  auto ours = Leech();
  ours->Dial("127.0.0.2", bad.Port());
  ASSERT_TRUE(ours->WaitFor([&] { return bad.Dropped(); }, 60s));
  EXPECT_GE(bad.Served(), 6 * 2);  // two blocks a piece
  EXPECT_EQ(ours->Manager().GetConnectionCount(), 0);
  EXPECT_FALSE(ours->Done());
  EXPECT_FALSE(ours->ErrorRaised());  // a peer's bad pieces are no fault of our data
  // From the same address on another port: refused at its handshake.
  RawPeer again = RawPeer::Dial(ours->Port(), "127.0.0.2");
  ASSERT_TRUE(again.Ok());
  again.Send(Handshake(infoHash_, "-XX0001-rawseed00002"));
  EXPECT_TRUE(again.ClosedWithin(10s));

  QuorvaneTest::LibtorrentPeer good(true, files_.torrent, files_.seedFolder);
  ASSERT_NE(good.Port(), 0);
  ASSERT_FALSE(good.Program().WaitFor("seeding", 60s).empty());
  // No tracker here: the test offers the seed again while no connection stands, as the next
  // announce would.
  auto nextOffer = std::chrono::steady_clock::now();
  ASSERT_TRUE(ours->WaitFor(
      [&] {
        if (ours->Manager().GetConnectionCount() == 0 && std::chrono::steady_clock::now() >= nextOffer) {
          ours->Dial("127.0.0.1", good.Port());
          nextOffer = std::chrono::steady_clock::now() + 5s;
        }
        return ours->Done();
      },
      60s))
      << good.Program().Transcript();
  EXPECT_EQ(QuorvaneTest::Sha1OfFile(ours->FilePaths()[0]), QuorvaneTest::Sha1OfFile(files_.dataPath));
}

}  // namespace

namespace {

// Two sessions of one process dial the same peer while the first one's connect is still under
// way (the peer's listen queue is full until it takes the connection waiting there): the first
// session's attempt does not hold back the second's, so each gets its connection.
TEST_F(PeerRules, TwoSessionsDiallingOnePeerAtOnceBothConnect) {
  PeerTest::RawListener peer("127.0.0.1", 0);
  RawPeer waiting = RawPeer::Dial(peer.Port());
  ASSERT_TRUE(waiting.Ok());
  auto first = Leech("first");
  auto second = Leech("second");
  const uint32_t loopback = htonl(INADDR_LOOPBACK);
  first->Dial("127.0.0.1", peer.Port());
  ASSERT_TRUE(first->WaitFor(
      [&] {
        int status = 0;
        return Quorvane::Net::Conn::LookupAddressStatus(loopback, peer.Port(), &status, nullptr) &&
               status == Quorvane::Net::Conn::kAddressConnectStarted;
      },
      10s));
  second->Dial("127.0.0.1", peer.Port());
  // Two turns of the second session's thread: its dial has been made.
  second->OnSessionThread([] {});
  second->OnSessionThread([] {});
  ASSERT_TRUE(peer.Accept(1s).Ok());  // the one that filled the queue
  std::vector<RawPeer> ours;
  for (int i = 0; i < 2; ++i) {
    RawPeer next = peer.Accept(15s);
    if (!next.Ok()) break;
    ours.push_back(std::move(next));
  }
  EXPECT_EQ(ours.size(), 2u);
  EXPECT_TRUE(first->WaitFor([&] { return first->Manager().GetConnectionCount() == 1; }, 10s));
  EXPECT_TRUE(second->WaitFor([&] { return second->Manager().GetConnectionCount() == 1; }, 10s));
}

}  // namespace

namespace {

// A seed played by the test over eight pieces of two blocks: of the first requests it answers
// the first block of each piece whose both blocks were asked for, then chokes, which gives the
// second blocks back (and the rest), and unchokes. The second blocks of two pieces have the same
// offset and length; each is asked for again, and the download completes.
TEST_F(PeerRules, BlocksGivenBackByAChokeAreAllAskedForAgain) {
  const auto eight = QuorvaneTest::MakeSwarmFiles(dir_, "eight.bin", 8 * kPieceLength, kPieceLength, "");
  ASSERT_FALSE(eight.torrent.empty());
  const std::string data = QuorvaneTest::ReadWholeFile(eight.dataPath);
  Downloader::ResponseInfo info;
  ASSERT_TRUE(Downloader::LoadResponse(eight.torrent.c_str(), &info));
  uint8_t hash[20];
  Downloader::ComputeInfoHash(info, hash);
  PeerTest::RawListener listener;
  PeerSessionOptions options;
  options.torrent = eight.torrent;
  options.folder = dir_ / "eight";
  PeerSessionRig ours(options);
  ASSERT_EQ(ours.Error(), "");
  ours.Start();
  ours.Dial("127.0.0.1", listener.Port());
  RawPeer seed = listener.Accept(10s);
  ASSERT_TRUE(seed.Ok());
  ASSERT_TRUE(seed.Fill(68, 10s));
  seed.Take(68);
  seed.Send(Handshake(hash, kOtherId));
  seed.Send(Message(5, std::string(1, '\xff')));
  seed.Send(Message(1));
  auto block = [&](const std::string& request) {
    const uint32_t piece = PeerTest::GetBE32(request, 0), begin = PeerTest::GetBE32(request, 4),
                   length = PeerTest::GetBE32(request, 8);
    return Message(7, Triple(piece, begin, 0).substr(0, 8) + data.substr(piece * kPieceLength + begin, length));
  };
  // The first requests, until a pause.
  int id = 0;
  std::string payload;
  std::map<uint32_t, std::vector<std::string>> asked;  // by piece
  while (seed.Next(&id, &payload, 1s)) {
    if (id == 6) asked[PeerTest::GetBE32(payload, 0)].push_back(payload);
  }
  int answered = 0;
  for (const auto& [piece, requests] : asked) {
    if (requests.size() != 2) continue;
    for (const std::string& request : requests) {
      if (PeerTest::GetBE32(request, 4) == 0) seed.Send(block(request));
    }
    ++answered;
  }
  ASSERT_GE(answered, 2);
  seed.Send(Message(0));
  seed.Send(Message(1));
  // From now on every request is answered.
  std::atomic<bool> stop{false};
  std::thread serve([&] {
    int next = 0;
    std::string request;
    while (!stop) {
      if (seed.Next(&next, &request, 200ms) && next == 6) seed.Send(block(request));
    }
  });
  EXPECT_TRUE(ours.WaitFor([&] { return ours.Done(); }, 20s));
  stop = true;
  serve.join();
  EXPECT_EQ(QuorvaneTest::Sha1OfFile(ours.FilePaths()[0]), QuorvaneTest::Sha1OfFile(eight.dataPath));
}

}  // namespace
