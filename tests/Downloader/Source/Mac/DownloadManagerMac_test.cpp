// The downloader's manager and session over real metainfo files: what a session's preparation
// does to the shared parameters and the response (background runs, the response file's keys, the
// options), the refusal of several sessions that would each ask for a folder, the session to
// launch, the starting speed mode, the launcher's messages as the manager takes them, and the
// reports that go back to a stand-in launcher.
#include "DownloaderApp/DownloadManagerMac.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "Downloader/IniSettings.h"
#include "Downloader/ReportParameter.h"
#include "DownloaderApp/DownloaderHost.h"
#include "DownloaderApp/LauncherClient.h"
#include "DownloaderApp/LauncherMessages.h"
#include "Platform/RunLoop/RunLoop.h"
#include "support/EngineLogFolder.h"
#include "support/LauncherStandIn.h"
#include "support/MetainfoWriter.h"
#include "support/TempDir.h"

namespace {

using QuorvaneTest::LauncherStandIn;
using QuorvaneTest::MakerMetainfo;
using QuorvaneTest::TempDir;

// Stands in for the application behind the host interface. It keeps what the manager pushes, so a
// test can read it back, and answers the rest from plain fields that a test sets first. The two
// folder and file choosers return false and the error sheet does nothing, so no run waits for a
// person.
class RecordingHost final : public DownloaderHost {
 public:
  bool PushSessionStateToDisplay(const Downloader::DownloadState&, const Downloader::UPnPDeviceState& mapping, int index,
                                 uint32_t&) override {
    // The mapping comes by reference and belongs to the caller, so its values are copied here; a
    // later change to the session's device shows only after another push.
    pushedIndex = index;
    pushedMapped = mapping.portMapped.load();
    pushedManufacturer = mapping.manufacturer;
    pushedModel = mapping.modelName;
    return true;
  }
  void LogSessionLine(const char* text) override { logLines.push_back(text); }
  void StartRefreshTimer() override { ++refreshStarts; }
  void StopRefreshTimer() override {}
  void StopAutoThrottle() override {}
  void UpdateStateNow() override {}
  void AdaptForComplete() override {}
  void SessionThreadEnded() override {}
  void ShowErrorSheet(int, int, uint64_t, const std::string&) override {}
  bool ChooseDownloadDirectory(char*, size_t) override { return false; }
  bool ChooseDownloadFile(char*, size_t) override { return false; }
  LauncherClient* Launcher() override { return launcher; }
  bool BackgroundRun() override { return background; }
  int DownloadMode() override { return 2; }
  // The switches go out by address, not by value: preparation can turn them off through the
  // pointer, and a session can be checked to hold this very object.
  std::atomic<uint8_t>* HttpDownloadSwitch() override { return &http; }
  std::atomic<uint8_t>* PeerToPeerSwitch() override { return &p2p; }
  std::atomic<uint8_t>* PeerToPeerAllowed() override { return &allowed; }
  bool FastBackground() override { return fastBackground; }

