// Which server the HTTP piece download asks, and when it asks at all: not once the session's
// download rate reaches the threshold; one server for 4 MB, so its connection is reused, then
// a server drawn again; only servers whose piece range holds the piece; a retry of a piece whose
// copy failed carries a query no cache has seen. Also the threshold's ceiling, halved while the
// peer-to-peer side is off.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Downloader/PieceHelper.h"
#include "support/HttpTestServer.h"
#include "support/NginxServer.h"
#include "support/PeerSessionRig.h"
#include "support/SwarmRig.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Downloader::PieceHelper;
using QuorvaneTest::HttpFault;
using QuorvaneTest::PeerSessionOptions;
using QuorvaneTest::PeerSessionRig;
using QuorvaneTest::TempDir;

constexpr uint32_t kPieceLength = 65536;
constexpr uint32_t kPieces = 24;
constexpr size_t kFileSize = kPieces * kPieceLength;  // whole pieces: bytes count pieces

class PieceServers : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = QuorvaneTest::MakeSwarmFiles(dir_, "game.bin", kFileSize, kPieceLength, "");
    ASSERT_FALSE(files_.torrent.empty());
    data_ = QuorvaneTest::ReadWholeFile(files_.dataPath);
  }
  // Every piece by number at <prefix>/<n>, sound or with the fault.
  void ServePieces(QuorvaneTest::HttpTestServer& server, const std::string& prefix, HttpFault fault = HttpFault::None) {
    for (uint32_t piece = 0; piece < kPieces; ++piece) {
      QuorvaneTest::HttpTestServerRoute route;
      route.body = data_.substr(piece * kPieceLength, kPieceLength);
      route.fault = fault;
      server.Serve(prefix + "/" + std::to_string(piece), route);
    }
  }
  PeerSessionOptions HttpOptions(const std::string& folder, const std::vector<std::string>& servers) {
    return QuorvaneTest::HttpPieceOptions(files_.torrent, dir_ / folder, servers);
  }
  static Downloader::ServerEntry Entry(const std::string& url, int32_t begin = 0, int32_t end = -1) {
    Downloader::ServerEntry entry;
    entry.url = url.c_str();
    entry.begin = begin;
    entry.end = end;
    return entry;
  }

  TempDir dir_;
  QuorvaneTest::SwarmFiles files_;
  std::string data_;
};

// The piece number of a request target "<prefix>/<n>[?query]".
uint32_t PieceOf(const std::string& target) {
  const std::string path = target.substr(0, target.find('?'));
  return static_cast<uint32_t>(std::stoul(path.substr(path.rfind('/') + 1)));
}

TEST_F(PieceServers, NoPieceIsAskedForOnceTheDownloadRateReachesTheThreshold) {
  QuorvaneTest::HttpTestServer server;
  ServePieces(server, "/p");
  constexpr uint32_t kThreshold = 100000;
  PeerSessionOptions options = HttpOptions("threshold", {server.Url("/p")});
  options.httpThreshold = kThreshold;
  // Just below the threshold until two pieces are in, then at it.
  options.downloadRate = [](PeerSessionRig& rig) {
    return rig.HttpBytes() >= 2 * kPieceLength ? kThreshold : kThreshold - 1;
  };
  PeerSessionRig ours(options);
  ASSERT_EQ(ours.Error(), "");
  ours.Start();
  // The third was asked for with the second stored: it still comes, and nothing after it.
  ASSERT_TRUE(ours.WaitFor([&] { return ours.HttpBytes() >= 3 * kPieceLength; }, 30s)) << ours.HttpBytes();
  ours.WaitFor([] { return false; }, 2s);
  EXPECT_EQ(ours.HttpBytes(), 3 * kPieceLength);
  EXPECT_EQ(server.RequestCount(), 3u);
}

