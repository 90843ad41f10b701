// Our peer wire against a real peer: libtorrent (python3-libtorrent) on loopback, driven by
// tests/support/peer_wire_reference.py. As a seed it answers our handshake, bitfield, interest,
// requests, cancel, have, choke and unchoke, and we take its handshake, bitfield, choke, unchoke
// and pieces into a piece store that checks them. As a leech it fetches the download from our
// wire and store, which take its handshake, interest, requests and haves. The reference's own log of the
// messages it took says that it read ours as we meant them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "Downloader/DownloadParams.h"
#include "Downloader/PeerWire.h"
#include "Downloader/ResponseInfo.h"
#include "Downloader/StorageWrapper.h"
#include "WireTestRig.h"
#include "support/RandomData.h"
#include "support/SwarmRig.h"
#include "support/TempDir.h"

namespace {

using QuorvaneTest::ReadWholeFile;
using QuorvaneTest::RunCommand;
using QuorvaneTest::TempDir;
using WireTest::Clock;
namespace Conn = Quorvane::Net::Conn;
using WireTest::ReferencePeer;

std::string Support(const char* name) { return std::string(QV_TEST_SOURCE_DIR) + "/support/" + name; }
const uint8_t kPeerId[20] = {'-', 'Q', 'V', '0', '0', '0', '1', '-', 'w', 'i', 'r', 'e', 't', 'e', 's', 't', '0', '0', '0', '1'};
constexpr uint32_t kLoopback = 0x0100007F;

using QuorvaneTest::HaveLibtorrent;

class PeerWireReference : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
    ASSERT_TRUE(Conn::Startup());
    // Two files and a short last piece; the reference makes the response file from them.
    RunCommand("mkdir -p '" + dir_ / "seed/Game" + "'");
    QuorvaneTest::WriteWholeFile(dir_ / "seed/Game/a.bin", QuorvaneTest::RandomBytes(100000, 1));
    QuorvaneTest::WriteWholeFile(dir_ / "seed/Game/b.bin", QuorvaneTest::RandomBytes(70001, 2));
    int status = 1;
    RunCommand(std::string(QuorvaneTest::SystemPython()) + " '" + Support("torrent_reference.py") + "' create '" + dir_ / "seed/Game" + "' '" +
                   dir_ / "game.torrent" + "' 32768 1 0 -",
               &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(Downloader::LoadResponse((dir_ / "game.torrent").c_str(), &info_));
    Downloader::ComputeInfoHash(info_, infoHash_);
    geometry_ = {static_cast<uint32_t>(info_.pieceCount), info_.pieceLength, info_.TotalLength()};
  }
  void TearDown() override { Conn::Shutdown(); }

  Quorvane::STL::Vector<Downloader::TorrentFileEntry> FilesIn(const std::string& folder) const {
    Quorvane::STL::Vector<Downloader::TorrentFileEntry> files;
    for (Downloader::TorrentFileEntry entry : info_.files) {
      entry.localPath = (folder + "/Game/" + entry.path.c_str()).c_str();
      files.push_back(entry);
    }
    return files;
  }

  // Moves what arrived into the wire, takes the handshake once, and dispatches every whole message.
  void Pump(WireTest::Endpoint& endpoint, Downloader::PeerWire& wire, WireTest::Recorder& recorder) {
    endpoint.Deliver(wire);
    if (!handshake_) {
      uint8_t bytes[Downloader::kHandshakeSize];
      if (!wire.TakeHandshake(bytes)) return;
      Downloader::HandshakeFields fields;
      ASSERT_TRUE(Downloader::DecodeHandshake(bytes, &fields));
      ASSERT_EQ(std::memcmp(fields.infoHash, infoHash_, sizeof infoHash_), 0);
      ASSERT_EQ(std::memcmp(bytes + 1, "BitTorrent protocol", 19), 0);
      handshake_ = true;
    }
    while (wire.ReadMessage(recorder) == Downloader::PeerWire::Read::kDispatched) {
    }
  }

  TempDir dir_;
  Downloader::ResponseInfo info_;
  uint8_t infoHash_[20] = {};
  Downloader::PieceGeometry geometry_;
  bool handshake_ = false;
  // The network thread may still report a close after the test body returns: the endpoint lives
  // until TearDown has stopped that thread.
  WireTest::Endpoint endpoint_;
};

