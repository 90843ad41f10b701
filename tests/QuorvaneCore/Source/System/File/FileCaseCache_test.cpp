// Names found under another spelling stay right when the folder changes: by our own calls, behind
// our back right after them, and from several threads at once.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "Quorvane/Sys/File.h"
#include "support/TempDir.h"

namespace File = Quorvane::File;
using QuorvaneTest::TempDir;

namespace {

bool Make(const std::string& path) {
  File::StreamRecord* file = nullptr;
  if (!File::Open(path.c_str(), File::OpenWrite | File::OpenCreateNew, &file)) return false;
  File::Close(file);
  return true;
}

void MakeRaw(const std::string& path) {
  const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(descriptor, 0) << path;
  close(descriptor);
}

bool OnDisk(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

size_t CountEntries(const std::string& folder) {
  size_t count = 0;
  DIR* dir = opendir(folder.c_str());
  while (const dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
    if (entry->d_name[0] != '.') ++count;
  }
  if (dir != nullptr) closedir(dir);
  return count;
}

// Fills folder through our own calls, so its listing is kept and updated in place.
void FillThroughMoves(const std::string& source, const std::string& folder, int count) {
  for (int index = 0; index < count; ++index) {
    const std::string from = source + "/n" + std::to_string(index);
    ASSERT_TRUE(Make(from));
    ASSERT_TRUE(File::Move(from.c_str(), (folder + "/Kept" + std::to_string(index) + ".dat").c_str()));
  }
}

TEST(FileCaseCache, ChangesBehindOurBackRightAfterOursAreSeen) {
  enum Change { kCreated, kRemoved, kRenamed, kFolderReplaced };
  for (int round = 0; round < 20; ++round) {
    for (Change change : {kCreated, kRemoved, kRenamed, kFolderReplaced}) {
      SCOPED_TRACE(testing::Message() << "round " << round << " change " << change);
      TempDir dir;
      const std::string folder = dir / "Folder";
      const std::string source = dir / "source";
      ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
      ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
      FillThroughMoves(source, folder, 8);
      ASSERT_TRUE(Make(source + "/last"));
      // No time passes between our last change and the one behind our back.
      switch (change) {
        case kCreated:
          MakeRaw(folder + "/Other.DAT");
          EXPECT_FALSE(File::Move((source + "/last").c_str(), (folder + "/other.dat").c_str()));
          EXPECT_EQ(File::Exists((folder + "/OTHER.dat").c_str()), File::kKindFile);
          EXPECT_FALSE(OnDisk(folder + "/other.dat"));
          break;
        case kRemoved:
          ASSERT_EQ(unlink((folder + "/Kept3.dat").c_str()), 0);
          EXPECT_EQ(File::Exists((folder + "/kept3.DAT").c_str()), File::kKindMissing);
          // A new file keeps the spelling it is given, not the one that went away.
          EXPECT_TRUE(Make(folder + "/KEPT3.dat"));
          EXPECT_TRUE(OnDisk(folder + "/KEPT3.dat"));
          break;
        case kRenamed:
          ASSERT_EQ(rename((folder + "/Kept5.dat").c_str(), (folder + "/Gone.dat").c_str()), 0);
          EXPECT_EQ(File::Exists((folder + "/kept5.dat").c_str()), File::kKindMissing);
          EXPECT_EQ(File::Exists((folder + "/GONE.dat").c_str()), File::kKindFile);
          EXPECT_TRUE(File::Move((source + "/last").c_str(), (folder + "/kept5.dat").c_str()));
          EXPECT_TRUE(OnDisk(folder + "/kept5.dat"));
          break;
        case kFolderReplaced:
          ASSERT_EQ(rename(folder.c_str(), (dir / "old").c_str()), 0);
          ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
          MakeRaw(folder + "/Fresh.dat");
          EXPECT_EQ(File::Exists((folder + "/kept1.dat").c_str()), File::kKindMissing);
          EXPECT_EQ(File::Exists((folder + "/fresh.DAT").c_str()), File::kKindFile);
          EXPECT_FALSE(File::Move((source + "/last").c_str(), (folder + "/FRESH.dat").c_str()));
          break;
      }
    }
  }
}

// A forked child searching the same folder must not take the changes queued for its parent.
TEST(FileCaseCache, AForkedChildLeavesItsParentsChanges) {
  TempDir dir;
  const std::string folder = dir / "Folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "source").c_str(), 0755), 0);
  FillThroughMoves(dir / "source", folder, 4);
  EXPECT_EQ(File::Exists((folder + "/other.dat").c_str()), File::kKindMissing);
  MakeRaw(folder + "/Other.DAT");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool right = File::Exists((folder + "/missing.dat").c_str()) == File::kKindMissing &&
                       File::Exists((folder + "/OTHER.dat").c_str()) == File::kKindFile;
    _exit(right ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(File::Exists((folder + "/other.DAT").c_str()), File::kKindFile);
}

// Threads fill one folder while a plain writer adds names beside them: no move may replace a name
// under another spelling, and every name made is found under any spelling.
TEST(FileCaseCache, ThreadsSharingAFolder) {
  TempDir dir;
  const std::string folder = dir / "shared";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  constexpr int kThreads = 4;
  constexpr int kFiles = 150;
  std::vector<int> failures(kThreads + 1, 0);
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&, thread] {
      const std::string source = dir / ("source" + std::to_string(thread));
      if (mkdir(source.c_str(), 0755) != 0) ++failures[thread];
      for (int index = 0; index < kFiles; ++index) {
        const std::string name = "T" + std::to_string(thread) + "_" + std::to_string(index);
        const std::string first = source + "/a" + std::to_string(index);
        const std::string second = source + "/b" + std::to_string(index);
        if (!Make(first) || !Make(second)) ++failures[thread];
        if (!File::Move(first.c_str(), (folder + "/" + name + ".dat").c_str())) ++failures[thread];
        // Our own name, under another spelling: never replaced, always found.
        if (File::Move(second.c_str(), (folder + "/t" + name.substr(1) + ".DAT").c_str())) ++failures[thread];
        if (File::Exists((folder + "/t" + name.substr(1) + ".DAT").c_str()) != File::kKindFile) ++failures[thread];
      }
    });
  }
  threads.emplace_back([&] {
    for (int index = 0; index < kFiles; ++index) {
      const std::string name = "Raw" + std::to_string(index);
      const int descriptor = open((folder + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (descriptor < 0) ++failures[kThreads];
      if (descriptor >= 0) close(descriptor);
      if (File::Exists((folder + "/RAW" + std::to_string(index)).c_str()) != File::kKindFile) ++failures[kThreads];
    }
  });
  for (std::thread& thread : threads) thread.join();
  for (int count : failures) EXPECT_EQ(count, 0);
  EXPECT_EQ(CountEntries(folder), static_cast<size_t>(kThreads * kFiles + kFiles));
}

}  // namespace