  std::vector<std::string> logLines;
  int refreshStarts = 0;
  // Starts at -1 so that a push for session 0 can be told from no push at all.
  int pushedIndex = -1;
  bool pushedMapped = false;
  std::string pushedManufacturer, pushedModel;
  // Null means no launcher link. The host does not own the client; a test that sets it must clear
  // it before the client goes.
  LauncherClient* launcher = nullptr;
  bool background = false;
  bool fastBackground = false;
  std::atomic<uint8_t> http{1};
  std::atomic<uint8_t> p2p{1};
  std::atomic<uint8_t> allowed{1};
};

// One object shared by the whole process: PrepareSessions reads its options from it and writes its
// results back into it, so values survive from one test to the next unless they are replaced.
Downloader::DownloadParams& Params() { return Downloader::GetDownloadParams(); }

// Gives each test fresh shared state: default parameters, its own host and no launcher messages.
// The host is registered by pointer, so it must be unregistered before the fixture is destroyed.
class DownloadManagerMacTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Platform::RunLoop::Main().BindToCurrentThread();
    Params() = Downloader::DownloadParams();
    // Default parameters already name a save folder, the working folder. It is emptied here
    // because a given folder settles the question of where to save, and the tests need that
    // question open.
    Params().savePath.clear();
    SetDownloaderHost(&host);
    ResetLauncherMessages();
  }
  void TearDown() override { SetDownloaderHost(nullptr); }

  // Writes a metainfo file for 20000 bytes of content and returns its path. The name and content
  // of the base are replaced, its other settings kept. The file is named after the download, so a
  // second call with the same name overwrites the first file.
  std::string Metainfo(const std::string& name, const MakerMetainfo& base = MakerMetainfo()) {
    MakerMetainfo metainfo = base;
    metainfo.name = name;
    metainfo.content = std::string(20000, 'x');
    const std::string path = folder / (name + ".torrent");
    QuorvaneTest::WriteWholeFile(path, QuorvaneTest::WriteMakerMetainfo(metainfo));
    return path;
  }

  Quorvane::STL::Vector<Quorvane::STL::String> Paths(const std::vector<std::string>& paths) {
    Quorvane::STL::Vector<Quorvane::STL::String> out;
    for (const std::string& p : paths) out.push_back(p.c_str());
    return out;
  }

  RecordingHost host;
  // Must stay declared before the logs, which are given its path: members are destroyed in reverse
  // order, so the logs end before their folder does.
  TempDir folder;
  QuorvaneTest::CoreLogsInFolder logs{folder.Path()};  // the launcher messages and refusals go to the main log
};

// Each row sets the options, prepares one session with a new manager and compares the parameters,
// the response and the switches afterwards.
TEST_F(DownloadManagerMacTest, PreparationSetsTheSharedParametersAndTheResponse) {
  MakerMetainfo asks;
  asks.choosePath = 1;
  asks.launchTarget = "Game.app";
  MakerMetainfo quiet;
  quiet.choosePath = 0;
  MakerMetainfo noP2P;
  noP2P.disableP2P = 1;
  struct Case {
    const char* what;
    MakerMetainfo metainfo;
    bool background;
    int32_t autoLaunchOption;  // -2: the option not given
    std::string savePath;
    int32_t choosePath;        // params afterwards
    int32_t autoLaunch;        // params afterwards
    std::string launchTarget;  // params afterwards
    int32_t responseAutolaunch;
    int32_t blockSize;
    uint8_t p2p;
  };
  // In the background row the option 1 still reaches the response's autolaunch, but the parameters
  // end with autoLaunch -1, choosePath 0 although the metainfo asks with 1, no launch target, and
  // blocks of 4096 instead of 16384. In the second row the given folder alone turns choosePath
  // from 1 to 0.
  const std::vector<Case> cases = {
      {"the response asks for a folder", asks, false, -2, "", 1, -2, "Game.app", -1, 16384, 1},
      {"a save folder given: nothing is asked", asks, false, -2, "/tmp/x", 0, -2, "Game.app", -1, 16384, 1},
      {"the response does not ask", quiet, false, -2, "", 0, -2, "", -1, 16384, 1},
      {"the option sets the response's autolaunch", quiet, false, 1, "", 0, 1, "", 1, 16384, 1},
      {"a background run launches nothing and asks nothing", asks, true, 1, "", 0, -1, "", 1, 4096, 1},
      {"the response forbids peer-to-peer", noP2P, false, -2, "", -1, -2, "", -1, 16384, 0},
  };
  // Set before the sessions are made, since each session is expected to show the value in its own
  // settings. The store is global, so it is cleared after the loop to keep the value out of other
  // tests.
  Downloader::GetIniSettings()["[Downloader]maxUploads"] = "7";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // PrepareSessions overwrites the same object it takes its options from, so each row starts
    // from defaults; otherwise the results of one row would be the options of the next.
    Params() = Downloader::DownloadParams();
    Params().savePath = c.savePath.c_str();
    Params().autoLaunch = c.autoLaunchOption;
    host.background = c.background;
    // A metainfo file that forbids peer-to-peer sets both switches to 0 in the shared host.
    // Turning them on again for each row keeps the result independent of the order of the rows.
    host.p2p = 1;
    host.allowed = 1;
    CDownloadManagerMac manager;
    ASSERT_EQ(manager.AddSessions(Paths({Metainfo("one", c.metainfo)})), 1);
    ASSERT_TRUE(manager.PrepareSessions(Params()));
    // A lone session is accepted under index -1 or 0; the checks below do not depend on which it
    // has.
    Downloader::CDownloadSession* session = manager.FindSessionByIndex(-1);
    if (session == nullptr) session = manager.FindSessionByIndex(0);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(Params().choosePath, c.choosePath);
    EXPECT_EQ(Params().autoLaunch, c.autoLaunch);
    EXPECT_STREQ(Params().launchTarget.c_str(), c.launchTarget.c_str());
    EXPECT_EQ(session->Response().autolaunch, c.responseAutolaunch);
    EXPECT_EQ(Params().blockSize, c.blockSize);
    EXPECT_EQ(Params().background, c.background);
    EXPECT_EQ(host.p2p.load(), c.p2p);
    EXPECT_EQ(host.allowed.load(), c.p2p);
    EXPECT_EQ(Params().p2pDisabledByMetainfo, c.p2p == 0);
    // The session reads the application's live switch.
    EXPECT_EQ(&session->PeerToPeerSwitch(), &host.p2p);
    EXPECT_STREQ(session->Report().programTag.c_str(), "QDNM");
    EXPECT_STREQ(session->Report().build.c_str(), "1302");
    EXPECT_EQ(session->Report().locale.size(), 4u);
    EXPECT_EQ(session->Report().background, c.background ? 1 : 0);
    EXPECT_STREQ(session->Settings()["[Downloader]maxUploads"].c_str(), "7");
  }
  Downloader::GetIniSettings().clear();
}

