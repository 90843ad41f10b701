// The jobs that bring a file from a source archive into memory and into the form the output needs:
// read (with its retries and media requests), decode, Ogg conversion, patch and block pass-on, on
// real archives with a file-system layer that fails chosen reads.
#include <gtest/gtest.h>

#include <string>

#include "BlockEntryJob.h"
#include "DecompressJob.h"
#include "HZFileJobData.h"
#include "ManagedBuffer.h"
#include "OggVorbisToWavJob.h"
#include "PatchJob.h"
#include "PatchJobParams.h"
#include "Quorvane/Vakra/ZFile.h"
#include "ReadJob.h"
#include "Repack/VKRFile.h"
#include "Sample/OggSamples.h"
#include "Sample/PatchForms.h"
#include "ScriptModel/InstallerUI.h"
#include "support/FaultLayer.h"
#include "support/InstallerTestRun.h"
#include "support/RandomData.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace {

using Quorvane::Jobs::RefPtr;
using QuorvaneTest::FaultOperation;
using QuorvaneTest::ScopedFault;

std::string Str(Quorvane::Jobs::JobData* data) {
  auto* buffer = dynamic_cast<InstallerBuffer*>(data);
  return buffer == nullptr ? "<none>" : std::string(reinterpret_cast<const char*>(buffer->Data()), buffer->Size());
}

RefPtr<InstallerBuffer> Buffer(const std::string& bytes) {
  RefPtr<InstallerBuffer> buffer(new InstallerBuffer(bytes.size()));
  if (!bytes.empty()) std::memcpy(buffer->Data(), bytes.data(), bytes.size());
  return buffer;
}

// Test body locals, which hold the jobs and their inputs, are gone before TearDown closes the
// archive, and the temporary folder is a member, so it outlasts both.
class SourceJobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QuorvaneTest::FaultLayer::Install();
    // The library's own retry would hide the job's.
    ZFileSetReadRetry(false);
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "row " + std::to_string(i) + " of the spell table\n";
    // The entry with flags 0 is the one whose stored bytes equal its contents, which lets tests
    // compare a raw read with it directly. The order matters too: files_[1] is used elsewhere as
    // plain.bin.
    files_ = {{"Data\\text.txt", text, 0x200}, {"Data\\plain.bin", QuorvaneTest::RandomBytes(20000, 7), 0},
              {"Data\\empty.bin", "", 0x200}};
    path_ = dir_ / "source.vkr";
    ASSERT_TRUE(QuorvaneTest::MakeArchive(path_, files_));
    ASSERT_TRUE(ZFileOpenArchive(path_.c_str(), 0, 0, &archive_));
  }
  // Faults, the retry switch and the product data are shared by the whole process, so they are put
  // back here or the next test would inherit them. TearDown also runs after a failed ASSERT in
  // SetUp, hence the null check on the archive.
  void TearDown() override {
    QuorvaneTest::FaultLayer::Reset();
    ZFileSetReadRetry(true);
    GetInstallerProductData().Clear();
    if (archive_ != nullptr) ZFileCloseArchive(archive_);
  }

  // The read job's input: the entry opened for its stored bytes.
  RefPtr<HZFileJobData> Stored(const char* name) {
    System_Vakra::FileHandle* handle = nullptr;
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void.
    EXPECT_EQ(VKRFile::OpenFileHandle(name, nullptr, archive_, 1024, &handle).level, 0) << name;
    return RefPtr<HZFileJobData>(new HZFileJobData(handle));
  }
  // Input 0 of the decode job: it names the entry to decode, while the stored bytes arrive
  // separately as input 1.
  RefPtr<HZFileJobData> Decoding(const char* name) {
    System_Vakra::FileHandle* handle = nullptr;
    EXPECT_EQ(VKRFile::OpenDetachedHandle(name, nullptr, archive_, 0, &handle).level, 0) << name;
    return RefPtr<HZFileJobData>(new HZFileJobData(handle));
  }
  // Empties the queue, so a second call gives only what was reported since. A status of level 3
  // with text "x" becomes "3:x" and a newline. Calls streamed into an assertion message run only
  // when that assertion fails, so they don't drain the queue for later checks.
  static std::string Reported() {
    InstallerStatus status;
    std::string all;
    while (GetInstallerState().GetStatusQueue().TryPop(status)) all += std::to_string(status.level) + ":" + status.text.c_str() + "\n";
    return all;
  }

  // Declared first, so it is built before and destroyed after the other members. Tests set its
  // services to simulate streaming or a cancel.
  QuorvaneTest::InstallerTestRun run_;
  QuorvaneTest::TempDir dir_;
  std::vector<QuorvaneTest::ArchiveFile> files_;
  std::string path_;
  Quorvane::Vakra::Archive* archive_ = nullptr;
};

