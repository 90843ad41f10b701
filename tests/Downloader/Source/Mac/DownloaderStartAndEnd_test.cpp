// How soon the downloader program, run unattended as a process, gets from its start to its
// sessions and from a complete download to its exit: the server-configuration step ends when its
// fetch ends (or at once when nothing can be fetched), its time-out only holds for a server that
// does not answer, and a finished download ends the run without waiting for the next status
// update. Each run gets a bundle of its own in a temporary folder; times are taken between two
// lines of the same run, never from the start, so a slow machine only widens what the limits allow.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/DownloaderBundle.h"
#include "support/HttpTestServer.h"
#include "support/MetainfoWriter.h"
#include "support/SwarmRig.h"
#include "support/TempDir.h"


namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using QuorvaneTest::ReadWholeFile;

// One run of the program with its standard output and errors on a pipe, each line kept with the
// time it arrived.
class ProgramRun {
 public:
  ProgramRun(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<char*> args, envs;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : environment) envs.push_back(const_cast<char*>(e.c_str()));
    envs.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envs.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }

  ~ProgramRun() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  // The time the first line holding text arrived, waiting for it until limit; nullopt without it.
  std::optional<Clock::time_point> WaitFor(const std::string& text, std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    for (size_t seen = 0;; ++seen) {
      while (seen == lines_.size()) {
        if (!ReadSome(until)) return std::nullopt;
      }
      if (lines_[seen].text.find(text) != std::string::npos) return lines_[seen].at;
    }
  }

  // Waits for the exit (all output read); its status, or -1 after limit.
  int Wait(std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (ReadSome(until)) {
    }
    while (status_ < 0 && Clock::now() < until) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        exitedAt_ = Clock::now();
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    return status_;
  }

  void Stop() {
    if (pid_ > 0 && status_ < 0) kill(pid_, SIGTERM);
  }

  Clock::time_point ExitedAt() const { return exitedAt_; }

  std::string Output() const {
    std::string all;
    for (const auto& line : lines_) all += line.text + "\n";
    return all + partial_;
  }

 private:
  struct Line {
    Clock::time_point at;
    std::string text;
  };

  // Reads what the pipe has until limit; false at its end or at limit.
  bool ReadSome(Clock::time_point until) {
    if (out_ < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::min<long long>(left, 200))) <= 0) return true;
    char chunk[4096];
    const ssize_t got = read(out_, chunk, sizeof chunk);
    if (got <= 0) {
      close(out_);
      out_ = -1;
      return false;
    }
    const auto now = Clock::now();
    for (ssize_t i = 0; i < got; ++i) {
      // A terminal's progress line is redrawn after a carriage return: each drawing is a line.
      if (chunk[i] == '\n' || chunk[i] == '\r') {
        lines_.push_back({now, partial_});
        partial_.clear();
      } else {
        partial_ += chunk[i];
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
  Clock::time_point exitedAt_;
  std::vector<Line> lines_;
  std::string partial_;
};

double Seconds(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

constexpr const char* kSessionsStarted = "has created";

class DownloaderStartAndEnd : public testing::Test {
 protected:
  void SetUp() override {
    bundle = QuorvaneTest::MakeDownloaderBundle(temp / "Game");
    configCopy = temp / "data/Quorvane/QuorvaneDownloader.ini";
  }

  // The program, unattended, with per-user folders of the test's own.
  std::unique_ptr<ProgramRun> Start(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {bundle + "/Contents/MacOS/downloader", "--headless", "--upnpby=0", "--dontusebonjour=1"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::vector<std::string> env =
        QuorvaneTest::WithTestEnvironment(QuorvaneTest::DownloaderUserEnvironment(temp.Path()));
    return std::make_unique<ProgramRun>(argv, env);
  }

  // A metainfo file whose download never starts here (its tracker is not there): the runs end
  // once the sessions have started.
  std::string Metainfo() {
    QuorvaneTest::MakerMetainfo meta;
    meta.name = "Patch";
    meta.content = std::string(40000, 'p');
    const std::string path = temp / "patch.torrent";
    std::ofstream(path, std::ios::binary) << QuorvaneTest::WriteMakerMetainfo(meta);
    return path;
  }

  QuorvaneTest::TempDir temp;
  std::string bundle, configCopy;
};

// The configuration step against a server of the test: an answer, a 404 or a failure ends it as
// it comes; a server that stays silent holds the sessions back until the step's time-out.
TEST_F(DownloaderStartAndEnd, TheConfigurationStepEndsWithItsFetch) {
  const std::string kIni = "; the test's configuration\nSomeSetting=1\n";
  struct Case {
    const char* name;
    int status;
    QuorvaneTest::HttpFault fault;
    bool keptBefore;         // a copy from an earlier run lies on disk
    const char* copyAfter;   // the copy after the step; nullptr: none
    bool waitsForTimeOut;
  } cases[] = {
      {"an answer", 200, QuorvaneTest::HttpFault::None, false, kIni.c_str(), false},
      {"a 404", 404, QuorvaneTest::HttpFault::None, true, nullptr, false},
      {"a server error", 500, QuorvaneTest::HttpFault::None, true, "; kept\n", false},
      {"a reset mid-answer", 200, QuorvaneTest::HttpFault::ResetMidBody, true, "; kept\n", false},
      {"a silent server", 200, QuorvaneTest::HttpFault::Stall, true, "; kept\n", true},
  };
  const std::string metainfo = Metainfo();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(configCopy);
    if (c.keptBefore) {
      fs::create_directories(fs::path(configCopy).parent_path());
      std::ofstream(configCopy) << "; kept\n";
    }
    QuorvaneTest::HttpTestServer server;
    QuorvaneTest::HttpTestServerRoute route;
    route.status = c.status;
    route.body = c.status == 200 ? kIni : "no";
    route.fault = c.fault;
    server.Serve("/update/Downloader.ini", route);
    auto run = Start({"--responsefile=" + metainfo, "--saveas=" + temp / "into", "--bgseed=" + server.Url("")});
    ASSERT_TRUE(server.WaitForRequests(1, 60000)) << run->Output();
    const auto asked = Clock::now();
    const auto started = run->WaitFor(kSessionsStarted, 60s);
    ASSERT_TRUE(started.has_value()) << run->Output();
    const double waited = Seconds(*started - asked);
    if (c.waitsForTimeOut) {
      // The two-second time-out runs from before the request left, so some of it may be gone.
      EXPECT_GE(waited, 1.2) << run->Output();
    } else {
      // The time-out would have been two seconds.
      EXPECT_LT(waited, 1.5) << run->Output();
    }
    if (c.copyAfter == nullptr) {
      EXPECT_FALSE(fs::exists(configCopy));
    } else {
      EXPECT_EQ(ReadWholeFile(configCopy), c.copyAfter);
    }
    run->Stop();
    EXPECT_EQ(run->Wait(60s), 1) << run->Output();
  }
}

// Without a configuration server that can be asked, the step ends at once and says why.
TEST_F(DownloaderStartAndEnd, NothingToFetchEndsTheConfigurationStepAtOnce) {
  auto run = Start({"--responsefile=" + Metainfo(), "--saveas=" + temp / "into", "--bgseed=ftp://127.0.0.1:1"});
  const auto said = run->WaitFor("No server configuration can be fetched from ftp://127.0.0.1:1/update/Downloader.ini", 60s);
  ASSERT_TRUE(said.has_value()) << run->Output();
  const auto started = run->WaitFor(kSessionsStarted, 60s);
  ASSERT_TRUE(started.has_value()) << run->Output();
  EXPECT_LT(Seconds(*started - *said), 1.5) << run->Output();
  run->Stop();
  EXPECT_EQ(run->Wait(60s), 1) << run->Output();
}

using QuorvaneTest::HaveLibtorrent;

// A download from a loopback swarm ends the run soon after its file is whole, even with a status
// update only once a minute (the next one would come long after the deadline).
TEST_F(DownloaderStartAndEnd, AFinishedDownloadEndsTheRunWithoutWaitingForTheNextStatusUpdate) {
  if (!HaveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  QuorvaneTest::Opentracker tracker;
  if (!tracker.Available()) GTEST_SKIP() << "opentracker is not available";
  const QuorvaneTest::SwarmFiles files =
      QuorvaneTest::MakeSwarmFiles(temp, "game.bin", 64 * 65536 + 77, 65536, tracker.AnnounceUrl());
  ASSERT_FALSE(files.torrent.empty());
  tracker.Allow(QuorvaneTest::InfoHashHex(files.torrent));
  ASSERT_TRUE(tracker.Restart());
  QuorvaneTest::LibtorrentPeer seed(true, files.torrent, files.seedFolder);
  ASSERT_NE(seed.Port(), 0) << seed.Program().Transcript();
  QuorvaneTest::HttpTestServer configuration;
  configuration.ServeBody("/update/Downloader.ini", "; the test's configuration\n");
  const std::string into = temp / "into";
  auto run = Start({"--responsefile=" + files.torrent, "--saveas=" + into, "--bgseed=" + configuration.Url(""),
                    "--updateinterval=60000"});
  ASSERT_TRUE(run->WaitFor(kSessionsStarted, 60s).has_value()) << run->Output();
  // The file is whole once its ".part" file has made way for it.
  const std::string part = into + "/game.bin.part";
  const auto until = Clock::now() + 50s;
  bool seenPart = false;
  while (Clock::now() < until && !(seenPart && !fs::exists(part))) {
    seenPart = seenPart || fs::exists(part);
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(seenPart && !fs::exists(part)) << "the download did not finish\n" << run->Output();
  const auto whole = Clock::now();
  ASSERT_EQ(run->Wait(50s), 0) << run->Output();
  EXPECT_LT(Seconds(run->ExitedAt() - whole), 15.0) << run->Output();
  EXPECT_NE(run->Output().find("download complete"), std::string::npos) << run->Output();
  EXPECT_EQ(QuorvaneTest::Sha1OfFile(into + "/game.bin"), QuorvaneTest::Sha1OfFile(files.dataPath));
}

}  // namespace
