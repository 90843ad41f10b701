// The sample program run as a process, as its user runs it: a commit that an earlier run left
// unfinished is put right before the game folder is made anew; a folder it may not use gets a
// message that says why; what a killed run left in the temporary folder goes with the next run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Its private folders go below the test's own.
std::string RunSample(const QuorvaneTest::TempDir& temp, const std::string& game, int* status) {
  return QuorvaneTest::RunCommand("TMPDIR='" + temp.Path() + "' '" QV_SAMPLE_PROGRAM "' '" + game + "' 2>&1", status);
}

// The journal of a commit killed half-way is put right (inside the game folder, the only place
// the recovery may act in) and the run then installs anew.
TEST(SampleProgram, PutsAnInterruptedCommitRightAndInstallsAnew) {
  QuorvaneTest::TempDir temp;
  const std::string game = temp / "Game";
  int status = -1;
  std::string output = RunSample(temp, game, &status);
  ASSERT_EQ(status, 0) << output;
  // As a run killed during its commit leaves it: a file moved aside under its trash name and the
  // journal of the plan, without its end.
  QuorvaneTest::WriteWholeFile(game + "/Saved.txt.trash", "moved aside");
  QuorvaneTest::WriteWholeFile(game + ".commit-journal",
                               "QVCOMMIT 1\nM\t" + game + "/Saved.txt\t" + game + "/Saved.txt.trash\nE\n");
  output = RunSample(temp, game, &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("was put right first"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(game + ".commit-journal"));
  EXPECT_FALSE(fs::exists(game + "/Saved.txt.trash"));
  EXPECT_TRUE(fs::exists(game + "/.sample-game"));
  // Nothing else beside the game folder: the runs' private folders are gone.
  for (const auto& entry : fs::directory_iterator(temp.Path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name, "Game");
  }
}

// Permissions do not hold back root: as root, the runs of this test go as the unprivileged user
// 65534. Empty when the program cannot be run that way here.
std::string Unprivileged() {
  if (geteuid() != 0) return " ";
  const std::string prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  int status = -1;
  QuorvaneTest::RunCommand(prefix + "test -x '" QV_SAMPLE_PROGRAM "' 2>&1", &status);
  return status == 0 ? prefix : "";
}

TEST(SampleProgram, SaysWhyItCannotUseTheGameFolder) {
  const std::string as = Unprivileged();
  if (as.empty()) GTEST_SKIP() << "the program cannot be run as an unprivileged user here";
  QuorvaneTest::TempDir temp;
  const std::string parent = temp / "parent";
  const std::string tmp = temp / "tmp";
  fs::create_directories(parent);
  fs::create_directories(tmp);
  for (const std::string& folder : {temp.Path(), parent, tmp}) chmod(folder.c_str(), 0777);
  auto run = [&](const std::string& game, int* status) {
    return QuorvaneTest::RunCommand(as + "env TMPDIR='" + tmp + "' '" QV_SAMPLE_PROGRAM "' '" + game + "' 2>&1", status);
  };
  int status = -1;
  // An earlier run's game folder, in a parent that then turns read-only: it cannot be cleared.
  std::string output = run(parent + "/Game", &status);
  ASSERT_EQ(status, 0) << output;
  chmod(parent.c_str(), 0555);
  const struct {
    std::string game;
    int status;
    std::string says;
  } kCases[] = {
      {"", 2, "the game folder's name is empty"},
      {parent + "/Game", 1, "cannot clear " + parent + "/Game: Permission denied"},
      {parent + "/Other", 1, "cannot make " + parent + "/Other: Permission denied"},
  };
  for (const auto& c : kCases) {
    output = run(c.game, &status);
    EXPECT_EQ(status, c.status) << c.game << ": " << output;
    EXPECT_NE(output.find(c.says), std::string::npos) << c.game << ": " << output;
    EXPECT_EQ(output.find("Success"), std::string::npos) << output;
    EXPECT_EQ(output.find("Invalid argument"), std::string::npos) << output;
  }
  chmod(parent.c_str(), 0777);
  // The private folders of the runs are gone, those that failed included.
  for (const auto& entry : fs::directory_iterator(tmp)) ADD_FAILURE() << entry.path();
}

// A run killed while it installs leaves its private folder; the next run removes it, but not the
// folder of a run that still lives (here one whose lock the test holds).
TEST(SampleProgram, RemovesWhatAKilledRunLeftInTheTemporaryFolder) {
  QuorvaneTest::TempDir temp;
  const std::string tmp = temp / "tmp";
  fs::create_directories(tmp);
  const std::string live = tmp + "/quorvane-sample-live";
  fs::create_directories(live);
  const int lock = open((live + "/run.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);

  const std::string game = temp / "Game";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("TMPDIR", tmp.c_str(), 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(QV_SAMPLE_PROGRAM, QV_SAMPLE_PROGRAM, game.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Killed once its own private folder holds its media.
  std::string killed;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (killed.empty() && std::chrono::steady_clock::now() < deadline) {
    for (const auto& entry : fs::directory_iterator(tmp)) {
      std::error_code ignored;
      if (entry.path() != live && fs::exists(entry.path() / "Media" / "InstallerFileList.xml", ignored)) {
        killed = entry.path().string();
      }
    }
    if (killed.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_FALSE(killed.empty()) << "the run never made its media";
  ASSERT_TRUE(fs::exists(killed));

  std::string output = QuorvaneTest::RunCommand("TMPDIR='" + tmp + "' '" QV_SAMPLE_PROGRAM "' '" + game + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(live + "/run.lock"));
  close(lock);
  fs::remove_all(live);
  for (const auto& entry : fs::directory_iterator(tmp)) ADD_FAILURE() << entry.path();
}

}  // namespace
