// What the job-based converters do around their work orders: an archive copy copies the stored
// blocks (no compressor is opened for it) whenever it can, and a work order that leaves the
// backlog high holds the install thread until the backlog is low.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

#include "Quorvane/Vakra/ZFile.h"
#include "Repack/BuiltInConverters.h"
#include "Repack/RepackTarget.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/JobWaits.h"
#include "support/InstallerTestRun.h"
#include "support/RandomData.h"
#include "support/RepackFixtures.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace {

// An archive target that keeps the bytes of each output and counts the compressors it opens.
class CountingArchiveTarget final : public RepackTarget {
 public:
  explicit CountingArchiveTarget(Quorvane::Vakra::Archive* archive)
      : RepackTarget(ConflictResolution(), nullptr), archive_(archive) {}
  bool IsUsable() override { return true; }
  bool IsArchive() override { return true; }
  InstallerStatus ConflictCheckFile(const char*) override { return InstallerStatus(); }
  InstallerStatus ConflictCheck() override { return InstallerStatus(); }
  OpenResult Open(const char* name, const char*, uint32_t, const char*, uint32_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = name;
    return OpenResult{};
  }
  InstallerStatus Write(System_Vakra::FileHandle*, const void* bytes, uint32_t count, int64_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    outputs[current_].assign(static_cast<const char*>(bytes), count);
    return InstallerStatus();
  }
  InstallerStatus Close(System_Vakra::FileHandle*) override { return InstallerStatus(); }
  InstallerStatus Abort(System_Vakra::FileHandle*) override { return InstallerStatus(); }
  InstallerStatus PreflightFile(const char*) override { return InstallerStatus(); }
  InstallerStatus PostflightFile(const char*) override { return InstallerStatus(); }
  InstallerStatus OpenCompressor(uint32_t sizeHint, uint32_t flags, System_Vakra::FileHandle** out) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++compressorsOpened;
    }
    return ZFileOpenVakraCompressor(archive_, sizeHint, flags | kCompress, out) ? InstallerStatus()
                                                                                : InstallerStatus::Error("no compressor");
  }
  InstallerStatus GetVKRArchive(Quorvane::Vakra::Archive** out) override {
    *out = archive_;
    return InstallerStatus();
  }
  InstallerStatus ReleaseTarget() override {
    delete this;
    return InstallerStatus();
  }
  float GetDurationFactor() override { return 1; }
  float GetSizeFactor() override { return 1; }

  std::map<std::string, std::string> outputs;
  int compressorsOpened = 0;

 private:
  Quorvane::Vakra::Archive* archive_;
  std::mutex mutex_;
  std::string current_;
};

class ConverterWorkOrders : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i % 97) + " of a text that compresses\n";
    ASSERT_TRUE(QuorvaneTest::MakeArchive(dir_ / "source.vkr", {{"Data\\text.txt", text, 0x200},
                                                                {"Data\\noise.bin", QuorvaneTest::RandomBytes(5000, 3), 0}}));
    ASSERT_TRUE(ZFileOpenArchive((dir_ / "source.vkr").c_str(), 0, 0, &source_));
    ASSERT_TRUE(QuorvaneTest::MakeArchive(dir_ / "scratch.vkr", {}));
    ASSERT_TRUE(ZFileOpenArchive((dir_ / "scratch.vkr").c_str(), 0, Quorvane::Vakra::ArchiveOpenFlag::kWritable,
                                 &scratch_));
    // The run's state closes it when the test ends.
    GetInstallerState().PushArchive(0, source_);
  }
  void TearDown() override {
    GetInstallerState().SetBacklogLimits(0, 0);  // as the controller starts
    ZFileCloseArchive(scratch_);
  }

  // The entry's stored bytes, as the archive keeps them.
  std::string StoredBytes(const char* name) {
    ZFileHandle* file = nullptr;
    if (ZFileOpenFile(source_, name, 0, &file) == 0) return "";
    const uint64_t offset = ZFileGetStoredOffset(file);
    const uint64_t size = ZFileGetStoredSize(file);
    ZFileCloseFile(file);
    return QuorvaneTest::ReadWholeFile(dir_ / "source.vkr").substr(offset, size);
  }

  QuorvaneTest::InstallerTestRun run_;
  QuorvaneTest::TempDir dir_;
  Quorvane::Vakra::Archive* source_ = nullptr;
  Quorvane::Vakra::Archive* scratch_ = nullptr;
};

TEST_F(ConverterWorkOrders, AnArchiveCopyCopiesTheStoredBlocks) {
  auto* target = new CountingArchiveTarget(scratch_);
  VakraCopyConverter copy;
  QuorvaneTest::RepackRecordSet records("Data\\text.txt", "text.txt");
  ASSERT_EQ(copy.Repack(records.Inputs(), records.Output(target), RepackSizing()).level, InstallerStatus::kOk);
  ASSERT_EQ(WaitForJobs(false).level, InstallerStatus::kOk);
  EXPECT_EQ(target->compressorsOpened, 0);
  EXPECT_TRUE(target->outputs["text.txt"] == StoredBytes("Data\\text.txt"));

  // Where it cannot (a stored size other than the one expected), it goes through a compressor.
  QuorvaneTest::RepackRecordSet other("Data\\text.txt", "again.txt");
  ASSERT_EQ(copy.Repack(other.Inputs(), other.Output(target, 12345), RepackSizing()).level, InstallerStatus::kOk);
  ASSERT_EQ(WaitForJobs(false).level, InstallerStatus::kOk);
  EXPECT_EQ(target->compressorsOpened, 1);
  target->ReleaseTarget();
}

TEST_F(ConverterWorkOrders, AWorkOrderThatLeavesTheBacklogHighWaitsUntilItIsLow) {
  InstallerJobController& controller = GetInstallerState();
  auto* target = new CountingArchiveTarget(scratch_);
  PassthroughConverter raw;
  QuorvaneTest::RepackRecordSet records("Data\\noise.bin", "noise.bin");
  // Below the high mark nothing waits: the order's jobs stay queued until the controller is pumped.
  ASSERT_TRUE(controller.SetBacklogLimits(50, 200));
  ASSERT_EQ(raw.Repack(records.Inputs(), records.Output(target), RepackSizing()).level, InstallerStatus::kOk);
  EXPECT_GT(controller.GetBacklog(), 0);
  ASSERT_EQ(WaitForJobs(false).level, InstallerStatus::kOk);
  // Above it, the converter returns only once the backlog is down to the low mark.
  ASSERT_TRUE(controller.SetBacklogLimits(0, 0));
  ASSERT_EQ(raw.Repack(records.Inputs(), records.Output(target), RepackSizing()).level, InstallerStatus::kOk);
  EXPECT_EQ(controller.GetBacklog(), 0);
  ASSERT_EQ(WaitForJobs(false).level, InstallerStatus::kOk);
  EXPECT_TRUE(target->outputs["noise.bin"] == StoredBytes("Data\\noise.bin"));
  target->ReleaseTarget();
}

}  // namespace
