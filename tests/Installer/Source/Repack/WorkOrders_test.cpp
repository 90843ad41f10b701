// Work orders built from real source archives and run on the job controller: the chain each
// builder makes for loose and archive targets, and the bytes that reach the target.
#include "WorkOrders.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

#include "Quorvane/Vakra/ZFile.h"
#include "Repack/RepackTarget.h"
#include "Sample/OggSamples.h"
#include "Sample/PatchForms.h"
#include "support/CapturingTarget.h"
#include "support/InstallerTestRun.h"
#include "support/RandomData.h"
#include "support/RepackFixtures.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace {

using Text = Quorvane::STL::String;
using QuorvaneTest::CapturingTarget;

// Holds a source archive to read from and an empty writable scratch archive. Passing scratch_ to a
// CapturingTarget makes it an archive target, passing null makes it a loose one; the target keeps
// the bytes it receives by output name. A test builds its orders, calls RunJobs, checks outputs
// and only then releases the target.
class WorkOrdersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string text;
    // Numbers repeat every 91 lines, which lets the text shrink to less than a quarter when
    // encoded.
    for (int i = 0; i < 4000; ++i) text += "quest " + std::to_string(i % 91) + " of the zone table\n";
    files_ = {{"Data\\text.txt", text, 0x200}, {"Data\\plain.bin", QuorvaneTest::RandomBytes(9000, 4), 0}};
    // Without oggenc the sound is left out, so only files_[0] and files_[1] have a fixed index;
    // later entries are reached by name.
    if (QuorvaneTest::HaveTool("oggenc")) {
      ASSERT_TRUE(QuorvaneSample::EncodeOgg({2, 22050, 6000, false}, 9, dir_ / "a.ogg"));
      files_.push_back({"Sound\\a.ogg", QuorvaneTest::ReadWholeFile(dir_ / "a.ogg"), 0x200});
    }
    const std::string carried = "a file carried whole by its patch";
    // This patch contains its complete result, so the copy order needs no older file to apply it
    // to.
    files_.push_back({"Patch\\copy.txt",
                      QuorvaneSample::PatchForms::MakeLegacyPatch(1, QuorvaneSample::PatchForms::FactsOf("", carried), carried),
                      0x200});
    ASSERT_TRUE(QuorvaneTest::MakeArchive(dir_ / "source.vkr", files_));
    ASSERT_TRUE(ZFileOpenArchive((dir_ / "source.vkr").c_str(), 0, 0, &source_));
    ASSERT_TRUE(QuorvaneTest::MakeArchive(dir_ / "scratch.vkr", {}));
    // Opened writable and kept open until TearDown, since jobs may use it as the target archive.
    ASSERT_TRUE(ZFileOpenArchive((dir_ / "scratch.vkr").c_str(), 0, Quorvane::Vakra::ArchiveOpenFlag::kWritable, &scratch_));
  }
  void TearDown() override {
    ZFileCloseArchive(source_);
    ZFileCloseArchive(scratch_);
  }

  using Builder = InstallerStatus (*)(Quorvane::Vakra::Archive*, uint32_t, InstallerJobController&, const RepackInputs&,
                                      const RepackOutput&, const RepackSizing&);
  // Only builds and submits. Level 0 means the order was accepted, not that it ran, so outputs are
  // checked after RunJobs. The records live only for this call.
  InstallerStatus Build(Builder builder, RepackTarget* target, const char* input, const char* outputName,
                        uint32_t expected = kNoRepackSize) {
    QuorvaneTest::RepackRecordSet records(input, outputName);
    RepackSizing sizing;
    sizing.line = 7;
    return builder(source_, 0, GetInstallerState(), records.Inputs(), records.Output(target, expected), sizing);
  }
  // Drives the controller until Update reports nothing left, then joins the texts of all queued
  // statuses. An empty result therefore means that no job had a message to report.
  static std::string RunJobs() {
    InstallerJobController& controller = GetInstallerState();
    while (controller.Update()) controller.WaitForFinishedJob(1000);
    // The queue is drained after the last job has finished, so a late message is not missed.
    InstallerStatus status;
    std::string all;
    while (controller.GetStatusQueue().TryPop(status)) all += status.text.c_str();
    return all;
  }

  // Members are destroyed in reverse order, so the folder goes before the run that the controller
  // belongs to. TearDown has closed both archives by then.
  QuorvaneTest::InstallerTestRun run_;
  QuorvaneTest::TempDir dir_;
  std::vector<QuorvaneTest::ArchiveFile> files_;
  Quorvane::Vakra::Archive* source_ = nullptr;
  Quorvane::Vakra::Archive* scratch_ = nullptr;
};

