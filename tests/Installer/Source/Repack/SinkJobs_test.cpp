// The last two steps of a work order: encoding into an entry's stored form (or storing as is when
// encoding does not pay) and writing into the repack target with the target's statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "CompressJob.h"
#include "HZFileJobData.h"
#include "ManagedBuffer.h"
#include "Operations/InterleavedMD5List.h"
#include "Quorvane/Vakra/ZFile.h"
#include "RepackTargetData.h"
#include "WriteJob.h"
#include "support/InstallerTestRun.h"
#include "support/RandomData.h"
#include "support/RecordingTarget.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace {

using Quorvane::Jobs::RefPtr;

// The copy is skipped for empty bytes, because memcpy needs valid pointers even for a length of
// zero.
RefPtr<InstallerBuffer> Buffer(const std::string& bytes) {
  RefPtr<InstallerBuffer> buffer(new InstallerBuffer(bytes.size()));
  if (!bytes.empty()) std::memcpy(buffer->Data(), bytes.data(), bytes.size());
  return buffer;
}

// Drains the status queue into lines such as "3:no space on the disk". What was read is gone, so a
// second call shows just the statuses pushed since.
std::string Reported() {
  InstallerStatus status;
  std::string all;
  while (GetInstallerState().GetStatusQueue().TryPop(status)) all += std::to_string(status.level) + ":" + status.text.c_str() + "\n";
  return all;
}

// The compressor is opened on an archive, so each test gets an empty one on disk that is then
// opened for writing.
class CompressJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QuorvaneTest::MakeArchive(dir_ / "target.vkr", {}));
    ASSERT_TRUE(ZFileOpenArchive((dir_ / "target.vkr").c_str(), 0, Quorvane::Vakra::ArchiveOpenFlag::kWritable, &archive_));
  }
  // TearDown also runs when an assertion in SetUp failed, and then there may be no open archive to
  // close.
  void TearDown() override {
    if (archive_ != nullptr) ZFileCloseArchive(archive_);
  }
  // Encodes the bytes; the output or null.
  Quorvane::Jobs::JobData* Compress(const std::string& bytes, RefPtr<CompressJob>& job) {
    // The job comes back through the reference parameter because the returned pointer holds no
    // reference of its own: the caller's job keeps the output alive while it is checked.
    System_Vakra::FileHandle* compressor = nullptr;
    EXPECT_TRUE(ZFileOpenVakraCompressor(archive_, static_cast<uint32_t>(bytes.size()), 0x200, &compressor));
    job = new CompressJob(1);
    // Input 0 is the entry being written and input 1 its plain bytes; the compressor was opened
    // with that same byte count.
    job->SetInput(0, RefPtr<HZFileJobData>(new HZFileJobData(compressor)));
    job->SetInput(1, Buffer(bytes));
    return job->Execute() ? job->GetOutput() : nullptr;
  }

  QuorvaneTest::InstallerTestRun run_;
  QuorvaneTest::TempDir dir_;
  Quorvane::Vakra::Archive* archive_ = nullptr;
};

TEST_F(CompressJobTest, EncodesWhenItPaysAndStoresAsIsOtherwise) {
  std::string text;
  // The lines repeat after 37 entries, so the text shrinks far below the quarter of its size that
  // is checked further down.
  for (int i = 0; i < 5000; ++i) text += "entry " + std::to_string(i % 37) + " of the loot table\n";
  // Random bytes do not get smaller by encoding, which drives the job into storing them as they
  // are.
  const std::string noise = QuorvaneTest::RandomBytes(70000, 3);
  struct Case {
    const char* name;
    std::string bytes;
    bool encoded;
  } cases[] = {{"text", text, true}, {"noise", noise, false}};
  for (const Case& c : cases) {
    RefPtr<CompressJob> job;
    // The cast gives null both for a failed job and for an output of another type, so one check
    // covers the two.
    auto* out = dynamic_cast<InstallerBuffer*>(Compress(c.bytes, job));
    ASSERT_NE(out, nullptr) << c.name << Reported();
    System_Vakra::FileHandle* entry = out->GetAttachedEntry();
    ASSERT_NE(entry, nullptr) << c.name;
    // The entry travels with the buffer and must agree with it: its stored size is the buffer's
    // size, and its file size stays that of the plain bytes.
    EXPECT_EQ(ZFileGetStoredSize(entry), out->Size()) << c.name;
    EXPECT_EQ(ZFileGetFileSize(entry), c.bytes.size()) << c.name;
    EXPECT_EQ(ZFileIsCompressed(entry), c.encoded) << c.name << " stored " << out->Size() << " of " << c.bytes.size();
    if (c.encoded) {
      EXPECT_LT(out->Size(), c.bytes.size() / 4) << c.name;
    } else {
      // The input buffer itself goes on.
      EXPECT_EQ(out, job->GetInput(1)) << c.name;
    }
  }
  // An empty file succeeds with no stored bytes.
  RefPtr<CompressJob> job;
  // Zero bytes must still give a buffer with an entry attached, since a null output would read as
  // a failure.
  auto* empty = dynamic_cast<InstallerBuffer*>(Compress("", job));
  ASSERT_NE(empty, nullptr) << Reported();
  EXPECT_EQ(empty->Size(), 0u);
  EXPECT_EQ(ZFileGetFileSize(empty->GetAttachedEntry()), 0u);
  EXPECT_EQ(Reported(), "");
}

