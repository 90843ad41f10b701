// The archive target on real archives: outputs written by work orders on the pools come back byte
// for byte from the closed archive; a full disk or a cancel leaves no half-written archive behind.
#include "VKRTarget.h"

#include <gtest/gtest.h>

#include <string>

#include "ConflictManager/ConflictManager.h"
#include "Quorvane/Vakra/ZFile.h"
#include "WorkOrders.h"
#include "support/FaultLayer.h"
#include "support/InstallerTestRun.h"
#include "support/RandomData.h"
#include "support/RepackFixtures.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace {

using Text = Quorvane::STL::String;
using QuorvaneTest::FaultOperation;

// Builds a source archive with one compressible file, one random file and one file stored with
// flags 0. The tests send these through work orders into a target at out.vkr, then release the
// target and reopen the result to compare it with files_.
class VKRTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QuorvaneTest::FaultLayer::Install();
    // Nothing planned: every output is written at its own path.
    GetConflictManager().Clear();
    // The number repeats every 53 lines, so the text compresses well, unlike the random bytes
    // beside it.
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "creature " + std::to_string(i % 53) + " of the bestiary\n";
    // The order counts: the tests compare outputs with files_[0], files_[1] and files_[2].
    files_ = {{"Data\\text.txt", text, 0x200},
              {"Data\\noise.bin", QuorvaneTest::RandomBytes(30000, 5), 0x200},
              {"Data\\movie.avi", QuorvaneTest::RandomBytes(5000, 6), 0}};
    ASSERT_TRUE(QuorvaneTest::MakeArchive(dir_ / "source.vkr", files_));
    ASSERT_TRUE(ZFileOpenArchive((dir_ / "source.vkr").c_str(), 0, 0, &source_));
  }
  void TearDown() override {
    // Faults go first, so that closing the source archive cannot run into one a test set up.
    QuorvaneTest::FaultLayer::Reset();
    ZFileCloseArchive(source_);
    GetConflictManager().Clear();
  }
  // Each target names the same out.vkr, so a test can put an older archive there first. The
  // pointer is not used again after ReleaseTarget.
  VKRTarget* NewTarget() { return VKRTarget::Create((dir_ / "out.vkr").c_str(), ConflictResolution(), nullptr, ""); }
  // Builds one order from source_ to the target. The returned status tells whether the order could
  // be built; a failure to write the archive shows up later, in the status of ReleaseTarget.
  InstallerStatus Repack(VKRTarget* target, const char* input, const char* outputName, bool blockCopy = false) {
    QuorvaneTest::RepackRecordSet records(input, outputName);
    // The output name decides the flags, not the input name: Out\movie.avi gives 1 and
    // Out\text.txt gives 0x201.
    const uint32_t flags = target->ShouldCompress(outputName, 1);
    return (blockCopy ? WorkOrders::BuildVakraCopyWorkOrder : WorkOrders::BuildPassthroughWorkOrder)(
        source_, flags, GetInstallerState(), records.Inputs(), records.Output(target), RepackSizing());
  }

  QuorvaneTest::InstallerTestRun run_;
  QuorvaneTest::TempDir dir_;
  std::vector<QuorvaneTest::ArchiveFile> files_;
  Quorvane::Vakra::Archive* source_ = nullptr;
};

TEST_F(VKRTargetTest, CompressionByExtension) {
  VKRTarget* target = NewTarget();
  for (const char* name : {"Movie.AVI", "a.b.Zip", "x\\song.mp3"}) EXPECT_EQ(target->ShouldCompress(name, 1), 1u) << name;
  for (const char* name : {"sound.wav", "README", "archive.vkr.bak"}) {
    EXPECT_EQ(target->ShouldCompress(name, 1), 0x201u) << name;
  }
  // A target that was never written to must still release without an error.
  EXPECT_EQ(target->ReleaseTarget().level, 0);
}

TEST_F(VKRTargetTest, WorkOrdersFillTheArchive) {
  VKRTarget* target = NewTarget();
  EXPECT_EQ(Repack(target, "Data\\text.txt", "Out\\text.txt").level, 0);
  EXPECT_EQ(Repack(target, "Data\\noise.bin", "Out\\noise.bin").level, 0);
  EXPECT_EQ(Repack(target, "Data\\movie.avi", "Out\\movie.avi", true).level, 0);
  // Taken before the release, so the growth checked below includes the space counted while the
  // archive is finished.
  const uint64_t before = GetInstallerState().ConsumedDiskSpace;
  InstallerStatus released = target->ReleaseTarget();
  EXPECT_EQ(released.level, 0) << released.text;
  EXPECT_GT(GetInstallerState().ConsumedDiskSpace, before);
  ASSERT_TRUE(QuorvaneTest::WithArchive(dir_ / "out.vkr", 0, [&](Quorvane::Vakra::Archive* out) {
    // Compared as a bool, so a mismatch does not print thousands of binary bytes.
    EXPECT_TRUE(QuorvaneTest::ReadOrMissing(out, "Out\\text.txt") == files_[0].contents);
    EXPECT_TRUE(QuorvaneTest::ReadOrMissing(out, "Out\\noise.bin") == files_[1].contents);
    EXPECT_TRUE(QuorvaneTest::ReadOrMissing(out, "Out\\movie.avi") == files_[2].contents);
  }));
}

