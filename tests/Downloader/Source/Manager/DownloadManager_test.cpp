// The manager and session bases driven through a test application: which sessions are kept,
// selection, a stop before any session starts work, set-up failures reported to the launcher
// channel, preparation, the log prefix of several sessions, the usage report at the end of a run
// to a telemetry server that keeps it waiting, and the game-data test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Downloader/PieceHelper.h"
#include "Downloader/StatusTexts.h"
#include "ManagerRig.h"
#include "Quorvane/Telemetry/Tracker.h"
#include "support/HttpTestServer.h"
#include "support/MetainfoWriter.h"
#include "support/RandomData.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Downloader::DownloadParams;
using Downloader::GetDownloadParams;
using QuorvaneTest::TempDir;
using QuorvaneTest::TestManager;
using QuorvaneTest::TestSession;

// The process-wide parameters back as they were after each test.
class Manager : public ::testing::Test {
 protected:
  // The parameters are copied before the first change, and TearDown puts that copy back. Downloads
  // land in the test's own folder. UPnP, Bonjour and the tracker are off, so a test that needs one
  // of them must turn it on itself.
  void SetUp() override {
    saved_ = GetDownloadParams();
    Downloader::SetChooseFolderFunction(&QuorvaneTest::ChooseTestFolder);
    Downloader::DownloadParams& params = GetDownloadParams();
    params.savePath = dir_.Path();
    params.upnpBy = 0;
    params.dontUseBonjour = true;
    params.dontUseTracker = true;
  }
  // This runs even when an ASSERT has left the test body early, so a failed test does not hand its
  // chooser, parameters or telemetry settings to the next one.
  void TearDown() override {
    Downloader::SetChooseFolderFunction(nullptr);
    GetDownloadParams() = saved_;
    Tracker::Reset();
  }

  // A metainfo file of a small download that nothing serves.
  std::string Metainfo(const std::string& name, size_t size = 100000,
                       const std::string& announce = "http://127.0.0.1:1/announce") {
    // The name serves both as the download's name and as the file name, so a second call with the
    // same name overwrites the first file. The file lies in the folder that SetUp also makes the
    // save path.
    QuorvaneTest::MakerMetainfo info;
    info.name = name;
    info.content = QuorvaneTest::RandomBytes(size, 7);
    info.announce = announce;
    const std::string path = dir_ / (name + ".torrent");
    QuorvaneTest::WriteWholeFile(path, QuorvaneTest::WriteMakerMetainfo(info));
    return path;
  }

  // Filled first thing in SetUp; a change made to the parameters before that would survive the
  // test.
  DownloadParams saved_;
  TempDir dir_;
};

