// The random-access archive target on a real archive: compression by the output's extension, one
// archive and one container stream for every output, writes at the offsets they are given, and a
// cancelled release that drops the archive's own changes.
#include "RandomAccessVKRTarget.h"

#include <gtest/gtest.h>

#include <string>

#include "ConflictManager/ConflictManager.h"
#include "Quorvane/Vakra/ZFile.h"
#include "support/InstallerTestRun.h"
#include "support/RandomData.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace {

class RandomAccessVKRTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Nothing planned: the target works on the archive at its own path.
    GetConflictManager().Clear();
    stored_ = QuorvaneTest::RandomBytes(40000, 3);
    ASSERT_TRUE(QuorvaneTest::MakeArchive(Path(), {{"Data\\movie.avi", stored_, 0}, {"Data\\a.txt", "text", 0x200}}));
    ASSERT_TRUE(QuorvaneTest::WithArchive(Path(), 0, [&](Quorvane::Vakra::Archive* archive) {
      ZFileHandle* file = nullptr;
      ASSERT_TRUE(ZFileOpenFile(archive, "Data\\movie.avi", 0, &file));
      offset_ = ZFileGetStoredOffset(file);
      ZFileCloseFile(file);
    }));
    original_ = QuorvaneTest::ReadWholeFile(Path());
    ASSERT_EQ(original_.compare(offset_, stored_.size(), stored_), 0);
  }
  void TearDown() override { GetConflictManager().Clear(); }

  std::string Path() const { return dir_ / "big.vkr"; }
  RandomAccessVKRTarget* NewTarget() { return RandomAccessVKRTarget::Create(Path().c_str(), ConflictResolution(), nullptr); }

  QuorvaneTest::InstallerTestRun run_;
  QuorvaneTest::TempDir dir_;
  std::string stored_;
  std::string original_;
  uint64_t offset_ = 0;
};

TEST_F(RandomAccessVKRTargetTest, StoresMediaAsTheyAreAndCompressesTheRest) {
  RandomAccessVKRTarget* target = NewTarget();
  for (const char* name : {"Sound\\theme.WAV", "ui.png", "voice.wav_", "Movies\\intro.ogv", "Data\\inner.vkr", "x.Mp3"}) {
    EXPECT_EQ(target->ShouldCompress(name, 1), 1u) << name;
  }
  // The extension is the file name's own: a dot in a folder does not count.
  for (const char* name : {"notes.txt", "README", "Sound.ogg\\theme", "clip.wav.bak"}) {
    EXPECT_EQ(target->ShouldCompress(name, 1), 1u | RepackTarget::kCompress) << name;
  }
  EXPECT_EQ(target->ReleaseTarget().level, 0);
}

TEST_F(RandomAccessVKRTargetTest, EveryOutputSharesOneArchiveAndOneStream) {
  RandomAccessVKRTarget* target = NewTarget();
  const RepackTarget::OpenResult first = target->Open("Data\\one.bin", "", 10, "", 0);
  ASSERT_EQ(first.status.level, 0) << first.status.text;
  ASSERT_NE(first.handle, nullptr);
  Quorvane::Vakra::Archive* archive = nullptr;
  ASSERT_EQ(target->GetVKRArchive(&archive).level, 0);
  const RepackTarget::OpenResult second = target->Open("Data\\two.bin", "other", 99, "", 0x200);
  EXPECT_EQ(second.handle, first.handle);
  Quorvane::Vakra::Archive* again = nullptr;
  ASSERT_EQ(target->GetVKRArchive(&again).level, 0);
  EXPECT_EQ(again, archive);

  // Closing or abandoning an output leaves the shared stream open for the next one.
  EXPECT_EQ(target->Close(first.handle).level, 0);
  EXPECT_EQ(target->Abort(second.handle).level, 0);
  const std::string bytes(stored_.size(), 'Q');
  EXPECT_EQ(target->Write(first.handle, bytes.data(), static_cast<uint32_t>(bytes.size()), static_cast<int64_t>(offset_)).level, 0);
  // A write without an offset has no place in the archive.
  const InstallerStatus placeless = target->Write(first.handle, bytes.data(), 4, -1);
  EXPECT_EQ(placeless.level, InstallerStatus::kError);
  EXPECT_NE(std::string(placeless.text.c_str()).find("RandomAccessVKRTarget::Write"), std::string::npos);
  EXPECT_EQ(target->ReleaseTarget().level, 0);

  // The bytes landed where they were written and nowhere else.
  std::string expected = original_;
  expected.replace(offset_, bytes.size(), bytes);
  EXPECT_TRUE(QuorvaneTest::ReadWholeFile(Path()) == expected);
}

// A change to the archive's entries made through the target's archive is saved by a release and
// dropped by a cancelled one; the bytes written at offsets stay either way.
TEST_F(RandomAccessVKRTargetTest, ACancelledReleaseDropsTheArchivesChanges) {
  for (const bool cancel : {false, true}) {
    QuorvaneTest::WriteWholeFile(Path(), original_);
    run_.services.cancel = false;
    RandomAccessVKRTarget* target = NewTarget();
    Quorvane::Vakra::Archive* archive = nullptr;
    ASSERT_EQ(target->GetVKRArchive(&archive).level, 0);
    EXPECT_TRUE(QuorvaneTest::AddFile(archive, "Data\\added.txt", "added by a job", 0x200));
    const RepackTarget::OpenResult opened = target->Open("Data\\movie.avi", "", 0, "", 0);
    const std::string bytes(4096, 'Z');
    ASSERT_EQ(target->Write(opened.handle, bytes.data(), static_cast<uint32_t>(bytes.size()), static_cast<int64_t>(offset_)).level, 0);
    run_.services.cancel = cancel;
    EXPECT_EQ(target->ReleaseTarget().level, 0) << cancel;
    ASSERT_TRUE(QuorvaneTest::WithArchive(Path(), 0, [&](Quorvane::Vakra::Archive* reread) {
      EXPECT_EQ(QuorvaneTest::ReadOrMissing(reread, "Data\\added.txt"), cancel ? "<missing>" : "added by a job") << cancel;
      EXPECT_EQ(QuorvaneTest::ReadOrMissing(reread, "Data\\a.txt"), "text") << cancel;
    })) << cancel;
    EXPECT_EQ(QuorvaneTest::ReadWholeFile(Path()).compare(offset_, bytes.size(), bytes), 0) << cancel;
  }
}

TEST_F(RandomAccessVKRTargetTest, AnArchiveThatDoesNotOpenFailsEveryOpen) {
  QuorvaneTest::WriteWholeFile(Path(), "not an archive");
  RandomAccessVKRTarget* target = NewTarget();
  const RepackTarget::OpenResult opened = target->Open("Data\\movie.avi", "", 0, "", 0);
  EXPECT_EQ(opened.status.level, InstallerStatus::kError);
  EXPECT_NE(std::string(opened.status.text.c_str()).find("RandomAccessVKRTarget::GetVKRArchive"), std::string::npos);
  EXPECT_EQ(opened.handle, nullptr);
  System_Vakra::FileHandle* compressor = nullptr;
  EXPECT_EQ(target->OpenCompressor(100, 0, &compressor).level, InstallerStatus::kError);
  EXPECT_EQ(target->ReleaseTarget().level, 0);
}

}  // namespace
