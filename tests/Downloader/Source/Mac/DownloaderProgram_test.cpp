// The downloader program as a process, without a display: its start-up cases and bad input, and
// background runs against an HTTP server of the test. Each run gets a bundle of its own (the
// program copied into "Downloader.app" in a temporary folder, with the bundle's resources), so
// that the files a run reads beside it are the test's.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "Downloader/ResponseInfo.h"
#include "support/DownloaderBundle.h"
#include "support/HttpTestServer.h"
#include "support/ProgramSpawn.h"
#include "support/RandomData.h"
#include "support/LauncherStandIn.h"
#include "support/SwarmRig.h"
#include "support/MetainfoWriter.h"
#include "support/TempDir.h"
#include "support/Waits.h"


namespace {

namespace fs = std::filesystem;

void Write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

using QuorvaneTest::ReadWholeFile;

struct Outcome {
  int status = -1;
  std::string output;  // standard output and standard error
};

class DownloaderProgram : public testing::Test {
 protected:
  void SetUp() override {
    app = temp / "Game";
    bundle = app + "/Downloader.app";
    resources = bundle + "/Contents/Resources";
    QuorvaneTest::MakeDownloaderBundle(app);
  }

  // Runs the program to its end; with stopWhen, a termination request (the exit button) goes to it
  // once its output holds that text.
  Outcome Start(std::vector<std::string> arguments, int timeoutSeconds = 60, const std::string& stopWhen = "") {
    const std::string log = temp / ("run" + std::to_string(++runs) + ".txt");
    std::vector<std::string> argv = {bundle + "/Contents/MacOS/downloader", "--headless"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The per-user folders exist, as on a desktop.
    std::vector<std::string> environment = QuorvaneTest::DownloaderUserEnvironment(temp.Path());
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    const pid_t pid = QuorvaneTest::SpawnLogged(argv, QuorvaneTest::WithTestEnvironment(environment), log);
    Outcome run;
    if (pid <= 0) return run;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    bool stopped = false;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (!stopped && ((!stopWhen.empty() && ReadWholeFile(log).find(stopWhen) != std::string::npos) || stopRuns.load())) {
        kill(pid, SIGTERM);
        stopped = true;
      }
      if (std::chrono::steady_clock::now() > until) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        run.output = ReadWholeFile(log) + "\n[killed after the time-out]";
        return run;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.output = ReadWholeFile(log);
    return run;
  }

  // A game installed beside the downloader, for background runs: its version and its country.
  void InstallGame(const std::string& country) {
    Write(app + "/Korrath Realms.app/Contents/Info.plist",
          "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>QuorvaneFileVersion</key>"
          "<string>3.0.2.8000</string></dict></plist>\n");
    Write(app + "/Data/interface.VKR/kor.ini", "Language=en\nCountry=" + country + "\n");
  }

  static std::string Metainfo() {
    QuorvaneTest::MakerMetainfo meta;
    meta.name = "Patch";
    meta.content = std::string(40000, 'p');
    meta.downloadLabel = "Next Patch";
    return QuorvaneTest::WriteMakerMetainfo(meta);
  }

  QuorvaneTest::TempDir temp;
  std::string app, bundle, resources;
  std::atomic<int> runs{0};
  std::atomic<bool> stopRuns{false};  // a termination request to every run still going
  std::vector<std::string> extraEnvironment;  // given to the runs besides the per-user folders
};

// The folders below base that hold a run's logs.
std::vector<std::string> RunLogFolders(const std::string& base) {
  std::vector<std::string> runs;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(base, error)) {
    if (fs::exists(entry.path() / "Logs/Downloader.log")) runs.push_back(entry.path().string());
  }
  return runs;
}

TEST_F(DownloaderProgram, LogsGoToTheUsersStateFolderOneFolderForEachRunOrToTheFolderAsked) {
  // Logging is off by default (no "Logging" value, no game beside the program): --log=1 turns it on.
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    std::string stateHome;  // XDG_STATE_HOME, or none
    std::string base;       // where the runs' folders are expected
  } cases[] = {
      {"the default state folder", {"--log=1"}, "", temp / ".local/state/quorvane/downloader"},
      {"XDG_STATE_HOME", {"--log=1"}, temp / "state", temp / "state/quorvane/downloader"},
      {"--logFolder", {"--log=1", "--logFolder=" + temp / "my logs"}, "", temp / "my logs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    extraEnvironment.clear();
    if (!c.stateHome.empty()) extraEnvironment.push_back("XDG_STATE_HOME=" + c.stateHome);
    for (int run = 1; run <= 2; ++run) {
      const Outcome outcome = Start(c.arguments);
      EXPECT_EQ(outcome.status, 3) << outcome.output;
      EXPECT_EQ(RunLogFolders(c.base).size(), static_cast<size_t>(run)) << outcome.output;
    }
    for (const std::string& folder : RunLogFolders(c.base)) {
      EXPECT_NE(ReadWholeFile(folder + "/Logs/Downloader.log").find("Downloader running"), std::string::npos);
    }
  }
  // Nothing beside the program, where every user would share it.
  EXPECT_FALSE(fs::exists(app + "/Logs"));
}

TEST_F(DownloaderProgram, TheLogOptionTurnsTheSessionLogsOn) {
  Write(temp / "patch.torrent", Metainfo());
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "--log=1" : "no --log");
    const std::string base = temp / (asked ? "with" : "without");
    std::vector<std::string> arguments = {"--responsefile=" + temp / "patch.torrent", "--saveas=" + base + "/into",
                                          "--upnpby=0", "--dontusebonjour=1", "--logFolder=" + base};
    if (asked) arguments.push_back("--log=1");
    const Outcome run = Start(arguments, 60, "Downloading");
    // Logging off writes nothing at all; on, the main log and the session's peer log.
    EXPECT_EQ(RunLogFolders(base).size(), asked ? 1u : 0u) << run.output;
    bool peerLog = false;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(base, error)) peerLog |= entry.path().filename() == "peer.log";
    EXPECT_EQ(peerLog, asked) << run.output;
  }
}

