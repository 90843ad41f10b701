// The "patch" converter: its work order reads the first patch, and the set-up job then reads the
// file to patch (when the patch needs it) and every further patch, applies them in turn and writes
// the result. Patches are bsdiff's, in our form.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

#include "PatchConverter.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Repack/RepackTarget.h"
#include "Sample/MediaTools.h"
#include "Sample/PatchForms.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/JobWaits.h"
#include "support/InstallerTestRun.h"
#include "support/RepackFixtures.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace {

// A loose-file target that keeps the bytes of each output.
class KeepingTarget final : public RepackTarget {
 public:
  KeepingTarget() : RepackTarget(ConflictResolution(), nullptr) {}
  bool IsUsable() override { return true; }
  bool IsArchive() override { return false; }
  InstallerStatus ConflictCheckFile(const char*) override { return InstallerStatus(); }
  InstallerStatus ConflictCheck() override { return InstallerStatus(); }
  OpenResult Open(const char* name, const char*, uint32_t, const char*, uint32_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = name;
    outputs[current_];
    return OpenResult{};
  }
  InstallerStatus Write(System_Vakra::FileHandle*, const void* bytes, uint32_t count, int64_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    outputs[current_].append(static_cast<const char*>(bytes), count);
    return InstallerStatus();
  }
  InstallerStatus Close(System_Vakra::FileHandle*) override { return InstallerStatus(); }
  InstallerStatus Abort(System_Vakra::FileHandle*) override { return InstallerStatus(); }
  InstallerStatus PreflightFile(const char*) override { return InstallerStatus(); }
  InstallerStatus PostflightFile(const char*) override { return InstallerStatus(); }
  InstallerStatus ReleaseTarget() override { return InstallerStatus(); }
  float GetDurationFactor() override { return 1; }
  float GetSizeFactor() override { return 1; }

  std::map<std::string, std::string> outputs;

 private:
  std::mutex mutex_;
  std::string current_;
};

std::string Edition(int edition) {
  std::string text;
  for (int i = 0; i < 400; ++i) {
    text += "record " + std::to_string(i) + (i % 13 == edition ? " changed in edition " + std::to_string(edition) : "") + "\n";
  }
  return text;
}

class PatchConverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QuorvaneTest::HaveTool("bsdiff")) GTEST_SKIP() << "bsdiff missing";
    ASSERT_TRUE(QuorvaneTest::MakeArchive(dir / "game.vkr", {{"Data\\file.txt", Edition(1)}}));
    ASSERT_TRUE(QuorvaneTest::MakeArchive(
        dir / "patches.vkr", {{"Patch\\one", Patch(Edition(1), Edition(2))},
                              {"Patch\\two", Patch(Edition(2), Edition(3)), 0},
                              {"Patch\\whole", Edition(4)}}));
    ASSERT_TRUE(ZFileOpenArchive((dir / "game.vkr").c_str(), 0, 0, &game));
    ASSERT_TRUE(ZFileOpenArchive((dir / "patches.vkr").c_str(), 0, 0, &patches));
    // The run's state closes them when the test ends.
    GetInstallerState().PushArchive(0, game);
    GetInstallerState().PushArchive(1, patches);
    RegisterPatchConverter();
  }

  std::string Patch(const std::string& before, const std::string& after) {
    const std::string old = dir / "old", wanted = dir / "new", made = dir / "diff";
    QuorvaneTest::WriteWholeFile(old, before);
    QuorvaneTest::WriteWholeFile(wanted, after);
    EXPECT_TRUE(QuorvaneSample::RunTool({"bsdiff", old, wanted, made}));
    return QuorvaneSample::PatchForms::Convert(QuorvaneTest::ReadWholeFile(made), before, after,
                                               QuorvaneSample::PatchForms::Form::kV2BSD0);
  }

  // input0 and the patches at the given inputs (channel 1), into the output "out".
  // Each call stands for a pass of its own: a failed one may leave the pools cancelled, and a
  // pass's set-up resets that before it submits work (else the work waits for ever).
  InstallerStatus Repack(const char* input0, const std::map<int, const char*>& inputs) {
    GetInstallerState().ResetCancel();
    QuorvaneTest::RepackRecordSet records(input0, "out");
    for (const auto& [index, path] : inputs) {
      records.paths[index] = path;
      records.channels[index] = 1;
    }
    PatchConverter converter;
    InstallerStatus status = converter.Repack(records.Inputs(), records.Output(&target), RepackSizing());
    status.MergeWorse(WaitForJobs(false));
    return status;
  }

  QuorvaneTest::InstallerTestRun run;
  QuorvaneTest::TempDir dir;
  Quorvane::Vakra::Archive* game = nullptr;
  Quorvane::Vakra::Archive* patches = nullptr;
  KeepingTarget target;
};

TEST_F(PatchConverterTest, PatchesAreAppliedInTurnAndEmptyInputsBetweenThemSkipped) {
  const InstallerStatus status = Repack("Data\\file.txt", {{1, "Patch\\one"}, {3, "Patch\\two"}});
  ASSERT_EQ(status.level, InstallerStatus::kOk) << status.text.c_str();
  EXPECT_TRUE(target.outputs["out"] == Edition(3));
  PatchConverter converter;
  EXPECT_FALSE(converter.AcceptsInputCount(1));
  EXPECT_TRUE(converter.AcceptsInputCount(2));
}

TEST_F(PatchConverterTest, APatchThatCarriesTheWholeFileReadsNoSource) {
  const InstallerStatus status = Repack("Data\\missing.txt", {{1, "Patch\\whole"}});
  ASSERT_EQ(status.level, InstallerStatus::kOk) << status.text.c_str();
  EXPECT_TRUE(target.outputs["out"] == Edition(4));
}

TEST_F(PatchConverterTest, AFailureWhileTheChainIsBuiltWritesNothing) {
  // A later patch no archive holds: its open fails in the set-up job, which reports it.
  const InstallerStatus missing = Repack("Data\\file.txt", {{1, "Patch\\one"}, {2, "Patch\\absent"}});
  EXPECT_EQ(missing.level, InstallerStatus::kError);
  // The file to patch missing while the patch needs it.
  const InstallerStatus noSource = Repack("Data\\missing.txt", {{1, "Patch\\one"}});
  EXPECT_EQ(noSource.level, InstallerStatus::kError);
  EXPECT_EQ(target.outputs.count("out"), 0u);
  // The output counts as lost to the target, so it keeps nothing planned for it.
  EXPECT_TRUE(target.HasUnwrittenOutputs());
  target.TakeUnwrittenOutputs();
  // No patch at all: nothing to do, and nothing is started.
  EXPECT_EQ(Repack("Data\\file.txt", {}).level, InstallerStatus::kOk);
  EXPECT_FALSE(target.HasUnwrittenOutputs());
}

}  // namespace