// With no target archive the order must decode: the flags 0x200 text and the flags 0 file both
// arrive as plain contents.
TEST_F(WorkOrdersTest, RawIntoALooseTargetGivesTheFiles) {
  auto* target = new CapturingTarget(nullptr);
  for (const char* name : {"Data\\text.txt", "Data\\plain.bin"}) {
    EXPECT_EQ(Build(WorkOrders::BuildPassthroughWorkOrder, target, name, name).level, 0) << name;
  }
  EXPECT_EQ(RunJobs(), "");
  EXPECT_TRUE(target->outputs["Data\\text.txt"] == files_[0].contents);
  EXPECT_TRUE(target->outputs["Data\\plain.bin"] == files_[1].contents);
  // Releasing comes last because outputs belongs to the target.
  target->ReleaseTarget();
}

// The same builder as for loose files, but the target now has an archive, so the captured bytes
// are the encoded form rather than the file's contents.
TEST_F(WorkOrdersTest, RawIntoAnArchiveTargetEncodes) {
  auto* target = new CapturingTarget(scratch_);
  EXPECT_EQ(Build(WorkOrders::BuildPassthroughWorkOrder, target, "Data\\text.txt", "out.txt").level, 0);
  EXPECT_EQ(Build(WorkOrders::BuildPassthroughWorkOrder, target, "Data\\plain.bin", "out.bin").level, 0);
  EXPECT_EQ(RunJobs(), "");
  // Text shrinks; noise is stored as it is.
  EXPECT_LT(target->outputs["out.txt"].size(), files_[0].contents.size() / 4);
  EXPECT_TRUE(target->outputs["out.bin"] == files_[1].contents);
  target->ReleaseTarget();
}

TEST_F(WorkOrdersTest, OggAndCopyPatchOrders) {
  auto* target = new CapturingTarget(nullptr);
  EXPECT_EQ(Build(WorkOrders::BuildCopyPatchWorkOrder, target, "Patch\\copy.txt", "copy.txt").level, 0);
  // oggdec supplies the expected samples, so the sound is converted and compared only where that
  // tool exists.
  const bool ogg = QuorvaneTest::HaveTool("oggdec");
  if (ogg) {
    EXPECT_EQ(Build(WorkOrders::BuildOggWorkOrder, target, "Sound\\a.ogg", "a.wav").level, 0);
  }
  EXPECT_EQ(RunJobs(), "");
  EXPECT_EQ(target->outputs["copy.txt"], "a file carried whole by its patch");
  if (ogg) {
    // The reference is decoded from the same a.ogg whose bytes went into the source archive.
    EXPECT_TRUE(target->outputs["a.wav"] == QuorvaneSample::DecodeWithOggdec(dir_ / "a.ogg"));
  }
  target->ReleaseTarget();
}

TEST_F(WorkOrdersTest, VakraCopyFallsBackToRawWithoutATargetArchive) {
  auto* target = new CapturingTarget(nullptr);
  // Copying stored blocks needs an archive to copy them into. With none, the order must deliver
  // the decoded file, just as the passthrough order does.
  EXPECT_EQ(Build(WorkOrders::BuildVakraCopyWorkOrder, target, "Data\\text.txt", "t.txt").level, 0);
  EXPECT_EQ(RunJobs(), "");
  EXPECT_TRUE(target->outputs["t.txt"] == files_[0].contents);
  target->ReleaseTarget();
}

TEST_F(WorkOrdersTest, AMissingInputSubmitsNothing) {
  auto* target = new CapturingTarget(nullptr);
  // The error comes back from the builder itself and names the file. RunJobs then finds no message
  // and the target has received no output, so nothing was half submitted.
  InstallerStatus status = Build(WorkOrders::BuildPassthroughWorkOrder, target, "Data\\absent.txt", "absent.txt");
  EXPECT_EQ(status.level, InstallerStatus::kError);
  EXPECT_NE(std::string(status.text.c_str()).find("absent.txt"), std::string::npos) << status.text;
  EXPECT_EQ(RunJobs(), "");
  EXPECT_TRUE(target->outputs.empty());
  target->ReleaseTarget();
}

}  // namespace
