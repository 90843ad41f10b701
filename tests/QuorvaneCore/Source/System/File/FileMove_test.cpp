// Move, Copy and Delete of real files, also across file systems and under injected faults.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/FileLayer.h"
#include "support/CountingLayer.h"
#include "support/ErrorProbe.h"
#include "support/RandomData.h"
#include "support/FaultLayer.h"
#include "support/Skips.h"
#include "support/TempDir.h"

namespace File = Quorvane::File;
using QuorvaneTest::CountingLayer;
using QuorvaneTest::FaultLayer;
using QuorvaneTest::FaultOperation;
using QuorvaneTest::RandomBytes;
using QuorvaneTest::ReadWholeFile;
using QuorvaneTest::ScopedFault;
using QuorvaneTest::WriteWholeFile;

namespace {

constexpr uint32_t kMiB = 1024 * 1024;

// lstat looks at the name itself, so a link that points nowhere still counts as present.
bool Exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

// Sends the request in at the top of the stack, so the counting and fault layers installed by the
// fixture see the copy and the steps it is made of.
bool Copy(const std::string& from, const std::string& to, bool overwrite) {
  File::FileStackRequest request;
  request.code = File::kOpCopy;
  request.path = from.c_str();
  request.secondPath = to.c_str();
  request.overwrite = overwrite;
  return File::SendToTop(&request);
}

int LastError() { return Quorvane::Debug::GetLastError(); }

// A folder on another file system than the test's temporary folder, when the machine has one.
class OtherVolume {
 public:
  explicit OtherVolume(const std::string& near) {
    struct stat here;
    struct stat shm;
    // Differing device numbers mean different file systems. If they are equal, or one cannot be
    // read, path_ stays empty and Available reports false.
    if (stat(near.c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) return;
    // mkdtemp writes the chosen name into its argument, so this has to be an array and not a
    // pointer to a literal.
    char pattern[] = "/dev/shm/qvtest-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~OtherVolume() {
    if (!path_.empty()) QuorvaneTest::RunCommand("rm -rf '" + path_ + "'");
  }
  bool Available() const { return !path_.empty(); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

class FileMove : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters, as the layer installed last sits on top. Both are reset afterwards, so
    // armed faults and logged requests from an earlier test do not count in this one.
    CountingLayer::Install();
    FaultLayer::Install();  // above the counting layer: faults never reach it
    FaultLayer::Reset();
    CountingLayer::Reset();
    QuorvaneTest::ClearErrors();
  }
  QuorvaneTest::TempDir dir_;
};

TEST_F(FileMove, NeverReplacesWhatIsThere) {
  enum Target { kFile, kFolder, kDanglingLink, kOtherCase };
  for (Target target : {kFile, kFolder, kDanglingLink, kOtherCase}) {
    SCOPED_TRACE(target);
    // A folder of its own for each target keeps one round's "dest" from meeting the next round's
    // "Dest", which count as the same name here.
    QuorvaneTest::TempDir dir;
    const std::string source = dir / "source";
    WriteWholeFile(source, "mine");
    std::string destination = dir / "dest";
    switch (target) {
      case kFile:
        WriteWholeFile(destination, "theirs");
        break;
      case kFolder:
        mkdir(destination.c_str(), 0755);
        break;
      case kDanglingLink:
        // The link's target does not exist, so a check that follows links would find the name
        // free, and a rename would then replace the link.
        ASSERT_EQ(symlink("nowhere", destination.c_str()), 0);
        break;
      case kOtherCase:
        WriteWholeFile(dir / "Dest", "theirs");
        // Only "Dest" exists, yet moving to "DEST" must be refused, since names that differ in
        // case alone are the same file to the library.
        destination = dir / "DEST";
        break;
    }
    QuorvaneTest::ClearErrors();
    EXPECT_FALSE(File::Move(source.c_str(), destination.c_str()));
    EXPECT_EQ(LastError(), 8);
    EXPECT_EQ(ReadWholeFile(source), "mine");
    if (target == kFile || target == kOtherCase) {
      EXPECT_EQ(ReadWholeFile(dir / (target == kFile ? "dest" : "Dest")), "theirs");
    }
  }
}

TEST_F(FileMove, RenamesWithinAVolume) {
  const std::string source = dir_ / "a.txt";
  WriteWholeFile(source, "payload");
  ASSERT_TRUE(File::Move(source.c_str(), (dir_ / "b.txt").c_str()));
  EXPECT_FALSE(Exists(source));
  EXPECT_EQ(ReadWholeFile(dir_ / "b.txt"), "payload");
  // A move within one file system is a plain rename, so no copy request may show up.
  EXPECT_EQ(CountingLayer::Count(File::kOpCopy), 0);

  // Only the case changes: the file itself under a new spelling.
  ASSERT_TRUE(File::Move((dir_ / "b.txt").c_str(), (dir_ / "B.TXT").c_str()));
  // The listing shows the exact spelling and that no second file was left. Asking for either name
  // through the library would not tell, as it ignores case.
  EXPECT_EQ(QuorvaneTest::RunCommand("ls '" + dir_.Path() + "'"), "B.TXT\n");

  QuorvaneTest::ClearErrors();
  EXPECT_FALSE(File::Move((dir_ / "missing").c_str(), (dir_ / "c").c_str()));
  EXPECT_EQ(LastError(), 8);
  EXPECT_FALSE(File::Move(nullptr, (dir_ / "c").c_str()));
}

TEST_F(FileMove, AcrossVolumesArrivesAsCopyThenDelete) {
  OtherVolume other(dir_.Path());
  if (!other.Available()) QV_SKIP_ON_THIS_MACHINE() << "/dev/shm is on the same file system";
  const std::string data = RandomBytes(3 * kMiB + 17, 2);
  const std::string source = other / "source.bin";
  const std::string destination = dir_ / "moved.bin";
  WriteWholeFile(source, data);

  // Clears the log so that the move is its first entry.
  CountingLayer::Reset();
  ASSERT_TRUE(File::Move(source.c_str(), destination.c_str()));
  EXPECT_FALSE(Exists(source));
  EXPECT_EQ(ReadWholeFile(destination), data);

  const std::vector<uint32_t> codes = CountingLayer::Codes();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.front(), File::kOpMove);
  // The log must read move, copy, delete in that order. A delete ahead of the finished copy would
  // put the only data at risk.
  const auto copy = std::find(codes.begin(), codes.end(), uint32_t{File::kOpCopy});
  const auto remove = std::find(codes.begin(), codes.end(), uint32_t{File::kOpDelete});
  ASSERT_NE(copy, codes.end());
  ASSERT_NE(remove, codes.end());
  EXPECT_LT(copy, remove);
  EXPECT_EQ(std::count(copy, remove, uint32_t{File::kOpOpen}), 2);   // the copy's source and destination
  EXPECT_EQ(std::count(copy, remove, uint32_t{File::kOpClose}), 2);  // ...both closed before the delete
  // Codes and Log run in parallel, so the index of the delete also finds its path: it is the
  // source that was removed and not the new file.
  EXPECT_EQ(CountingLayer::Log()[static_cast<size_t>(remove - codes.begin())].path, source);
}

// Whatever fails on the way, the data is still in one piece somewhere.
TEST_F(FileMove, AcrossVolumesLosesNothingWhenAStepFails) {
  OtherVolume other(dir_.Path());
  if (!other.Available()) QV_SKIP_ON_THIS_MACHINE() << "/dev/shm is on the same file system";
  const std::string data = RandomBytes(kMiB, 3);
  // nth picks which request of that kind fails, counted from 1. A failure before the copy is
  // complete fails the move; a failed delete does not, because the data has already arrived.
  struct Case {
    FaultOperation operation;
    int nth;
    bool moves;
  } cases[] = {
      {FaultOperation::kOpen, 1, false},   // the copy's source
      {FaultOperation::kOpen, 2, false},   // the copy's destination
      {FaultOperation::kRead, 1, false},
      {FaultOperation::kWrite, 1, false},
      {FaultOperation::kDelete, 1, true},  // the source stays besides the complete copy
  };
  for (const Case& c : cases) {
    // Operation and count are packed into one number for the trace, the last digit being nth.
    SCOPED_TRACE(static_cast<int>(c.operation) * 10 + c.nth);
    const std::string source = other / "source.bin";
    const std::string destination = dir_ / "moved.bin";
    WriteWholeFile(source, data);
    unlink(destination.c_str());
    {
      // The fault lives only in this block. Fired must be 1, or a row could pass without its fault
      // ever having struck.
      ScopedFault fault(c.operation, c.nth);
      EXPECT_EQ(File::Move(source.c_str(), destination.c_str()), c.moves);
      EXPECT_EQ(FaultLayer::Fired(), 1);
    }
    EXPECT_EQ(ReadWholeFile(source), data);
    if (c.moves) {
      EXPECT_EQ(ReadWholeFile(destination), data);
    } else {
      // A copy that broke off leaves no partial file under the destination's name.
      EXPECT_FALSE(Exists(destination));
    }
  }
}

TEST_F(FileMove, CopyInTenMebibyteChunks) {
  const std::string data = RandomBytes(25 * kMiB, 4);
  const std::string source = dir_ / "big";
  const std::string destination = dir_ / "copy";
  WriteWholeFile(source, data);
  CountingLayer::Reset();
  ASSERT_TRUE(Copy(source, destination, false));
  EXPECT_EQ(ReadWholeFile(destination), data);
  std::vector<std::pair<int64_t, uint32_t>> reads;
  for (const auto& request : CountingLayer::Log()) {
    if (request.code == File::kOpReadAt) reads.emplace_back(request.offset, request.count);
  }
  // 25 MiB split into 10, 10 and 5. The last request asks for just the remaining 5 MiB, and there
  // is no fourth read to find the end.
  const std::vector<std::pair<int64_t, uint32_t>> expected = {
      {0, 10 * kMiB}, {10 * kMiB, 10 * kMiB}, {20 * kMiB, 5 * kMiB}};
  EXPECT_EQ(reads, expected);

  const std::string empty = dir_ / "empty";
  WriteWholeFile(empty, "");
  // With nothing to read, the destination must still be created.
  ASSERT_TRUE(Copy(empty, dir_ / "empty-copy", false));
  EXPECT_TRUE(Exists(dir_ / "empty-copy"));
}

TEST_F(FileMove, CopyLeavesAnExistingDestinationUnlessAskedToReplaceIt) {
  const std::string source = dir_ / "new";
  const std::string destination = dir_ / "old";
  WriteWholeFile(source, "new contents");
  WriteWholeFile(destination, "old");
  EXPECT_FALSE(Copy(source, destination, false));
  // Code 4 is what a refused open of the destination leaves, and the old contents are untouched. A
  // missing source further down gives 2 and creates nothing.
  EXPECT_EQ(LastError(), 4);
  EXPECT_EQ(ReadWholeFile(destination), "old");
  ASSERT_TRUE(Copy(source, destination, true));
  EXPECT_EQ(ReadWholeFile(destination), "new contents");

  QuorvaneTest::ClearErrors();
  EXPECT_FALSE(Copy(dir_ / "missing", dir_ / "x", false));
  EXPECT_EQ(LastError(), 2);
  EXPECT_FALSE(Exists(dir_ / "x"));
}

TEST_F(FileMove, CopyRefusesToCopyAFileOntoItself) {
  const std::string path = dir_ / "Self.dat";
  WriteWholeFile(path, "precious");
  ASSERT_EQ(link(path.c_str(), (dir_ / "hardlink").c_str()), 0);
  // The same file under four names: the identical path, another case, a hard link and a detour
  // through "./". Comparing the path strings would catch only the first.
  for (const std::string& destination : {path, dir_ / "self.DAT", dir_ / "hardlink", dir_.Path() + "/./Self.dat"}) {
    SCOPED_TRACE(destination);
    QuorvaneTest::ClearErrors();
    // Overwriting is allowed here, so the refusal cannot come from the destination existing.
    // Without it, opening the destination for replacement would empty the source before it was
    // read.
    EXPECT_FALSE(Copy(path, destination, true));
    EXPECT_EQ(LastError(), 8);
    EXPECT_EQ(ReadWholeFile(path), "precious");
  }
}

TEST_F(FileMove, CopyFailsInsteadOfWaitingForBytesThatNeverCome) {
  const std::string data = RandomBytes(25 * kMiB, 5);
  const std::string source = dir_ / "shrinking";
  const std::string destination = dir_ / "copy";
  WriteWholeFile(source, data);
  // The 25 MiB source takes three reads, so nth 2 strikes after 10 MiB have arrived and nth 3 at
  // the last 5 MiB. An early end gives code 7, a read error 8.
  struct Case {
    const char* what;
    bool endOfFile;  // else an error
    int nth;
    int code;
  } cases[] = {{"ends early", true, 2, 7}, {"read error", false, 1, 8}, {"late read error", false, 3, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QuorvaneTest::ClearErrors();
    if (c.endOfFile) {
      FaultLayer::EndFileAtNthRead(c.nth);
    } else {
      FaultLayer::FailNth(FaultOperation::kRead, c.nth);
    }
    EXPECT_FALSE(Copy(source, destination, false));
    // Disarms the fault so that it cannot reach into the next round.
    FaultLayer::Reset();
    EXPECT_EQ(LastError(), c.code);
    // The part already written must be gone, which also lets the next round copy to the same name
    // without overwriting.
    EXPECT_FALSE(Exists(destination));
    EXPECT_EQ(ReadWholeFile(source), data);
  }
}

TEST_F(FileMove, Delete) {
  const std::string path = dir_ / "gone";
  WriteWholeFile(path, "x");
  EXPECT_TRUE(File::Delete(path.c_str()));
  EXPECT_FALSE(Exists(path));
  // Deleting a name that is already gone is a failure and not a silent success.
  EXPECT_FALSE(File::Delete(path.c_str()));
  EXPECT_FALSE(File::Delete(nullptr));
  EXPECT_FALSE(File::Delete(dir_.Path().c_str()));  // folders go through RemoveDirectory
}

}  // namespace
