// The server configuration fetched over the core's URL download from nginx and from the HTTP
// test server's faults: what each ending leaves of the local copy, and what the speed profiles
// then read from it.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "Downloader/DownloadParams.h"
#include "Downloader/ServerConfigFetch.h"
#include "Downloader/SpeedProfiles.h"
#include "Platform/RunLoop/RunLoop.h"
#include "support/FaultLayer.h"
#include "support/HttpTestServer.h"
#include "support/NginxServer.h"
#include "support/RandomData.h"
#include "support/TempDir.h"

using namespace QuorvaneTest;
using namespace Downloader;

namespace {

constexpr uint32_t kLoopLimitMs = 60000;  // only a hang should reach it
// The two texts differ in every value Profiles reads, so its result tells which one is on disk.
// kCached gives 7 uploads and the built-in 100 for maxAllowIn, kServed gives 9 and 33, and no copy
// at all gives the built-in 20 and 100.
const std::string kCached = "[Downloader]\nmaxUploads=7\n";
const std::string kServed = "[Downloader]\nmaxUploads=9\n[DownloaderFast]\nmaxAllowIn=33\n";

// What one fetch left behind. started is the return value of the start call; the rest is written
// by Done. outcome begins as kKept, so done is what tells whether the callback has set it.
struct Result {
  bool started = false;
  bool done = false;
  ServerConfigOutcome outcome = ServerConfigOutcome::kKept;
  int calls = 0;
};

// The context is the Result local to Fetch, which must outlive the request. Calls are counted
// rather than flagged so that a second callback for the same fetch shows up.
void Done(ServerConfigOutcome outcome, void* context) {
  auto* result = static_cast<Result*>(context);
  result->outcome = outcome;
  result->done = true;
  ++result->calls;
}

// Entries whose names start with a dot are left out, which covers "." and ".." but hidden files
// too. A folder that cannot be opened gives an empty list.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class ServerConfigFetchTest : public ::testing::Test {
 protected:
  // Each test starts with a copy already in place, so kept, replaced and removed can be told
  // apart. The neighbour is there to show that removing or replacing the copy touches no other
  // file.
  void SetUp() override {
    path_ = cache_ / "QuorvaneDownloader.ini";
    WriteWholeFile(path_, kCached);
    WriteWholeFile(cache_ / "neighbour.txt", "stays");
  }

  // Runs one fetch to its end and checks what holds for every ending. A request that did not start
  // is not waited for, since no callback will set done.
  Result Fetch(const std::string& url, uint32_t timeoutMs = kServerConfigTimeoutMs) {
    Result result;
    result.started = StartServerConfigFetch(url.c_str(), path_.c_str(), &Done, &result, timeoutMs);
    if (result.started) {
      // Done writes into the local result, so the loop has to run until it has been called;
      // returning earlier would leave the callback a pointer to a dead object.
      EXPECT_TRUE(Platform::RunLoop::Main().RunUntil([&] { return result.done; }, kLoopLimitMs));
    }
    EXPECT_LE(result.calls, 1);
    // Whatever happened, nothing but the copy and its neighbour is left in the folder.
    for (const std::string& name : Names(cache_.Path()))
      EXPECT_TRUE(name == "QuorvaneDownloader.ini" || name == "neighbour.txt") << name;
    EXPECT_EQ(ReadWholeFile(cache_ / "neighbour.txt"), "stays");
    return result;
  }

  // What the normal and fast profiles read from the copy, as the session start does.
  std::pair<int32_t, int32_t> Profiles() const {
    // The return value of LoadServerConfig is not needed: a missing copy leaves the map empty, and
    // the profiles then fall back to their built-in values.
    IniSettingsMap map;
    LoadServerConfig(path_.c_str(), map);
    DownloadParams params;
    int32_t threshold = 0;
    ApplyNormalProfile(params, map, &threshold);
    // Both profiles write into the same params, so the normal profile's value is taken before the
    // fast one is applied over it.
    const int32_t uploads = params.maxUploads;
    ApplyFastProfile(params, map, &threshold);
    return {uploads, params.maxAllowIn};
  }

  bool CopyExists() const {
    struct stat status;
    return stat(path_.c_str(), &status) == 0;
  }

  TempDir cache_;
  std::string path_;
};

}  // namespace