class WriteJobTest : public ::testing::Test {
 protected:
  // The target is deleted by its release, as the repack operation does.
  void TearDown() override { target_->ReleaseTarget(); }
  // Makes a new job for each call on the same target, so a test can write several outputs in turn.
  // The defaults give no fixed place in an archive.
  bool Write(const std::string& bytes, uint32_t expected, float weight = 0.25f, const char* name = "Data\\file.bin",
             int64_t dataOffset = -1) {
    // The job takes the offset as two halves. 7 gives a low half of 7 and a high half of 0; -1
    // gives all bits set in both.
    RefPtr<WriteJob> job(new WriteJob(name, "Media/file.bin", "", 3, weight, static_cast<uint32_t>(dataOffset),
                                      static_cast<int32_t>(dataOffset >> 32), expected));
    job->SetInput(0, RefPtr<RepackTargetData>(new RepackTargetData(target_)));
    job->SetInput(1, Buffer(bytes));
    return job->Execute();
  }
  QuorvaneTest::InstallerTestRun run_;
  QuorvaneTest::RecordingTarget* target_ = new QuorvaneTest::RecordingTarget;
};

TEST_F(WriteJobTest, WritesAndClosesAndMovesTheBar) {
  EXPECT_TRUE(Write("twelve bytes", WriteJob::kNoSizeCheck));
  EXPECT_EQ(target_->calls, (std::vector<std::string>{"open Data\\file.bin", "write ", "close "}));
  // The bar starts at 0 and moves by the job's weight, 0.25 by default. The comparison allows for
  // float rounding.
  EXPECT_NEAR(GetProgressStack().GetCursor(), 0.25f, 1e-6);
  bool shown = false;
  for (const auto& record : GetHeadlessInstallerUI().Records()) {
    if (record.kind == HeadlessInstallerUI::Kind::kProgressMessage) shown = true;
  }
  EXPECT_TRUE(shown);
  EXPECT_EQ(Reported(), "");
}

TEST_F(WriteJobTest, AnUnexpectedSizeIsLoggedAndNotWritten) {
  // The text has 12 bytes and 11 are expected. The job still succeeds and the status queue stays
  // empty: the mismatch goes to the install log, and the target is not even opened.
  EXPECT_TRUE(Write("twelve bytes", 11));
  EXPECT_TRUE(target_->calls.empty());
  const std::string log = GetInstallLog().Entries().c_str();
  EXPECT_NE(log.find("Expected size to be 11 bytes but actual was 12 bytes. (WriteJob::Execute)"), std::string::npos)
      << log;
  EXPECT_EQ(Reported(), "");
  // The matching size, so that the refusal above is known to come from the size alone.
  EXPECT_TRUE(Write("twelve bytes", 12));
}

TEST_F(WriteJobTest, TargetFailuresAreReported) {
  // The recording target answers with this status, so the open is the first call to fail.
  target_->result = InstallerStatus(InstallerStatus::kError, "no space on the disk");
  EXPECT_FALSE(Write("bytes", WriteJob::kNoSizeCheck, 0.0f));
  // A failed open writes nothing and closes nothing.
  EXPECT_EQ(target_->calls, (std::vector<std::string>{"open Data\\file.bin"}));
  // The target's own level and text reach the queue unchanged; 3 is kError.
  EXPECT_EQ(Reported(), "3:no space on the disk\n");
  EXPECT_EQ(GetProgressStack().GetCursor(), 0.0f);
}

// Outputs at a fixed place in a streamed archive get the run of ready-made digests that the
// offset's low half keys, and the size check counts them.
TEST_F(WriteJobTest, AFixedPlaceAppendsItsMD5Run) {
  std::string list;
  // Appends a 32-bit value with its lowest byte first: 7 becomes 07 00 00 00.
  auto put = [&list](uint32_t value) {
    for (int i = 0; i < 4; ++i) list.push_back(static_cast<char>(value >> (8 * i)));
  };
  put(0);
  put(1);
  put(2);
  put(7);
  put(0);
  put(2);
  // Two digests of 16 bytes each, the run that the writes at offset 7 below receive.
  list += std::string(32, 'a');
  struct Reader {
    const std::string* bytes;
    size_t at = 0;
  } reader{&list};
  // Captures nothing and finds its place through the context pointer. Near the end it hands out
  // fewer bytes than asked for, down to 0, and still returns true, so the reader has to go by the
  // count.
  auto read = [](void* context, void* buffer, uint32_t count, uint32_t* got) {
    auto* from = static_cast<Reader*>(context);
    *got = static_cast<uint32_t>(std::min<size_t>(count, from->bytes->size() - from->at));
    std::memcpy(buffer, from->bytes->data() + from->at, *got);
    from->at += *got;
    return true;
  };
  ASSERT_EQ(GetInterleavedMD5List().ReadFrom(read, &reader, list.size(), "md5.lst").level, 0);
  // The 6 bytes grow to 6 + 32 = 38 with the digests. An expected size of 6 still passes, because
  // the run is added to that side as well.
  EXPECT_TRUE(Write("stored", 6, 0.0f, "Data\\file.bin", 7));
  EXPECT_EQ(target_->written, "stored" + std::string(32, 'a'));
  // Another key gets nothing.
  EXPECT_TRUE(Write("other", 5, 0.0f, "Data\\file.bin", 8));
  // The earlier output is gone from the recording without being cleared here, so this shows the
  // bytes of the last write alone.
  EXPECT_EQ(target_->written, "other");
  // Expected 38 means the data itself was 38: with the digests the sizes differ.
  target_->written.clear();
  // Expected becomes 38 + 32 = 70 against an actual 38, so nothing is written. The recording was
  // emptied by hand because a refused write does not open the target, and the earlier text would
  // have stayed.
  EXPECT_TRUE(Write("stored", 38, 0.0f, "Data\\file.bin", 7));
  EXPECT_EQ(target_->written, "");
  // The list is shared by the process: left loaded, it would add its digests to a later test's
  // output at the same offset.
  GetInterleavedMD5List().Release();
  EXPECT_EQ(Reported(), "");
}

}  // namespace