TEST_F(DownloadManagerMacTest, TheDisplayGetsEachSessionsPortMappingWithItsState) {
  CDownloadManagerMac manager;
  ASSERT_EQ(manager.AddSessions(Paths({Metainfo("one")})), 1);
  ASSERT_TRUE(manager.PrepareSessions(Params()));
  Downloader::CDownloadSession* session = manager.FindSessionByIndex(-1);
  if (session == nullptr) session = manager.FindSessionByIndex(0);
  ASSERT_NE(session, nullptr);
  Downloader::DownloadState state;
  state.publicAddress = "203.0.113.7";
  manager.OnSessionProgress(state, session);
  EXPECT_EQ(host.pushedIndex, session->Index());
  EXPECT_FALSE(host.pushedMapped);
  // The session's UPnP thread mapped the port on a gateway.
  std::snprintf(session->networkConfig.device.manufacturer, 256, "%s", "Acme Works");
  std::snprintf(session->networkConfig.device.modelName, 256, "%s", "RT-100");
  session->networkConfig.device.portMapped = true;
  // The state is the same as in the first push and only the session's device has changed, so the
  // new values can only come from the session's own network configuration.
  manager.OnSessionProgress(state, session);
  EXPECT_TRUE(host.pushedMapped);
  EXPECT_EQ(host.pushedManufacturer, "Acme Works");
  EXPECT_EQ(host.pushedModel, "RT-100");
}

TEST_F(DownloadManagerMacTest, SeveralSessionsThatWouldAskForAFolderAreRefused) {
  const std::string first = Metainfo("first");
  const std::string second = Metainfo("second");
  {
    CDownloadManagerMac manager;
    ASSERT_EQ(manager.AddSessions(Paths({first, second})), 2);
    // The save folder is empty and neither metainfo file settles the choice, so two sessions would
    // each have to ask. The refusal leaves choosePath at -1, as it was.
    EXPECT_FALSE(manager.PrepareSessions(Params()));  // choosePath stays unset
    EXPECT_EQ(Params().choosePath, -1);
  }
  // Fresh defaults bring back the save folder that SetUp emptied; that is the only difference from
  // the refused attempt with the same two files.
  Params() = Downloader::DownloadParams();
  CDownloadManagerMac manager;
  ASSERT_EQ(manager.AddSessions(Paths({first, second})), 2);
  EXPECT_TRUE(manager.PrepareSessions(Params()));  // the working folder is the save folder
  EXPECT_EQ(Params().choosePath, 0);
}

