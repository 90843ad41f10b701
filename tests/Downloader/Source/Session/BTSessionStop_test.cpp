// A stop while the session waits on a server that has gone silent: an HTTP piece request whose
// server answers nothing or stops in the middle of the body, or an announce to a tracker that
// answers nothing. The run and the shutdown end within seconds, not after the requests' time-outs,
// and every thread the session started is gone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "Downloader/EngineLog.h"
#include "Downloader/PieceHelper.h"
#include "Platform/RunLoop/RunLoop.h"
#include "SessionRun.h"
#include "support/HttpTestServer.h"
#include "support/MetainfoWriter.h"
#include "support/RandomData.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using QuorvaneTest::HttpFault;
using QuorvaneTest::SessionRun;
using QuorvaneTest::TempDir;

constexpr uint64_t kPieceLength = 16384;
constexpr uint32_t kPieces = 8;
constexpr std::chrono::milliseconds kHelperWait{Downloader::PieceHelper::kTeardownWaitMs};

std::string ThreadNames() { return QuorvaneTest::RunCommand("cat /proc/" + std::to_string(getpid()) + "/task/*/comm | sort"); }

size_t ThreadCount() {
  size_t count = 0;
  for (char c : ThreadNames()) count += c == '\n';
  return count;
}

class SessionStop : public ::testing::Test {
 public:
  // The sessions log (into the test's temporary folder), so that the warm-up starts the log
  // writer that later sessions would otherwise start and keep.
  void SetUp() override {
    Downloader::LogSettings::SetEnabled(true);
    ASSERT_TRUE(Quorvane::Net::Conn::Startup());
  }
  void TearDown() override {
    Quorvane::Net::Conn::Shutdown();
    Downloader::LogSettings::SetEnabled(false);
  }

  void MakeDownload(SessionRun& run, const std::string& folder, const std::string& announce) {
    QuorvaneTest::MakerMetainfo maker;
    maker.name = "game.bin";
    maker.announce = announce;
    maker.pieceLength = kPieceLength;
    content_ = QuorvaneTest::RandomBytes(kPieces * kPieceLength - 100, 7);
    maker.content = content_;
    const std::string path = dir_ / (folder + ".torrent");
    QuorvaneTest::WriteWholeFile(path, QuorvaneTest::WriteMakerMetainfo(maker));
    Quorvane::STL::String why;
    ASSERT_TRUE(Downloader::LoadResponse(path.c_str(), &run.response, &why)) << why.c_str();
    run.params.savePath = (dir_ / folder).c_str();
  }

  TempDir dir_;
  std::string content_;
};

TEST_F(SessionStop, AStopWhileAServerIsSilentEndsWithinSecondsAndLeavesNoThreadBehind) {
  struct Case {
    const char* name;
    HttpFault pieces;    // how the piece server answers
    bool silentTracker;  // the announce goes to a route that answers nothing
    const char* waitedOn;  // the request the stop comes during
    std::chrono::milliseconds limit;
  } cases[] = {
      // Shorter than the piece helper's bounded wait: the request was ended, not waited out.
      {"piece server answers nothing", HttpFault::Silent, false, "/pieces/", kHelperWait},
      {"piece body stalls", HttpFault::Stall, false, "/pieces/", kHelperWait},
      // The tracker's stopped announce gets a few seconds.
      {"tracker answers nothing", HttpFault::Silent, true, "/announce", 10s},
  };
  QuorvaneTest::HttpTestServer server;
  {
    // A first session starts what the process keeps once started (the log writer).
    SessionRun warmUp;
    MakeDownload(warmUp, "warm-up", "http://127.0.0.1:1/announce");
    ASSERT_EQ(warmUp.InitHere(), Downloader::kSessionSetUp);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.ClearRequests();
    QuorvaneTest::HttpTestServerRoute silent;
    silent.fault = HttpFault::Silent;
    server.Serve("/announce", silent);
    const size_t threadsBefore = ThreadCount();
    {
      SessionRun run;
      MakeDownload(run, c.name, c.silentTracker ? server.Url("/announce") : "http://127.0.0.1:1/announce");
      for (uint32_t piece = 0; piece < kPieces; ++piece) {
        QuorvaneTest::HttpTestServerRoute route;
        route.body = content_.substr(piece * kPieceLength, kPieceLength);
        route.fault = c.pieces;
        server.Serve("/pieces/" + std::to_string(piece), route);
      }
      Downloader::ServerEntry entry;
      entry.url = server.Url("/pieces").c_str();
      run.response.servers.push_back(entry);
      run.Start();
      auto asked = [&] {
        for (const auto& request : server.Requests()) {
          if (request.target.rfind(c.waitedOn, 0) == 0) return true;
        }
        return false;
      };
      ASSERT_TRUE(QuorvaneTest::RunMainLoopUntil(asked, 30s));
      QuorvaneTest::RunMainLoopUntil([] { return false; }, 1s);
      EXPECT_FALSE(run.finished.load());
      const auto start = std::chrono::steady_clock::now();
      run.stop = 1;
      ASSERT_TRUE(QuorvaneTest::RunMainLoopUntil([&] { return run.finished.load(); }, 60s));
      EXPECT_EQ(run.runResult, Downloader::kSessionStopped);
      run.Stop();
      // The requests' own time-outs are a minute.
      EXPECT_LT(std::chrono::steady_clock::now() - start, c.limit);
      EXPECT_EQ(Platform::RunLoop::Main().TransferCount(), 0u);
    }
    EXPECT_TRUE(QuorvaneTest::RunMainLoopUntil([&] { return ThreadCount() <= threadsBefore; }, 10s))
        << ThreadCount() << " threads, " << threadsBefore << " before:\n"
        << ThreadNames();
  }
}

}  // namespace
