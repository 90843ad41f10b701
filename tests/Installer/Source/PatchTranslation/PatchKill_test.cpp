// A patching run killed with SIGKILL at random moments, over and over: by count, at a random one
// of the changing file requests a whole run makes, or by time, at a random moment of a whole
// run's length. The next run's recovery leaves the game exactly unpatched or exactly patched,
// never a mix; a run after that patches it (or finds it patched) and leaves it patched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "PatchRunFixture.h"

namespace {

using namespace PatchRunTest;
using Clock = std::chrono::steady_clock;

constexpr int kKills = 100;

struct Child {
  pid_t pid = -1;
  int outFd = -1;
};

Child Start(const std::vector<std::string>& arguments) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeFds[1], 1);
    close(pipeFds[0]);
    close(pipeFds[1]);
    const std::string program = std::string(QV_TEST_HELPER_DIR) + "/patch_run_writer";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  return {child, pipeFds[0]};
}

// The exit status; a child that outlives its minute is killed and reported as such.
int Wait(Child& child, std::string* output = nullptr) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child.pid, &status, WNOHANG);
    if (done == child.pid) break;
    if (Clock::now() > deadline) {
      kill(child.pid, SIGKILL);
      waitpid(child.pid, &status, 0);
      ADD_FAILURE() << "a run outlived its minute";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = read(child.outFd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  close(child.outFd);
  if (output != nullptr) *output = text;
  return status;
}

bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
bool Killed(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

class PatchKill : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"bsdiff", "bspatch", "objcopy"}) {
      if (!QuorvaneTest::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    }
    // The children find the registry where this process keeps it.
    QuorvaneTest::RegistryDataRoot();
    folder = temp / "Run";
    fs::create_directories(folder);
    ASSERT_TRUE(QuorvaneSample::BuildSamplePatch(folder, &sample));
    fs::create_directories(folder + "/Temporary");
    fs::copy(sample.gameFolder, temp / "Pristine", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  void Reset() {
    for (const auto& entry : fs::directory_iterator(sample.gameFolder)) fs::remove_all(entry.path());
    fs::copy(temp / "Pristine", sample.gameFolder, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove(folder + "/Game.commit-journal");
    fs::remove(folder + "/Temporary/InstallerFileList.xml");
  }

  QuorvaneTest::TempDir temp;
  std::string folder;
  QuorvaneSample::SamplePatch sample;
};

TEST_F(PatchKill, EveryKilledRunIsPutRightAsUnpatchedOrPatched) {
  const Tree unpatched = Snapshot(sample.gameFolder);
  // A whole run: the patched game, the changing requests it makes and how long it takes.
  const auto started = Clock::now();
  Child whole = Start({folder, "count"});
  std::string counted;
  ASSERT_TRUE(ExitedWith(Wait(whole, &counted), 0));
  const auto length = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  const int requests = std::atoi(counted.c_str());
  ASSERT_GT(requests, 20);
  const Tree patched = Snapshot(sample.gameFolder);
  ASSERT_NE(patched, unpatched);

  std::mt19937 random(20240611);
  int left = 0;
  int finished = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    Reset();
    std::string label;
    int status = 0;
    if (kill % 2 == 0) {
      const int at = 1 + static_cast<int>(random() % static_cast<unsigned>(requests));
      label = "request " + std::to_string(at) + " of " + std::to_string(requests);
      Child run = Start({folder, "run", std::to_string(at)});
      status = Wait(run);
      EXPECT_TRUE(Killed(status)) << label << " status " << status;
    } else {
      const auto delay = std::chrono::milliseconds(random() % static_cast<unsigned>(length + 1));
      label = "after " + std::to_string(delay.count()) + " ms of " + std::to_string(length);
      Child run = Start({folder, "run"});
      std::this_thread::sleep_for(delay);
      ::kill(run.pid, SIGKILL);
      status = Wait(run);
      EXPECT_TRUE(Killed(status) || ExitedWith(status, 0)) << label << " status " << status;
    }
    Child recover = Start({folder, "recover"});
    ASSERT_TRUE(ExitedWith(Wait(recover), 0)) << label;
    const Tree after = Snapshot(sample.gameFolder);
    if (after == unpatched) {
      ++left;
    } else {
      EXPECT_TRUE(after == patched) << label << "\n" << Differences(after, patched);
      ++finished;
    }
    // Now and then the next whole run: it patches the game, or finds it patched.
    if (kill % 10 == 9) {
      Child next = Start({folder, "run"});
      const int nextStatus = Wait(next);
      EXPECT_TRUE(ExitedWith(nextStatus, 0) || ExitedWith(nextStatus, 3)) << label << " status " << nextStatus;
      const Tree again = Snapshot(sample.gameFolder);
      EXPECT_TRUE(again == patched) << label << "\n" << Differences(again, patched);
    }
  }
  std::printf("%d kills over %d changing requests and %lld ms: %d put right as unpatched, %d as patched\n", kKills,
              requests, static_cast<long long>(length), left, finished);
  EXPECT_GT(left, 0);
  EXPECT_GT(finished, 0);
}

}  // namespace
