// Setting a download up, with real files, folders, sockets and claims: every way set-up fails
// and what it answers, the listening port and its fallbacks, a download complete at start, a
// stop before the run, and the storage check's publications.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <chrono>
#include <string>

#include "Downloader/FolderClaim.h"
#include "Downloader/LocalDiscovery.h"
#include "Downloader/TextUtil.h"
#include "support/FakeDnsService.h"
#include "support/HttpTestServer.h"
#include "SessionRun.h"
#include "support/MetainfoWriter.h"
#include "support/RandomData.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Downloader::BTSession;
using QuorvaneTest::SessionRun;
using QuorvaneTest::TempDir;

constexpr uint64_t kPieceLength = 16384;

// A loopback listener held for the test: the port is in use.
class HeldPort {
 public:
  explicit HeldPort(uint16_t port = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    socklen_t size = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 1) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~HeldPort() { close(fd_); }
  uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Another process holding the claim on a folder until it goes.
class OtherClaim {
 public:
  explicit OtherClaim(const std::string& folder) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    const std::string program = std::string(QV_TEST_HELPER_DIR) + "/claim_folder";
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(folder.c_str()), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    input_ = toChild[1];
    char line[32] = {};
    FILE* output = fdopen(fromChild[0], "r");
    if (output != nullptr && std::fgets(line, sizeof line, output) != nullptr) answer_ = line;
    if (output != nullptr) std::fclose(output);
  }
  ~OtherClaim() {
    if (input_ >= 0) close(input_);  // the helper releases at the end of its input
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  const std::string& Answer() const { return answer_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::string answer_;
};

class SessionSetup : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_TRUE(Quorvane::Net::Conn::Startup()); }
  void TearDown() override { Quorvane::Net::Conn::Shutdown(); }

  // A single-file download of the given number of pieces, the last one short.
  void MakeDownload(SessionRun& run, uint32_t pieces, const std::string& announce = "http://127.0.0.1:1/announce") {
    QuorvaneTest::MakerMetainfo maker;
    maker.name = "game.bin";
    maker.announce = announce;
    maker.pieceLength = kPieceLength;
    content_ = QuorvaneTest::RandomBytes(pieces * kPieceLength - 100, pieces);
    maker.content = content_;
    const std::string path = dir_ / "game.torrent";
    QuorvaneTest::WriteWholeFile(path, QuorvaneTest::WriteMakerMetainfo(maker));
    Quorvane::STL::String why;
    ASSERT_TRUE(Downloader::LoadResponse(path.c_str(), &run.response, &why)) << why.c_str();
    run.params.savePath = (dir_ / "ours").c_str();
  }

  TempDir dir_;
  std::string content_;
};