TEST_F(PeerWireReference, WeFetchEveryPieceFromItAndItReadsEachOfOurMessages) {
  ReferencePeer peer({QuorvaneTest::SystemPython(), Support("peer_wire_reference.py"), "seed", dir_ / "game.torrent", dir_ / "seed"});
  const std::string port = peer.WaitFor("port ");
  ASSERT_FALSE(port.empty()) << peer.Transcript();
  ASSERT_FALSE(peer.WaitFor("seeding").empty()) << peer.Transcript();

  Downloader::StorageWrapper store;
  Downloader::DownloadParams params;
  ASSERT_TRUE(store.Initialize(info_, FilesIn(dir_ / "ours"), params, nullptr)) << store.LastError().c_str();
  WireTest::Endpoint& endpoint = endpoint_;
  const Conn::ConnId id = Conn::Connect(kLoopback, static_cast<uint16_t>(std::stoi(port.substr(5))),
                                        &WireTest::Endpoint::Callback, &endpoint, nullptr, 0);
  ASSERT_NE(id, 0u);
  Downloader::PeerWire wire(id, geometry_, nullptr);
  wire.SendHandshake(infoHash_, kPeerId);
  const Quorvane::STL::Vector<uint8_t> announced = store.PackAnnounced();
  wire.SendBitfield(announced.data(), announced.size());
  wire.SendInterested();

  WireTest::Recorder recorder;
  int refused = 0;
  recorder.onPiece = [&](uint32_t piece, uint32_t begin, const uint8_t* data, uint32_t length) {
    refused += store.StoreBlock(piece, begin, data, length) != Downloader::kBlockDone;
  };
  bool requested = false;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!store.IsDone() && !endpoint.Closed() && Clock::now() < deadline) {
    Pump(endpoint, wire, recorder);
    if (!requested && recorder.Count("unchoke") > 0 && recorder.Count("bitfield") > 0) {
      requested = true;
      ASSERT_TRUE(recorder.bitfield.HasAll());
      for (uint32_t piece = 0; piece < store.GetPieceCount(); ++piece) {
        while (store.HasRequests(piece)) {
          uint32_t begin = 0, length = 0;
          store.NewBlockRequest(piece, &begin, &length);
          wire.SendRequest(piece, begin, length);
        }
      }
      // One block cancelled and asked for again.
      wire.SendCancel(1, 16384, 16384);
      store.RequestLost(1, 16384, 16384);
      wire.SendRequest(1, 16384, 16384);
    }
    peer.Poll(1);
  }
  ASSERT_TRUE(store.IsDone()) << peer.Transcript();
  EXPECT_EQ(refused, 0);
  for (const char* name : {"a.bin", "b.bin"}) {
    EXPECT_EQ(ReadWholeFile(dir_ / "ours/Game/" + name), ReadWholeFile(dir_ / "seed/Game/" + name)) << name;
  }

  // The rest of what we say: have (not of every piece: two seeds have nothing to say to each
  // other, and it would close), interest lost (it then chokes us) and found again (it unchokes
  // us), our choke and unchoke, a keep-alive.
  wire.SendHave(5);
  wire.SendHave(0);
  wire.SendNotInterested();
  const auto until = [&](auto predicate) {
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (!predicate() && Clock::now() < end) {
      Pump(endpoint, wire, recorder);
      peer.Poll(1);
    }
    return predicate();
  };
  EXPECT_TRUE(until([&] { return recorder.Count("choke") > 0; })) << peer.Transcript();
  wire.SendInterested();
  EXPECT_TRUE(until([&] { return recorder.Count("unchoke") > 1; })) << peer.Transcript();
  wire.SendChoke();
  wire.SendKeepalive();
  wire.SendUnchoke();
  EXPECT_TRUE(until([&] { return peer.Has("in UNCHOKE"); })) << peer.Transcript();

  const std::string pieces(store.GetPieceCount(), '0');
  for (const std::string& line : {std::string("in HANDSHAKE"), "in BITFIELD " + pieces, std::string("in INTERESTED"),
                                  std::string("in REQUEST 0 0 16384"), std::string("in REQUEST 5 0 6161"),
                                  std::string("in CANCEL 1 16384 16384"), std::string("in HAVE 5"),
                                  std::string("in NOT_INTERESTED"), std::string("in CHOKE"), std::string("in UNCHOKE")}) {
    EXPECT_TRUE(peer.Has(line)) << line << "\n" << peer.Transcript();
  }
  EXPECT_FALSE(peer.Has("closed")) << peer.Transcript();
  EXPECT_FALSE(peer.Has("error")) << peer.Transcript();
  EXPECT_FALSE(endpoint.Closed());
  EXPECT_FALSE(wire.IsClosed()) << wire.CloseReason().c_str();
  wire.Close();
}

