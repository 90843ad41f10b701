// Write sessions seen from elsewhere: a writer in another process (the session writer helper)
// or another archive object of this process. An open never restores or deletes a live
// writer's backup and never scans past its invalidated header; a writer whose tables were read
// before another one committed is refused; a dead writer's backup is still restored.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "Quorvane/Sys/File.h"
#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "Quorvane/Vakra/ZFileCreate.h"
#include "Quorvane/Vakra/ZFileErrors.h"
#include "Quorvane/Vakra/ZFileFiles.h"
#include "Quorvane/Vakra/ZFileOpen.h"
#include "Quorvane/Vakra/ZFileStream.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

extern char** environ;

using namespace QuorvaneTest;
using Quorvane::Vakra::Archive;

namespace {

constexpr uint32_t kWritable = 0x10;

// What the helper writes for a size and a seed.
std::string SessionPattern(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(state >> 24);
  }
  return bytes;
}

// The session writer helper in a process of its own, one command and one answer at a time.
class WriterProcess {
 public:
  WriterProcess() {
    int toChild[2];
    int fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
    const std::string program = std::string(QV_TEST_HELPER_DIR) + "/archive_session_writer";
    const char* argv[] = {program.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    input_ = toChild[1];
    output_ = fromChild[0];
  }
  ~WriterProcess() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    if (output_ >= 0) close(output_);
  }
  WriterProcess(const WriterProcess&) = delete;
  WriterProcess& operator=(const WriterProcess&) = delete;

  // The helper's answer to the command; "<no answer>" when it gave none within a minute.
  std::string Send(const std::string& command) {
    const std::string line = command + "\n";
    if (pid_ <= 0 || write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "<not sent>";
    std::string answer;
    char c = 0;
    pollfd ready{output_, POLLIN, 0};
    while (poll(&ready, 1, 60000) == 1 && read(output_, &c, 1) == 1 && c != '\n') answer += c;
    return c == '\n' ? answer : "<no answer>";
  }

  // Dies as a crash would, its archive still in the middle of its changes.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

std::string Fail(uint32_t code) { return "fail " + std::to_string(code); }

class ZFileWriteSession : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(MakeArchive(path_, {{"a.txt", "old a"}})); }

  bool HasBackup() const { return Quorvane::File::IsPlainFile((path_ + ".writeCacheBackup").c_str()); }

  // An open by this process while the session lasts, read-only and writable.
  void ExpectOpensRefused() {
    for (uint32_t flags : {0u, kWritable}) {
      SCOPED_TRACE(flags);
      Archive* archive = nullptr;
      EXPECT_FALSE(ZFileOpenArchive(path_.c_str(), 0, flags, &archive));
      EXPECT_EQ(archive, nullptr);
      EXPECT_EQ(ZFileGetLastError(), uint32_t{ZFILE_ERROR_SHARING_VIOLATION});
      if (archive != nullptr) ZFileCloseArchive(archive);
    }
  }

  TempDir dir_;
  const std::string path_ = dir_ / "shared.vkr";
};

// The writer in another process goes on and commits; the opens made meanwhile touched nothing.
TEST_F(ZFileWriteSession, OpensInAnotherProcessLeaveALiveWritersSessionAlone) {
  WriterProcess writer;
  ASSERT_EQ(writer.Send("open " + path_ + " 16"), "ok");
  ASSERT_EQ(writer.Send("add x1 300000 1"), "ok");
  ASSERT_TRUE(HasBackup());
  ExpectOpensRefused();
  EXPECT_TRUE(HasBackup());
  ASSERT_EQ(writer.Send("add x2 1000 2"), "ok");
  ASSERT_EQ(writer.Send("close"), "ok");
  EXPECT_FALSE(HasBackup());
  ASSERT_TRUE(WithArchive(path_, 0, [](Archive* archive) {
    EXPECT_TRUE(ReadOrMissing(archive, "x1") == SessionPattern(300000, 1));
    EXPECT_TRUE(ReadOrMissing(archive, "x2") == SessionPattern(1000, 2));
    EXPECT_EQ(ReadOrMissing(archive, "a.txt"), "old a");
  }));
}

