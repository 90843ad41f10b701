// The peer id, the folder claim (against a second process) and the disk questions.
#include <gtest/gtest.h>

#include <filesystem>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Downloader/DiskSpace.h"
#include "Downloader/FolderClaim.h"
#include "Downloader/PeerId.h"
#include "Quorvane/Sys/Hash.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

TEST(PeerId, LayoutAndUniqueness) {
  uint8_t first[20], second[20];
  Quorvane::STL::String firstKey, secondKey;
  Downloader::MakePeerId(first, &firstKey, "/save/folder");
  Downloader::MakePeerId(second, &secondKey, "/save/folder");
  EXPECT_EQ(std::memcmp(first, "QVN\0\x02", 5), 0);
  EXPECT_NE(std::memcmp(first, second, 20), 0);  // the counter moves on
  ASSERT_EQ(firstKey.size(), 8u);
  for (char c : firstKey) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << c;
  EXPECT_NE(firstKey, secondKey);
}

// Rebuilt from its parts: the first digest over login name, host name, hardware address and the
// call's counter, the second over the same followed by the seed, the key from the second.
TEST(PeerId, DigestsOfItsParts) {
  uint8_t id[20];
  Quorvane::STL::String key;
  Downloader::MakePeerId(id, &key, "/games/Save");
  const passwd* user = getpwuid(geteuid());
  const std::string login = user != nullptr ? user->pw_name : "<unknown>";
  char host[257] = {};
  gethostname(host, sizeof host - 1);
  uint8_t address[6];
  Downloader::GetHardwareAddress(address);
  bool found = false;
  for (uint32_t counter = 0; counter < 10000 && !found; ++counter) {
    std::string input = login + host + std::string(reinterpret_cast<char*>(address), 6);
    for (int i = 0; i < 4; ++i) input.push_back(static_cast<char>(counter >> (8 * i)));
    uint8_t a[20];
    Quorvane::Hash::SHA1(a, input.data(), input.size());
    if (std::memcmp(a, id + 5, 10) != 0) continue;
    found = true;
    input += "/games/Save";
    uint8_t b[20];
    Quorvane::Hash::SHA1(b, input.data(), input.size());
    EXPECT_EQ(std::memcmp(b, id + 15, 5), 0);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", b[16], b[17], b[18], b[19]);
    EXPECT_EQ(std::string(key.c_str()), hex);
  }
  EXPECT_TRUE(found);
}

