// The job data records that travel between the installer's jobs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "HZFileJobData.h"
#include "PatchSetupData.h"
#include "Quorvane/Sys/Using.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Repack/RepackTarget.h"
#include "RepackTargetData.h"
#include "support/TempDir.h"

namespace {

namespace Jobs = Quorvane::Jobs;

// Opens with the write job's flags and keeps what the target handed out, also on an error.
class OpeningTarget final : public RepackTarget {
 public:
  OpeningTarget() : RepackTarget(ConflictResolution(), nullptr) {}
  bool IsUsable() override { return true; }
  InstallerStatus ConflictCheckFile(const char*) override { return InstallerStatus(); }
  InstallerStatus ConflictCheck() override { return InstallerStatus(); }
  OpenResult Open(const char* name, const char* source, uint32_t size, const char* options, uint32_t flags) override {
    // Joins the five arguments with '|' so that one string comparison checks each value and its
    // position.
    seen = std::string(name) + "|" + source + "|" + std::to_string(size) + "|" + options + "|" + std::to_string(flags);
    return OpenResult{status, handle};
  }
  InstallerStatus Write(System_Vakra::FileHandle*, const void*, uint32_t, int64_t) override { return {}; }
  InstallerStatus Close(System_Vakra::FileHandle*) override { return {}; }
  InstallerStatus Abort(System_Vakra::FileHandle*) override { return {}; }
  InstallerStatus PreflightFile(const char*) override { return {}; }
  InstallerStatus PostflightFile(const char*) override { return {}; }
  InstallerStatus ReleaseTarget() override { return {}; }
  float GetDurationFactor() override { return 1; }
  float GetSizeFactor() override { return 1; }

  std::string seen;
  // The test sets status and handle freely, so Open can return an error together with a non-null
  // handle.
  InstallerStatus status;
  System_Vakra::FileHandle* handle = nullptr;
};

TEST(RepackTargetDataTest, OpensTheOutputWithTheWriteJobsFlags) {
  OpeningTarget target;
  // Only a recognisable non-null address: this target's Write, Close and Abort ignore their
  // handle, so it is never used as a real file.
  System_Vakra::FileHandle* fake = reinterpret_cast<System_Vakra::FileHandle*>(&target);
  target.handle = fake;
  target.status = InstallerStatus::Error("refused");
  Jobs::RefPtr<RepackTargetData> data(new RepackTargetData(&target));
  EXPECT_EQ(data->GetTarget(), &target);
  InstallerStatus status = data->OpenOutput("out.wav", "in.ogg", 44, "o/v");
  EXPECT_STREQ(status.text.c_str(), "refused");
  // The first four fields are OpenOutput's own arguments in order; the caller passes no flags, so
  // 1024 is what the data object supplies by itself.
  EXPECT_EQ(target.seen, "out.wav|in.ogg|44|o/v|1024");
  // The handle is kept although the open reported an error, so a non-null handle here does not
  // mean that the open succeeded.
  EXPECT_EQ(data->GetHandle(), fake);
}

TEST(HZFileJobDataTest, TheLastReferenceClosesTheHandle) {
  // Declared first and therefore destroyed last, after the directory and every job data object
  // below.
  Quorvane::Using::GlobalUse use;
  QuorvaneTest::TempDir dir;
  QuorvaneTest::WriteWholeFile(dir / "f.bin", "bytes");
  System_Vakra::FileHandle* handle = nullptr;
  ASSERT_NE(ZFileOpenFile(nullptr, (dir / "f.bin").c_str(), 13, &handle), 0);
  {
    // The data object takes over the handle, and the test never closes it itself. At the closing
    // brace second goes first, then data drops the last reference.
    Jobs::RefPtr<HZFileJobData> data(new HZFileJobData(handle));
    Jobs::RefPtr<HZFileJobData> second = data;
  }  // a handle left open here is a leak the sanitizers report
  // Without a handle the field is null, and the release at the end of the test has to cope with
  // that.
  Jobs::RefPtr<HZFileJobData> none(new HZFileJobData());
  EXPECT_EQ(none->handle, nullptr);
}

TEST(PatchSetupDataTest, CopiesTheInputsAndKeepsTheOptionsOfTheOperation) {
  Quorvane::STL::String names[8] = {"base.bin", "p1.patch", "p2.patch"};
  // The 7 sits in the last of the eight slots, so a copy that stopped after the three named inputs
  // would show.
  int32_t channels[8] = {0, 1, 2, 0, 0, 0, 0, 7};
  uint8_t md5s[8][16] = {};
  // Marks the last byte of the second digest, which a copy that is too short or misplaced would
  // miss.
  md5s[1][15] = 0xAB;
  PatchSetupData::MD5 digests[8] = {};
  for (int i = 0; i < 8; ++i) std::memcpy(digests[i].data(), md5s[i], 16);
  Quorvane::STL::String options = "x/y";
  // Borrows the address of options as a distinct archive pointer; the test only compares it.
  Quorvane::Vakra::Archive* archive = reinterpret_cast<Quorvane::Vakra::Archive*>(&options);
  Jobs::RefPtr<PatchSetupData> data(
      new PatchSetupData(channels, names, digests, 1, nullptr, "out.bin", &options, 2.5f, 1234, 99, archive));
  // Changes the caller's array after construction: the data must still hold "base.bin", so it has
  // its own copy of the names.
  names[0] = "changed";
  EXPECT_EQ(data->names[0], Quorvane::STL::String("base.bin"));
  EXPECT_EQ(data->channels[7], 7);
  EXPECT_EQ(data->md5s[1][15], 0xAB);
  EXPECT_EQ(data->patchIndex, 1);
  EXPECT_EQ(data->outputName, Quorvane::STL::String("out.bin"));
  // Unlike the names, the options are kept as the caller's pointer, so the string must outlive the
  // data object.
  EXPECT_EQ(data->options, &options);
  EXPECT_EQ(data->weight, 2.5f);
  EXPECT_EQ(data->expectedStoredSize, 1234u);
  EXPECT_EQ(data->dataOffset, 99);
  EXPECT_EQ(data->sourceArchive, archive);
}

}  // namespace