TEST_F(SessionSetup, EveryFailureAnswersOneWithItsActivity) {
  struct Case {
    const char* name;
    std::function<void(SessionSetup&, SessionRun&)> prepare;
    int32_t activity;
  } cases[] = {
      {"unknown speed mode", [](SessionSetup&, SessionRun& run) { run.speedMode = 3; }, Downloader::kEndBadSpeedMode},
      {"save folder refused",
       [](SessionSetup&, SessionRun& run) {
         run.params.choosePath = 1;
         run.chooseAnswer = false;
       },
       Downloader::kEndNoSaveFolder},
      {"no tracker", [](SessionSetup& t, SessionRun& run) { t.MakeDownload(run, 4, ""); }, Downloader::kEndTrackerSetup},
      {"folder not creatable",
       [](SessionSetup& t, SessionRun& run) {
         QuorvaneTest::WriteWholeFile(t.dir_ / "plain", "x");
         run.params.savePath = (t.dir_ / "plain/below").c_str();
       },
       Downloader::kEndIoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRun run;
    MakeDownload(run, 4);
    c.prepare(*this, run);
    EXPECT_EQ(run.InitHere(), Downloader::kSessionFailed);
    EXPECT_EQ(run.session.ResultActivity(), c.activity);
    EXPECT_FALSE(run.session.IsReady());
    run.Stop();
  }
}

TEST_F(SessionSetup, AFolderClaimedByAnotherProcessIsRefused) {
  SessionRun run;
  MakeDownload(run, 4);
  {
    // The single file's folder text is the file's own path.
    OtherClaim other(dir_ / "ours/game.bin");
    ASSERT_EQ(other.Answer(), "claimed\n");
    EXPECT_EQ(run.InitHere(), Downloader::kSessionFailed);
    EXPECT_EQ(run.session.ResultActivity(), Downloader::kEndFolderClaimed);
    run.Stop();
  }
  // Ours holds it once set up, and frees it at shutdown.
  SessionRun second;
  MakeDownload(second, 4);
  ASSERT_EQ(second.InitHere(), Downloader::kSessionSetUp);
  {
    OtherClaim other(dir_ / "ours/game.bin");
    EXPECT_EQ(other.Answer(), "refused\n");
  }
  second.Stop();
  OtherClaim after(dir_ / "ours/game.bin");
  EXPECT_EQ(after.Answer(), "claimed\n");
}

TEST_F(SessionSetup, AChosenFolderTakesTheFiles) {
  SessionRun run;
  MakeDownload(run, 4);
  run.params.choosePath = 1;
  run.chooseAnswer = true;
  run.chosenFolder = dir_ / "chosen";
  QuorvaneTest::RunCommand("mkdir -p '" + run.chosenFolder + "'");
  ASSERT_EQ(run.InitHere(), Downloader::kSessionSetUp);
  EXPECT_EQ(std::string(run.session.CopyState().folderText.c_str()), dir_ / "chosen/game.bin");
  run.Stop();
}

TEST_F(SessionSetup, ListensOnThePortOrTheFirstFreeOneOfTheRange) {
  HeldPort taken;
  ASSERT_NE(taken.Port(), 0);
  // Three ports in a row, the first in use: the second is taken.
  uint16_t base = 0;
  std::unique_ptr<HeldPort> held;
  for (uint16_t candidate = 20000; candidate < 60000 && base == 0; candidate += 7) {
    auto probe = std::make_unique<HeldPort>(candidate);
    if (probe->Port() == 0) continue;
    HeldPort second(static_cast<uint16_t>(candidate + 1)), third(static_cast<uint16_t>(candidate + 2));
    if (second.Port() == 0 || third.Port() == 0) continue;
    base = candidate;
    held = std::move(probe);
  }
  ASSERT_NE(base, 0);
  {
    SessionRun run;
    MakeDownload(run, 4);
    run.params.listenPort = taken.Port();
    run.params.minPort = base;
    run.params.maxPort = base + 2;
    ASSERT_EQ(run.InitHere(), Downloader::kSessionSetUp);
    EXPECT_EQ(run.session.ListenPort(), base + 1);
    EXPECT_EQ(run.session.CopyState().listenPort, base + 1u);
    EXPECT_FALSE(run.session.HasAlert(Downloader::kAlertListeningPort));
    // The port-mapping request names the port.
    ASSERT_EQ(run.UpnpCalls().size(), 1u);
    EXPECT_EQ(run.UpnpCalls()[0].second, base + 1);
    run.Stop();
    ASSERT_EQ(run.UpnpCalls().size(), 2u);
    EXPECT_EQ(run.UpnpCalls()[1], (std::pair<std::string, int32_t>("", -1)));
  }
  // Every port in use: the download goes on without listening, alert 4 raised.
  SessionRun run;
  MakeDownload(run, 4);
  run.params.listenPort = taken.Port();
  run.params.minPort = base;
  run.params.maxPort = base;
  ASSERT_EQ(run.InitHere(), Downloader::kSessionSetUp);
  EXPECT_EQ(run.session.ListenPort(), 0);
  EXPECT_TRUE(run.session.HasAlert(Downloader::kAlertListeningPort));
  run.Stop();
}

TEST_F(SessionSetup, AStopBeforeTheRunEndsItStoppedAndPublishesOnShutdown) {
  SessionRun run;
  MakeDownload(run, 4);
  run.stop = 1;
  EXPECT_EQ(run.InitHere(), Downloader::kSessionStopped);
  run.Stop();
  // A stop after set-up: the run ends stopped at once; the report took its start time.
  SessionRun second;
  MakeDownload(second, 4);
  second.Start();
  ASSERT_TRUE(second.WaitFor([&] { return second.session.IsReady(); }, 30s));
  second.stop = 1;
  ASSERT_TRUE(second.WaitFor([&] { return second.finished.load(); }, 30s));
  EXPECT_EQ(second.runResult, Downloader::kSessionStopped);
  EXPECT_NE(second.report.startTime, 0u);
  const size_t before = second.Publications().size();
  second.Stop();
  EXPECT_EQ(second.Publications().size(), before + 1);
  EXPECT_TRUE(second.Logged("Downloader initializing..."));
}

TEST_F(SessionSetup, DataPresentAtStartIsCheckedPieceByPieceAndTheRunIsComplete) {
  // 300 pieces: a publication after every checked piece.
  SessionRun writer;
  MakeDownload(writer, 300);
  QuorvaneTest::RunCommand("mkdir -p '" + (dir_ / "ours") + "'");
  QuorvaneTest::WriteWholeFile(dir_ / "ours/game.bin", content_);
  SessionRun run;
  MakeDownload(run, 300);
  run.Start();
  ASSERT_TRUE(run.WaitFor([&] { return run.session.IsReady(); }, 60s));
  run.stop = 1;
  ASSERT_TRUE(run.WaitFor([&] { return run.finished.load(); }, 30s));
  EXPECT_EQ(run.initResult, Downloader::kSessionSetUp);
  EXPECT_EQ(run.runResult, Downloader::kSessionComplete);
  const auto published = run.Publications();
  size_t duringCheck = 0;
  float last = 0;
  for (const auto& p : published) {
    if (p.activity == Downloader::kActivityChecking) ++duringCheck;
    EXPECT_GE(p.percent, last);
    last = p.percent;
  }
  EXPECT_EQ(duringCheck, 300u);
  ASSERT_FALSE(published.empty());
  EXPECT_EQ(published.back().percent, 100.0f);
  EXPECT_EQ(published.back().activity, Downloader::kActivityComplete);
  EXPECT_EQ(published.back().newPieces, 300u);
  EXPECT_EQ(published.back().pieceCount, 300u);
  EXPECT_EQ(run.report.bytesLeftAtStart, 0u);
  run.Stop();
}

// Local discovery through the discovery object over an in-process stand-in for the DNS-SD calls.
// The stand-in is driven from the session's own thread (its publications), where the discovery
// object runs.
TEST_F(SessionSetup, LocalPeersOfTheSameDownloadAreQueuedFirstAndCounted) {
  using Fake = QuorvaneTest::FakeDnsService;
  Fake fake;
  SessionRun run;
  MakeDownload(run, 4);
  run.params.dontUseBonjour = false;
  const std::string otherId = "-QV0001-localpeer001";
  std::string own, same, stranger;
  std::atomic<int> step{0};
  run.onPublish = [&](const Downloader::DownloadState&) {
    switch (step.load()) {
      case 0: {
        const Fake::Ref* registered = fake.Live(Fake::kRegister);
        if (registered == nullptr) return;
        own = registered->name;
        const uint32_t key = run.session.InfoHashKey();
        same = "QVDN" + std::to_string(key) + "-" + Downloader::BytesToHex(otherId.data(), otherId.size()).c_str();
        stranger = "QVDN" + std::to_string(key + 1) + "-" + Downloader::BytesToHex(otherId.data(), otherId.size()).c_str();
        fake.ConfirmRegistration(own);
        if (fake.BrowseReply(true, same)) step = 1;
        return;
      }
      case 1:
        if (fake.resolvesStarted.empty()) return;
        fake.ResolveReply(Downloader::FullServiceName(same.c_str(), "_qvdn._tcp.", "local.").c_str(), "127.0.0.9", 7001);
        step = 2;
        return;
      case 3:
        if (fake.BrowseReply(true, stranger)) step = 4;
        return;
      case 4:
        if (fake.resolvesStarted.size() < 2) return;
        fake.ResolveReply(Downloader::FullServiceName(stranger.c_str(), "_qvdn._tcp.", "local.").c_str(), "127.0.0.10", 7002);
        step = 5;
        return;
      case 5:  // the round that queued the reply has processed it
        step = 55;
        return;
      case 6:
        if (fake.BrowseReply(false, same)) step = 7;
        return;
      default:
        return;
    }
  };
  run.Start();
  const Quorvane::STL::String peerId(otherId.c_str());
  // Added: at the front of the queue and known as local.
  ASSERT_TRUE(QuorvaneTest::RunMainLoopUntil([&] { return step == 2 && run.session.PeerQueueSize() == 1; }, 30s));
  EXPECT_TRUE(run.session.IsLocalPeer(peerId));
  step = 3;
  // Another download's service: nothing queued.
  ASSERT_TRUE(QuorvaneTest::RunMainLoopUntil([&] { return step == 55; }, 30s));
  EXPECT_EQ(run.session.PeerQueueSize(), 1u);
  step = 6;
  // Removed: no longer local.
  ASSERT_TRUE(QuorvaneTest::RunMainLoopUntil([&] { return step == 7 && !run.session.IsLocalPeer(peerId); }, 30s));
  run.Stop();
  EXPECT_EQ(own.rfind("QVDN" + std::to_string(run.session.InfoHashKey()) + "-", 0), 0u) << own;
  EXPECT_EQ(own.size(), 4 + std::to_string(run.session.InfoHashKey()).size() + 1 + 40);
  EXPECT_EQ(run.report.bonjourFound, 1);
  EXPECT_EQ(run.report.localPeerMax, 2);
  EXPECT_TRUE(run.Logged("Found Bonjour service and registering a local peer."));
}

// A refused registration: the report says so, and the download goes on.
TEST_F(SessionSetup, ARefusedLocalRegistrationIsReported) {
  QuorvaneTest::FakeDnsService fake;
  fake.registerError = kDNSServiceErr_Unknown;
  SessionRun run;
  MakeDownload(run, 4);
  run.params.dontUseBonjour = false;
  ASSERT_EQ(run.InitHere(), Downloader::kSessionSetUp);
  EXPECT_EQ(run.report.bonjourFound, 0);
  EXPECT_TRUE(run.Logged("Not found Bonjour service."));
  run.Stop();
}

// An HTTP server that forbids the download: the alert first, then the end of the run.
TEST_F(SessionSetup, AForbiddingHttpServerEndsTheRun) {
  QuorvaneTest::HttpTestServer server;
  for (int piece = 0; piece < 4; ++piece) {
    QuorvaneTest::HttpTestServerRoute route;
    route.status = 403;
    route.body = "no";
    server.Serve("/pieces/" + std::to_string(piece), route);
  }
  SessionRun run;
  MakeDownload(run, 4);
  Downloader::ServerEntry entry;
  entry.url = server.Url("/pieces").c_str();
  run.response.servers.push_back(entry);
  run.Start();
  ASSERT_TRUE(QuorvaneTest::RunMainLoopUntil([&] { return run.finished.load(); }, 60s));
  EXPECT_EQ(run.initResult, Downloader::kSessionSetUp);
  EXPECT_EQ(run.runResult, Downloader::kSessionFailed);
  EXPECT_EQ(run.session.ResultActivity(), Downloader::kEndForbidden);
  EXPECT_EQ(run.session.ResultError(), 403);
  EXPECT_TRUE(run.session.HasAlert(Downloader::kAlertDownloadNotAuthorized));
  EXPECT_GE(server.RequestCount(), 1u);
  run.Stop();
  ASSERT_FALSE(run.Publications().empty());
  EXPECT_EQ(run.Publications().back().activity, Downloader::kActivityError);
}

// A tracker that saw another key asks for a new peer id: the next announce carries a new id and key.
TEST_F(SessionSetup, ARenewedPeerIdGoesIntoTheNextAnnounce) {
  SessionRun run;
  MakeDownload(run, 4);
  run.Start();
  ASSERT_TRUE(run.WaitFor([&] { return run.session.IsReady(); }, 30s));
  Downloader::PeerSession::AnnounceFigures before, after;
  run.session.GetAnnounceFigures(&before);
  EXPECT_EQ(before.key.size(), 8u);
  EXPECT_EQ(before.port, run.session.ListenPort());
  run.session.RenewPeerId();
  ASSERT_TRUE(run.WaitFor(
      [&] {
        run.session.GetAnnounceFigures(&after);
        return std::memcmp(after.peerId, before.peerId, 20) != 0;
      },
      30s));
  EXPECT_NE(after.key, before.key);
  run.Stop();
}

// A speed mode asked for from another thread takes effect at the next round; the background
// mode caps the transfers, the normal one leaves the download uncapped.
TEST_F(SessionSetup, ASpeedModeRequestTakesEffectAndTheBackgroundModeCapsTransfers) {
  SessionRun run;
  MakeDownload(run, 4);
  run.Start();
  ASSERT_TRUE(run.WaitFor([&] { return run.session.IsReady(); }, 30s));
  EXPECT_EQ(run.session.CurrentMode(), Downloader::kSpeedModeNormal);
  ASSERT_TRUE(run.session.RequestSpeedMode(Downloader::kSpeedModeBackground));
  EXPECT_EQ(run.session.RequestedMode(), Downloader::kSpeedModeBackground);
  ASSERT_TRUE(run.WaitFor(
      [&] {
        const Downloader::DownloadState state = run.session.CopyState();
        return state.speedMode == Downloader::kSpeedModeBackground && state.downloadCap != 0;
      },
      30s));
  Downloader::DownloadState state = run.session.CopyState();
  EXPECT_EQ(run.session.CurrentMode(), Downloader::kSpeedModeBackground);
  // Nothing has been downloaded: the probe waits, and the caps are the background floors.
  EXPECT_EQ(state.downloadCap, 10000u);
  EXPECT_GE(state.uploadCap, 7500u);
  EXPECT_LE(state.uploadCap, 15000u);
  ASSERT_TRUE(run.session.RequestSpeedMode(Downloader::kSpeedModeNormal));
  ASSERT_TRUE(run.WaitFor(
      [&] {
        const Downloader::DownloadState now = run.session.CopyState();
        return now.speedMode == Downloader::kSpeedModeNormal && now.downloadCap == 0;
      },
      30s));
  run.Stop();
}

}  // namespace