// The steps build on each other, because the copy one fetch leaves is the starting point of the
// next: cached, then 64 KiB of semicolons, then kServed, then none. Moving a step changes what the
// later ones should find.
TEST_F(ServerConfigFetchTest, FromNginx) {
  TempDir root;
  mkdir((root / "update").c_str(), 0777);
  WriteWholeFile(root / "update/Downloader.ini", kServed);
  WriteWholeFile(root / "update/Huge.ini", RandomBytes(10 * 1024 * 1024, 5));
  // Limit.ini and OneOver.ini are one byte apart, 65536 and 65537 bytes, which pins the limit as
  // inclusive.
  WriteWholeFile(root / "update/Limit.ini", std::string(kServerConfigMaxBytes, ';'));
  WriteWholeFile(root / "update/OneOver.ini", std::string(kServerConfigMaxBytes + 1, ';'));
  NginxServer nginx(root.Path());
  if (!nginx.Available()) GTEST_SKIP() << nginx.SkipReason();

  // 7 comes from kCached; 100 is built in, as kCached has no DownloaderFast section.
  EXPECT_EQ(Profiles(), std::make_pair(7, 100));

  // A reply larger than 64 KiB: the copy stays as it was.
  Result result = Fetch(nginx.Url("/update/Huge.ini"));
  EXPECT_EQ(result.outcome, ServerConfigOutcome::kKept);
  EXPECT_EQ(ReadWholeFile(path_), kCached);
  result = Fetch(nginx.Url("/update/OneOver.ini"));
  EXPECT_EQ(result.outcome, ServerConfigOutcome::kKept);
  EXPECT_EQ(ReadWholeFile(path_), kCached);

  // Exactly 64 KiB is a configuration.
  result = Fetch(nginx.Url("/update/Limit.ini"));
  EXPECT_EQ(result.outcome, ServerConfigOutcome::kStored);
  EXPECT_EQ(ReadWholeFile(path_).size(), kServerConfigMaxBytes);

  // A reply replaces the copy, and the profiles read it.
  result = Fetch(nginx.Url("/update/Downloader.ini"));
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.outcome, ServerConfigOutcome::kStored);
  EXPECT_EQ(ReadWholeFile(path_), kServed);
  EXPECT_EQ(Profiles(), std::make_pair(9, 33));

  // A 404 removes the copy and nothing else; the built-in profiles apply.
  result = Fetch(nginx.Url("/update/Missing.ini"));
  EXPECT_EQ(result.outcome, ServerConfigOutcome::kRemoved);
  EXPECT_FALSE(CopyExists());
  EXPECT_EQ(Profiles(), std::make_pair(20, 100));
  // Again without a copy: still none.
  result = Fetch(nginx.Url("/update/Missing.ini"));
  // Having nothing to remove still counts as kRemoved, not as a failure.
  EXPECT_EQ(result.outcome, ServerConfigOutcome::kRemoved);
  EXPECT_FALSE(CopyExists());

  // A failure without a copy leaves none.
  result = Fetch(nginx.Url("/update/Huge.ini"));
  EXPECT_EQ(result.outcome, ServerConfigOutcome::kKept);
  EXPECT_FALSE(CopyExists());
}

