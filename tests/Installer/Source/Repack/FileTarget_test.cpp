#include "Repack/FileTarget.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/System.h"
#include "Quorvane/Sys/Using.h"
#include "Repack/TargetConflicts.h"
#include "support/InstallerTestRun.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Plans every output at a working name beside it, as the conflict manager does for files a pass
// creates; what a path held before the first pass is what the disk holds.
class PlanningConflicts final : public TargetConflicts {
 public:
  InstallerStatus AddFileOrWarn(int32_t pass, const char* path, const UninstallInfo*,
                                const TargetConflictResolution& conflict, bool optional) override {
    registered.push_back(std::to_string(pass) + " " + path + " " + std::to_string(conflict.strategy) + "/" +
                         conflict.text.c_str() + (optional ? " optional" : ""));
    return InstallerStatus();
  }
  Quorvane::STL::String GetWorkingPath(int32_t, const char* path) override {
    return Quorvane::STL::String(path) + ".working";
  }
  int GetObjectTypeAtPass(int32_t, const char* path) override { return Quorvane::File::Exists(path); }
  InstallerStatus WithdrawFile(int32_t, const char*) override { return InstallerStatus(); }

  std::vector<std::string> registered;
};

struct RecordedCodes {
  static inline std::string path;
  static inline uint32_t type = 0, creator = 0;
  static InstallerStatus Set(const char* p, uint32_t t, uint32_t c) {
    path = p;
    type = t;
    creator = c;
    return InstallerStatus();
  }
};

class FileTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTargetConflicts(&conflicts);
    GetInstallerState().CurrentTargetPath = (dir.Path() + "/").c_str();
    GetInstallerState().CurrentPassIndex = 4;
    conflict.strategy = 2;
    conflict.text = "keep";
    target = FileTarget::Create(conflict, nullptr);
  }
  void TearDown() override {
    if (target) target->ReleaseTarget();
    RegisterTargetConflicts(nullptr);
    LooseOutputFile::RegisterTypeAndCreatorSetter(nullptr);
  }

  // Writes the bytes as the write job does: open, write in pieces, close.
  InstallerStatus WriteOutput(const std::string& name, const std::string& bytes, const char* options = "") {
    RepackTarget::OpenResult opened = target->Open(name.c_str(), "source", static_cast<uint32_t>(bytes.size()), options, 1024);
    if (opened.status.IsError()) return opened.status;
    for (size_t at = 0; at < bytes.size(); at += 1000) {
      const size_t piece = std::min<size_t>(1000, bytes.size() - at);
      InstallerStatus wrote = target->Write(opened.handle, bytes.data() + at, static_cast<uint32_t>(piece), -1);
      if (wrote.IsError()) return wrote;
    }
    InstallerStatus closed = target->Close(opened.handle);
    closed.MergeWorse(opened.status);
    return closed;
  }

  Quorvane::Using::GlobalUse use;
  QuorvaneTest::InstallerTestRun run;
  QuorvaneTest::TempDir dir;
  PlanningConflicts conflicts;
  TargetConflictResolution conflict;
  FileTarget* target = nullptr;
};

