// A download of 21 pieces for the peer tests, our session as its seed or as a leech, and peers of
// the test's own (RawPeer.h) connected to it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "Downloader/ResponseInfo.h"
#include "RawPeer.h"
#include "support/PeerSessionRig.h"
#include "support/SwarmRig.h"
#include "support/TempDir.h"

namespace PeerTest {

// Makes one small torrent per test in a temporary folder and computes its info hash, which the raw
// peers need for their handshakes. A test picks SeedOptions or LeechOptions, adjusts them, passes
// them to Started for a running session, and then calls Connected for each peer it plays.
class PeerFixture : public ::testing::Test {
 public:
  static constexpr uint32_t kPieceLength = 32768;
  // Twenty full pieces and a last one of 1000 bytes, 656360 in all, which is why kPieces is 21.
  static constexpr size_t kFileSize = 20 * kPieceLength + 1000;
  static constexpr uint32_t kPieces = 21;

 protected:

  void SetUp() override {
    files_ = QuorvaneTest::MakeSwarmFiles(dir_, "game.bin", kFileSize, kPieceLength, "");
    ASSERT_FALSE(files_.torrent.empty());
    Downloader::ResponseInfo info;
    ASSERT_TRUE(Downloader::LoadResponse(files_.torrent.c_str(), &info));
    Downloader::ComputeInfoHash(info, infoHash_);
  }
  QuorvaneTest::PeerSessionOptions SeedOptions() const {
    QuorvaneTest::PeerSessionOptions options;
    options.torrent = files_.torrent;
    options.folder = files_.seedFolder;
    return options;
  }
  // Two leeches in one test need different folder names, or they would share their download files.
  QuorvaneTest::PeerSessionOptions LeechOptions(const std::string& folder = "leech") const {
    QuorvaneTest::PeerSessionOptions options;
    options.torrent = files_.torrent;
    options.folder = dir_ / folder;
    return options;
  }
  std::unique_ptr<QuorvaneTest::PeerSessionRig> Started(const QuorvaneTest::PeerSessionOptions& options) {
    auto rig = std::make_unique<QuorvaneTest::PeerSessionRig>(options);
    // A function that returns a value cannot use ASSERT, so an error is recorded and the session
    // is started all the same.
    EXPECT_EQ(rig->Error(), "");
    rig->Start();
    return rig;
  }
  // Connects and exchanges handshakes; our side's handshake is read off.
  RawPeer Connected(QuorvaneTest::PeerSessionRig& rig, const std::string& peerId, const char* from = "127.0.0.1") {
    RawPeer peer = RawPeer::Dial(rig.Port(), from);
    EXPECT_TRUE(peer.Ok());
    peer.Send(Handshake(infoHash_, peerId));
    EXPECT_TRUE(peer.Fill(68, std::chrono::seconds(10)));
    // A handshake is 68 bytes: a length byte, 19 of protocol text and 8 reserved come first, so
    // the info hash starts at 28.
    EXPECT_EQ(peer.Take(68).substr(28, 20), std::string(reinterpret_cast<const char*>(infoHash_), 20));
    return peer;
  }

  QuorvaneTest::TempDir dir_;
  QuorvaneTest::SwarmFiles files_;
  uint8_t infoHash_[20] = {};
};

}  // namespace PeerTest
