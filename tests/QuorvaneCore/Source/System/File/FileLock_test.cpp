// Exclusive locks for writers against other processes, with flock(1) as the other process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/File.h"
#include "support/ErrorProbe.h"
#include "support/TempDir.h"

extern char** environ;

namespace File = Quorvane::File;

namespace {

// Another process that holds an exclusive lock on the file until this object goes away.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int input[2];
    int output[2];
    // Close-on-exec leaves the child only the two ends duplicated onto its standard input and
    // output. With an inherited write end of its own input it would never see that input end.
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    // flock runs the shell command only once it has the lock, so "locked" on the pipe proves that
    // the lock is held. The read then keeps the process, and the lock, alive.
    const char* argv[] = {"flock", "--exclusive", path.c_str(), "-c", "echo locked; read line", nullptr};
    if (posix_spawnp(&pid_, "flock", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    // With this end still open here, the read below would wait forever if the child died without a
    // word.
    close(output[1]);
    toChild_ = input[1];
    fromChild_ = output[0];
    char reply[16] = {};
    locked_ = pid_ > 0 && read(fromChild_, reply, sizeof reply - 1) > 0 && std::string(reply) == "locked\n";
  }
  ~LockHolder() {
    close(toChild_);  // its read ends, and so does the process with its lock
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    close(fromChild_);
  }
  // A copy would close the same descriptors and wait for the same process twice.
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool Locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  bool locked_ = false;
};

// Exit status of flock(1) trying the lock without waiting: 0 taken, 1 refused.
int TryLockElsewhere(const std::string& path) {
  int status = -1;
  QuorvaneTest::RunCommand("flock --nonblock --exclusive '" + path + "' true", &status);
  return status;
}

class FileLock : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QuorvaneTest::HaveTool("flock")) GTEST_SKIP() << "flock (util-linux) is missing";
    QuorvaneTest::WriteWholeFile(path_, "data");
    QuorvaneTest::ClearErrors();
  }
  // The switch is global, so it is turned off for the tests that follow.
  void TearDown() override { File::LockingEnabled = false; }

  QuorvaneTest::TempDir dir_;
  std::string path_ = dir_ / "locked.bin";
};

TEST_F(FileLock, WritersAreRefusedWhileAnotherProcessHoldsTheLock) {
  LockHolder holder(path_);
  ASSERT_TRUE(holder.Locked());
  // With locking on, only a writer that shares neither reading nor writing needs the lock, so just
  // the first two rows are refused.
  struct Case {
    bool locking;
    uint32_t flags;
    bool opens;
  } cases[] = {
      {true, File::OpenWrite | File::OpenMustExist, false},
      {true, File::OpenRead | File::OpenWrite, false},
      {true, File::OpenWrite | File::OpenReadShared, true},
      {true, File::OpenRead | File::OpenMustExist, true},
      {true, File::OpenWriteShared, true},
      {false, File::OpenWrite | File::OpenMustExist, true},  // locks are taken only while switched on
  };
  for (const Case& c : cases) {
    // The trace shows the flags, with 0x10000 added for the row where locking is off.
    SCOPED_TRACE(c.flags + (c.locking ? 0 : 0x10000));
    QuorvaneTest::ClearErrors();
    File::LockingEnabled = c.locking;
    File::StreamRecord* file = nullptr;
    ASSERT_EQ(File::Open(path_.c_str(), c.flags, &file), c.opens);
    if (c.opens) {
      File::Close(file);
    } else {
      EXPECT_EQ(Quorvane::Debug::GetLastError(), 4);
      // A refused lock pushes the bare text without the path, unlike an open that the system
      // itself refuses.
      EXPECT_EQ(QuorvaneTest::ErrorTexts(), std::vector<std::string>{"Posix Open"});
    }
  }
}

TEST_F(FileLock, OurWriterKeepsOtherProcessesOut) {
  File::LockingEnabled = true;
  File::StreamRecord* writer = nullptr;
  ASSERT_TRUE(File::Open(path_.c_str(), File::OpenWrite | File::OpenMustExist, &writer));
  File::LockingEnabled = false;  // the lock stays with the open file
  // The other process is refused although the switch is off again, and gets the lock as soon as
  // the writer is closed.
  EXPECT_EQ(TryLockElsewhere(path_), 1);
  File::Close(writer);
  EXPECT_EQ(TryLockElsewhere(path_), 0);

  File::LockingEnabled = true;
  ASSERT_TRUE(File::Open(path_.c_str(), File::OpenWrite | File::OpenReadShared, &writer));
  // A writer that shares reading takes no lock even with locking on, so the other process gets it
  // while the file is open.
  EXPECT_EQ(TryLockElsewhere(path_), 0);
  File::Close(writer);
}

}  // namespace
