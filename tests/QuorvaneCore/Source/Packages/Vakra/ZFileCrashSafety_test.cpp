// A writer killed at every step of changing an archive: the backup, the files written, each
// table and the header. Whatever step the kill hits, the archive opened afterwards holds either
// the old contents or the new ones, never a mix, and no backup is left once it was opened.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <map>
#include <string>

#include "Quorvane/Sys/File.h"
#include "Archive.h"
#include "ArchiveChanges.h"
#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "Quorvane/Vakra/ZFileOpen.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

extern char** environ;

using namespace QuorvaneTest;
using Quorvane::Vakra::Archive;

namespace {

using Contents = std::map<std::string, std::string>;

const char* const kNames[] = {"a.txt", "b.txt", "c.bin", "d.bin", "e.txt"};

std::string Big(size_t size, int factor) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * factor / 3);
  return bytes;
}

struct Outcome {
  bool killed;
  int exitCode;
  std::string output;
};

// Runs the writer and waits for it; its standard output is captured through a file.
Outcome RunWriter(const std::string& archive, int killAt, const std::string& outputPath) {
  const std::string program = std::string(QV_TEST_HELPER_DIR) + "/archive_crash_writer";
  const std::string step = std::to_string(killAt);
  const char* argv[] = {program.c_str(), archive.c_str(), step.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {false, -1, ""};
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, WIFEXITED(status) ? WEXITSTATUS(status) : -1,
          ReadWholeFile(outputPath)};
}

Contents Read(const std::string& path) {
  Contents found;
  const bool opened = WithArchive(path, 0, [&](Archive* archive) {
    for (const char* name : kNames) found[name] = ReadOrMissing(archive, name);
  });
  if (!opened) found["<archive>"] = "<not an archive>";
  return found;
}

class ZFileCrashSafety : public testing::TestWithParam<int> {};

TEST_P(ZFileCrashSafety, KilledWriterLeavesTheOldOrTheNewArchive) {
  TempDir dir;
  const std::string pristine = dir / "pristine.vkr";
  const Contents before = {{"a.txt", "old a"}, {"b.txt", "old b"}, {"c.bin", Big(100000, 5)},
                           {"d.bin", "<missing>"}, {"e.txt", "<missing>"}};
  Quorvane::Vakra::ArchiveCreateParams params;
  ZFileInitCreateParams(&params);
  params.newTables = GetParam() == 3 ? 1 : 0;
  ASSERT_TRUE(MakeArchive(pristine, {{"a.txt", "old a"}, {"b.txt", "old b"}, {"c.bin", Big(100000, 5)}}, &params));
  ASSERT_EQ(Read(pristine), before);
  const Contents after = {{"a.txt", "new a"}, {"b.txt", "<missing>"}, {"c.bin", Big(100000, 5)},
                          {"d.bin", Big(200000, 7)}, {"e.txt", "e"}};

  const std::string path = dir / "changed.vkr";
  int oldSeen = 0;
  int newSeen = 0;
  for (int killAt = 1;; ++killAt) {
    ASSERT_LT(killAt, 100) << "the writer never finished";
    WriteWholeFile(path, ReadWholeFile(pristine));
    const Outcome outcome = RunWriter(path, killAt, dir / "writer.out");
    if (!outcome.killed) {
      ASSERT_EQ(outcome.exitCode, 0);
      EXPECT_EQ(std::stoi(outcome.output), killAt - 1);
      EXPECT_EQ(Read(path), after);
      break;
    }
    const Contents found = Read(path);
    EXPECT_TRUE(found == before || found == after) << "killed at step " << killAt;
    oldSeen += found == before;
    newSeen += found == after;
    EXPECT_FALSE(Quorvane::File::IsPlainFile((path + ".writeCacheBackup").c_str())) << "killed at step " << killAt;
  }
  // Kills before the end leave the old archive; the last ones, once the backup is gone, the new.
  EXPECT_GT(oldSeen, 5);
  EXPECT_GE(newSeen, 1);
}

INSTANTIATE_TEST_SUITE_P(Versions, ZFileCrashSafety, testing::Values(1, 3),
                         [](const testing::TestParamInfo<int>& version) { return "v" + std::to_string(version.param); });

TEST(ZFileCrashRecovery, RecoveredArchiveTakesTheNextChange) {
  TempDir dir;
  const std::string path = dir / "again.vkr";
  ASSERT_TRUE(MakeArchive(path, {{"a.txt", "old a"}, {"b.txt", "old b"}, {"c.bin", Big(100000, 5)}}));
  // Killed after the first file of the change was written.
  ASSERT_TRUE(RunWriter(path, 4, dir / "writer.out").killed);
  ASSERT_TRUE(WithArchive(path, 0x10, [](Archive* archive) { EXPECT_TRUE(AddFile(archive, "later.txt", "later")); }));
  const Contents found = Read(path);
  EXPECT_EQ(found.at("a.txt"), "old a");
  EXPECT_EQ(found.at("b.txt"), "old b");
  EXPECT_TRUE(WithArchive(path, 0, [](Archive* archive) { EXPECT_EQ(ReadOrMissing(archive, "later.txt"), "later"); }));
}

}  // namespace