TEST_F(ZFileWriteSession, ABackupWhoseWriterDiedIsRestored) {
  WriterProcess writer;
  ASSERT_EQ(writer.Send("open " + path_ + " 16"), "ok");
  ASSERT_EQ(writer.Send("add x1 300000 1"), "ok");
  writer.Kill();
  ASSERT_TRUE(HasBackup());
  ASSERT_TRUE(WithArchive(path_, 0, [](Archive* archive) {
    EXPECT_EQ(ReadOrMissing(archive, "a.txt"), "old a");
    EXPECT_EQ(ReadOrMissing(archive, "x1"), "<missing>");
  }));
  EXPECT_FALSE(HasBackup());
}

// This process holds the session: the other process can neither open, change nor replace the
// archive until it ends, and then it can.
TEST_F(ZFileWriteSession, AnotherProcessWaitsForTheSessionToEnd) {
  Archive* archive = nullptr;
  ASSERT_TRUE(ZFileOpenArchive(path_.c_str(), 0, kWritable, &archive));
  ASSERT_TRUE(AddFile(archive, "mine", "written here"));
  WriterProcess other;
  EXPECT_EQ(other.Send("open " + path_ + " 16"), Fail(ZFILE_ERROR_SHARING_VIOLATION));
  EXPECT_EQ(other.Send("open " + path_ + " 0"), Fail(ZFILE_ERROR_SHARING_VIOLATION));
  EXPECT_EQ(other.Send("create " + path_), Fail(ZFILE_ERROR_SHARING_VIOLATION));
  ASSERT_TRUE(ZFileCloseArchive(archive));
  ASSERT_EQ(other.Send("open " + path_ + " 16"), "ok");
  ASSERT_EQ(other.Send("add theirs 5000 3"), "ok");
  ASSERT_EQ(other.Send("close"), "ok");
  ASSERT_TRUE(WithArchive(path_, 0, [](Archive* opened) {
    EXPECT_EQ(ReadOrMissing(opened, "mine"), "written here");
    EXPECT_TRUE(ReadOrMissing(opened, "theirs") == SessionPattern(5000, 3));
    EXPECT_EQ(ReadOrMissing(opened, "a.txt"), "old a");
  }));
}

// A writer that read its tables before another process committed would write them back without
// the other's files: its change is refused, and what was committed stays.
TEST_F(ZFileWriteSession, AWriterOpenedBeforeAnotherProcessCommittedIsRefused) {
  WriterProcess early;
  ASSERT_EQ(early.Send("open " + path_ + " 16"), "ok");
  ASSERT_TRUE(WithArchive(path_, kWritable, [](Archive* archive) { ASSERT_TRUE(AddFile(archive, "x1", "first")); }));
  EXPECT_EQ(early.Send("add x2 100 4"), Fail(ZFILE_ERROR_FILE_INVALID));
  EXPECT_EQ(early.Send("close"), "ok");
  ASSERT_TRUE(WithArchive(path_, 0, [](Archive* archive) {
    EXPECT_EQ(ReadOrMissing(archive, "x1"), "first");
    EXPECT_EQ(ReadOrMissing(archive, "x2"), "<missing>");
    EXPECT_EQ(ReadOrMissing(archive, "a.txt"), "old a");
  }));
}