// Each case checks four numbers against each other: sessions made, sessions deleted because their
// metainfo did not load, sessions kept, and the answer of AddSessions, which equals the kept
// count.
TEST_F(Manager, KeepsTheFirst32SessionsWhoseMetainfoLoads) {
  const std::string good = Metainfo("game");
  const std::string bad = dir_ / "bad.torrent";
  // Valid bencoding but no metainfo: the info entry is the integer 1 where a dictionary belongs.
  // It gets past a syntax check and has to be refused on its content.
  QuorvaneTest::WriteWholeFile(bad, "d4:infoi1ee");
  struct Case {
    const char* what;
    std::vector<std::string> paths;
    std::vector<int> refuse;  // CreateSession answers null for these calls
    int kept;
    int deleted;  // at once, for metainfo that did not load
    int made;     // sessions made, each loading its path
  };
  // With 40 paths the limit stops the making as well as the keeping: 32 are made, not 40 made and
  // 8 deleted. In the third case all 4 paths get a session and the 2 that fail to load are
  // deleted, leaving 2. In the last, one of 3 calls makes nothing, so 2 are made and nothing is
  // deleted.
  const std::vector<Case> cases = {
      {"40 paths", std::vector<std::string>(40, good), {}, 32, 0, 32},
      {"none", {}, {}, 0, 0, 0},
      {"missing and broken files", {good, dir_ / "missing.torrent", bad, good}, {}, 2, 2, 4},
      {"a session not made is skipped", {good, good, good}, {1}, 2, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new manager for each case starts the counters at zero. They are read while it still lives,
    // so sessions deleted by its teardown are not in the count.
    TestManager manager;
    manager.refuseCreate = c.refuse;
    Quorvane::STL::Vector<Quorvane::STL::String> paths;
    for (const std::string& path : c.paths) paths.push_back(path.c_str());
    EXPECT_EQ(manager.AddSessions(paths), c.kept);
    EXPECT_EQ(manager.GetSessionCount(), c.kept);
    EXPECT_EQ(manager.deleted.load(), c.deleted);
    EXPECT_EQ(manager.created.load(), c.made);
    if (c.kept == 0) {
      EXPECT_EQ(manager.StartSessions(), 0) << "nothing to start";
    }
  }
}

TEST_F(Manager, SelectsSessionsByIndex) {
  const std::string path = Metainfo("game");
  struct Step {
    const char* call;
    int32_t argument;
    bool answer;
    int32_t index;  // afterwards
    bool event;     // OnCurrentSessionChanged ran
  };
  // The steps build on one another: each starts from the index the step before left. Selecting the
  // current session again answers true but raises no event. With three sessions 3 and -1 are out
  // of range and leave the index alone. Next wraps from 2 to 0, and previous from 0 to 2.
  const std::vector<Step> steps = {
      {"select", 0, true, 0, true},   {"select", 0, true, 0, false},     {"select", 3, false, 0, false},
      {"select", -1, false, 0, false}, {"next", 0, true, 1, true},       {"next", 0, true, 2, true},
      {"next", 0, true, 0, true},      {"previous", 0, true, 2, true},   {"select", 1, true, 1, true},
      {"previous", 0, true, 0, true},
  };
  TestManager manager;
  Quorvane::STL::Vector<Quorvane::STL::String> paths(3, path.c_str());
  ASSERT_EQ(manager.AddSessions(paths), 3);
  // -1 means that nothing is selected; adding sessions does not select one.
  EXPECT_EQ(manager.GetCurrentSessionIndex(), -1);
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.call) + " " + std::to_string(step.argument));
    // The event list grows over the whole test, so a step is judged by the difference in its
    // length.
    const int before = static_cast<int>(manager.Events().size());
    bool answer = false;
    if (std::string(step.call) == "select") answer = manager.SelectSession(step.argument);
    if (std::string(step.call) == "next") answer = manager.SelectNextSession();
    if (std::string(step.call) == "previous") answer = manager.SelectPreviousSession();
    EXPECT_EQ(answer, step.answer);
    EXPECT_EQ(manager.GetCurrentSessionIndex(), step.index);
    const auto events = manager.Events();
    EXPECT_EQ(static_cast<int>(events.size()) - before, step.event ? 1 : 0);
    if (step.event) {
      EXPECT_EQ(events.back(), "OnCurrentSessionChanged:" + std::to_string(step.index));
    }
  }

  // One session: the next one is itself.
  TestManager single;
  ASSERT_EQ(single.AddSessions(Quorvane::STL::Vector<Quorvane::STL::String>(1, path.c_str())), 1);
  EXPECT_TRUE(single.SelectSession(0));
  EXPECT_TRUE(single.SelectNextSession());
  EXPECT_TRUE(single.SelectPreviousSession());
  EXPECT_EQ(single.GetCurrentSessionIndex(), 0);
  // Next and previous both answer true, yet the single event comes from the first selection,
  // because the index did not change afterwards.
  EXPECT_EQ(single.Count("OnCurrentSessionChanged:0"), 1);
}