TEST_F(PieceServers, OneServerServes4MBThenTheServerIsDrawnAgain) {
  // 24 MB in pieces of 256 KiB: a server keeps 16 pieces (the first 16 pass 4,000,000 bytes).
  constexpr uint32_t kBig = 262144, kBigPieces = 96, kRun = 16;
  const auto big = QuorvaneTest::MakeSwarmFiles(dir_, "big.bin", size_t{kBig} * kBigPieces, kBig, "", 7);
  ASSERT_FALSE(big.torrent.empty());
  const std::string data = QuorvaneTest::ReadWholeFile(big.dataPath);
  const std::string root = dir_ / "www";
  QuorvaneTest::RunCommand("mkdir -p '" + root + "/pieces'");
  for (uint32_t piece = 0; piece < kBigPieces; ++piece)
    QuorvaneTest::WriteWholeFile(root + "/pieces/" + std::to_string(piece), data.substr(size_t{piece} * kBig, kBig));
  // Eight servers, all of them the same folder: which one a request went to is in its path.
  std::vector<std::string> servers;
  QuorvaneTest::NginxServer nginx(root, true);
  if (!nginx.Available()) GTEST_SKIP() << nginx.SkipReason();
  for (int i = 0; i < 8; ++i) {
    QuorvaneTest::RunCommand("ln -s pieces '" + root + "/s" + std::to_string(i) + "'");
    servers.push_back(nginx.Url("/s" + std::to_string(i)));
  }
  PeerSessionOptions options = HttpOptions("sticky", servers);
  options.torrent = big.torrent;
  PeerSessionRig ours(options);
  ASSERT_EQ(ours.Error(), "");
  ours.Start();
  ASSERT_TRUE(ours.WaitFor([&] { return ours.Done(); }, 120s)) << ours.HttpBytes();
  std::vector<std::string> asked;  // the server of each request, in order
  std::istringstream log(nginx.AccessLog());
  for (std::string uri, rest; log >> uri && std::getline(log, rest);) asked.push_back(uri.substr(0, uri.rfind('/')));
  ASSERT_EQ(asked.size(), kBigPieces);
  for (size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(asked[i], asked[i - i % kRun]) << "request " << i;
  // Six draws among eight servers: all on one would be a chance of 1 in 32768.
  EXPECT_GT(std::set<std::string>(asked.begin(), asked.end()).size(), 1u);
}

TEST_F(PieceServers, EveryPieceIsAskedOnlyOfAServerWhoseRangeHoldsIt) {
  // Four servers of six pieces each (the last to the end); each prefix could serve them all.
  QuorvaneTest::HttpTestServer server;
  Quorvane::STL::Vector<Downloader::ServerEntry> entries;
  for (int i = 0; i < 4; ++i) {
    const std::string prefix = "/s" + std::to_string(i);
    ServePieces(server, prefix);
    entries.push_back(Entry(server.Url(prefix), 6 * i, i == 3 ? -1 : 6 * i + 5));
  }
  PeerSessionRig ours(HttpOptions("ranges", {}));
  ASSERT_EQ(ours.Error(), "");
  ours.ApplyDirectServers(entries, 0);
  ours.Start();
  ASSERT_TRUE(ours.WaitFor([&] { return ours.Done(); }, 60s)) << ours.HttpBytes();
  EXPECT_EQ(QuorvaneTest::Sha1OfFile(ours.FilePaths()[0]), QuorvaneTest::Sha1OfFile(files_.dataPath));
  const auto requests = server.Requests();
  EXPECT_EQ(requests.size(), kPieces);
  for (const auto& request : requests) {
    const uint32_t piece = PieceOf(request.target);
    EXPECT_EQ(request.target.substr(0, 3), "/s" + std::to_string(std::min<uint32_t>(piece / 6, 3))) << request.target;
  }
}

TEST_F(PieceServers, APieceWhoseCopyFailedIsAskedAgainWithAQueryNoCacheHasSeen) {
  // Server a's copy of piece 3 is wrong; b joins once a has failed it.
  QuorvaneTest::HttpTestServer server;
  ServePieces(server, "/a");
  QuorvaneTest::HttpTestServerRoute wrong;
  wrong.body = data_.substr(3 * kPieceLength, kPieceLength);
  wrong.fault = HttpFault::WrongBody;
  server.Serve("/a/3", wrong);
  ServePieces(server, "/b");
  PeerSessionRig ours(HttpOptions("retry", {server.Url("/a")}));
  ASSERT_EQ(ours.Error(), "");
  ours.Start();
  ASSERT_TRUE(ours.WaitFor([&] { return ours.HttpMarkedPieces() == std::vector<uint32_t>{3}; }, 30s));
  ASSERT_TRUE(ours.WaitFor([&] { return ours.HttpBytes() == kFileSize - kPieceLength; }, 30s)) << ours.HttpBytes();
  ours.ApplyDirectServers({Entry(server.Url("/a")), Entry(server.Url("/b"))}, 0);
  ASSERT_TRUE(ours.WaitFor([&] { return ours.Done(); }, 30s));
  std::map<std::string, std::vector<std::string>> queries;  // by path
  for (const auto& request : server.Requests())
    queries[request.target.substr(0, request.target.find('?'))].push_back(request.Query());
  EXPECT_EQ(queries["/a/3"], std::vector<std::string>{""});
  ASSERT_EQ(queries["/b/3"].size(), 1u);
  std::string letters = queries["/b/3"][0];
  std::sort(letters.begin(), letters.end());
  EXPECT_EQ(letters, "0123456789abcdefghijklmnopqrstuvwxyz") << queries["/b/3"][0];
  EXPECT_EQ(queries["/a/4"], std::vector<std::string>{""});
}

TEST_F(PieceServers, TheCeilingOfTheThresholdIsHalvedWhileThePeerToPeerSideIsOff) {
  PeerSessionRig ours(HttpOptions("ceiling", {}));
  ASSERT_EQ(ours.Error(), "");
  ours.Start();
  PieceHelper& http = *ours.HttpHelper();
  ours.OnSessionThread([&] {
    // No ceiling: nothing to halve.
    http.SetPeerToPeerOff(true);
    EXPECT_EQ(http.Ceiling(), PieceHelper::kNoCeiling);
    EXPECT_EQ(http.SetThreshold(3000000), 3000000u);
    http.SetPeerToPeerOff(false);

    http.SetThresholdCeiling(1000000);
    EXPECT_EQ(http.Threshold(), 1000000u);
    http.SetPeerToPeerOff(true);
    EXPECT_EQ(http.Ceiling(), 500000u);
    EXPECT_EQ(http.Threshold(), 500000u);
    EXPECT_EQ(http.SetThreshold(900000), 500000u);
    http.SetThresholdCeiling(2000000);  // a new ceiling waits for the peers to come back
    EXPECT_EQ(http.Ceiling(), 500000u);
    http.SetPeerToPeerOff(false);
    EXPECT_EQ(http.Ceiling(), 1000000u);
    EXPECT_EQ(http.SetThreshold(900000), 900000u);
  });
}

}  // namespace