TEST_F(ServerConfigFetchTest, FaultsKeepTheCopy) {
  HttpTestServer server;
  HttpTestServerRoute truncated;
  // The settings come first and the padding after them, so even a body cut short can hold a
  // readable configuration. Storing such a part would show as 9 or 33 in the profiles.
  truncated.body = kServed + std::string(2000, ';');
  truncated.fault = HttpFault::TruncatedBody;
  server.Serve("/truncated.ini", truncated);
  HttpTestServerRoute reset = truncated;
  reset.fault = HttpFault::ResetMidBody;
  server.Serve("/reset.ini", reset);
  HttpTestServerRoute stall = truncated;
  stall.fault = HttpFault::Stall;
  server.Serve("/stall.ini", stall);
  // These replies arrive whole and carry a valid configuration, so only the status can make the
  // fetch refuse them. Unlike a 404, neither 500 nor 403 removes the copy.
  HttpTestServerRoute error;
  error.status = 500;
  error.body = kServed;
  server.Serve("/error.ini", error);
  HttpTestServerRoute forbidden = error;
  forbidden.status = 403;
  server.Serve("/forbidden.ini", forbidden);
  HttpTestServerRoute chunked;
  chunked.body = std::string(kServerConfigMaxBytes + 10, ';');
  chunked.chunked = true;  // no length announced: the cap is found while the body arrives
  server.Serve("/chunked.ini", chunked);

  struct Case {
    const char* path;
    uint32_t timeoutMs;
  };
  // The stalled reply gets 1500 ms so that the fetch's own timeout ends it, far below the 60000 ms
  // at which Fetch gives up on the loop.
  const Case cases[] = {
      {"/truncated.ini", kServerConfigTimeoutMs}, {"/reset.ini", kServerConfigTimeoutMs},
      {"/stall.ini", 1500},                       {"/error.ini", kServerConfigTimeoutMs},
      {"/forbidden.ini", kServerConfigTimeoutMs}, {"/chunked.ini", kServerConfigTimeoutMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Result result = Fetch(server.Url(c.path), c.timeoutMs);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.outcome, ServerConfigOutcome::kKept);
    EXPECT_EQ(ReadWholeFile(path_), kCached);
    EXPECT_EQ(Profiles(), std::make_pair(7, 100));
  }

  // Nothing listens there: kept as well.
  const Result refused = Fetch("http://127.0.0.2:" + std::to_string(server.Port()) + "/x.ini");
  EXPECT_EQ(refused.outcome, ServerConfigOutcome::kKept);
  EXPECT_EQ(ReadWholeFile(path_), kCached);
}

// A request that cannot be made is reported by the return value alone: Done is not called and the
// copy is not touched.
TEST_F(ServerConfigFetchTest, RequestsThatCannotBeMade) {
  Result result = Fetch("not a url");
  EXPECT_FALSE(result.started);
  EXPECT_EQ(result.calls, 0);
  result = Fetch("ftp://127.0.0.1/update/Downloader.ini");
  EXPECT_FALSE(result.started);
  EXPECT_EQ(ReadWholeFile(path_), kCached);
  // An empty path is refused as well. Done would write through the null context, so this call
  // relies on the callback not running.
  EXPECT_FALSE(StartServerConfigFetch("http://127.0.0.1/x", "", &Done, nullptr));
}

TEST_F(ServerConfigFetchTest, ADiskThatRefusesKeepsTheCopy) {
  HttpTestServer server;
  server.ServeBody("/Downloader.ini", kServed);
  FaultLayer::Install();
  // The new contents can fail at two points, when the file is opened and when it is written; the
  // old copy has to survive both.
  for (FaultOperation refused : {FaultOperation::kOpen, FaultOperation::kWrite}) {
    SCOPED_TRACE(refused == FaultOperation::kOpen ? "open" : "write");
    {
      ScopedFault fault(refused, 1, true);
      const Result result = Fetch(server.Url("/Downloader.ini"));
      EXPECT_EQ(result.outcome, ServerConfigOutcome::kKept);
      EXPECT_GE(FaultLayer::Fired(), 1);
    }
    // The inner scope has ended the fault by now, so the copy is read back with the disk working
    // again.
    EXPECT_EQ(ReadWholeFile(path_), kCached);
  }
  // The same request succeeds once the disk accepts it, so the earlier failures left nothing
  // behind that blocks a later fetch.
  EXPECT_EQ(Fetch(server.Url("/Downloader.ini")).outcome, ServerConfigOutcome::kStored);
}

TEST(ServerConfigLoad, OnlyPlainFilesAreRead) {
  TempDir dir;
  IniSettingsMap map;
  // The map starts with an entry of its own to show that loading empties it even when there is no
  // file; otherwise settings from an earlier load would live on.
  map.emplace(Quorvane::STL::String("stale"), Quorvane::STL::String("1"));
  EXPECT_FALSE(LoadServerConfig((dir / "none.ini").c_str(), map));
  EXPECT_TRUE(map.empty());
  // A folder exists and can be opened for reading on POSIX systems, so finding something at the
  // path is not enough.
  mkdir((dir / "folder.ini").c_str(), 0777);
  EXPECT_FALSE(LoadServerConfig((dir / "folder.ini").c_str(), map));
  WriteWholeFile(dir / "a.ini", kServed);
  EXPECT_TRUE(LoadServerConfig((dir / "a.ini").c_str(), map));
  // Keys are the section in brackets followed directly by the name, all in lower case, although
  // the file writes [Downloader] and maxUploads.
  EXPECT_EQ(GetIniInt(map, "[downloader]maxuploads"), 9);
}