TEST_F(PeerWireReference, ItFetchesEveryPieceFromUsAndWeReadItsInterestRequestsAndHaves) {
  Downloader::StorageWrapper store;
  Downloader::DownloadParams params;
  ASSERT_TRUE(store.Initialize(info_, FilesIn(dir_ / "seed"), params, nullptr)) << store.LastError().c_str();
  ASSERT_TRUE(store.IsDone());

  WireTest::Endpoint& endpoint = endpoint_;
  uint16_t port = 0;
  for (int attempt = 0; attempt < 50 && port == 0; ++attempt) {
    const uint16_t candidate = static_cast<uint16_t>(20000 + (getpid() * 7 + attempt * 131) % 30000);
    if (Conn::Listen(candidate, &WireTest::Endpoint::Callback, &endpoint, false)) port = candidate;
  }
  ASSERT_NE(port, 0);
  ReferencePeer peer({QuorvaneTest::SystemPython(), Support("peer_wire_reference.py"), "leech", dir_ / "game.torrent", dir_ / "theirs",
                      std::to_string(port)});
  const auto connected = Clock::now() + std::chrono::seconds(30);
  while (endpoint.Id() == 0 && Clock::now() < connected) peer.Poll(10);
  ASSERT_NE(endpoint.Id(), 0u) << peer.Transcript();
  Downloader::PeerWire wire(endpoint.Id(), geometry_, nullptr);
  wire.SendHandshake(infoHash_, kPeerId);
  const Quorvane::STL::Vector<uint8_t> announced = store.PackAnnounced();
  wire.SendBitfield(announced.data(), announced.size());

  // Unchoked when interested; every request answered, one piece message at a time.
  WireTest::Recorder recorder;
  size_t answered = 0, unchokes = 0;
  std::vector<uint8_t> block(Downloader::kMaxBlockLength);
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (recorder.Count("not interested") == 0 && !endpoint.Closed() && Clock::now() < deadline) {
    Pump(endpoint, wire, recorder);
    ASSERT_FALSE(wire.IsClosed()) << wire.CloseReason().c_str() << "\n" << peer.Transcript();
    for (; unchokes < static_cast<size_t>(recorder.Count("interested")); ++unchokes) wire.SendUnchoke();
    if (answered < recorder.requests.size() && wire.IsSendQueueEmpty()) {
      const WireTest::Block request = recorder.requests[answered++];
      ASSERT_EQ(store.ReadBlock(request.piece, request.begin, request.length, block.data()), Downloader::kBlockDone);
      wire.SendPiece(request.piece, request.begin, block.data(), request.length);
    }
    peer.Poll(1);
  }
  ASSERT_FALSE(peer.WaitFor("finished").empty()) << peer.Transcript();
  for (const char* name : {"a.bin", "b.bin"}) {
    EXPECT_EQ(ReadWholeFile(dir_ / "theirs/Game/" + name), ReadWholeFile(dir_ / "seed/Game/" + name)) << name;
  }
  EXPECT_EQ(recorder.Count("interested"), 1);
  EXPECT_EQ(recorder.Count("not interested"), 1);
  // A block for each request, of each piece; the last piece's one block is short.
  EXPECT_EQ(answered, recorder.requests.size());
  EXPECT_EQ(recorder.requests.size(), 11u);
  EXPECT_NE(std::find(recorder.requests.begin(), recorder.requests.end(), WireTest::Block{5, 0, 6161}),
            recorder.requests.end());
  // It tells a seed of the pieces it completes, too.
  std::vector<uint32_t> haves = recorder.haves;
  std::sort(haves.begin(), haves.end());
  EXPECT_EQ(haves, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
  for (const char* line : {"in HANDSHAKE", "in BITFIELD 111111", "in UNCHOKE", "in PIECE 5 0 6161"}) {
    EXPECT_TRUE(peer.Has(line)) << line << "\n" << peer.Transcript();
  }
  EXPECT_FALSE(peer.Has("error")) << peer.Transcript();
  EXPECT_FALSE(wire.IsClosed()) << wire.CloseReason().c_str();
  wire.Close();
}

}  // namespace