// Session a names a launch target, b names nothing and c asks for autolaunch. Both a and c
// qualify, and the later one wins.
TEST_F(DownloadManagerMacTest, TheLastSessionNamingALaunchIsLaunchedAndTheSpeedModeFollowsTheRun) {
  MakerMetainfo launches;
  launches.launchTarget = "Game.app";
  MakerMetainfo alsoLaunches;
  alsoLaunches.autolaunch = 1;
  CDownloadManagerMac manager;
  ASSERT_EQ(manager.AddSessions(Paths({Metainfo("a", launches), Metainfo("b"), Metainfo("c", alsoLaunches)})), 3);
  manager.OnSessionsStarting();
  EXPECT_EQ(manager.GetAutolaunchIndex(), manager.FindSessionByIndex(2) != nullptr ? 2 : -1);
  EXPECT_EQ(Params().autoLaunch, 1);
  // The target belongs to the chosen session: c has none, so the Game.app of a must not be left in
  // the parameters.
  EXPECT_STREQ(Params().launchTarget.c_str(), "");
  // Three sessions start together, yet the refresh timer is started once.
  EXPECT_EQ(host.refreshStarts, 1);

  struct Mode {
    bool background;
    bool fast;
    int mode;
  };
  // Only a background run that is not marked fast gets mode 1. The fast flag changes nothing in
  // the foreground: false and true both give 0 there.
  for (const Mode& m : {Mode{false, false, 0}, Mode{false, true, 0}, Mode{true, false, 1}, Mode{true, true, 0}}) {
    host.background = m.background;
    host.fastBackground = m.fast;
    CDownloadSessionMac session(&manager);
    EXPECT_EQ(session.GetSpeedMode(), m.mode) << m.background << m.fast;
  }
}

TEST_F(DownloadManagerMacTest, TheLaunchersMessagesAsTheManagerTakesThem) {
  struct Case {
    const char* what;
    std::string payload;
    std::string path;
  };
  // 1500 characters against a limit of 1023, so the last 477 must be dropped.
  const std::string longPath(1500, 'p');
  // The second payload is built with an explicit length of 15: ten characters of path, the zero
  // byte and four of junk. Without the length the string would end at the zero byte and the row
  // would test nothing beyond the first.
  const std::vector<Case> paths = {
      {"a path", "/games/kor.torrent", "/games/kor.torrent"},
      {"a path with its zero byte", std::string("/a.torrent\0junk", 15), "/a.torrent"},
      {"no payload", "", ""},
      {"longer than 1023 characters: cut", longPath, longPath.substr(0, 1023)},
  };
  for (const Case& c : paths) {
    SCOPED_TRACE(c.what);
    // Taken before the message is handled, since the wait is for a serial newer than this one.
    // Read afterwards, it could already count the message and the wait would run out. An empty
    // path counts as a new message too.
    const uint64_t before = LauncherTorrentPathSerial();
    CommChannel::CommBuf message{};
    message.type = LauncherClient::kTorrentPath;
    message.pData = c.payload.empty() ? nullptr : const_cast<char*>(c.payload.data());
    message.nDataSize = static_cast<uint32_t>(c.payload.size());
    EXPECT_TRUE(HandleLauncherMessage(&message, 0));
    EXPECT_TRUE(WaitForLauncherTorrentPath(before, 1000));
    EXPECT_EQ(LauncherTorrentPath(), c.path);
  }

  // Thresholds before any session runs are only kept.
  uint64_t first = 1;
  uint64_t second = 1;
  EXPECT_FALSE(LauncherPieceThresholds(&first, &second));
  CommChannel::CommBuf thresholds{};
  thresholds.type = LauncherClient::kPieceThresholds;
  // Each threshold travels as two 32-bit values, the high half first: 0 and 40 make 40, 0 and 90
  // make 90.
  thresholds.values[0] = 0;
  thresholds.values[1] = 40;
  thresholds.values[2] = 0;
  thresholds.values[3] = 90;
  EXPECT_TRUE(HandleLauncherMessage(&thresholds, 0));
  ASSERT_TRUE(LauncherPieceThresholds(&first, &second));
  EXPECT_EQ(first, 40u);
  EXPECT_EQ(second, 90u);
  // High half 1 and low half -1, whose 32 bits are all set, make 0x1ffffffff. The low half has to
  // be widened as unsigned; with its sign extended it would overwrite the high half.
  thresholds.values[0] = 1;
  thresholds.values[1] = -1;
  EXPECT_TRUE(HandleLauncherMessage(&thresholds, 0));
  ASSERT_TRUE(LauncherPieceThresholds(&first, &second));
  EXPECT_EQ(first, 0x1ffffffffull);

  // Tags add up over messages instead of replacing each other, and empty pieces are dropped: the
  // second text adds just d and e.
  for (const char* tags : {"a;b;c", "d;;e;"}) {
    CommChannel::CommBuf message{};
    message.type = LauncherClient::kTags;
    message.pData = const_cast<char*>(tags);
    message.nDataSize = static_cast<uint32_t>(std::strlen(tags));
    EXPECT_TRUE(HandleLauncherMessage(&message, 0));
  }
  EXPECT_EQ(LauncherTags(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));

  CommChannel::CommBuf other{};
  other.type = LauncherClient::kToggleWindow;
  // False tells the caller that the handler did not take this type.
  EXPECT_FALSE(HandleLauncherMessage(&other, 0));
}

