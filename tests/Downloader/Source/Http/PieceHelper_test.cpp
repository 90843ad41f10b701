// HTTP pieces: a download served by nginx alone arrives whole, by piece number, by numbered chunk
// with ranges, and as ranges of the files; a server whose copies are wrong or short is marked
// failed for those pieces, and they come from a libtorrent seed. A server that goes silent (before
// its headers or in the middle of a body) neither holds the helper's teardown, on the main thread
// or off it, nor the download: its request times out and the piece comes from another server or
// from a peer. Pieces come one request at a time on one kept connection, each asked once. The
// request URLs of the three forms and the threshold rules are checked directly.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "Downloader/PieceHelper.h"
#include "Platform/RunLoop/RunLoop.h"
#include "Quorvane/URL/URL.h"
#include "support/HttpTestServer.h"
#include "support/NginxServer.h"
#include "support/PeerSessionRig.h"
#include "support/SwarmRig.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Downloader::PieceHelper;
using QuorvaneTest::PeerSessionOptions;
using QuorvaneTest::HaveLibtorrent;
using QuorvaneTest::HttpFault;
using QuorvaneTest::PeerSessionRig;
using QuorvaneTest::TempDir;

constexpr uint32_t kPieceLength = 65536;
constexpr size_t kFileSize = 24 * kPieceLength + 4321;

TEST(PieceRequest, URLsAndRangesOfPiecesAndChunks) {
  struct Case {
    std::string server;
    uint32_t piece;
    uint64_t pieceSize, pieceLength, chunkLength;
    std::string url;
    int64_t first, last;
  } cases[] = {
      {"http://h/c", 9, 262144, 262144, 1048576, "http://h/c/2", 262144, 262144 + 262144 - 1},
      {"http://h/c/", 9, 1000, 262144, 1048576, "http://h/c/2", 262144, 262144 + 999},
      {"http://h/p", 9, 262144, 262144, 262144, "http://h/p/9", -1, -1},
      {"http://h/p/", 9, 262144, 262144, 0, "http://h/p/9", -1, -1},
  };
  for (const Case& c : cases) {
    const auto request = PieceHelper::PieceByNumber(c.server.c_str(), c.piece, c.pieceSize, c.pieceLength, c.chunkLength);
    EXPECT_EQ(std::string(request.url.c_str()), c.url);
    EXPECT_EQ(request.first, c.first);
    EXPECT_EQ(request.last, c.last);
  }
}

class HttpPieces : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = QuorvaneTest::MakeSwarmFiles(dir_, "game.bin", kFileSize, kPieceLength, "");
    ASSERT_FALSE(files_.torrent.empty());
    data_ = QuorvaneTest::ReadWholeFile(files_.dataPath);
  }
  // The web root: pieces/<n>, chunks/<n> of four pieces, files/game.bin.
  std::string WebRoot(const std::function<std::string(uint32_t, std::string)>& alter = nullptr) {
    const std::string root = dir_ / "www";
    QuorvaneTest::RunCommand("mkdir -p '" + root + "/pieces' '" + root + "/chunks' '" + root + "/files'");
    for (uint32_t piece = 0; piece * kPieceLength < data_.size(); ++piece) {
      std::string bytes = data_.substr(piece * kPieceLength, kPieceLength);
      if (alter) bytes = alter(piece, bytes);
      QuorvaneTest::WriteWholeFile(root + "/pieces/" + std::to_string(piece), bytes);
    }
    for (uint32_t chunk = 0; chunk * 4 * kPieceLength < data_.size(); ++chunk) {
      QuorvaneTest::WriteWholeFile(root + "/chunks/" + std::to_string(chunk), data_.substr(chunk * 4 * kPieceLength, 4 * kPieceLength));
    }
    QuorvaneTest::WriteWholeFile(root + "/files/game.bin", data_);
    return root;
  }

  // Every piece by number at /p/<n> on a server of our own, sound or with the fault.
  void ServePieces(QuorvaneTest::HttpTestServer& server, HttpFault fault) {
    for (uint32_t piece = 0; piece * kPieceLength < data_.size(); ++piece) {
      QuorvaneTest::HttpTestServerRoute route;
      route.body = data_.substr(piece * kPieceLength, kPieceLength);
      route.fault = fault;
      server.Serve("/p/" + std::to_string(piece), route);
    }
  }
  PeerSessionOptions HttpOptions(const std::string& folder, const std::vector<std::string>& servers) {
    return QuorvaneTest::HttpPieceOptions(files_.torrent, dir_ / folder, servers);
  }

  TempDir dir_;
  QuorvaneTest::SwarmFiles files_;
  std::string data_;
};

using Clock = std::chrono::steady_clock;

