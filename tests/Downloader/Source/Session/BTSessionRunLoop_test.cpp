// The session's run loop against libtorrent peers on loopback: the upload cap each status update
// sets while ours seeds, and how soon the end of a download reaches the progress hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "SessionRun.h"
#include "support/SwarmRig.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using QuorvaneTest::LibtorrentPeer;
using QuorvaneTest::SessionRun;

constexpr uint32_t kPieceLength = 65536;
constexpr size_t kSize = 32 * kPieceLength + 777;

using QuorvaneTest::HaveLibtorrent;

class SessionRunLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
    if (!tracker_.Available()) GTEST_SKIP() << "opentracker does not start";
    files_ = QuorvaneTest::MakeSwarmFiles(dir_, "game.bin", kSize, kPieceLength, tracker_.AnnounceUrl());
    ASSERT_FALSE(files_.torrent.empty());
    tracker_.Allow(QuorvaneTest::InfoHashHex(files_.torrent));
    ASSERT_TRUE(tracker_.Restart());
    ASSERT_TRUE(Quorvane::Net::Conn::Startup());
    started_ = true;
  }
  void TearDown() override {
    if (started_) Quorvane::Net::Conn::Shutdown();
  }

  void Prepare(SessionRun& run, const std::string& folder) {
    Quorvane::STL::String why;
    ASSERT_TRUE(Downloader::LoadResponse(files_.torrent.c_str(), &run.response, &why)) << why.c_str();
    run.params.savePath = folder.c_str();
  }

  QuorvaneTest::TempDir dir_;
  QuorvaneTest::Opentracker tracker_;
  QuorvaneTest::SwarmFiles files_;
  bool started_ = false;
};

// What the status updates set while ours seeds: with no configured cap (maxUploadRate 0) the
// normal profile leaves uploads uncapped, whatever the line's estimate says; the background
// profile keeps its own narrow range.
TEST_F(SessionRunLoop, TheUploadCapOfASeedWithoutAConfiguredCap) {
  struct Case {
    int32_t speedMode;
    uint32_t lowest, highest;  // what every cap after the first upload must lie in
  };
  const Case cases[] = {{0, 0, 0}, {1, 7500, 15000}};
  for (const Case& c : cases) {
    SCOPED_TRACE("speed mode " + std::to_string(c.speedMode));
    // Before the run: its teardown publishes once more.
    std::mutex lock;
    std::vector<uint32_t> capsAfterUpload;  // caps published once the meters counted an upload
    SessionRun run;
    Prepare(run, files_.seedFolder);
    run.speedMode = c.speedMode;
    run.params.updateInterval = 100;
    run.onPublish = [&](const Downloader::DownloadState& state) {
      std::lock_guard<std::mutex> hold(lock);
      if (state.uploadRate > 0) capsAfterUpload.push_back(state.uploadCap);
    };
    run.Start();
    ASSERT_TRUE(run.WaitFor([&] { return run.session.IsReady(); }, 30s));
    ASSERT_TRUE(run.session.IsComplete());
    LibtorrentPeer leech(false, files_.torrent, dir_ / ("leech-" + std::to_string(c.speedMode)),
                         {run.session.ListenPort()});
    ASSERT_NE(leech.Port(), 0) << leech.Program().Transcript();
    if (c.speedMode == 0) {
      ASSERT_FALSE(leech.Program().WaitFor("finished", 60s).empty()) << leech.Program().Transcript();
    }
    // Several status updates that saw the upload: the estimate has had its say by then.
    ASSERT_TRUE(run.WaitFor(
        [&] {
          std::lock_guard<std::mutex> hold(lock);
          return capsAfterUpload.size() >= 10;
        },
        60s))
        << leech.Program().Transcript();
    run.Stop();
    std::lock_guard<std::mutex> hold(lock);
    for (uint32_t cap : capsAfterUpload) {
      EXPECT_GE(cap, c.lowest);
      EXPECT_LE(cap, c.highest);
    }
  }
}

// With status updates a minute apart, the finished download still reaches the progress hook at
// once: the owner stops or launches on that record.
TEST_F(SessionRunLoop, TheEndOfADownloadIsPublishedAtOnce) {
  LibtorrentPeer seed(true, files_.torrent, files_.seedFolder);
  ASSERT_NE(seed.Port(), 0) << seed.Program().Transcript();
  ASSERT_FALSE(seed.Program().WaitFor("seeding", 60s).empty()) << seed.Program().Transcript();
  std::atomic<bool> donePublished{false};
  SessionRun run;
  Prepare(run, dir_ / "ours");
  run.params.updateInterval = 60000;
  run.onPublish = [&](const Downloader::DownloadState& state) {
    if (state.done != 0 && state.bytesLeft == 0) donePublished = true;
  };
  run.Start();
  ASSERT_TRUE(run.WaitFor([&] { return run.session.IsReady(); }, 30s));
  run.session.QueuePeer("127.0.0.1", seed.Port(), false);
  ASSERT_TRUE(run.WaitFor([&] { return run.session.IsComplete(); }, 50s)) << seed.Program().Transcript();
  EXPECT_TRUE(run.WaitFor([&] { return donePublished.load(); }, 5s));
  run.Stop();
  EXPECT_EQ(QuorvaneTest::Sha1OfFile(dir_ / "ours/game.bin"), QuorvaneTest::Sha1OfFile(files_.dataPath));
}

// Once the download is done and its last peer gone, the published rates fall to nothing: the
// figures shown are the record's, which keeps coming while ours waits for peers.
TEST_F(SessionRunLoop, AfterTheEndWithNoPeerLeftThePublishedRatesFallToNothing) {
  std::atomic<uint32_t> peak{0};
  std::atomic<uint32_t> last{0};
  std::atomic<uint32_t> peers{0};
  SessionRun run;
  Prepare(run, dir_ / "ours");
  run.params.updateInterval = 200;
  run.onPublish = [&](const Downloader::DownloadState& state) {
    peak = std::max(peak.load(), state.downloadRate);
    last = state.downloadRate;
    peers = state.connectionCount;
  };
  {
    LibtorrentPeer seed(true, files_.torrent, files_.seedFolder);
    ASSERT_NE(seed.Port(), 0) << seed.Program().Transcript();
    ASSERT_FALSE(seed.Program().WaitFor("seeding", 60s).empty()) << seed.Program().Transcript();
    run.Start();
    ASSERT_TRUE(run.WaitFor([&] { return run.session.IsReady(); }, 30s));
    run.session.QueuePeer("127.0.0.1", seed.Port(), false);
    ASSERT_TRUE(run.WaitFor([&] { return run.session.IsComplete(); }, 50s)) << seed.Program().Transcript();
  }
  EXPECT_GT(peak.load(), 0u);
  EXPECT_TRUE(run.WaitFor([&] { return peers.load() == 0 && last.load() == 0; }, 40s))
      << "rate " << last.load() << " with " << peers.load() << " connections";
  run.Stop();
}

}  // namespace