// Two writable objects on one path in this process: while the first one's session lasts the
// second cannot change the archive, and after it committed the second one's tables are stale.
TEST_F(ZFileWriteSession, TwoWritableObjectsInOneProcessKeepEveryCommittedChange) {
  Archive* first = nullptr;
  Archive* second = nullptr;
  ASSERT_TRUE(ZFileOpenArchive(path_.c_str(), 0, kWritable, &first));
  ASSERT_TRUE(ZFileOpenArchive(path_.c_str(), 0, kWritable, &second));
  EXPECT_EQ(ReadOrMissing(second, "a.txt"), "old a");  // its tables are loaded
  ASSERT_TRUE(AddFile(first, "x1", "from the first"));
  ZFileHandle* file = nullptr;
  EXPECT_FALSE(ZFileCreateFile(second, "x2", 3, 0, &file));
  EXPECT_EQ(ZFileGetLastError(), uint32_t{ZFILE_ERROR_SHARING_VIOLATION});
  ASSERT_TRUE(ZFileCloseArchive(first));
  EXPECT_FALSE(ZFileCreateFile(second, "x2", 3, 0, &file));
  EXPECT_EQ(ZFileGetLastError(), uint32_t{ZFILE_ERROR_FILE_INVALID});
  EXPECT_EQ(ZFileRemoveFile(second, "a.txt", 0), 0);
  EXPECT_TRUE(ZFileCloseArchive(second));
  ASSERT_TRUE(WithArchive(path_, 0, [](Archive* archive) {
    EXPECT_EQ(ReadOrMissing(archive, "x1"), "from the first");
    EXPECT_EQ(ReadOrMissing(archive, "x2"), "<missing>");
    EXPECT_EQ(ReadOrMissing(archive, "a.txt"), "old a");
  }));
  // Opened after the commit, a writer is current again.
  ASSERT_TRUE(WithArchive(path_, kWritable, [](Archive* archive) { EXPECT_TRUE(AddFile(archive, "x3", "third")); }));
  ASSERT_TRUE(WithArchive(path_, 0, [](Archive* archive) { EXPECT_EQ(ReadOrMissing(archive, "x3"), "third"); }));
}

// The outer archive stores another archive's bytes at offset 512. While a session has the outer
// header invalidated, a second open in this process must not take the inner header for it.
TEST_F(ZFileWriteSession, AnOpenDuringASessionNeverFindsAnInnerArchive) {
  const std::string innerPath = dir_ / "inner.vkr";
  ASSERT_TRUE(MakeArchive(innerPath, {{"inner.txt", "inside"}}));
  const std::string inner = ReadWholeFile(innerPath);
  // Version 1: a 44-byte header, then the stored files in the order they were added.
  ASSERT_TRUE(MakeArchive(path_, {{"pad", std::string(512 - 44, 'p'), 0}, {"inner.vkr", inner, 0},
                                  {"outer.txt", "outside"}}));
  ASSERT_EQ(ReadWholeFile(path_).substr(512, inner.size()), inner);

  Archive* writer = nullptr;
  ASSERT_TRUE(ZFileOpenArchive(path_.c_str(), 0, kWritable, &writer));
  ASSERT_TRUE(AddFile(writer, "new.txt", "added"));
  ExpectOpensRefused();
  ASSERT_TRUE(ZFileCloseArchive(writer));
  ASSERT_TRUE(WithArchive(path_, 0, [&](Archive* archive) {
    EXPECT_EQ(ReadOrMissing(archive, "outer.txt"), "outside");
    EXPECT_EQ(ReadOrMissing(archive, "new.txt"), "added");
    EXPECT_EQ(ReadOrMissing(archive, "inner.txt"), "<missing>");
  }));
}

// A session given up (closed without saving) leaves its backup for the next open, in this
// process as in another.
TEST_F(ZFileWriteSession, ASessionGivenUpIsRestoredByTheNextOpen) {
  Archive* archive = nullptr;
  ASSERT_TRUE(ZFileOpenArchive(path_.c_str(), 0, kWritable, &archive));
  ASSERT_TRUE(AddFile(archive, "dropped", "never saved"));
  ASSERT_TRUE(ZFileCloseArchiveWithoutSaving(archive));
  ASSERT_TRUE(HasBackup());
  WriterProcess other;
  ASSERT_EQ(other.Send("open " + path_ + " 0"), "ok");
  EXPECT_FALSE(HasBackup());
  ASSERT_TRUE(WithArchive(path_, 0, [](Archive* opened) {
    EXPECT_EQ(ReadOrMissing(opened, "a.txt"), "old a");
    EXPECT_EQ(ReadOrMissing(opened, "dropped"), "<missing>");
  }));
}

}  // namespace