// A server that stops answering: before its headers, or half-way through the body.
const struct SilentCase {
  const char* name;
  HttpFault fault;
} kSilentCases[] = {{"no answer", HttpFault::Silent}, {"stalled body", HttpFault::Stall}};

TEST_F(HttpPieces, ADownloadServedByNginxAloneArrivesWhole) {
  QuorvaneTest::NginxServer nginx(WebRoot());
  if (!nginx.Available()) GTEST_SKIP() << nginx.SkipReason();
  struct Case {
    const char* name;
    std::string server;
    int usePieces;
    uint64_t chunkLength;
  } cases[] = {
      {"by piece", nginx.Url("/pieces"), 1, 0},
      {"by chunk", nginx.Url("/chunks/"), 1, 4 * kPieceLength},
      {"by file part", nginx.Url("/files"), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeerSessionOptions options;
    options.torrent = files_.torrent;
    options.folder = dir_ / (std::string("ours-") + c.name);
    options.http = true;
    options.servers = {c.server};
    options.usePieces = c.usePieces;
    options.chunkLength = c.chunkLength;
    PeerSessionRig ours(options);
    ASSERT_EQ(ours.Error(), "");
    ours.Start();
    ASSERT_TRUE(ours.WaitFor([&] { return ours.Done(); }, 60s));
    EXPECT_EQ(QuorvaneTest::Sha1OfFile(ours.FilePaths()[0]), QuorvaneTest::Sha1OfFile(files_.dataPath));
    EXPECT_EQ(ours.HttpBytes(), kFileSize);
    EXPECT_TRUE(ours.HttpMarkedPieces().empty());
  }
}

TEST_F(HttpPieces, PiecesComeOneRequestAtATimeOnOneConnectionEachAskedOnce) {
  QuorvaneTest::HttpTestServer server;
  ServePieces(server, HttpFault::None);
  PeerSessionRig ours(HttpOptions("once", {server.Url("/p")}));
  ASSERT_EQ(ours.Error(), "");
  ours.Start();
  ASSERT_TRUE(ours.WaitFor([&] { return ours.Done(); }, 60s)) << ours.HttpBytes() << " bytes";
  EXPECT_EQ(QuorvaneTest::Sha1OfFile(ours.FilePaths()[0]), QuorvaneTest::Sha1OfFile(files_.dataPath));
  // A second request in flight would have opened a second connection.
  EXPECT_EQ(server.ConnectionCount(), 1);
  std::map<std::string, int> asked;
  for (const auto& request : server.Requests()) ++asked[request.target];
  EXPECT_EQ(asked.size(), (kFileSize + kPieceLength - 1) / kPieceLength);
  for (const auto& [target, count] : asked) EXPECT_EQ(count, 1) << target;
}

TEST_F(HttpPieces, AServerOfWrongAndShortCopiesIsMarkedFailedAndPeersBringThosePieces) {
  if (!QuorvaneTest::HaveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  // Piece 3 has one byte changed, piece 5 lacks its last byte, piece 7 has one byte too many.
  QuorvaneTest::NginxServer nginx(WebRoot([](uint32_t piece, std::string bytes) {
    if (piece == 3) bytes[100] = static_cast<char>(bytes[100] ^ 1);
    if (piece == 5) bytes.pop_back();
    if (piece == 7) bytes.push_back('x');
    return bytes;
  }));
  if (!nginx.Available()) GTEST_SKIP() << nginx.SkipReason();
  PeerSessionOptions options;
  options.torrent = files_.torrent;
  options.folder = dir_ / "ours";
  options.http = true;
  options.servers = {nginx.Url("/pieces")};
  options.usePieces = 1;
  PeerSessionRig ours(options);
  ASSERT_EQ(ours.Error(), "");
  ours.Start();
  // Everything else arrives over HTTP; the three stay missing, refused for an hour.
  ASSERT_TRUE(ours.WaitFor([&] { return ours.HttpMarkedPieces().size() == 3 && ours.HttpBytes() == kFileSize - 3 * kPieceLength; }, 60s))
      << ours.HttpMarkedPieces().size() << " " << ours.HttpBytes();
  EXPECT_EQ(ours.HttpMarkedPieces(), (std::vector<uint32_t>{3, 5, 7}));
  EXPECT_FALSE(ours.Done());
  QuorvaneTest::LibtorrentPeer seed(true, files_.torrent, files_.seedFolder);
  ASSERT_FALSE(seed.Program().WaitFor("seeding", 60s).empty());
  ours.Dial("127.0.0.1", seed.Port());
  ASSERT_TRUE(ours.WaitFor([&] { return ours.Done(); }, 60s)) << seed.Program().Transcript();
  EXPECT_EQ(QuorvaneTest::Sha1OfFile(ours.FilePaths()[0]), QuorvaneTest::Sha1OfFile(files_.dataPath));
}

TEST_F(HttpPieces, AHelperDestroyedOnTheMainThreadWithARequestToASilentServerReturnsAtOnce) {
  for (const SilentCase& c : kSilentCases) {
    SCOPED_TRACE(c.name);
    QuorvaneTest::HttpTestServer server;
    ServePieces(server, c.fault);
    PeerSessionOptions options = HttpOptions(std::string("main-") + c.name, {server.Url("/p")});
    auto ours = std::make_unique<PeerSessionRig>(options);
    ASSERT_EQ(ours->Error(), "");
    ours->Start();
    ASSERT_TRUE(ours->WaitFor([&] { return server.RequestCount() >= 1; }, 30s));
    ours->WaitFor([] { return false; }, 1s);
    EXPECT_EQ(ours->HttpHelper()->LiveRequests(), 1);
    EXPECT_EQ(ours->HttpBytes(), 0u);
    // This thread runs the main loop, where the request lives: the teardown must end it itself.
    const auto start = Clock::now();
    ours.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(Downloader::PieceHelper::kTeardownWaitMs));
    EXPECT_EQ(Platform::RunLoop::Main().TransferCount(), 0u);
  }
}

TEST_F(HttpPieces, AHelperDestroyedWhileTheMainLoopIsBlockedGivesUpInBoundedTimeAndTheLateEndIsHarmless) {
  QuorvaneTest::HttpTestServer server;
  ServePieces(server, HttpFault::Silent);
  auto ours = std::make_unique<PeerSessionRig>(HttpOptions("blocked", {server.Url("/p")}));
  ASSERT_EQ(ours->Error(), "");
  ours->Start();
  ASSERT_TRUE(ours->WaitFor([&] { return server.RequestCount() >= 1 && ours->HttpHelper()->LiveRequests() == 1; }, 30s));
  // The main loop's thread waits on the thread that destroys the helper, as an application's
  // main thread joining its engine would.
  const auto start = Clock::now();
  std::thread([&] { ours.reset(); }).join();
  const auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(Downloader::PieceHelper::kTeardownWaitMs - 100));
  EXPECT_LT(took, std::chrono::milliseconds(Downloader::PieceHelper::kTeardownWaitMs) + 10s);
  // The request still ends once the loop runs again, into a helper that is gone.
  EXPECT_TRUE(QuorvaneTest::RunMainLoopUntil([] { return Platform::RunLoop::Main().TransferCount() == 0; }, 10s));
}