TEST_F(VKRTargetTest, OpenOptionsEmptyNamesAndAbort) {
  VKRTarget* target = NewTarget();
  // An empty name is refused, with <unknown> standing in for it in the message. The target stays
  // usable, as the next Open shows.
  RepackTarget::OpenResult unnamed = target->Open("", "", 3, "", 0);
  EXPECT_EQ(unnamed.status.level, InstallerStatus::kError);
  EXPECT_NE(std::string(unnamed.status.text.c_str()).find("<unknown>"), std::string::npos);

  RepackTarget::OpenResult opened = target->Open("gone.txt", "", 3, "", 0);
  ASSERT_EQ(opened.status.level, 0) << opened.status.text;
  EXPECT_EQ(target->Write(opened.handle, "abc", 3, -1).level, 0);
  // The three bytes were already accepted by Write, so Abort has to drop the whole entry: gone.txt
  // is missing from the closed archive.
  EXPECT_EQ(target->Abort(opened.handle).level, 0);
  // The options text must neither stop the open nor change the bytes written.
  opened = target->Open("kept.txt", "", 3, "delete_marker/1", 0);
  ASSERT_EQ(opened.status.level, 0);
  EXPECT_EQ(target->Write(opened.handle, "xyz", 3, -1).level, 0);
  EXPECT_EQ(target->Close(opened.handle).level, 0);
  EXPECT_EQ(target->ReleaseTarget().level, 0);
  ASSERT_TRUE(QuorvaneTest::WithArchive(dir_ / "out.vkr", 0, [&](Quorvane::Vakra::Archive* out) {
    EXPECT_EQ(QuorvaneTest::ReadOrMissing(out, "gone.txt"), "<missing>");
    EXPECT_EQ(QuorvaneTest::ReadOrMissing(out, "kept.txt"), "xyz");
  }));
}

TEST_F(VKRTargetTest, AFullDiskFailsTheReleaseAndKeepsTheOldArchive) {
  ASSERT_TRUE(QuorvaneTest::MakeArchive(dir_ / "out.vkr", {{"old.txt", "the old content", 0x200}}));
  // Keeps the exact bytes of the old archive, so even a partial overwrite would be noticed.
  const std::string before = QuorvaneTest::ReadWholeFile(dir_ / "out.vkr");
  VKRTarget* target = NewTarget();
  EXPECT_EQ(Repack(target, "Data\\text.txt", "Out\\text.txt").level, 0);
  InstallerStatus released;
  {
    // Every write from here on reports no space.
    QuorvaneTest::ScopedFault full(FaultOperation::kWrite, 1, true, 28);
    // The fault starts only after the order was built and ends with this block, so it covers the
    // release but not the read of out.vkr below. 28 is ENOSPC.
    released = target->ReleaseTarget();
  }
  EXPECT_EQ(released.level, InstallerStatus::kError) << released.text;
  EXPECT_TRUE(QuorvaneTest::ReadWholeFile(dir_ / "out.vkr") == before);
}

TEST_F(VKRTargetTest, ACancelWritesNoTables) {
  ASSERT_TRUE(QuorvaneTest::MakeArchive(dir_ / "out.vkr", {{"old.txt", "the old content", 0x200}}));
  VKRTarget* target = NewTarget();
  EXPECT_EQ(Repack(target, "Data\\text.txt", "Out\\text.txt").level, 0);
  // Set after the order was accepted, so the cancel meets a target that already has work.
  run_.services.cancel = true;
  InstallerStatus released = target->ReleaseTarget();
  EXPECT_EQ(released.level, InstallerStatus::kCancel) << released.text;
  // Cleared before the archive is reopened, so that the checks and the teardown do not run under a
  // cancel.
  run_.services.cancel = false;
  ASSERT_TRUE(QuorvaneTest::WithArchive(dir_ / "out.vkr", 0, [&](Quorvane::Vakra::Archive* out) {
    EXPECT_EQ(QuorvaneTest::ReadOrMissing(out, "old.txt"), "the old content");
    EXPECT_EQ(QuorvaneTest::ReadOrMissing(out, "Out\\text.txt"), "<missing>");
  }));
}

}  // namespace
