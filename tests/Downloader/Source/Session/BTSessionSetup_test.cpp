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

#include <chrono>
#include <string>

#include "Downloader/FolderClaim.h"
#include "SessionRun.h"
#include "support/MetainfoWriter.h"
#include "support/RandomData.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Downloader::BTSession;
using QuorvaneTest::SessionRun;
using QuorvaneTest::TempDir;

// At 64 bits wide, this makes the piece count times the length a 64-bit product.
constexpr uint64_t kPieceLength = 16384;

// A loopback listener held for the test: the port is in use.
class HeldPort {
 public:
  // Port 0 lets the system choose a free port. Port() stays 0 when any step fails, for instance
  // when the asked port is in use, so callers test for 0 to learn whether the port is really held.
  explicit HeldPort(uint16_t port = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    socklen_t size = sizeof address;
    // The steps stop at the first failure. getsockname overwrites the address with the bound one,
    // which is how a port chosen by the system becomes known.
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
  // Starts the helper with pipes as its standard input and output, then blocks until its first
  // line arrives. The claim is therefore settled, one way or the other, when the constructor
  // returns.
  explicit OtherClaim(const std::string& folder) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    // The child must not keep this process's ends: with a write end of its own input still open it
    // would never see the end of that input, and the destructor would wait forever.
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    const std::string program = std::string(QV_TEST_HELPER_DIR) + "/claim_folder";
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(folder.c_str()), nullptr};
    // posix_spawn returns an error number instead of setting a pid to test, so a failure is marked
    // with -1 and the destructor then waits for no process.
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // With its own copy of the output's write end closed, this process reads an end of file if the
    // helper dies without a word, instead of hanging in fgets.
    close(toChild[0]);
    close(fromChild[1]);
    input_ = toChild[1];
    char line[32] = {};
    FILE* output = fdopen(fromChild[0], "r");
    // fgets keeps the newline, so the tests compare with "claimed\n" and "refused\n". The answer
    // stays empty if the helper could not start.
    if (output != nullptr && std::fgets(line, sizeof line, output) != nullptr) answer_ = line;
    if (output != nullptr) std::fclose(output);
  }
  ~OtherClaim() {
    // Closing comes before waiting, since the helper runs until its input ends. Once the
    // destructor returns the process has exited and its claim is gone.
    if (input_ >= 0) close(input_);  // the helper releases at the end of its input
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  const std::string& Answer() const { return answer_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::string answer_;
};

// The members are public because the case lambdas reach them through a SessionSetup reference,
// which protected access from a derived test class would not allow.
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
    // Four pieces give 4 * 16384 - 100 = 65436 bytes, the last piece holding 16284. The same piece
    // count yields the same bytes again, which the test with data already present relies on.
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
         // A plain file stands where a parent folder is needed, so creating the folder fails
         // whatever the user's permissions, even for root.
         QuorvaneTest::WriteWholeFile(t.dir_ / "plain", "x");
         run.params.savePath = (t.dir_ / "plain/below").c_str();
       },
       Downloader::kEndIoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRun run;
    MakeDownload(run, 4);
    // The case's change follows the working set-up so that it overrides just one part of it.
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
  // This works on the same folder because the helper's claim ended with the block above, and the
  // refused session left none of its own.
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
  // The chosen folder replaces the save path set by MakeDownload, and the single file's name is
  // appended to it.
  EXPECT_EQ(std::string(run.session.CopyState().folderText.c_str()), dir_ / "chosen/game.bin");
  run.Stop();
}

TEST_F(SessionSetup, ListensOnThePortOrTheFirstFreeOneOfTheRange) {
  HeldPort taken;
  ASSERT_NE(taken.Port(), 0);
  // Three ports in a row, the first in use: the second is taken.
  uint16_t base = 0;
  std::unique_ptr<HeldPort> held;
  // The last candidate is 59998, so neither the two ports after it nor the next step overflows 16
  // bits.
  for (uint16_t candidate = 20000; candidate < 60000 && base == 0; candidate += 7) {
    auto probe = std::make_unique<HeldPort>(candidate);
    if (probe->Port() == 0) continue;
    // These two are bound just to show that the ports are free, and are released at the end of the
    // pass. The first port stays held through the move below.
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
    // With base 20000, the preferred port and 20000 are both in use, so the session must settle on
    // 20001.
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
  // A range of one port, which is still held from the search above, leaves no fallback.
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
  // Counted after the run has finished, so the one extra record can come only from the shutdown.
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
  // The stop does not turn the result into a stopped one, as it does in the test above, because no
  // data is missing.
  run.stop = 1;
  ASSERT_TRUE(run.WaitFor([&] { return run.finished.load(); }, 30s));
  EXPECT_EQ(run.initResult, Downloader::kSessionSetUp);
  EXPECT_EQ(run.runResult, Downloader::kSessionComplete);
  // Taken before Stop, whose own publication would otherwise be the last record.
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
  // Pieces found by the check count as new, though nothing was downloaded.
  EXPECT_EQ(published.back().newPieces, 300u);
  EXPECT_EQ(published.back().pieceCount, 300u);
  EXPECT_EQ(run.report.bytesLeftAtStart, 0u);
  run.Stop();
}

}  // namespace