TEST_F(SourceJobsTest, ReadThenDecodeGivesEveryFileBack) {
  for (const auto& file : files_) {
    RefPtr<ReadJob> read(new ReadJob(1));
    read->SetInput(0, Stored(file.name.c_str()));
    ASSERT_TRUE(read->Execute()) << file.name << Reported();
    const std::string stored = Str(read->GetOutput());
    // Only an entry with flags 0 has a known stored size, 20000 for plain.bin. For the others the
    // size is compared with itself, and the decode below is what checks them.
    EXPECT_EQ(stored.size(), file.flags == 0 ? file.contents.size() : stored.size());

    RefPtr<DecompressJob> decode(new DecompressJob(1));
    decode->SetInput(0, Decoding(file.name.c_str()));
    decode->SetInput(1, read->GetOutput());
    ASSERT_TRUE(decode->Execute()) << file.name << Reported();
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print thousands of bytes.
    EXPECT_TRUE(Str(decode->GetOutput()) == file.contents) << file.name;

    // The block pass-on hands the very same buffer on, with the source entry attached.
    RefPtr<HZFileJobData> entry = Stored(file.name.c_str());
    RefPtr<BlockEntryJob> block(new BlockEntryJob(1));
    block->SetInput(0, entry);
    block->SetInput(1, read->GetOutput());
    ASSERT_TRUE(block->Execute());
    EXPECT_EQ(block->GetOutput(), read->GetOutput());
    auto* passed = static_cast<InstallerBuffer*>(block->GetOutput());
    ASSERT_NE(passed->GetAttachedEntry(), nullptr);
    EXPECT_EQ(passed->GetAttachedEntry()->Stream(), entry->handle->Stream());
    // This is the unpacked size, which for a compressed entry differs from the size of the buffer
    // it is attached to.
    EXPECT_EQ(ZFileGetFileSize(passed->GetAttachedEntry()), file.contents.size());
  }
  EXPECT_EQ(Reported(), "");
}

TEST_F(SourceJobsTest, AFailedReadIsRetriedOnceWithALogLine) {
  RefPtr<ReadJob> read(new ReadJob(1));
  read->SetInput(0, Stored("Data\\plain.bin"));
  {
    // Armed only after the entry has been opened, so the first read it counts is the job's own.
    // Without a third argument just that one read fails.
    ScopedFault fault(FaultOperation::kRead, 1);
    ASSERT_TRUE(read->Execute()) << Reported();
  }
  EXPECT_TRUE(Str(read->GetOutput()) == files_[1].contents);
  const std::string log = GetInstallLog().Entries().c_str();
  EXPECT_NE(log.find("Error encountered. Retrying: "), std::string::npos) << log;
  EXPECT_NE(log.find("(ReadJob::Execute)"), std::string::npos) << log;
  // A retry that works leaves its trace in the install log alone; nothing reaches the status
  // queue.
  EXPECT_EQ(Reported(), "");
}