TEST_F(FileTargetTest, WritesEachOutputAtItsWorkingPathAndCountsWholeBlocks) {
  struct Case {
    std::string name;
    size_t size;
    uint64_t added;
  } cases[] = {{"empty.bin", 0, 0}, {"one.bin", 1, 4096}, {"block.bin", 4096, 4096}, {"more.bin", 4097, 8192},
               {"big.bin", 250000, 253952}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes(c.size, '\0');
    for (size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<char>(i * 31 + c.size);
    // A longer file already at the working path must not leave its tail behind.
    QuorvaneTest::WriteWholeFile(dir / (c.name + ".working"), std::string(c.size + 5000, 'x'));
    const uint64_t before = GetInstallerState().ConsumedDiskSpace;
    ASSERT_EQ(WriteOutput(c.name, bytes).level, InstallerStatus::kOk);
    EXPECT_EQ(GetInstallerState().ConsumedDiskSpace - before, c.added);
    EXPECT_TRUE(QuorvaneTest::ReadWholeFile(dir / (c.name + ".working")) == bytes);
    EXPECT_FALSE(fs::exists(dir / c.name));
  }
  // Outputs in folders the conflict manager did not make fail to open, with no handle.
  RepackTarget::OpenResult missing = target->Open("no/such/folder.bin", "", 0, "", 1024);
  EXPECT_EQ(missing.status.level, InstallerStatus::kError);
  EXPECT_EQ(missing.handle, nullptr);
}

TEST_F(FileTargetTest, OneOutputAtATimeAndAnAbortLeavesAnEmptyFile) {
  RepackTarget::OpenResult first = target->Open("a.bin", "", 0, "", 1024);
  ASSERT_EQ(first.status.level, InstallerStatus::kOk);
  RepackTarget::OpenResult second = target->Open("b.bin", "", 0, "", 1024);
  EXPECT_EQ(second.status.level, InstallerStatus::kError);
  EXPECT_NE(std::string(second.status.text.c_str()).find("AlreadyOpenedAs"), std::string::npos);
  ASSERT_EQ(target->Write(first.handle, "abcdef", 6, -1).level, InstallerStatus::kOk);
  const uint64_t before = GetInstallerState().ConsumedDiskSpace;
  EXPECT_EQ(target->Abort(first.handle).level, InstallerStatus::kOk);
  EXPECT_EQ(GetInstallerState().ConsumedDiskSpace, before);
  EXPECT_EQ(fs::file_size(dir / "a.bin.working"), 0u);
  EXPECT_EQ(WriteOutput("b.bin", "next").level, InstallerStatus::kOk);
}

TEST_F(FileTargetTest, RegistersOutputsWithTheTargetsConflictResolution) {
  EXPECT_EQ(target->ConflictCheckFile("Data/x.dat").level, InstallerStatus::kOk);
  ASSERT_EQ(conflicts.registered.size(), 1u);
  EXPECT_EQ(conflicts.registered[0], "4 " + dir.Path() + "/Data/x.dat 2/keep");
  EXPECT_EQ(target->ConflictCheck().level, InstallerStatus::kOk);
  EXPECT_EQ(conflicts.registered.size(), 1u);
}

TEST_F(FileTargetTest, WithoutAConflictManagerNothingIsWritten) {
  RegisterTargetConflicts(nullptr);
  RepackTarget::OpenResult opened = target->Open("a.bin", "", 0, "", 1024);
  EXPECT_EQ(opened.status.level, InstallerStatus::kError);
  EXPECT_EQ(opened.handle, nullptr);
  EXPECT_EQ(target->ConflictCheckFile("a.bin").level, InstallerStatus::kError);
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST(FileTargetOptions, TypeAndCreatorCodes) {
  struct Case {
    const char* options;
    bool found;
    uint32_t type, creator;
  } cases[] = {
      {"type_and_creator/TEXTttxt", true, 0x54455854, 0x74747874},
      {"type_and_creator/TEXTttx", false, 0, 0},
      {"Type_and_creator/TEXTttxt", false, 0, 0},
      {"a/b/type_and_creator/TEXTttxt", true, 0x54455854, 0x74747874},
      {"/x/type_and_creator/TEXTttxt", false, 0, 0},
      {"type_and_creator//x/y", false, 0, 0},
      {"type_and_creator/\xC1" "BCDwxyz", true, 0xC1424344, 0x7778797A},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t type = 0, creator = 0;
    EXPECT_EQ(FileTarget::ParseTypeAndCreator(c.options, type, creator), c.found) << c.options;
    EXPECT_EQ(type, c.type) << c.options;
    EXPECT_EQ(creator, c.creator) << c.options;
  }
}

TEST_F(FileTargetTest, SetsTheCodesOnTheOpenFileAndStillHandsItOutWhenThatFails) {
  RepackTarget::OpenResult refused = target->Open("t.txt", "", 0, "type_and_creator/TEXTttxt", 1024);
  EXPECT_EQ(refused.status.level, InstallerStatus::kError);
  EXPECT_NE(refused.handle, nullptr);
  target->Close(refused.handle);
  LooseOutputFile::RegisterTypeAndCreatorSetter(&RecordedCodes::Set);
  ASSERT_EQ(WriteOutput("t.txt", "text", "type_and_creator/TEXTttxt").level, InstallerStatus::kOk);
  EXPECT_EQ(RecordedCodes::path, dir / "t.txt.working");
  EXPECT_EQ(RecordedCodes::type, 0x54455854u);
  EXPECT_EQ(RecordedCodes::creator, 0x74747874u);
}

TEST_F(FileTargetTest, PostflightTouchesTheBundleOfAnInfoPlistOnly) {
  const std::string bundle = dir / "X/App.app";
  fs::create_directories(bundle + "/Contents");
  const timeval old[2] = {{1000000, 0}, {1000000, 0}};
  auto modified = [&] {
    struct stat info {};
    stat(bundle.c_str(), &info);
    return info.st_mtime;
  };
  ASSERT_EQ(utimes(bundle.c_str(), old), 0);
  EXPECT_EQ(target->PostflightFile((bundle + "/Contents/Other.plist").c_str()).level, InstallerStatus::kOk);
  EXPECT_EQ(modified(), 1000000);
  EXPECT_EQ(target->PostflightFile("Info.plist").level, InstallerStatus::kOk);  // touches nothing, quietly
  EXPECT_EQ(target->PostflightFile((bundle + "/Contents/info.PLIST").c_str()).level, InstallerStatus::kOk);
  EXPECT_GT(modified(), 1000000);
}

TEST_F(FileTargetTest, TheBaseAnswersWhatALooseFileTargetCannotDo) {
  EXPECT_FALSE(target->IsArchive());
  EXPECT_EQ(target->ShouldCompress("a.bin", 1), 1u);
  EXPECT_EQ(target->GetSizeFactor(), 1.0f);
  EXPECT_EQ(target->GetDurationFactor(), 1.0f);
  System_Vakra::FileHandle* handle = nullptr;
  Quorvane::Vakra::Archive* archive = nullptr;
  EXPECT_STREQ(target->OpenCompressor(10, 0, &handle).text.c_str(),
               "Current target is not an VKR archive. (RepackTarget::OpenCompressor)");
  EXPECT_STREQ(target->GetVKRArchive(&archive).text.c_str(),
               "Current target is not an VKR archive. (RepackTarget::GetVKRArchive)");
  EXPECT_STREQ(target->SetBitField().text.c_str(), "Current target does not support BitFields. (RepackTarget::SetBitField)");
  EXPECT_EQ(target->GetVKRArchive(&archive).action.code, Action::kFromText);
}

TEST_F(FileTargetTest, ReleasingAfterACancelDropsTheOpenFile) {
  RepackTarget::OpenResult opened = target->Open("c.bin", "", 0, "", 1024);
  ASSERT_EQ(opened.status.level, InstallerStatus::kOk);
  target->Write(opened.handle, "unflushed", 9, -1);
  run.services.RequestCancel();
  EXPECT_EQ(target->ReleaseTarget().level, InstallerStatus::kOk);
  target = nullptr;
  EXPECT_TRUE(fs::exists(dir / "c.bin.working"));
}

// An application inside the output's path runs: the helper program, copied into a bundle.
class RunningApplication {
 public:
  explicit RunningApplication(const std::string& bundle) {
    const std::string folder = bundle + "/Contents/MacOS";
    fs::create_directories(folder);
    executable_ = folder + "/Game";
    fs::copy_file(std::string(QV_TEST_HELPER_DIR) + "/qv_busy_app", executable_);
    char* arguments[] = {executable_.data(), nullptr};
    if (posix_spawn(&pid_, executable_.c_str(), nullptr, nullptr, arguments, environ) != 0) pid_ = 0;
    for (int i = 0; i < 1000 && pid_ && !Quorvane::System::IsApplicationRunning(bundle.c_str()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~RunningApplication() { Stop(); }
  bool Started() const { return pid_ != 0; }
  void Stop() {
    if (!pid_) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  std::string executable_;
  pid_t pid_ = 0;
};

std::vector<std::string> Messages() {
  std::vector<std::string> shown;
  for (const HeadlessInstallerUI::Record& record : GetHeadlessInstallerUI().Records()) {
    if (record.kind == HeadlessInstallerUI::Kind::kProgressMessage) shown.push_back(record.text.c_str());
  }
  return shown;
}

TEST_F(FileTargetTest, PreflightWaitsWhileAnApplicationInsideThePathRuns) {
  const std::string bundle = dir / "Game.app";
  RunningApplication app(bundle);
  ASSERT_TRUE(app.Started());
  ASSERT_TRUE(Quorvane::System::IsApplicationRunning(bundle.c_str()));
  ++GetInstallerState().PassWalk;  // a new pass: the running applications are looked up afresh
  // A path that did not exist before the first pass never waits.
  EXPECT_EQ(target->PreflightFile("Game.app/Contents/Resources/new.dat").level, InstallerStatus::kOk);
  EXPECT_TRUE(Messages().empty());

  fs::create_directories(bundle + "/Contents/Resources");
  QuorvaneTest::WriteWholeFile(bundle + "/Contents/Resources/old.dat", "old");
  std::thread stopper([&app] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    app.Stop();
  });
  InstallerStatus status = target->PreflightFile("Game.app/Contents/Resources/old.dat");
  stopper.join();
  EXPECT_EQ(status.level, InstallerStatus::kOk);
  std::vector<std::string> shown = Messages();
  ASSERT_GE(shown.size(), 3u);
  // Keys without a localized text show as <Key>.
  EXPECT_EQ(shown[0], "<WaitingForFileClose>");
  EXPECT_EQ(shown[1], "");
  EXPECT_EQ(shown.back(), "<PreparingToInstall>");
}

TEST_F(FileTargetTest, ACancelEndsTheWaitForARunningApplication) {
  const std::string bundle = dir / "Game.app";
  RunningApplication app(bundle);
  ASSERT_TRUE(app.Started());
  fs::create_directories(bundle + "/Contents/Resources");
  QuorvaneTest::WriteWholeFile(bundle + "/Contents/Resources/old.dat", "old");
  run.services.RequestCancel();
  ++GetInstallerState().PassWalk;
  InstallerStatus status = target->PreflightFile("Game.app/Contents/Resources/old.dat");
  EXPECT_EQ(status.level, InstallerStatus::kCancel);
  EXPECT_STREQ(status.text.c_str(), "<FilesMustBeClosed>");
  EXPECT_EQ(status.action.code, Action::kNone);
  EXPECT_TRUE(Quorvane::System::IsApplicationRunning(bundle.c_str()));
}

// However many files a pass replaces, the process list is walked once in it.
TEST_F(FileTargetTest, PreflightWalksTheProcessListOncePerPass) {
  for (int i = 0; i < 200; ++i) QuorvaneTest::WriteWholeFile(dir / ("f" + std::to_string(i) + ".dat"), "old");
  const uint32_t before = FileTarget::ProcessListScans();
  for (int walk = 0; walk < 2; ++walk) {
    ++GetInstallerState().PassWalk;
    for (int i = 0; i < 200; ++i) {
      EXPECT_EQ(target->PreflightFile(("f" + std::to_string(i) + ".dat").c_str()).level, InstallerStatus::kOk);
    }
  }
  EXPECT_EQ(FileTarget::ProcessListScans(), before + 2);
}

}  // namespace