TEST_F(DownloadManagerMacTest, ReportsToTheLauncherOverTheChannel) {
  // Declared before the client, so the client is destroyed first, while the launcher's end still
  // exists.
  LauncherStandIn launcher;
  ASSERT_GT(launcher.Port(), 0);
  LauncherClient client(static_cast<uint16_t>(launcher.Port()));
  ASSERT_TRUE(client.Connect(LauncherClient::kDownloaderIdentifier, 0, &HandleLauncherMessage));
  // Connecting sends a message of its own. It is taken off the queue here so that the reads below
  // line up with the reports.
  ASSERT_EQ(launcher.Next("message", 10000).Number("type"), 0x8001);

  Downloader::DownloadState state;
  state.activity = Downloader::kActivitySetUp;
  // Both sizes exceed 32 bits, so the halves show in the message: the total has low half 16 and
  // high half 1, and the bytes done, total less 16 left, have low half 0 and high half 1.
  state.totalSize = 0x100000010ull;
  state.bytesLeft = 0x10;
  state.downloadRate = 5000;
  state.httpRateFigure = 0x0000000200000003ull;
  state.groupSize[0] = 100;
  state.groupDone[0] = 50;

  // Without a launcher link nothing goes out.
  SendProgressToLauncher(state);
  EXPECT_FALSE(SendThresholdInfo(state));
  host.launcher = &client;
  // While the session initialises, no progress; the groups go out.
  SendProgressToLauncher(state);
  EXPECT_TRUE(SendThresholdInfo(state));
  // Messages are read in the order they arrive. That the group report comes next also proves that
  // the earlier calls, without a link or during set-up, sent nothing.
  EXPECT_EQ(launcher.Next("message", 10000).Number("type"), 0x8006);
  state.groupSize[0] = 0;
  // With its size at 0 the one group filled in above no longer counts, so there is nothing to
  // report.
  EXPECT_FALSE(SendThresholdInfo(state));

  state.activity = Downloader::kActivityRunning;
  SendProgressToLauncher(state);
  const QuorvaneTest::StandInEvent progress = launcher.Next("message", 10000);
  EXPECT_EQ(progress.Number("type"), 0x8003);
  EXPECT_EQ(progress["values"], "0,16,5000,1,1,0,0");  // done 0x1_0000_0000 of 0x1_0000_0010
  // One call sends two messages, the progress and then the HTTP rate. The rate figure
  // 0x0000000200000003 goes out as 2 and 3, high half first, whereas the progress message puts its
  // low halves first.
  const QuorvaneTest::StandInEvent rate = launcher.Next("message", 10000);
  EXPECT_EQ(rate.Number("type"), 0x800b);
  EXPECT_EQ(rate["values"], "2,3,0,0,0,0,0");

  // The launcher's own messages reach the manager's handler through the client.
  const uint64_t before = LauncherTorrentPathSerial();
  // The payload is written as the path's bytes in hex. It crosses a real connection, so unlike the
  // direct calls to the handler it may arrive a while later, hence the longer wait.
  ASSERT_TRUE(launcher.Input("send 0x8007 - 2f782e746f7272656e74"));
  EXPECT_TRUE(WaitForLauncherTorrentPath(before, 10000));
  EXPECT_EQ(LauncherTorrentPath(), "/x.torrent");
  // The client is local to this test and goes before TearDown runs, so the host must not keep its
  // address.
  host.launcher = nullptr;
}

}  // namespace