TEST_F(DownloaderProgram, WithoutAMetainfoFileThereIsNothingToDownload) {
  const Outcome run = Start({});
  EXPECT_EQ(run.status, 3) << run.output;
  EXPECT_NE(run.output.find("There is nothing to download."), std::string::npos) << run.output;
}

TEST_F(DownloaderProgram, AnUnknownOptionIsNamed) {
  const Outcome run = Start({"--responseFile=x.torrent"});
  EXPECT_EQ(run.status, 3) << run.output;
  EXPECT_NE(run.output.find("--responseFile=x.torrent: unknown option"), std::string::npos) << run.output;
}

TEST_F(DownloaderProgram, BadMetainfoFilesAreRefusedWithTheirReason) {
  // Every file of the metainfo fuzz corpus that the reader refuses, and a truncated sound one.
  std::vector<std::string> bad;
  for (const auto& entry : fs::directory_iterator(std::string(QV_TEST_SOURCE_DIR) + "/fuzz/corpus/metainfo")) {
    const std::string bytes = ReadWholeFile(entry.path().string());
    Downloader::ResponseInfo info;
    if (!Downloader::ParseMetainfo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &info)) {
      bad.push_back(entry.path().string());
    }
  }
  const std::string good = Metainfo();
  Write(temp / "truncated.torrent", good.substr(0, good.size() / 2));
  bad.push_back(temp / "truncated.torrent");
  int refused = 0;
  for (const std::string& file : bad) {
    const Outcome run = Start({"--responsefile=" + file});
    EXPECT_NE(run.output.find("cannot be used"), std::string::npos) << file << "\n" << run.output;
    ++refused;
    // A metainfo file that is there but unusable is a failed start.
    EXPECT_EQ(run.status, 2) << file << "\n" << run.output;
    EXPECT_NE(run.output.find("There is nothing to download."), std::string::npos) << run.output;
  }
  EXPECT_GE(refused, 1);
}

TEST_F(DownloaderProgram, AHugePaneFileIsIgnoredWithAMessage) {
  {
    std::ofstream out(resources + "/downloader.pane", std::ios::binary);
    out.seekp(50 << 20);
    out.put('x');
  }
  const Outcome run = Start({});
  EXPECT_EQ(run.status, 3) << run.output;
  EXPECT_NE(run.output.find("too large for the URL it should hold"), std::string::npos) << run.output;
}