TEST_F(SourceJobsTest, AReadThatKeepsFailingIsReportedWithTheDisk) {
  struct Case {
    const char* name;
    bool streaming;
    const char* productData;  // null: no medium description
    int expectedRequests;
  } cases[] = {
      {"no medium described", false, nullptr, 0},
      {"while streaming", true, "Game Disc:NoSuchVolume:Installer/check.txt", 0},
      {"medium declined", false, "Game Disc:NoSuchVolume:Installer/check.txt", 1},
  };
  for (const Case& c : cases) {
    // All cases share one process, so product data and recorded UI calls are cleared each time;
    // otherwise the request count of one case would run into the next.
    GetInstallerProductData().Clear();
    if (c.productData) GetInstallerProductData().Define("MacOS_InstallerData", c.productData);
    run_.services.streaming = c.streaming;
    GetHeadlessInstallerUI().Clear();
    RefPtr<ReadJob> read(new ReadJob(1));
    read->SetInput(0, Stored("Data\\plain.bin"));
    {
      // The third argument keeps the fault going from the first read on, so retries fail as well.
      ScopedFault fault(FaultOperation::kRead, 1, true);
      EXPECT_FALSE(read->Execute()) << c.name;
    }
    EXPECT_EQ(read->GetOutput(), nullptr);
    const std::string reported = Reported();
    // rfind with position 0 matches only at the very start, so the first status reported must have
    // level 3.
    EXPECT_EQ(reported.rfind("3:", 0), 0u) << c.name << ": " << reported;
    EXPECT_NE(reported.find("plain.bin"), std::string::npos) << reported;
    EXPECT_NE(reported.find("(ReadJob::Execute)"), std::string::npos) << reported;
    int requests = 0;
    for (const auto& record : GetHeadlessInstallerUI().Records()) {
      if (record.kind == HeadlessInstallerUI::Kind::kMediaRequest) {
        ++requests;
        // The description is split at its colons: "Game Disc" is the medium name and
        // "NoSuchVolume" the volume name.
        EXPECT_STREQ(record.volumeName.c_str(), "NoSuchVolume");
        EXPECT_STREQ(record.mediumName.c_str(), "Game Disc");
      }
    }
    EXPECT_EQ(requests, c.expectedRequests) << c.name;
  }
}

TEST_F(SourceJobsTest, ASuppliedMediumIsReadAgain) {
  GetInstallerProductData().Define("MacOS_InstallerData", "Game Disc:NoSuchVolume:check.txt");
  RefPtr<ReadJob> read(new ReadJob(1));
  read->SetInput(0, Stored("Data\\text.txt"));
  // The first two reads fail; after the medium is supplied the third one works.
  {
    ScopedFault fault(FaultOperation::kRead, 1, true);
    // Only the first two attempts meet the fault: the media request lifts it.
    struct Lift : InstallerUIHandler {
      void SetProgressMessage(const char*, const char*, int32_t) override {}
      void UpdateProgress(float, int32_t, const char*) override {}
      void DisableStop() override {}
      int32_t ShowErrorList(const InstallerStatusList&, const char*, const char*, const char*, int32_t answer) override {
        return answer;
      }
      void CancelErrorSheet() override {}
      Quorvane::STL::String RequestMedia(const char*, const char*, const char*) override {
        // Counted so the test can tell that a single request was enough.
        ++requests;
        QuorvaneTest::FaultLayer::Reset();
        return "/media/disc/";
      }
      int requests = 0;
    } lift;
    // The handler is a plain pointer to a local object, so it has to be cleared again before that
    // object's scope ends.
    InstallerUI::SetHandler(&lift);
    EXPECT_TRUE(read->Execute()) << Reported();
    InstallerUI::SetHandler(nullptr);
    EXPECT_EQ(lift.requests, 1);
  }
  // text.txt is stored compressed, so its raw bytes can't be compared with the contents; a second
  // read without faults serves as the reference.
  RefPtr<ReadJob> again(new ReadJob(1));
  again->SetInput(0, Stored("Data\\text.txt"));
  ASSERT_TRUE(again->Execute());
  EXPECT_TRUE(Str(read->GetOutput()) == Str(again->GetOutput()));
  EXPECT_EQ(Reported(), "");
}

TEST_F(SourceJobsTest, ACancelEndsTheRetries) {
  GetInstallerProductData().Define("MacOS_InstallerData", "Game Disc:NoSuchVolume:check.txt");
  run_.services.cancel = true;
  RefPtr<ReadJob> read(new ReadJob(1));
  read->SetInput(0, Stored("Data\\plain.bin"));
  ScopedFault fault(FaultOperation::kRead, 1, true);
  EXPECT_FALSE(read->Execute());
  // The fault would hit every further attempt, so a count of 1 proves that no second read was
  // tried. The empty log agrees, yet the failure is still reported.
  EXPECT_EQ(QuorvaneTest::FaultLayer::Fired(), 1);
  EXPECT_EQ(GetInstallLog().Entries(), "");
  EXPECT_NE(Reported().find("(ReadJob::Execute)"), std::string::npos);
}

