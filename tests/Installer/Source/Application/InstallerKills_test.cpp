// The installer program killed with SIGKILL at random moments of a run over an older game, over
// and over, each kill followed by a run that puts right what the killed one left and then undoes
// its own install ("nondestructive"): the game folder is then exactly the old game or exactly the
// new one, never a mix, and the player's own file in it is always there. Now and then a whole run
// follows and leaves the new game. Several folders are worked on at once, to keep it short.
#include <gtest/gtest.h>

#include <mutex>
#include <random>

#include "InstallerProcess.h"
#include "Quorvane/Sys/Using.h"
#include "Sample/SampleMedia.h"
#include "support/TempDir.h"

namespace {

using namespace InstallerProcess;
using QuorvaneTest::ReadWholeFile;
using QuorvaneTest::WriteWholeFile;

constexpr int kWorkers = 5;
constexpr int kKillsPerWorker = 20;
constexpr char kUserFile[] = "Data/My Settings.txt";

std::mutex gSnapshotMutex;  // the archive reads of the snapshots, one at a time

Tree TakeSnapshot(const std::string& folder) {
  std::lock_guard<std::mutex> lock(gSnapshotMutex);
  return Snapshot(folder);
}

struct Outcome {
  int kills = 0;
  int old = 0;
  int fresh = 0;
  int inCommit = 0;
};

class InstallerKills : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"oggenc", "oggdec", "bsdiff", "bspatch", "objcopy"}) {
      if (!QuorvaneTest::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    }
    Quorvane::Using::GlobalUse use;
    fs::create_directories(temp / "Media");
    ASSERT_TRUE(QuorvaneSample::BuildSampleMedia(temp / "Media", &sample));
  }

  // One worker: its own game folder, temporary, registry and lock folders.
  void Work(int worker, Outcome& outcome) {
    Home home;
    home.root = temp / ("Worker" + std::to_string(worker));
    home.Make();
    const std::string game = home.root + "/Game";
    const std::string pristine = home.root + "/Pristine";
    const std::vector<std::string> arguments = {"--tomes=" + sample.folder, "--destination=" + game,
                                                "--errors=" + home.root + "/messages.log"};
    // The old game: a whole install whose files were then changed, as an earlier edition's, and
    // the player's own file beside them.
    Result seed = RunInstaller(home, arguments, "seed");
    ASSERT_EQ(seed.status, 0) << seed.Texts();
    WriteWholeFile(game + "/Readme.txt", "The readme of an earlier edition.\r\n");
    WriteWholeFile(game + "/Credits.txt", "Earlier credits.\r\n");
    fs::remove(game + "/Docs/Manual.txt");
    WriteWholeFile(game + "/" + kUserFile, "volume=7\n");
    fs::copy(game, pristine, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const Tree old = TakeSnapshot(game);

    const auto restore = [&] {
      fs::remove_all(game);
      fs::remove(game + ".commit-journal");
      fs::copy(pristine, game, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    };
    // The new game: a whole run over the old one, and how long a run takes.
    const auto started = Clock::now();
    Result whole = RunInstaller(home, arguments, "whole");
    const long length = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
    ASSERT_EQ(whole.status, 0) << whole.Texts();
    const Tree fresh = TakeSnapshot(game);
    ASSERT_FALSE(fresh == old);

    std::mt19937 random(20261227u + static_cast<unsigned>(worker));
    std::vector<std::string> recovery = arguments;
    recovery.push_back("--nondestructive=1");
    for (int kill = 0; kill < kKillsPerWorker; ++kill) {
      restore();
      std::string label;
      Process run = Start(home, arguments, "killed-" + std::to_string(kill));
      if (kill % 4 == 3) {
        // Inside the commit: as soon as it shows, and a moment later.
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (ReadWholeFile(run.outPath).find("[Committing]") == std::string::npos && Clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const auto delay = std::chrono::microseconds(random() % 3000);
        std::this_thread::sleep_for(delay);
        label = "commit + " + std::to_string(delay.count()) + " us";
        ++outcome.inCommit;
      } else {
        const auto delay = std::chrono::milliseconds(random() % static_cast<unsigned>(length + 1));
        std::this_thread::sleep_for(delay);
        label = std::to_string(delay.count()) + " ms of " + std::to_string(length);
      }
      ::kill(run.pid, SIGKILL);
      const int status = Wait(run);
      EXPECT_TRUE(Killed(status) || ExitedWith(status, 0)) << label << " status " << status;
      ++outcome.kills;

      const Result put = RunInstaller(home, recovery, "recovery-" + std::to_string(kill));
      EXPECT_TRUE(put.status == 1) << label << "\n" << put.Texts();
      const Tree after = TakeSnapshot(game);
      if (after == old) {
        ++outcome.old;
      } else {
        EXPECT_TRUE(after == fresh) << label << "\n" << Differences(after, fresh);
        ++outcome.fresh;
      }
      EXPECT_EQ(ReadWholeFile(game + "/" + kUserFile), "volume=7\n") << label;
      // Now and then a whole run: it leaves the new game (the uninstall data aside, which names
      // only the folders that run made).
      if (kill % 10 == 9) {
        const Result next = RunInstaller(home, arguments, "next-" + std::to_string(kill));
        EXPECT_EQ(next.status, 0) << label << "\n" << next.Texts();
        Tree again = TakeSnapshot(game);
        Tree wanted = fresh;
        if (after == fresh) {
          again.erase("Uninstall.xml");
          wanted.erase("Uninstall.xml");
        }
        EXPECT_TRUE(again == wanted) << label << "\n" << Differences(again, wanted);
      }
    }
  }

  QuorvaneTest::TempDir temp;
  QuorvaneSample::SampleMedia sample;
};

TEST_F(InstallerKills, EveryKilledRunIsPutRightAsTheOldGameOrTheNewOne) {
  std::vector<Outcome> outcomes(kWorkers);
  std::vector<std::thread> workers;
  for (int worker = 0; worker < kWorkers; ++worker) {
    workers.emplace_back([this, worker, &outcomes] { Work(worker, outcomes[static_cast<size_t>(worker)]); });
  }
  for (std::thread& worker : workers) worker.join();
  Outcome total;
  for (const Outcome& outcome : outcomes) {
    total.kills += outcome.kills;
    total.old += outcome.old;
    total.fresh += outcome.fresh;
    total.inCommit += outcome.inCommit;
  }
  std::printf("%d kills (%d inside the commit): %d put right as the old game, %d as the new one\n", total.kills,
              total.inCommit, total.old, total.fresh);
  EXPECT_EQ(total.kills, kWorkers * kKillsPerWorker);
  EXPECT_GT(total.old, 0);
  EXPECT_GT(total.fresh, 0);
}

}  // namespace