TEST_F(Manager, AStopBeforeTheSessionsWakeEndsThemWithoutAnEngine) {
  const std::string path = Metainfo("game");
  TestManager manager;
  // Runs on the connection loop before it wakes the sessions; the second stop does nothing.
  manager.onSessionsStarting = [&] {
    // The hook must be set before StartSessions, since the loop calls it once it runs. Stopping
    // from inside it puts the stop ahead of any session's work every time, with no race to win.
    manager.StopAllSessions();
    manager.StopAllSessions();
  };
  Quorvane::STL::Vector<Quorvane::STL::String> paths(2, path.c_str());
  ASSERT_EQ(manager.AddSessions(paths), 2);
  ASSERT_TRUE(manager.PrepareSessions(GetDownloadParams()));
  ASSERT_EQ(manager.StartSessions(), 2);
  // The second start is refused although the first run may already be ending: the sessions have
  // been started once and are not started again.
  EXPECT_EQ(manager.StartSessions(), 0) << "a second start";
  ASSERT_TRUE(manager.WaitFor([&] { return manager.Ended(); }, 30s));
  manager.WaitUntilEnded();
  // OnStopRequested stands here once although the hook asks twice, which is how the test sees that
  // the second stop did nothing.
  const std::vector<std::string> expected = {"OnCurrentSessionChanged:0", "OnConnectionLoopStarted", "OnSessionsStarting",
                                             "OnStopRequested", "OnStopping", "OnConnectionLoopEnded"};
  std::vector<std::string> events = manager.Events();
  // The selection runs on the starting thread, the rest on the loop: only the loop's order counts.
  events.erase(std::remove(events.begin(), events.end(), "OnCurrentSessionChanged:0"), events.end());
  // The first expected entry is the selection, which was just taken out of the recorded events, so
  // the comparison begins at the second.
  EXPECT_EQ(events, std::vector<std::string>(expected.begin() + 1, expected.end()));
  EXPECT_TRUE(manager.Logs(0).empty()) << "no engine was built";
  EXPECT_TRUE(manager.Logs(1).empty());
  EXPECT_TRUE(manager.States(0).empty());
  // The counts are read after WaitUntilEnded; before it the teardown could still be deleting
  // sessions.
  EXPECT_EQ(manager.deleted.load(), 2) << "the teardown deletes the sessions";
  EXPECT_EQ(manager.GetSessionCount(), 0);
  EXPECT_FALSE(manager.IsStarted());
}