TEST_F(HttpPieces, ASilentServerTimesOutAndTheNextPiecesComeWholeFromAnotherServer) {
  QuorvaneTest::NginxServer nginx(WebRoot());
  if (!nginx.Available()) GTEST_SKIP() << nginx.SkipReason();
  QuorvaneTest::HttpTestServer first;
  ServePieces(first, HttpFault::None);
  PeerSessionOptions options = HttpOptions("failover", {first.Url("/p")});
  options.httpTimeoutMs = 1500;
  PeerSessionRig ours(options);
  ASSERT_EQ(ours.Error(), "");
  ours.Start();
  ASSERT_TRUE(ours.WaitFor([&] { return ours.HttpBytes() >= 2 * kPieceLength; }, 30s));
  // The server in use goes silent; a second one joins the list, behind it.
  ServePieces(first, HttpFault::Silent);
  const size_t before = first.RequestCount();
  Downloader::ServerEntry a, b;
  a.url = first.Url("/p").c_str();
  b.url = nginx.Url("/pieces").c_str();
  ours.ApplyDirectServers({a, b}, 0);
  ASSERT_TRUE(ours.WaitFor([&] { return ours.Done(); }, 60s)) << ours.HttpBytes() << " bytes";
  EXPECT_EQ(QuorvaneTest::Sha1OfFile(ours.FilePaths()[0]), QuorvaneTest::Sha1OfFile(files_.dataPath));
  EXPECT_EQ(ours.HttpBytes(), kFileSize);
  // One wait for the silent server, then the other one keeps the rest.
  EXPECT_GE(first.RequestCount() - before, 1u);
  EXPECT_LE(first.RequestCount() - before, 2u);
  EXPECT_TRUE(ours.HttpMarkedPieces().empty());
}

