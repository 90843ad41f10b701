// The fork target through its own calls, as the write job drives it: the input's name picks the
// fork, a data fork's block may end in a trailer whose codes and Finder flags land in the file's
// sidecar, and a damaged trailer is plain data.
#include "ForkTarget.h"

#include <gtest/gtest.h>

#include <string>

#include "AppleDoubleSidecar.h"
#include "ConflictManager/ConflictManager.h"
#include "Quorvane/Sys/ByteOrder.h"
#include "Quorvane/Sys/File.h"
#include "support/InstallerTestRun.h"
#include "support/TempDir.h"

namespace {

constexpr uint32_t kType = 0x54455854;     // "TEXT"
constexpr uint32_t kCreator = 0x4B4F5252;  // "KORR"

// Data followed by a trailer with those flags; magic as given.
std::string WithTrailer(const std::string& data, uint32_t flags, uint32_t magic = ForkTarget::kTrailerMagic) {
  std::string trailer(ForkTarget::kTrailerSize, '\0');
  auto* bytes = reinterpret_cast<uint8_t*>(trailer.data());
  Quorvane::Bytes::StoreLE32(bytes, magic);
  Quorvane::Bytes::StoreLE32(bytes + 8, flags);
  Quorvane::Bytes::StoreLE32(bytes + 12, kType);
  Quorvane::Bytes::StoreLE32(bytes + 16, kCreator);
  return data + trailer;
}

class ForkTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GetConflictManager().Clear();
    GetInstallerState().CurrentTargetPath = (dir.Path() + "/").c_str();
    // Outputs are planned inside a pass, as a script's are.
    GetInstallerState().CurrentPassIndex = 1;
    target = ForkTarget::Create(conflict, nullptr);
  }
  void TearDown() override {
    target->ReleaseTarget();
    GetConflictManager().Clear();
  }

  InstallerStatus WriteOutput(const std::string& output, const std::string& source, const std::string& bytes) {
    const InstallerStatus planned = target->ConflictCheckFile(output.c_str());
    EXPECT_FALSE(planned.IsError()) << planned.text.c_str();
    // The empty placeholder of the planned file, as the conflict manager makes it before the
    // install passes; both forks of one file share it.
    const std::string working = Working(output);
    if (!Quorvane::File::Exists(working.c_str())) QuorvaneTest::WriteWholeFile(working, "");
    RepackTarget::OpenResult opened = target->Open(output.c_str(), source.c_str(), static_cast<uint32_t>(bytes.size()), "", 0);
    if (opened.status.IsError()) {
      ADD_FAILURE() << opened.status.text.c_str();
      return opened.status;
    }
    EXPECT_NE(opened.handle, nullptr);
    InstallerStatus status = target->Write(opened.handle, bytes.data(), static_cast<uint32_t>(bytes.size()), -1);
    InstallerStatus closed = target->Close(opened.handle);
    return status.IsError() ? status : closed;
  }

  // Where the conflict manager placed the planned output for the pass ("/" form).
  std::string Working(const std::string& name) {
    const int32_t pass = GetInstallerState().CurrentPassIndex;
    std::string working = GetConflictManager().GetWorkingPath(pass, (dir.Path() + "/" + name).c_str()).c_str();
    for (char& c : working) c = c == '\\' ? '/' : c;
    return working;
  }

  AppleDoubleSidecar::Contents Sidecar(const std::string& name) {
    AppleDoubleSidecar::Contents contents;
    AppleDoubleSidecar::Read(Working(name).c_str(), contents);
    return contents;
  }

  QuorvaneTest::InstallerTestRun run;
  QuorvaneTest::TempDir dir;
  ConflictResolution conflict;
  ForkTarget* target = nullptr;
};

TEST_F(ForkTargetTest, TrailersOfDataForksSetCodesAndFlagsAndDamagedOnesAreData) {
  const std::string data = "8 bytes!";
  struct Case {
    const char* label;
    std::string block;
    std::string written;
    uint32_t type;
    uint32_t creator;
    uint16_t finderFlags;
  };
  const Case cases[] = {
      {"strip, codes", WithTrailer(data, 3), data, kType, kCreator, 0},
      {"codes kept in the data", WithTrailer(data, 2), WithTrailer(data, 2), kType, kCreator, 0},
      {"strip, finder flags", WithTrailer(data, 0x01000009), data, 0, 0, 0x0100},
      {"damaged magic", WithTrailer(data, 3, 0x5245563B), WithTrailer(data, 3, 0x5245563B), 0, 0, 0},
      {"too short for a trailer", WithTrailer(data, 3).substr(9), WithTrailer(data, 3).substr(9), 0, 0, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "file" + std::to_string(n++);
    ASSERT_FALSE(WriteOutput(name, "Data\\DF." + name, c.block).IsError()) << c.label;
    EXPECT_EQ(QuorvaneTest::ReadWholeFile(Working(name)), c.written) << c.label;
    const AppleDoubleSidecar::Contents sidecar = Sidecar(name);
    EXPECT_EQ(AppleDoubleSidecar::Type(sidecar), c.type) << c.label;
    EXPECT_EQ(AppleDoubleSidecar::Creator(sidecar), c.creator) << c.label;
    EXPECT_EQ(AppleDoubleSidecar::FinderFlags(sidecar), c.finderFlags) << c.label;
  }
}

TEST_F(ForkTargetTest, BothForksOfOneFileAndAResourceForkIsNeverATrailer) {
  const std::string resource = WithTrailer("resource", 3);
  ASSERT_FALSE(WriteOutput("Icon", "Data\\DF.Icon", "data fork").IsError());
  ASSERT_FALSE(WriteOutput("Icon", "dir\\rf.Icon", resource).IsError());
  EXPECT_EQ(QuorvaneTest::ReadWholeFile(Working("Icon")), "data fork");
  const AppleDoubleSidecar::Contents sidecar = Sidecar("Icon");
  EXPECT_EQ(std::string(sidecar.resourceFork.begin(), sidecar.resourceFork.end()), resource);
  EXPECT_EQ(AppleDoubleSidecar::Type(sidecar), 0u);
}

TEST_F(ForkTargetTest, AnInputWithoutAForkPrefixIsRefused) {
  for (const char* source : {"Data\\readme", "DF.x\\readme"}) {
    RepackTarget::OpenResult opened = target->Open("readme", source, 4, "", 0);
    EXPECT_EQ(opened.status.level, InstallerStatus::kError) << source;
    EXPECT_NE(std::string(opened.status.text.c_str()).find("Couldn't identify destination fork"), std::string::npos);
    EXPECT_EQ(opened.handle, nullptr);
  }
  EXPECT_FALSE(Quorvane::File::Exists((dir.Path() + "/readme").c_str()));
  EXPECT_FALSE(target->IsUsable());
}

}  // namespace
