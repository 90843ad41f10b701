// The streamed sample installed by a child process that is killed with SIGKILL at random moments,
// over and over, and started again until one run ends: the archive is then byte for byte the
// servers' one, and no block its store had verified in place before a kill is fetched again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "StreamedInstallFixture.h"
#include "support/NginxServer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kKills = 50;
constexpr int kLongestKillMs = 700;

pid_t Start(const std::string& folder) {
  const pid_t child = fork();
  if (child == 0) {
    const std::string program = std::string(QV_TEST_HELPER_DIR) + "/streamed_install_run";
    execl(program.c_str(), program.c_str(), folder.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
}

// The exit status; a child that outlives its two minutes is killed and reported as such.
int Wait(pid_t child) {
  const auto deadline = Clock::now() + std::chrono::minutes(2);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) != child) {
    if (Clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "a run outlived its two minutes";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return status;
}

// The blocks the store at the archive's place holds (a partial store's bitmap, or all of a
// finished archive). A store under a placeholder name is not counted: a run killed before its
// commit is undone by the next one, placeholders and all.
std::vector<bool> VerifiedBlocks(const std::string& game, uint64_t size) {
  return StreamedTest::StoredBlocks(game + "/Data/Big.vkr", size);
}

class StreamedInstallKill : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string skip;
    StreamedTest::BuildAndServe(dir.Path(), &sample, &nginx, &skip);
    if (HasFatalFailure()) return;
    if (!skip.empty()) GTEST_SKIP() << skip;
    fs::create_directories(run / "Logs");
    QuorvaneTest::WriteWholeFile(run / "run.txt", sample.media + "\n" + game + "\n" + std::to_string(sample.size) + "\n");
    QuorvaneTest::WriteWholeFile(run / "script.xml", sample.script);
  }

  QuorvaneTest::TempDir dir;
  QuorvaneTest::TempDir run;
  const std::string game = run / "Game";
  QuorvaneSample::StreamedSample sample;
  std::unique_ptr<QuorvaneTest::NginxServer> nginx;
};

TEST_F(StreamedInstallKill, KilledRunsEndByteIdenticalAndNeverFetchAVerifiedBlockAgain) {
  std::mt19937 random(static_cast<unsigned>(std::random_device()()));
  const std::string full = QuorvaneTest::ReadWholeFile(sample.fullArchive);
  struct Kill {
    size_t logLength;
    std::vector<bool> verified;
  };
  int kills = 0;
  int installs = 0;
  while (kills < kKills) {
    // One install: killed until a run ends on its own.
    fs::remove_all(game);
    fs::create_directories(game);
    fs::remove(run / "Game.commit-journal");
    std::vector<Kill> killed;
    int status = 0;
    for (;;) {
      const pid_t child = Start(run.Path());
      ASSERT_GT(child, 0);
      const int delay = std::uniform_int_distribution<int>(0, kLongestKillMs)(random);
      const auto until = Clock::now() + std::chrono::milliseconds(delay);
      bool ended = false;
      while (!ended && Clock::now() < until) {
        ended = waitpid(child, &status, WNOHANG) == child;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (ended) break;
      kill(child, SIGKILL);
      status = Wait(child);
      if (!WIFSIGNALED(status)) break;
      ++kills;
      // Whatever the child had on the way is logged once its connection has gone.
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      killed.push_back({nginx->AccessLog().size(), VerifiedBlocks(game, sample.size)});
    }
    ++installs;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "install " << installs << " after " << killed.size() << " kills: status " << status;
    ASSERT_TRUE(QuorvaneTest::ReadWholeFile(game + "/Data/Big.vkr") == full) << "install " << installs;
    const std::string log = nginx->AccessLog();
    for (size_t k = 0; k < killed.size(); ++k) {
      for (const StreamedTest::Fetch& fetch : StreamedTest::ParseAccessLog(log.substr(killed[k].logLength))) {
        for (int64_t r = fetch.firstRecord; r <= fetch.lastRecord && r < static_cast<int64_t>(killed[k].verified.size()); ++r) {
          EXPECT_FALSE(killed[k].verified[static_cast<size_t>(r)])
              << "install " << installs << ": block " << r << " verified before kill " << k << " was fetched again";
        }
      }
    }
  }
  std::printf("%d kills over %d installs\n", kills, installs);
}

}  // namespace
