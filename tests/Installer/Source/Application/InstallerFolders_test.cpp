// The temporary data folders of killed runs: a later run removes a folder whose owner no longer
// runs, and leaves every folder that may still be in use.
#include "Application/InstallerFolders.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ScriptModel/TextUtilities.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
constexpr char kName[] = "Quorvane Installer Temporary Data - ";

// Field 22 of the process's stat line, read here independently of the code under test.
std::string StartTime(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int index = 3; index <= 22; ++index) fields >> field;
  return field;
}

TEST(InstallerFolders, TemporaryDataOfEndedRunsGoesAndEverythingElseStays) {
  QuorvaneTest::TempDir temp;
  QuorvaneTest::ScopedEnvironment tmpdir("TMPDIR", temp.Path());
  const fs::path root = temp.Path();
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  waitpid(ended, nullptr, 0);
  const pid_t running = fork();
  if (running == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(running, 0);
  const std::string started = StartTime(running);
  ASSERT_FALSE(started.empty());
  fs::create_directories(root / "Elsewhere");
  const struct {
    std::string name;
    std::string owner;  // "" for no record
    bool stays;
  } folders[] = {
      {"aaaaaa", std::to_string(ended) + " 12345", false},
      {"bbbbbb", std::to_string(running) + " " + started, true},
      // The pid runs again, but as a process started at another time.
      {"cccccc", std::to_string(running) + " 1" + started, false},
      {"dddddd", "", true},
      {"eeeeee", std::to_string(getpid()) + " " + StartTime(getpid()), true},
      {"ffffff", "garbage", true},
  };
  for (const auto& folder : folders) {
    fs::create_directories(root / (kName + folder.name) / "Notes");
    if (!folder.owner.empty()) QuorvaneTest::WriteWholeFile(root / (kName + folder.name) / "Owner", folder.owner + "\n");
  }
  // A folder killed before it got its name tells its owner in its hidden name.
  const std::string hidden = std::string(".") + kName;
  fs::create_directories(root / (hidden + std::to_string(ended) + ".99.iiiiii"));
  fs::create_directories(root / (hidden + std::to_string(running) + "." + started + ".jjjjjj"));
  // Not a temporary data folder: another name, and a link with the name.
  fs::create_directories(root / "Other Data - gggggg");
  QuorvaneTest::WriteWholeFile(root / "Other Data - gggggg/Owner", std::to_string(ended) + " 1\n");
  QuorvaneTest::WriteWholeFile(root / "Elsewhere/Owner", std::to_string(ended) + " 1\n");
  fs::create_directory_symlink(root / "Elsewhere", root / (std::string(kName) + "hhhhhh"));

  InstallerFolders::RemoveTemporaryDataOfEndedRuns();
  kill(running, SIGKILL);
  waitpid(running, nullptr, 0);
  for (const auto& folder : folders) EXPECT_EQ(fs::exists(root / (kName + folder.name)), folder.stays) << folder.name;
  EXPECT_FALSE(fs::exists(root / (hidden + std::to_string(ended) + ".99.iiiiii")));
  EXPECT_TRUE(fs::exists(root / (hidden + std::to_string(running) + "." + started + ".jjjjjj")));
  EXPECT_TRUE(fs::exists(root / "Other Data - gggggg/Owner"));
  EXPECT_TRUE(fs::exists(root / "Elsewhere/Owner"));

  // A run's own folder carries its record.
  const std::string own = ToForwardSlashes(InstallerFolders::TemporaryDataFolder()).c_str();
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(QuorvaneTest::ReadWholeFile(own + "Owner"), std::to_string(getpid()) + " " + StartTime(getpid()) + "\n");
  EXPECT_EQ(fs::path(own).parent_path().filename().string().rfind(kName, 0), 0u) << own;
  fs::remove_all(own);
}

}  // namespace