class FolderClaimTest : public ::testing::Test {
 protected:
  // The helper's first line; it keeps running (holding its claim) until its input closes.
  std::string StartHelper(const std::string& folder, pid_t* pid, int* input) {
    int toChild[2], fromChild[2];
    EXPECT_EQ(pipe(toChild), 0);
    EXPECT_EQ(pipe(fromChild), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    const std::string program = std::string(QV_TEST_HELPER_DIR) + "/claim_folder";
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(folder.c_str()), nullptr};
    EXPECT_EQ(posix_spawn(pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    *input = toChild[1];
    char line[32] = {};
    FILE* output = fdopen(fromChild[0], "r");
    if (output == nullptr || std::fgets(line, sizeof line, output) == nullptr) line[0] = '\0';
    if (output != nullptr) std::fclose(output);
    return line;
  }
  static int Finish(pid_t pid, int input) {
    close(input);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The hidden lock files in the folder that holds the claimed ones.
  size_t LockFiles() {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folders_.Path())) {
      count += entry.path().filename().string().rfind(".QDE=", 0) == 0;
    }
    return count;
  }

  QuorvaneTest::TempDir runtime_;
  QuorvaneTest::ScopedEnvironment runtimeSetting_{"XDG_RUNTIME_DIR", runtime_.Path()};
  QuorvaneTest::TempDir folders_;
};

TEST_F(FolderClaimTest, AnotherProcessIsKeptOut) {
  const std::string folder = folders_ / "Game";
  Downloader::FolderClaim* claim = Downloader::ClaimFolder(folder.c_str());
  ASSERT_NE(claim, nullptr);
  // A second session of this process shares the claim.
  Downloader::FolderClaim* again = Downloader::ClaimFolder((folder + "/").c_str());
  EXPECT_EQ(again, claim);
  pid_t pid;
  int input;
  EXPECT_EQ(StartHelper(folder, &pid, &input), "refused\n");
  EXPECT_EQ(Finish(pid, input), 1);
  // Another folder is free.
  EXPECT_EQ(StartHelper(folders_ / "Other", &pid, &input), "claimed\n");
  EXPECT_EQ(Finish(pid, input), 0);
  // The first release leaves the other session's claim in place; the last frees the folder.
  Downloader::ReleaseFolderClaim(again);
  EXPECT_EQ(StartHelper(folder, &pid, &input), "refused\n");
  Finish(pid, input);
  Downloader::ReleaseFolderClaim(claim);
  EXPECT_EQ(StartHelper(folder, &pid, &input), "claimed\n");
  // While the helper holds it, this process is refused.
  EXPECT_EQ(Downloader::ClaimFolder(folder.c_str()), nullptr);
  EXPECT_EQ(Finish(pid, input), 0);
  EXPECT_EQ(LockFiles(), 0u);  // every lock file went with its claim
  Downloader::ReleaseFolderClaim(nullptr);
}

// The lock lives in the save folder, so a downloader with other runtime, cache and home folders
// meets it too; a save folder not made yet is made for it.
TEST_F(FolderClaimTest, AProcessWithOtherFoldersIsKeptOutToo) {
  const std::string folder = folders_ / "Game";
  Downloader::FolderClaim* claim = Downloader::ClaimFolder(folder.c_str());
  ASSERT_NE(claim, nullptr);
  EXPECT_EQ(LockFiles(), 1u);
  {
    QuorvaneTest::TempDir other;
    QuorvaneTest::ScopedEnvironment runtime{"XDG_RUNTIME_DIR", other / "run"};
    QuorvaneTest::ScopedEnvironment cache{"XDG_CACHE_HOME", other / "cache"};
    QuorvaneTest::ScopedEnvironment home{"HOME", other.Path()};
    pid_t pid;
    int input;
    EXPECT_EQ(StartHelper(folder, &pid, &input), "refused\n");
    Finish(pid, input);
    // A folder below one that does not exist yet.
    EXPECT_EQ(StartHelper(folders_ / "new/deeper/Game", &pid, &input), "claimed\n");
    EXPECT_TRUE(std::filesystem::is_directory(folders_ / "new/deeper"));
    Finish(pid, input);
  }
  Downloader::ReleaseFolderClaim(claim);
  EXPECT_EQ(LockFiles(), 0u);
}

// A holder that dies keeps nothing: the system drops its lock with the process.
TEST_F(FolderClaimTest, ClaimEndsWithItsProcess) {
  const std::string folder = folders_ / "Crash";
  pid_t pid;
  int input;
  ASSERT_EQ(StartHelper(folder, &pid, &input), "claimed\n");
  kill(pid, SIGKILL);
  Finish(pid, input);
  Downloader::FolderClaim* claim = Downloader::ClaimFolder(folder.c_str());
  ASSERT_NE(claim, nullptr);
  Downloader::ReleaseFolderClaim(claim);
}

TEST(DiskSpace, FreeSpaceOfTheNearestExistingFolder) {
  QuorvaneTest::TempDir dir;
  struct statvfs volume {};
  ASSERT_EQ(statvfs(dir.Path().c_str(), &volume), 0);
  const uint64_t reported = Downloader::GetFreeSpace((dir / "not/made/yet/file.bin").c_str());
  const uint64_t expected = static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize;
  struct stat root {}, here {};
  ASSERT_EQ(stat("/", &root), 0);
  ASSERT_EQ(stat(dir.Path().c_str(), &here), 0);
  const uint64_t reserve = root.st_dev == here.st_dev ? 52428800 : 0;
  const uint64_t wanted = expected > reserve ? expected - reserve : 0;
  // Other programs write meanwhile: allow a few MiB either way.
  EXPECT_NEAR(static_cast<double>(reported), static_cast<double>(wanted), 16.0 * 1048576);
  // A file's own folder counts, and "\" reads as "/".
  QuorvaneTest::WriteWholeFile(dir / "f", "x");
  EXPECT_NEAR(static_cast<double>(Downloader::GetFreeSpace((dir.Path() + "\\f").c_str())), static_cast<double>(wanted),
              16.0 * 1048576);
  EXPECT_EQ(Downloader::GetFreeSpace(""), 0u);
}

TEST(DiskSpace, RequiredSpace) {
  QuorvaneTest::TempDir dir;
  QuorvaneTest::WriteWholeFile(dir / "twenty", std::string(20, 'x'));
  Downloader::RequiredFiles files;
  files.emplace_back((dir / "twenty").c_str(), 10);  // already larger: only the reserve
  uint64_t total = 0;
  EXPECT_TRUE(Downloader::GetRequiredSpace(files, &total));
  EXPECT_EQ(total, 1048576u);
  files.emplace_back((dir / "missing").c_str(), 5000);
  files.emplace_back((dir / "twenty").c_str(), 120);
  total = 7;
  EXPECT_TRUE(Downloader::GetRequiredSpace(files, &total));
  EXPECT_EQ(total, 7u + 5000 + 100 + 1048576);
}

TEST(DiskSpace, ClearLockedFlag) {
  QuorvaneTest::TempDir dir;
  const std::string file = dir / "locked";
  QuorvaneTest::WriteWholeFile(file, "x");
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  EXPECT_TRUE(Downloader::ClearLockedFlag(file.c_str()));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
  EXPECT_EQ(st.st_mode & 0077, 0044u);  // only the owner's write bit was added
  EXPECT_TRUE(Downloader::ClearLockedFlag(file.c_str()));  // not locked: nothing to do
  EXPECT_FALSE(Downloader::ClearLockedFlag((dir / "missing").c_str()));
  ASSERT_EQ(symlink(file.c_str(), (dir / "link").c_str()), 0);
  EXPECT_FALSE(Downloader::ClearLockedFlag((dir / "link").c_str()));
}

}  // namespace