TEST_F(HttpPieces, PiecesAServerCannotGiveAreRetriedWithAGrowingDelayUntilMarkedWhileTheRestArrives) {
  // One server; three of its pieces fail each in its own way, every request counted.
  QuorvaneTest::HttpTestServer server;
  ServePieces(server, HttpFault::None);
  QuorvaneTest::HttpTestServerRoute missing;
  missing.status = 404;
  server.Serve("/p/3", missing);
  server.Redirect("/p/5", server.Url("/p/5"));
  QuorvaneTest::HttpTestServerRoute longer;
  longer.body = data_.substr(7 * kPieceLength, kPieceLength);
  longer.fault = HttpFault::TruncatedBody;
  server.Serve("/p/7", longer);
  PeerSessionRig ours(HttpOptions("failing", {server.Url("/p")}));
  ASSERT_EQ(ours.Error(), "");
  const auto start = Clock::now();
  ours.Start();
  const std::vector<uint32_t> failing = {3, 5, 7};
  ASSERT_TRUE(ours.WaitFor([&] { return ours.HttpMarkedPieces() == failing; }, 60s)) << server.RequestCount();
  ASSERT_TRUE(ours.WaitFor([&] { return ours.HttpBytes() == kFileSize - 3 * kPieceLength; }, 30s)) << ours.HttpBytes();
  // The marks came after the growing delays, not at once.
  const uint32_t delays = PieceHelper::kPieceRetryMs * 3;  // 1 s, then 2 s
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(delays));
  std::this_thread::sleep_for(2s);  // marked pieces wait their hour: nothing more is asked
  std::map<std::string, size_t> asked;
  for (const auto& request : server.Requests()) asked[request.target.substr(0, request.target.find('?'))] += 1;
  const size_t attempts = PieceHelper::kFailuresBeforeMark;
  EXPECT_EQ(asked["/p/3"], attempts);
  EXPECT_EQ(asked["/p/7"], attempts);
  // Each attempt of the loop follows the client's redirects to their limit.
  EXPECT_LE(asked["/p/5"], attempts * (Quorvane::URL::kMaxRedirects + 1));
  EXPECT_EQ(asked["/p/0"], 1u);
  EXPECT_FALSE(ours.Done());
}

TEST_F(HttpPieces, ATrackersDirectUrlToAHostThatHasNoPiecesDrawsFewRequests) {
  // The tracker names a host of its choice for the pieces; that host answers 404 to everything.
  QuorvaneTest::HttpTestServer host;
  QuorvaneTest::HttpTestServer tracker;
  const std::string url = host.Url("/anything/");
  tracker.ServeBody("/announce", "d8:intervali1800e5:peers0:6:directd3:url" + std::to_string(url.size()) + ":" + url + "ee");
  PeerSessionOptions options = HttpOptions("direct", {});
  options.useTracker = true;
  options.trackers = {tracker.Url("/announce")};
  PeerSessionRig ours(options);
  ASSERT_EQ(ours.Error(), "");
  ours.Start();
  ASSERT_TRUE(ours.WaitFor([&] { return host.RequestCount() > 0; }, 30s));
  const auto start = Clock::now();
  ours.WaitFor([] { return false; }, 8s);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Every failure doubles the host's wait (a quarter of a second first): a handful in 8 s.
  EXPECT_LE(host.RequestCount(), 10u) << seconds << " s";
  EXPECT_EQ(ours.HttpBytes(), 0u);
}

TEST_F(HttpPieces, WithOnlySilentServersThePiecesComeFromAPeerAndTheTeardownStillEndsAtOnce) {
  if (!HaveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  QuorvaneTest::HttpTestServer server;
  ServePieces(server, HttpFault::Stall);
  PeerSessionOptions options = HttpOptions("peer", {server.Url("/p")});
  options.httpTimeoutMs = 2000;
  auto ours = std::make_unique<PeerSessionRig>(options);
  ASSERT_EQ(ours->Error(), "");
  ours->Start();
  QuorvaneTest::LibtorrentPeer seed(true, files_.torrent, files_.seedFolder);
  ASSERT_FALSE(seed.Program().WaitFor("seeding", 60s).empty());
  ours->Dial("127.0.0.1", seed.Port());
  ASSERT_TRUE(ours->WaitFor([&] { return ours->Done(); }, 60s)) << seed.Program().Transcript();
  EXPECT_EQ(QuorvaneTest::Sha1OfFile(ours->FilePaths()[0]), QuorvaneTest::Sha1OfFile(files_.dataPath));
  EXPECT_EQ(ours->HttpBytes(), 0u);
  // The helper kept asking (each request timing out), and a teardown meets one in flight or none.
  EXPECT_GE(server.RequestCount(), 1u);
  const auto start = Clock::now();
  ours.reset();
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(Downloader::PieceHelper::kTeardownWaitMs));
  EXPECT_EQ(Platform::RunLoop::Main().TransferCount(), 0u);
}

}  // namespace