TEST_F(SourceJobsTest, DamagedStoredBytesFailTheDecode) {
  RefPtr<ReadJob> read(new ReadJob(1));
  read->SetInput(0, Stored("Data\\text.txt"));
  ASSERT_TRUE(read->Execute());
  std::string stored = Str(read->GetOutput());
  // XOR with a nonzero value is certain to change each of the 16 bytes, while the length stays the
  // same. Only this copy is damaged; the archive and the entry given as input 0 stay intact.
  for (size_t i = stored.size() / 2; i < stored.size() / 2 + 16; ++i) stored[i] = static_cast<char>(stored[i] ^ 0x33);
  RefPtr<DecompressJob> decode(new DecompressJob(1));
  decode->SetInput(0, Decoding("Data\\text.txt"));
  decode->SetInput(1, Buffer(stored));
  EXPECT_FALSE(decode->Execute());
  EXPECT_EQ(decode->GetOutput(), nullptr);
  const std::string reported = Reported();
  EXPECT_EQ(reported.rfind("3:", 0), 0u) << reported;
  EXPECT_NE(reported.find(": DecompressJob::Execute()"), std::string::npos) << reported;
}

TEST_F(SourceJobsTest, OggAndPatchJobs) {
  // Without oggenc only this block is left out; the bad-data and patch checks below need no tool.
  if (QuorvaneTest::HaveTool("oggenc")) {
    const std::string ogg = dir_ / "a.ogg";
    ASSERT_TRUE(QuorvaneSample::EncodeOgg({1, 22050, 8000, false}, 2, ogg));
    RefPtr<OggVorbisToWavJob> convert(new OggVorbisToWavJob(1));
    convert->SetInput(0, Buffer(QuorvaneTest::ReadWholeFile(ogg)));
    ASSERT_TRUE(convert->Execute());
    EXPECT_TRUE(Str(convert->GetOutput()) == QuorvaneSample::DecodeWithOggdec(ogg));
  }
  RefPtr<OggVorbisToWavJob> bad(new OggVorbisToWavJob(1));
  bad->SetInput(0, Buffer("not an ogg file at all"));
  EXPECT_FALSE(bad->Execute());
  // This also drains the queue, so the status checked at the end can only come from the refused
  // patch.
  EXPECT_NE(Reported().find("Couldn't decompress Ogg data. "), std::string::npos);

  namespace Forms = QuorvaneSample::PatchForms;
  const std::string carried = "the whole new file";
  const std::string copy = Forms::MakeLegacyPatch(1, Forms::FactsOf("", carried), carried);
  RefPtr<PatchJob> patch(new PatchJob(1));
  // Input 0 is the old file, input 1 the patch and input 2 the name used in reports. This patch
  // was made for an empty source and carries the whole result, so an empty buffer is the matching
  // base.
  patch->SetInput(0, Buffer(""));
  patch->SetInput(1, Buffer(copy));
  patch->SetInput(2, RefPtr<PatchJobParams>(new PatchJobParams("Data/new.txt")));
  ASSERT_TRUE(patch->Execute());
  EXPECT_EQ(Str(patch->GetOutput()), carried);

  // A patch for another source is refused and reported under the file's name.
  const std::string delta = Forms::MakeV2Patch("COUP", Forms::FactsOf("base", carried), "x");
  RefPtr<PatchJob> refused(new PatchJob(1));
  // The patch was made from the facts of "base", 4 bytes, but is given these 12 bytes, so the
  // source doesn't match.
  refused->SetInput(0, Buffer("another base"));
  refused->SetInput(1, Buffer(delta));
  refused->SetInput(2, RefPtr<PatchJobParams>(new PatchJobParams("Data/new.txt")));
  EXPECT_FALSE(refused->Execute());
  EXPECT_EQ(refused->GetOutput(), nullptr);
  const std::string reported = Reported();
  EXPECT_EQ(reported.rfind("3:", 0), 0u) << reported;
  EXPECT_NE(reported.find("Data/new.txt"), std::string::npos) << reported;
}

}  // namespace