TEST_F(DownloaderProgram, ReleaseNotesOf50MBAreNotShownAndTheDownloadGoesOn) {
  // A local page of 50 MB, named by the metainfo file or by the pane file beside it.
  const std::string page = temp / "notes.html";
  {
    std::ofstream out(page, std::ios::binary);
    out << "<html><body>";
    out.seekp(50 << 20);
    out << "</body></html>";
  }
  for (const bool fromPane : {false, true}) {
    SCOPED_TRACE(fromPane ? "the pane file" : "the metainfo file");
    QuorvaneTest::MakerMetainfo meta;
    meta.name = "Patch";
    meta.content = std::string(40000, 'p');
    if (!fromPane) meta.notesUrl = "file://" + page;
    Write(temp / "patch.torrent", QuorvaneTest::WriteMakerMetainfo(meta));
    if (fromPane) {
      Write(resources + "/downloader.pane", "file://" + page);
    } else {
      fs::remove(resources + "/downloader.pane");
    }
    // No peer will come: once the sessions have started (after the notes) the run is stopped.
    const Outcome run = Start({"--responsefile=" + temp / "patch.torrent", "--saveas=" + temp / "into", "--upnpby=0",
                               "--dontusebonjour=1"},
                              60, "has created");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("the release notes " + page + " are 50 MB, more than release notes can be"), std::string::npos)
        << run.output;
  }
}