// A launcher channel that keeps what it is sent.
class RecordingChannel : public Downloader::ResultChannel {
 public:
  // The text is copied into a string, so it need not outlive the call. The lock lets a send and a
  // read happen on different threads.
  bool SendResult(int32_t code, const char* text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    results.emplace_back(code, text);
    return true;
  }
  // Returns a copy made under the lock, so the caller can go through it while further results
  // arrive.
  std::vector<std::pair<int32_t, std::string>> Results() {
    std::lock_guard<std::mutex> lock(mutex_);
    return results;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<int32_t, std::string>> results;
};

// A failure travels from the engine's set-up to the session's result activity, and from there as a
// code and a text to the channel if one is linked. The session ends with thread result 1 either
// way.
TEST_F(Manager, AFailedSetUpIsReportedToTheLauncherWithItsCodeAndText) {
  const std::string path = Metainfo("game");
  // A speed mode the engine does not know fails its set-up with activity 1; a folder the
  // chooser refuses with activity 9.
  struct Case {
    const char* what;
    int speedMode;
    bool choose;
    bool link;
    int32_t activity;
    int32_t code;
  };
  // Activity 1 reaches the launcher as code 8 and activity 9 as code 16. The third case fails like
  // the first but has no channel, so its code 0 is not compared with anything.
  const std::vector<Case> cases = {
      {"bad speed mode", 7, false, true, 1, 8},
      {"no save folder", 0, true, true, 9, 16},
      {"no launcher link", 7, false, false, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written in every round, as the parameters are shared by the whole process and would
    // otherwise keep the value of the case before.
    GetDownloadParams().choosePath = c.choose ? 1 : -1;
    // Declared before the manager, so it is destroyed after it: the session holds a pointer to
    // this channel.
    RecordingChannel channel;
    TestManager manager(1);
    // Set before AddSessions, because that call makes the sessions the hook is to configure.
    manager.configure = [&](TestSession* session) {
      session->speedMode = c.speedMode;
      if (c.link) session->SetLauncherLink(&channel);
    };
    ASSERT_EQ(manager.AddSessions(Quorvane::STL::Vector<Quorvane::STL::String>(1, path.c_str())), 1);
    ASSERT_TRUE(manager.PrepareSessions(GetDownloadParams()));
    ASSERT_EQ(manager.StartSessions(), 1);
    ASSERT_TRUE(manager.WaitFor([&] { return manager.Count("OnSessionFinished:0") == 1; }, 60s));
    auto* session = static_cast<TestSession*>(manager.FindSessionByIndex(0));
    ASSERT_NE(session, nullptr);
    // The finished event does not mean that the thread has returned, so the test also waits for
    // the result to leave its starting value of -1.
    ASSERT_TRUE(manager.WaitFor([&] { return session->threadResult.load() != -1; }, 30s));
    EXPECT_EQ(session->threadResult.load(), 1);
    EXPECT_EQ(session->ResultActivity(), c.activity);
    EXPECT_TRUE(session->ResultReported());
    const auto results = channel.Results();
    if (c.link) {
      ASSERT_EQ(results.size(), 1u);
      EXPECT_EQ(results[0].first, c.code);
      // The launcher gets the same text the formatter gives for this activity with a second
      // argument of 0.
      EXPECT_EQ(results[0].second, std::string(Downloader::FormatSessionError(c.activity, 0).c_str()));
    } else {
      EXPECT_TRUE(results.empty());
    }
    manager.StopAndWait();
  }
}

TEST_F(Manager, NothingStartsWhenTheApplicationOrASessionRefuses) {
  const std::string path = Metainfo("game");
  struct Case {
    const char* what;
    bool canStart;
    bool prepare;
  };
  // Exactly one of the two refuses in each case, so each refusal is shown to be enough by itself.
  for (const Case& c : {Case{"application", false, true}, Case{"session", true, false}}) {
    SCOPED_TRACE(c.what);
    DownloadParams& params = GetDownloadParams();
    // The first case leaves its path in this process-wide list. Emptied here, the size of 1
    // checked below can only come from the response file of this round.
    params.torrentList.clear();
    params.responseFile = path.c_str();
    TestManager manager;
    manager.canStart = c.canStart;
    manager.configure = [&](TestSession* session) { session->prepareAnswer = c.prepare; };
    EXPECT_FALSE(manager.StartDownloading(params));
    EXPECT_EQ(params.torrentList.size(), 1u) << "the response file becomes the list";
    EXPECT_EQ(manager.GetSessionCount(), 1) << "the sessions stay";
    EXPECT_FALSE(manager.IsStarted());
  }
}

TEST_F(Manager, TheDirectDownloadOptionReplacesTheServers) {
  const std::string path = Metainfo("game", 5 * 16384 + 1);  // 6 pieces
  DownloadParams& params = GetDownloadParams();
  // The bar separates two addresses, and the range in brackets stands for one server per number: 3
  // from the first and 1 from the second make the 4 expected below.
  params.directDownloadUrl = "http://10.0.0.[1-3]/files/|http://example.test:8080/x";
  TestManager manager(1);
  ASSERT_EQ(manager.AddSessions(Quorvane::STL::Vector<Quorvane::STL::String>(1, path.c_str())), 1);
  ASSERT_TRUE(manager.PrepareSessions(params));
  // Nothing has been selected, and index -1 still finds the only session. The reference points
  // into that session, so it is good only while the manager keeps it.
  const auto& servers = manager.FindSessionByIndex(-1)->Response().servers;
  ASSERT_EQ(servers.size(), 4u);
  // The port stays part of the host, and the servers keep the order of the option with the range
  // counted upwards.
  const char* hosts[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "example.test:8080"};
  for (size_t i = 0; i < servers.size(); ++i) {
    EXPECT_EQ(std::string(servers[i].host.c_str()), hosts[i]);
    EXPECT_EQ(std::string(servers[i].scheme.c_str()), "http://");
    EXPECT_EQ(servers[i].begin, 0);
    // The end is the last piece and not one past it: 81921 bytes in pieces of 16384 give pieces 0
    // to 5, the last holding a single byte.
    EXPECT_EQ(servers[i].end, 5);
  }
  // The path comes without its leading slash, while the url of a server from the range is whole,
  // with the number filled in.
  EXPECT_EQ(std::string(servers[3].path.c_str()), "x");
  EXPECT_EQ(std::string(servers[0].url.c_str()), "http://10.0.0.1/files/");
}

TEST_F(Manager, ATeardownWithAPieceRequestAtASilentServerEndsWhileTheMainThreadAsksForTheSessions) {
  // The engine's shutdown waits for its HTTP request to end on the main loop; the main thread
  // meanwhile keeps asking for the sessions, as the display and the launcher link do.
  QuorvaneTest::HttpTestServer server;
  QuorvaneTest::HttpTestServerRoute silent;
  silent.fault = QuorvaneTest::HttpFault::Silent;
  // All six pieces and the whole file are served silently, so whichever the engine asks for first,
  // its request stays open.
  for (int piece = 0; piece < 6; ++piece) server.Serve("/files/" + std::to_string(piece), silent);
  server.Serve("/files/game", silent);
  const std::string path = Metainfo("game", 5 * 16384 + 1);
  DownloadParams& params = GetDownloadParams();
  params.directDownloadUrl = server.Url("/files/").c_str();
  TestManager manager(1);
  ASSERT_EQ(manager.AddSessions(Quorvane::STL::Vector<Quorvane::STL::String>(1, path.c_str())), 1);
  ASSERT_TRUE(manager.PrepareSessions(params));
  ASSERT_EQ(manager.StartSessions(), 1);
  // The stop must find a request under way; stopping earlier would test a teardown with nothing to
  // wait for.
  ASSERT_TRUE(manager.WaitFor([&] { return server.RequestCount() >= 1; }, 30s));
  Platform::RunLoop& loop = Platform::RunLoop::Main();
  // Asks every 5 ms on the main loop, the same loop the open request needs in order to end. If
  // GetSessionCount waited for the teardown there, the two would block each other.
  const auto asking = loop.AddTimer(5, [&] { manager.GetSessionCount(); }, 5);
  const auto start = std::chrono::steady_clock::now();
  manager.StopAllSessions();
  ASSERT_TRUE(manager.WaitFor([&] { return !manager.IsStarted(); }, 60s));
  loop.CancelTimer(asking);
  // Not the helper's bounded wait: the request ended while the main loop kept running.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(Downloader::PieceHelper::kTeardownWaitMs));
  // Checked after the timer is cancelled: no transfer may be left on the loop that could call back
  // into a helper already gone.
  EXPECT_EQ(loop.TransferCount(), 0u);
  manager.WaitUntilEnded();
}

TEST_F(Manager, AStopWhileTheTelemetryServerKeepsTheUsageReportWaitingEndsAtTheReportsTimeLimit) {
  // The download's tracker answers, so the run ends with a usage report, sent on the session
  // thread before its teardown.
  QuorvaneTest::HttpTestServer tracker;
  // A complete tracker answer in bencoding: ask again after 1800 seconds, and an empty peer list,
  // so the session has nobody to connect to.
  tracker.ServeBody("/announce", "d8:intervali1800e5:peers0:e");
  QuorvaneTest::HttpTestServer telemetry;
  // The usage report is sent to the local telemetry server. The fixture resets these settings
  // after the test.
  Tracker::SetAnnounceHost(Tracker::Region::UnitedStates, "127.0.0.1");
  Tracker::SetAnnouncePort(telemetry.Port());
  Tracker::SetAppName("Launcher");
  // SetUp turned the tracker off, but this run has to announce itself before it can end with a
  // report.
  GetDownloadParams().dontUseTracker = false;
  const std::string path = Metainfo("game", 100000, tracker.Url("/announce"));
  // One line per thread with its id and name, so comparing two of these texts notices a thread
  // that was replaced as well as one that was added.
  auto threads = [] { return QuorvaneTest::RunCommand("grep . /proc/" + std::to_string(getpid()) + "/task/*/comm"); };
  const struct {
    const char* name;
    QuorvaneTest::HttpFault fault;
  } cases[] = {
      {"telemetry answers nothing", QuorvaneTest::HttpFault::Silent},
      {"telemetry trickles a byte a second", QuorvaneTest::HttpFault::SlowTrickle},
  };
  const auto limit = std::chrono::milliseconds(Tracker::kReportTimeLimitMs);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the started announce of the round before would satisfy the wait below at once,
    // and the stop would come too early.
    tracker.ClearRequests();
    telemetry.ClearRequests();
    QuorvaneTest::HttpTestServerRoute route;
    // At one byte a second 600 bytes take ten minutes, longer than the 120 s wait below, so a run
    // that read the body to its end would fail the test.
    route.body = std::string(600, 'x');
    route.fault = c.fault;
    route.trickleDelayMs = 1000;
    telemetry.Serve("/announce", route);
    // Taken before the manager exists and compared after the inner block has destroyed it, so its
    // threads count only if they were left behind.
    const std::string before = threads();
    {
      TestManager manager;
      manager.configure = [](TestSession* session) { session->Report().SetProgram("QDNM", "1302", "enUS"); };
      ASSERT_EQ(manager.AddSessions(Quorvane::STL::Vector<Quorvane::STL::String>(1, path.c_str())), 1);
      ASSERT_TRUE(manager.PrepareSessions(GetDownloadParams()));
      ASSERT_EQ(manager.StartSessions(), 1);
      auto announced = [&] {
        for (const auto& request : tracker.Requests()) {
          if (request.target.find("event=started") != std::string::npos) return true;
        }
        return false;
      };
      // Once the tracker has been told of the start, the stop leads to a usage report.
      ASSERT_TRUE(manager.WaitFor(announced, 30s));
      // The clock starts just before the stop, so the time measured covers the stopped announce,
      // the report and the teardown, but not the start of the run.
      const auto start = std::chrono::steady_clock::now();
      manager.StopAllSessions();
      ASSERT_TRUE(manager.WaitFor([&] { return !manager.IsStarted(); }, 120s));
      manager.WaitUntilEnded();
      const auto took = std::chrono::steady_clock::now() - start;
      // The tracker's stopped announce answers at once; the report's limit is the rest.
      EXPECT_LT(took, limit + 4s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
      // The report went out whole before it was given up.
      ASSERT_GE(telemetry.RequestCount(), 1u);
      const std::string target = telemetry.Requests()[0].target;
      EXPECT_NE(target.find("event=started"), std::string::npos) << target;
      // The fields given to SetProgram, percent-encoded inside the request: %3D is the equals sign
      // and %2C the comma, so it begins app=QDNM,ver=1302,lang=enUS.
      EXPECT_NE(target.find("app%3DQDNM%2Cver%3D1302%2Clang%3DenUS%2Cmsg%3Dbg%2C"), std::string::npos) << target;
      EXPECT_NE(target.find("%2Cti%2C"), std::string::npos) << target;
      EXPECT_EQ(std::string(Tracker::GetAppName().c_str()), "Launcher") << "the report gave the name back";
    }
    // Comparing addresses tells the first round from the later ones; this works because the loop
    // goes over the array by reference.
    if (&c != &cases[0]) {
      // The first round starts what the process keeps (the network and log threads). A test
      // server's thread may take a moment to see its client gone.
      const auto until = std::chrono::steady_clock::now() + 10s;
      while (threads() != before && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
      EXPECT_EQ(threads(), before) << "every thread of the manager and its session was joined";
    }
  }
}

TEST_F(Manager, SeveralSessionsPrefixTheirLinesAndKeepApartFolders) {
  const std::string first = Metainfo("first");
  const std::string second = Metainfo("second");
  TestManager manager(1);
  Quorvane::STL::Vector<Quorvane::STL::String> paths;
  paths.push_back(first.c_str());
  paths.push_back(second.c_str());
  ASSERT_EQ(manager.AddSessions(paths), 2);
  ASSERT_TRUE(manager.PrepareSessions(GetDownloadParams()));
  ASSERT_EQ(manager.StartSessions(), 2);
  // Both sessions must have logged something, or the loop below would pass on an empty list.
  ASSERT_TRUE(manager.WaitFor([&] { return !manager.Logs(1).empty() && !manager.Logs(0).empty(); }, 60s));
  // The engine's lines carry the prefix; the session's own (its UPnP line) do not.
  for (int32_t index : {0, 1}) {
    // The prefix counts from 1 while the index counts from 0: session 0 writes [1] and session 1
    // writes [2].
    const std::string prefix = "[" + std::to_string(index + 1) + "] ";
    for (const std::string& line : manager.Logs(index)) {
      if (line != "UPnP option is disabled.") {
        // Searching backwards from position 0 can match only at the start of the line, so a prefix
        // further in does not count.
        EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
      }
    }
  }
  EXPECT_EQ(manager.FindSessionByIndex(1)->LogPrefix(), "[2] ");
  EXPECT_TRUE(manager.FindSessionByIndex(0)->MultiSession());
  manager.StopAndWait();

  // The same download alone: with one session there is nothing to tell apart, so the prefix is off
  // and empty. It starts without PrepareSessions, so the prefix does not depend on that call.
  TestManager single(1);
  ASSERT_EQ(single.AddSessions(Quorvane::STL::Vector<Quorvane::STL::String>(1, first.c_str())), 1);
  ASSERT_EQ(single.StartSessions(), 1);
  EXPECT_FALSE(single.FindSessionByIndex(0)->PrefixOn());
  EXPECT_FALSE(single.FindSessionByIndex(0)->MultiSession());
  EXPECT_TRUE(single.FindSessionByIndex(0)->LogPrefix().empty());
}

TEST(InstalledGameData, TellsWhichGameDataIsThere) {
  struct Case {
    int mode;
    std::vector<const char*> files;  // "app/" makes the application a folder
    int answer;
  };
  // Modes 2 and 3 differ in the application: 2 wants a folder and 3 a plain file, and the wrong
  // kind gives 0 even with data present. Mode 4 takes either. The data then decides between 1 and
  // 2: in mode 4 the expansion alone gives 1, and duskhold beside it 2. Expansion alone is not
  // enough in mode 2. Modes 1 and 9 answer 1 with an empty folder.
  const std::vector<Case> cases = {
      {2, {"app/", "Data/common.VKR", "Data/expansion.VKR"}, 2},
      {2, {"app/", "Data/misc.VKR"}, 1},
      {2, {"Data/misc.VKR", "Data/expansion.VKR"}, 0},
      {2, {"app/", "Data/expansion.VKR"}, 0},
      {3, {"app", "Data/misc.VKR"}, 1},
      {3, {"app", "Data/common.VKR"}, 2},
      {3, {"app/", "Data/misc.VKR"}, 0},
      {4, {"app/", "Data/expansion.VKR", "Data/duskhold.VKR"}, 2},
      {4, {"app", "Data/expansion.VKR"}, 1},
      {4, {"app/"}, 0},
      {1, {}, 1},
      {9, {}, 1},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so files of an earlier one cannot change the answer.
    TempDir dir;
    std::string listed;
    for (const char* file : c.files) {
      std::string name = file;
      listed += name + " ";
      // Only the first three letters are replaced, so a trailing slash survives: app/ becomes a
      // name ending in .app/ and is made as a folder, while app becomes a file.
      if (name.rfind("app", 0) == 0) name = "Korrath Realms.app" + name.substr(3);
      if (name.back() == '/') {
        // The quotes are needed, as the application's name contains a space.
        QuorvaneTest::RunCommand("mkdir -p '" + dir / name + "'");
      } else {
        QuorvaneTest::RunCommand("mkdir -p \"$(dirname '" + dir / name + "')\"");
        // A single byte is enough: the answers expected here follow from which entries exist and
        // whether the application is a folder, not from what the files hold.
        QuorvaneTest::WriteWholeFile(dir / name, "x");
      }
    }
    SCOPED_TRACE("mode " + std::to_string(c.mode) + ": " + listed);
    EXPECT_EQ(Downloader::DetectInstalledGameData(c.mode, QuorvaneTest::Backslashed(dir.Path()).c_str()), c.answer);
  }
}

}  // namespace