TEST_F(DownloaderProgram, ABackgroundRunWithNoServerOrNoReadableGameSaysWhichAndEnds) {
  // First no game beside the program, then one of a country of no region (the configuration
  // names no server for it): each run names its own reason, and only its own.
  const struct {
    const char* country;
    const char* reason;
    const char* notSaid;
  } cases[] = {
      {nullptr, "the installed game's version cannot be read from ", "no server is known"},
      {"ZZ", "no server is known", "cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    if (c.country != nullptr) InstallGame(c.country);
    const Outcome run = Start({"--background=1"});
    EXPECT_EQ(run.status, 3) << run.output;
    EXPECT_NE(run.output.find(c.reason), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(c.notSaid), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("There is no background download right now."), std::string::npos) << run.output;
  }
}

TEST_F(DownloaderProgram, TheBackgroundMetainfoIsCachedByItsDateAndA404RemovesOnlyTheCachedCopy) {
  InstallGame("US");
  QuorvaneTest::HttpTestServer server;
  const std::string path = "/background/Kor-3.0.2.8000-PPC-OSX-enUS-BKGND.torrent";
  QuorvaneTest::HttpTestServerRoute route;
  route.body = Metainfo();
  route.lastModified = "Tue, 01 Dec 2026 10:00:00 GMT";
  server.Serve(path, route);
  const std::string seed = "--bgseed=" + server.Url("");
  const std::string cache = temp / "cache/Quorvane/background.torrent";

  // First run: the check, then the file itself, which is cached with its date. No session can
  // start here, so the run ends there.
  // The sessions then start: the run is stopped there, as with Ctrl-C.
  const std::string started = "has created";
  Outcome run = Start({"--background=1", seed}, 60, started);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_EQ(ReadWholeFile(cache), route.body) << run.output;
  size_t gets = 0;
  for (const auto& request : server.Requests()) gets += request.target == path;
  EXPECT_EQ(gets, 2u) << run.output;
  EXPECT_NE(ReadWholeFile(temp / "data/Quorvane/DownloaderDefaults.txt").find("Background Patch Date=Tue, 01 Dec 2026 10:00:00 GMT"),
            std::string::npos);

  // Unchanged: only the check.
  server.ClearRequests();
  run = Start({"--background=1", seed}, 60, started);
  gets = 0;
  for (const auto& request : server.Requests()) gets += request.target == path;
  EXPECT_EQ(gets, 1u) << run.output;

  // Changed: fetched again.
  server.ClearRequests();
  route.lastModified = "Wed, 02 Dec 2026 10:00:00 GMT";
  route.body = Metainfo() + "";
  server.Serve(path, route);
  run = Start({"--background=1", seed}, 60, started);
  gets = 0;
  for (const auto& request : server.Requests()) gets += request.target == path;
  EXPECT_EQ(gets, 2u) << run.output;

  // Gone from the server: the cached copy goes, and nothing else in its folder.
  Write(temp / "cache/Quorvane/other.txt", "keep");
  QuorvaneTest::HttpTestServerRoute missing;
  missing.status = 404;
  server.Serve(path, missing);
  run = Start({"--background=1", seed});
  EXPECT_EQ(run.status, 3) << run.output;
  EXPECT_NE(run.output.find("There is no background download right now."), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_EQ(ReadWholeFile(temp / "cache/Quorvane/other.txt"), "keep");
}

TEST_F(DownloaderProgram, ASessionThatFailsAtSetUpEndsTheRunWithItsReason) {
  // A first run holds the download's folder (it finds no peer and waits); a second run to the
  // same folder cannot claim it: its session ends at set-up, and so does the run, with the reason.
  Write(temp / "patch.torrent", Metainfo());
  const std::vector<std::string> arguments = {"--responsefile=" + temp / "patch.torrent", "--saveas=" + temp / "into",
                                              "--upnpby=0", "--dontusebonjour=1"};
  Outcome first;
  std::thread holder([&] { first = Start(arguments, 120); });
  bool held = false;
  for (int i = 0; i < 3000 && !held; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::error_code error;
    // The claim's lock file lies in the save folder.
    for (const auto& entry : fs::directory_iterator(temp / "into", error)) {
      held = held || entry.path().filename().string().rfind(".QDE=", 0) == 0;
    }
  }
  EXPECT_TRUE(held) << "the first run never claimed its folder";
  const Outcome second = Start(arguments, 60);
  stopRuns = true;
  holder.join();
  EXPECT_EQ(second.status, 1) << second.output;
  EXPECT_NE(second.output.find("already downloading that file to that location"), std::string::npos) << second.output;
  // The error's title names the download, and no text key shows through unexpanded.
  EXPECT_NE(second.output.find("An error occurred while trying to download Patch."), std::string::npos) << second.output;
  EXPECT_EQ(second.output.find('{'), std::string::npos) << second.output;
  // The first run was only stopped.
  EXPECT_EQ(first.status, 1) << first.output;
  EXPECT_EQ(first.output.find("already downloading"), std::string::npos) << first.output;
}

using QuorvaneTest::HaveLibtorrent;

TEST_F(DownloaderProgram, DownloadsFromEitherKindOfSeedUnattendedWithAProgressLine) {
  // One download, each time from a seed of another program as the swarm's only live peer.
  QuorvaneTest::Opentracker tracker;
  if (!tracker.Available()) GTEST_SKIP() << "opentracker is not available";
  const QuorvaneTest::SwarmFiles files = QuorvaneTest::MakeSwarmFiles(temp, "game.bin", 16 * 65536 + 123, 65536, tracker.AnnounceUrl());
  ASSERT_FALSE(files.torrent.empty());
  tracker.Allow(QuorvaneTest::InfoHashHex(files.torrent));
  ASSERT_TRUE(tracker.Restart());
  for (const std::string kind : {"libtorrent", "transmission"}) {
    SCOPED_TRACE(kind);
    std::unique_ptr<QuorvaneTest::LibtorrentPeer> libtorrent;
    std::unique_ptr<QuorvaneTest::TransmissionPeer> transmission;
    if (kind == "libtorrent") {
      if (!HaveLibtorrent()) continue;
      libtorrent = std::make_unique<QuorvaneTest::LibtorrentPeer>(true, files.torrent, files.seedFolder);
      ASSERT_NE(libtorrent->Port(), 0) << libtorrent->Program().Transcript();
    } else {
      if (!QuorvaneTest::HaveTool("transmission-daemon")) continue;
      // Its configuration and state live in the test's folder and go with it.
      transmission = std::make_unique<QuorvaneTest::TransmissionPeer>(files.torrent, files.seedFolder, temp / "transmission");
      ASSERT_TRUE(transmission->Available());
      ASSERT_TRUE(transmission->WaitComplete(std::chrono::seconds(60)));
    }
    const std::string into = temp / ("into-" + kind);
    const Outcome run = Start({"--responsefile=" + files.torrent, "--saveas=" + into, "--upnpby=0", "--dontusebonjour=1"}, 120);
    EXPECT_EQ(run.status, 0) << run.output;
    std::string found;
    for (const auto& entry : fs::recursive_directory_iterator(into)) {
      if (entry.path().filename() == "game.bin") found = entry.path().string();
    }
    ASSERT_FALSE(found.empty()) << run.output;
    EXPECT_EQ(QuorvaneTest::Sha1OfFile(found), QuorvaneTest::Sha1OfFile(files.dataPath));
    // Plain progress lines (not a terminal), the last at 100 %.
    EXPECT_NE(run.output.find("100%"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("download complete"), std::string::npos) << run.output;
    // The last progress line says what finished, how much and how long it took; no line names an
    // empty download.
    const size_t finished = run.output.rfind("\nFinished downloading \"game.bin\". 1.00 MB in ");
    EXPECT_NE(finished, std::string::npos) << run.output;
    EXPECT_EQ(run.output.find('%', finished), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("\"\"..."), std::string::npos) << run.output;
    if (transmission != nullptr) {
      // It sent the data (its listing says "None" before it uploads anything).
      const std::string uploaded = transmission->Field("Uploaded");
      EXPECT_TRUE(!uploaded.empty() && uploaded != "None") << uploaded;
    }
  }
}

TEST_F(DownloaderProgram, ASeedRunOnCompleteDataSeedsUntilStoppedAndKeepsItsLeechConnected) {
  if (!HaveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  QuorvaneTest::Opentracker tracker;
  if (!tracker.Available()) GTEST_SKIP() << "opentracker is not available";
  // Large enough that the leech keeps hundreds of requests out to us at the seed run's rate.
  const QuorvaneTest::SwarmFiles files = QuorvaneTest::MakeSwarmFiles(temp, "game.bin", 24 << 20, 262144, tracker.AnnounceUrl());
  ASSERT_FALSE(files.torrent.empty());
  tracker.Allow(QuorvaneTest::InfoHashHex(files.torrent));
  ASSERT_TRUE(tracker.Restart());
  Outcome seeding;
  std::thread run([&] {
    seeding = Start({"--seed=1", "--responsefile=" + files.torrent, "--saveas=" + files.seedFolder, "--upnpby=0",
                     "--dontusebonjour=1"},
                    180 * QuorvaneTest::kWaitFactor);
  });
  const std::string log = temp / "run1.txt";
  const auto until = std::chrono::steady_clock::now() + QuorvaneTest::Scaled(std::chrono::seconds(60));
  while (ReadWholeFile(log).find("seeding until stopped") == std::string::npos && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Still there a while after its data was found whole, as the leech comes.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(seeding.status, -1) << ReadWholeFile(log);
  QuorvaneTest::LibtorrentPeer leech(false, files.torrent, temp / "leech");
  const bool finished = !leech.Program().WaitFor("finished", QuorvaneTest::Scaled(std::chrono::seconds(120))).empty();
  stopRuns = true;
  run.join();
  ASSERT_TRUE(finished) << leech.Program().Transcript() << seeding.output;
  EXPECT_EQ(QuorvaneTest::Sha1OfFile(temp / "leech/game.bin"), QuorvaneTest::Sha1OfFile(files.dataPath));
  // The connection that carried the data (the one we unchoked) stood until the end. Others may
  // close on the way: the leech's to itself, or one of two between us and it.
  const std::string transcript = leech.Program().Transcript();
  const size_t unchoke = transcript.find("in UNCHOKE ");
  ASSERT_NE(unchoke, std::string::npos) << transcript;
  const std::string address = "127.0.0.1:" + transcript.substr(unchoke + 11, transcript.find('\n', unchoke) - unchoke - 11) + " ";
  // Up to the leech's own "finished" line; the leech itself drops its connections to seeds as it
  // finishes, with "torrent finished" as their reason, and may say so first.
  const std::string before = transcript.substr(0, transcript.find("\nfinished\n"));
  for (size_t at = before.find("closed game.bin peer [ " + address); at != std::string::npos;
       at = before.find("closed game.bin peer [ " + address, at + 1)) {
    const std::string line = before.substr(at, before.find('\n', at) - at);
    EXPECT_NE(line.find("torrent finished"), std::string::npos) << transcript;
  }
  EXPECT_EQ(before.find("in UNCHOKE ", unchoke + 1), std::string::npos) << transcript;
  EXPECT_EQ(seeding.status, 0) << seeding.output;
  EXPECT_NE(seeding.output.find("download complete"), std::string::npos) << seeding.output;
}

TEST_F(DownloaderProgram, AnHttpOnlyRunWithACorruptPieceSaysWhichAndEndsFailed) {
  const QuorvaneTest::SwarmFiles files = QuorvaneTest::MakeSwarmFiles(temp, "game.bin", 16 * 65536 + 99, 65536, "");
  ASSERT_FALSE(files.torrent.empty());
  const std::string data = ReadWholeFile(files.dataPath);
  QuorvaneTest::HttpTestServer server;
  for (uint32_t piece = 0; piece * 65536 < data.size(); ++piece) {
    std::string bytes = data.substr(piece * 65536, 65536);
    if (piece == 9) bytes[100] ^= 0x20;
    server.ServeBody("/pieces/" + std::to_string(piece), bytes);
  }
  const Outcome run = Start({"--responsefile=" + files.torrent, "--saveas=" + (temp / "into"), "--nop2p=1",
                             "--directDownloadURL=" + server.Url("/pieces"), "--upnpby=0", "--dontusebonjour=1"},
                            90);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("HTTP piece 9 failed its check from " + server.Url("/pieces")), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("No source is left for piece 9"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("download complete"), std::string::npos) << run.output;
}

TEST_F(DownloaderProgram, ALaunchTargetOutsideTheDownloadIsNeverStarted) {
  // The metainfo asks to start, once done, a program that is not one of its files: the download
  // completes, the refusal is told, and the program never runs.
  if (!HaveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  QuorvaneTest::Opentracker tracker;
  if (!tracker.Available()) GTEST_SKIP() << "opentracker is not available";
  const std::string outside = temp / "outside.sh";
  Write(outside, "#!/bin/sh\ntouch \"$0.ran\"\n");
  chmod(outside.c_str(), 0755);
  QuorvaneTest::MakerMetainfo meta;
  meta.announce = tracker.AnnounceUrl();
  meta.name = "game.bin";
  meta.pieceLength = 65536;
  meta.content = QuorvaneTest::RandomBytes(8 * 65536 + 11, 7);
  meta.launchTarget = outside;
  meta.autolaunch = 2;
  Write(temp / "patch.torrent", QuorvaneTest::WriteMakerMetainfo(meta));
  Write(temp / "seed/game.bin", meta.content);
  tracker.Allow(QuorvaneTest::InfoHashHex(temp / "patch.torrent"));
  ASSERT_TRUE(tracker.Restart());
  QuorvaneTest::LibtorrentPeer seed(true, temp / "patch.torrent", temp / "seed");
  ASSERT_NE(seed.Port(), 0) << seed.Program().Transcript();
  const Outcome run = Start({"--responsefile=" + temp / "patch.torrent", "--saveas=" + temp / "into", "--upnpby=0",
                             "--dontusebonjour=1"},
                            120);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("download complete"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("is not one of the download's files; nothing is launched"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(outside + ".ran")) << run.output;
}

TEST_F(DownloaderProgram, InHiddenModeTheLaunchersEndStopsTheRunAndTheNextRunFinishes) {
  if (!HaveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  QuorvaneTest::Opentracker tracker;
  if (!tracker.Available()) GTEST_SKIP() << "opentracker is not available";
  const QuorvaneTest::SwarmFiles files = QuorvaneTest::MakeSwarmFiles(temp, "game.bin", 96 * 65536, 65536, tracker.AnnounceUrl());
  ASSERT_FALSE(files.torrent.empty());
  tracker.Allow(QuorvaneTest::InfoHashHex(files.torrent));
  ASSERT_TRUE(tracker.Restart());
  const std::string into = temp / "into";
  const std::vector<std::string> common = {"--responsefile=" + files.torrent, "--saveas=" + into, "--upnpby=0",
                                           "--dontusebonjour=1"};
  {
    // A slowed seed (6 MiB at 1.5 MiB/s), so that the download is surely still going when the
    // launcher goes.
    QuorvaneTest::LibtorrentPeer seed(true, files.torrent, files.seedFolder, {}, 1536 * 1024);
    ASSERT_NE(seed.Port(), 0) << seed.Program().Transcript();
    QuorvaneTest::LauncherStandIn launcher;
    std::vector<std::string> hidden = common;
    hidden.push_back("--hiddenProcessing=1");
    hidden.push_back("--hiddenPort=" + std::to_string(launcher.Port()));
    Outcome first;
    std::thread run([&] { first = Start(hidden, 90); });
    ASSERT_EQ(launcher.Next("hello", 30000).word, "hello");
    // Progress reports (0x8003: done, total, ...) come while it downloads; once some of it is
    // done, the launcher quits.
    // Once a report shows the whole it is too late: the test stops waiting there (a run that
    // seeds on would otherwise report for as long as the launcher listens).
    bool midway = false;
    bool whole = false;
    for (int i = 0; i < 400 && !midway && !whole; ++i) {
      const QuorvaneTest::StandInEvent event = launcher.Next("message", 30000);
      if (event.word != "message") break;
      if (event["type"] != std::to_string(0x8003)) continue;
      long done = 0, total = 0;
      std::sscanf(event["values"].c_str(), "%ld,%ld", &done, &total);
      midway = total > 0 && done < total;
      whole = total > 0 && done == total;
    }
    std::string seen;
    for (const auto& event : launcher.Seen()) seen += event.word + ":" + event["type"] + ":" + event["values"] + " ";
    EXPECT_TRUE(midway) << seen;
    launcher.Kill();
    run.join();
    EXPECT_EQ(first.status, 1) << first.output;
  }


  // The next run, unattended, takes up what is there and finishes.
  QuorvaneTest::LibtorrentPeer seed(true, files.torrent, files.seedFolder);
  ASSERT_NE(seed.Port(), 0);
  const Outcome second = Start(common, 120);
  EXPECT_EQ(second.status, 0) << second.output;
  std::string found;
  for (const auto& entry : fs::recursive_directory_iterator(into)) {
    if (entry.path().filename() == "game.bin") found = entry.path().string();
  }
  ASSERT_FALSE(found.empty()) << second.output;
  EXPECT_EQ(QuorvaneTest::Sha1OfFile(found), QuorvaneTest::Sha1OfFile(files.dataPath));
}


TEST_F(DownloaderProgram, InHiddenModeTheLaunchersEndAfterTheDownloadEndsTheRun) {
  // Done, the hidden downloader keeps seeding until the launcher goes; a launcher that crashes
  // then ends it as surely as one that says goodbye.
  if (!HaveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  QuorvaneTest::Opentracker tracker;
  if (!tracker.Available()) GTEST_SKIP() << "opentracker is not available";
  const QuorvaneTest::SwarmFiles files = QuorvaneTest::MakeSwarmFiles(temp, "game.bin", 20 * 65536 + 7, 65536, tracker.AnnounceUrl());
  ASSERT_FALSE(files.torrent.empty());
  tracker.Allow(QuorvaneTest::InfoHashHex(files.torrent));
  ASSERT_TRUE(tracker.Restart());
  QuorvaneTest::LibtorrentPeer seed(true, files.torrent, files.seedFolder);
  ASSERT_NE(seed.Port(), 0) << seed.Program().Transcript();
  QuorvaneTest::LauncherStandIn launcher;
  const std::string into = temp / "into";
  Outcome run;
  std::atomic<bool> ended{false};
  std::thread runner([&] {
    run = Start({"--responsefile=" + files.torrent, "--saveas=" + into, "--upnpby=0", "--dontusebonjour=1",
                 "--hiddenProcessing=1", "--hiddenPort=" + std::to_string(launcher.Port())},
                60);
    ended = true;
  });
  ASSERT_EQ(launcher.Next("hello", 30000).word, "hello");
  // The progress reports run up to the whole.
  bool whole = false;
  for (int i = 0; i < 2000 && !whole; ++i) {
    const QuorvaneTest::StandInEvent event = launcher.Next("message", 30000);
    if (event.word != "message") break;
    if (event["type"] != std::to_string(0x8003)) continue;
    long done = 0, total = 0;
    std::sscanf(event["values"].c_str(), "%ld,%ld", &done, &total);
    whole = total > 0 && done == total;
  }
  EXPECT_TRUE(whole);
  // Still there a while after the end, waiting for the launcher.
  launcher.Drain(2000);
  EXPECT_FALSE(ended.load());
  const auto killed = std::chrono::steady_clock::now();
  launcher.Kill();
  runner.join();
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - killed);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_LT(took.count(), 30) << run.output;
  EXPECT_EQ(run.output.find("[killed after the time-out]"), std::string::npos) << run.output;
  std::string found;
  for (const auto& entry : fs::recursive_directory_iterator(into)) {
    if (entry.path().filename() == "game.bin") found = entry.path().string();
  }
  ASSERT_FALSE(found.empty()) << run.output;
  EXPECT_EQ(QuorvaneTest::Sha1OfFile(found), QuorvaneTest::Sha1OfFile(files.dataPath));
}

}  // namespace
