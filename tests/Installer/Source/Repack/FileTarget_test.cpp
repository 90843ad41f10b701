/*
 * Drives a loose-file output target through the calls a write job makes and checks the files,
 * statuses and disk-space counts that result. An output is first planned with ConflictCheckFile,
 * which makes the conflict manager choose a working path; Open, Write and Close then fill that
 * path, and the final path stays untouched. The conflict manager, the installer state and the
 * type/creator setter are global, so the fixture resets or sets them around each test. Later tests
 * cover preflight, which waits for a running application, and postflight, which touches a bundle.
 */
#include "FileTarget.h"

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

#include "ConflictManager/ConflictManager.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/System.h"
#include "Quorvane/Sys/Using.h"
#include "support/InstallerTestRun.h"
#include "support/TempDir.h"

// POSIX leaves this declaration to the program; posix_spawn gets it below so that the helper
// inherits the environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The setter is registered as a plain function pointer, so what it records has to be static.
// Nothing clears the values between tests.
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
  // The pass index must stay equal to the 4 that Working() asks for, or the planned path would be
  // looked up in another pass.
  void SetUp() override {
    GetConflictManager().Clear();
    GetInstallerState().CurrentTargetPath = (dir.Path() + "/").c_str();
    GetInstallerState().CurrentPassIndex = 4;
    conflict.strategy = 2;
    conflict.text = "keep";
    target = FileTarget::Create(conflict, nullptr);
  }
  // The target is null when a test has released it itself. Unregistering the setter matters
  // because it is global: the codes test starts by expecting that none is there.
  void TearDown() override {
    if (target) target->ReleaseTarget();
    GetConflictManager().Clear();
    LooseOutputFile::RegisterTypeAndCreatorSetter(nullptr);
  }

  // Writes the bytes as the write job does: open, write in pieces, close.
  InstallerStatus WriteOutput(const std::string& name, const std::string& bytes, const char* options = "") {
    RepackTarget::OpenResult opened = target->Open(name.c_str(), "source", static_cast<uint32_t>(bytes.size()), options, 1024);
    if (opened.status.IsError()) return opened.status;
    // 2500 bytes go out as 1000, 1000 and 500; an empty output makes no Write call at all.
    for (size_t at = 0; at < bytes.size(); at += 1000) {
      const size_t piece = std::min<size_t>(1000, bytes.size() - at);
      InstallerStatus wrote = target->Write(opened.handle, bytes.data() + at, static_cast<uint32_t>(piece), -1);
      if (wrote.IsError()) return wrote;
    }
    InstallerStatus closed = target->Close(opened.handle);
    // Open may have handed out a handle with a status below error; merging keeps that from being
    // lost behind a clean Close.
    closed.MergeWorse(opened.status);
    return closed;
  }

  // Plans the output in the pass, as the conflict pass does, and gives the working path the
  // conflict manager chose for it ("/" form).
  std::string Planned(const std::string& name) {
    // EXPECT rather than ASSERT, since ASSERT returns void and this method returns a string.
    EXPECT_EQ(target->ConflictCheckFile(name.c_str()).level, InstallerStatus::kOk);
    return Working(name);
  }
  std::string Working(const std::string& name) {
    std::string working = GetConflictManager().GetWorkingPath(4, (dir / name).c_str()).c_str();
    for (char& c : working) c = c == '\\' ? '/' : c;
    return working;
  }

  // Members are built top down and destroyed bottom up, so this one is set up before the others
  // and outlives them.
  Quorvane::Using::GlobalUse use;
  QuorvaneTest::InstallerTestRun run;
  QuorvaneTest::TempDir dir;
  ConflictResolution conflict;
  // Given back through ReleaseTarget, never deleted here.
  FileTarget* target = nullptr;
};

TEST_F(FileTargetTest, WritesEachOutputAtItsWorkingPathAndCountsWholeBlocks) {
  struct Case {
    std::string name;
    size_t size;
    // The size rounded up to whole 4096-byte blocks: 4097 needs two, 8192; 250000 needs 62,
    // 253952; an empty file adds nothing.
    uint64_t added;
  } cases[] = {{"empty.bin", 0, 0}, {"one.bin", 1, 4096}, {"block.bin", 4096, 4096}, {"more.bin", 4097, 8192},
               {"big.bin", 250000, 253952}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes(c.size, '\0');
    // 31 is odd, so the pattern repeats only after 256 bytes. 1000 is no multiple of 256, so two
    // neighbouring pieces written in the wrong order would show.
    for (size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<char>(i * 31 + c.size);
    const std::string working = Planned(c.name);
    // If both paths were the same, the check below that nothing exists at the final path could not
    // hold.
    ASSERT_NE(working, dir / c.name);
    // A longer file already at the working path must not leave its tail behind.
    QuorvaneTest::WriteWholeFile(working, std::string(c.size + 5000, 'x'));
    // The counter keeps growing from case to case, so only the difference says what this output
    // added.
    const uint64_t before = GetInstallerState().ConsumedDiskSpace;
    ASSERT_EQ(WriteOutput(c.name, bytes).level, InstallerStatus::kOk);
    EXPECT_EQ(GetInstallerState().ConsumedDiskSpace - before, c.added);
    // Compared inside EXPECT_TRUE so that a failure does not print up to 250000 bytes.
    EXPECT_TRUE(QuorvaneTest::ReadWholeFile(working) == bytes);
    EXPECT_FALSE(fs::exists(dir / c.name));
  }
  // Outputs in folders the conflict manager did not make fail to open, with no handle.
  RepackTarget::OpenResult missing = target->Open("no/such/folder.bin", "", 0, "", 1024);
  EXPECT_EQ(missing.status.level, InstallerStatus::kError);
  EXPECT_EQ(missing.handle, nullptr);
}

TEST_F(FileTargetTest, OneOutputAtATimeAndAnAbortLeavesAnEmptyFile) {
  const std::string working = Planned("a.bin");
  RepackTarget::OpenResult first = target->Open("a.bin", "", 0, "", 1024);
  ASSERT_EQ(first.status.level, InstallerStatus::kOk);
  RepackTarget::OpenResult second = target->Open("b.bin", "", 0, "", 1024);
  EXPECT_EQ(second.status.level, InstallerStatus::kError);
  // The text proves that the refusal is about the output still open, not some other failure to
  // open b.bin.
  EXPECT_NE(std::string(second.status.text.c_str()).find("is open already as"), std::string::npos);
  ASSERT_EQ(target->Write(first.handle, "abcdef", 6, -1).level, InstallerStatus::kOk);
  // Taken after the write: the six bytes would count as one 4096-byte block on Close, but an abort
  // must add nothing.
  const uint64_t before = GetInstallerState().ConsumedDiskSpace;
  EXPECT_EQ(target->Abort(first.handle).level, InstallerStatus::kOk);
  EXPECT_EQ(GetInstallerState().ConsumedDiskSpace, before);
  EXPECT_EQ(fs::file_size(working), 0u);
  // Succeeds only if the abort has freed the target's single slot for an open output.
  EXPECT_EQ(WriteOutput("b.bin", "next").level, InstallerStatus::kOk);
}

TEST_F(FileTargetTest, RegistersOutputsWithTheTargetsConflictResolution) {
  // The target replaces what is there; a target that warns says so.
  fs::create_directories(dir / "Data");
  QuorvaneTest::WriteWholeFile(dir / "Data/x.dat", "old");
  EXPECT_EQ(target->ConflictCheckFile("Data/x.dat").level, InstallerStatus::kOk);
  EXPECT_EQ(GetConflictManager().GetObjectTypeAfterPass(4, (dir / "Data/x.dat").c_str()), ConflictManager::kTypeFile);
  // Planned: the replacement is written at a placeholder.
  EXPECT_NE(Working("Data/x.dat"), dir / "Data/x.dat");
  // The check without a file name must not register any further object.
  const size_t known = GetConflictManager().Objects().size();
  EXPECT_EQ(target->ConflictCheck().level, InstallerStatus::kOk);
  EXPECT_EQ(GetConflictManager().Objects().size(), known);

  // Without this the second target would meet the entry planned above instead of only the old file
  // on disk.
  GetConflictManager().Clear();
  FileTarget* warning = FileTarget::Create(ConflictResolution(ConflictResolution::kWarn), nullptr);
  EXPECT_EQ(warning->ConflictCheckFile("Data/x.dat").level, InstallerStatus::kWarning);
  warning->ReleaseTarget();
}

// The eight characters after the key become two big-endian words: "TEXT" gives 0x54455854, with
// 'T' in the top byte. Seven characters, another case of the key or a leading slash find nothing.
// The \xC1 case shows that bytes above 0x7F are taken unsigned; its literal is split because the
// hex escape would otherwise swallow the letters B, C and D.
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
    // Starting from zero lets the rows that find nothing also check that no half-parsed code is
    // left behind.
    uint32_t type = 0, creator = 0;
    EXPECT_EQ(FileTarget::ParseTypeAndCreator(c.options, type, creator), c.found) << c.options;
    EXPECT_EQ(type, c.type) << c.options;
    EXPECT_EQ(creator, c.creator) << c.options;
  }
}

TEST_F(FileTargetTest, SetsTheCodesOnTheOpenFileAndStillHandsItOutWhenThatFails) {
  // No setter is registered yet, so the codes cannot be set: the status is an error, yet the file
  // is open and the handle valid.
  RepackTarget::OpenResult refused = target->Open("t.txt", "", 0, "type_and_creator/TEXTttxt", 1024);
  EXPECT_EQ(refused.status.level, InstallerStatus::kError);
  EXPECT_NE(refused.handle, nullptr);
  // The caller still owns the handle after such an error; left open, it would make the next Open
  // fail.
  target->Close(refused.handle);
  LooseOutputFile::RegisterTypeAndCreatorSetter(&RecordedCodes::Set);
  const std::string working = Planned("t.txt");
  ASSERT_EQ(WriteOutput("t.txt", "text", "type_and_creator/TEXTttxt").level, InstallerStatus::kOk);
  // The setter must have been given the working path, not the final one, since the file is still
  // at its placeholder.
  std::string recorded = RecordedCodes::path;
  for (char& c : recorded) c = c == '\\' ? '/' : c;
  EXPECT_EQ(recorded, working);
  EXPECT_EQ(RecordedCodes::type, 0x54455854u);
  EXPECT_EQ(RecordedCodes::creator, 0x74747874u);
}

TEST_F(FileTargetTest, PostflightTouchesTheBundleOfAnInfoPlistOnly) {
  const std::string bundle = dir / "X/App.app";
  fs::create_directories(bundle + "/Contents");
  // Set only after the folders are made, because creating Contents changes the bundle's own
  // modification time.
  const timeval old[2] = {{1000000, 0}, {1000000, 0}};
  auto modified = [&] {
    // Zeroed so that a failed stat reads as 0, which fails both the equality and the greater-than
    // checks below.
    struct stat info {};
    stat(bundle.c_str(), &info);
    return info.st_mtime;
  };
  ASSERT_EQ(utimes(bundle.c_str(), old), 0);
  EXPECT_EQ(target->PostflightFile((bundle + "/Contents/Other.plist").c_str()).level, InstallerStatus::kOk);
  EXPECT_EQ(modified(), 1000000);
  EXPECT_EQ(target->PostflightFile("Info.plist").level, InstallerStatus::kOk);  // touches nothing, quietly
  // The name matches in any case, and the folder touched is two levels above it. The plist itself
  // was never created, so only its path counts.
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
  // The suffix names RepackTarget, which shows that the base class gave the answer.
  EXPECT_STREQ(target->OpenCompressor(10, 0, &handle).text.c_str(),
               "Current target is not an VKR archive. (RepackTarget::OpenCompressor)");
  EXPECT_STREQ(target->GetVKRArchive(&archive).text.c_str(),
               "Current target is not an VKR archive. (RepackTarget::GetVKRArchive)");
  EXPECT_STREQ(target->SetBitField().text.c_str(), "Current target does not support BitFields. (RepackTarget::SetBitField)");
  EXPECT_EQ(target->GetVKRArchive(&archive).action.code, Action::kFromText);
}

TEST_F(FileTargetTest, ReleasingAfterACancelDropsTheOpenFile) {
  const std::string working = Planned("c.bin");
  RepackTarget::OpenResult opened = target->Open("c.bin", "", 0, "", 1024);
  ASSERT_EQ(opened.status.level, InstallerStatus::kOk);
  target->Write(opened.handle, "unflushed", 9, -1);
  run.services.RequestCancel();
  EXPECT_EQ(target->ReleaseTarget().level, InstallerStatus::kOk);
  // Keeps TearDown from releasing the target a second time.
  target = nullptr;
  EXPECT_TRUE(fs::exists(working));
}

// An application inside the output's path runs: the helper program, copied into a bundle.
class RunningApplication {
 public:
  // Copies the helper into the bundle and starts it from there, because the running check goes by
  // the bundle's path. Returns once the process can be seen or after about ten seconds (1000 tries
  // of 10 ms), so a test still has to ask whether it runs.
  explicit RunningApplication(const std::string& bundle) {
    const std::string folder = bundle + "/Contents/MacOS";
    fs::create_directories(folder);
    executable_ = folder + "/Game";
    fs::copy_file(std::string(QV_TEST_HELPER_DIR) + "/qv_busy_app", executable_);
    char* arguments[] = {executable_.data(), nullptr};
    // posix_spawn returns an error number and may leave the pid undefined on failure; 0 marks "not
    // started" for Started() and Stop().
    if (posix_spawn(&pid_, executable_.c_str(), nullptr, nullptr, arguments, environ) != 0) pid_ = 0;
    for (int i = 0; i < 1000 && pid_ && !Quorvane::System::IsApplicationRunning(bundle.c_str()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~RunningApplication() { Stop(); }
  bool Started() const { return pid_ != 0; }
  // Waiting for the child reaps it, so no zombie stays in the process list. Clearing the pid makes
  // a second call, such as the destructor's, do nothing.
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

// Gives the progress messages in the order they were shown and leaves out other kinds of record.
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

  // Now the file to be replaced exists, so the same target has a reason to wait.
  fs::create_directories(bundle + "/Contents/Resources");
  QuorvaneTest::WriteWholeFile(bundle + "/Contents/Resources/old.dat", "old");
  // PreflightFile blocks this thread, so another one has to end the application.
  std::thread stopper([&app] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    app.Stop();
  });
  InstallerStatus status = target->PreflightFile("Game.app/Contents/Resources/old.dat");
  // Joined before any ASSERT can return early: destroying a joinable thread ends the whole
  // program, and the thread uses app by reference.
  stopper.join();
  EXPECT_EQ(status.level, InstallerStatus::kOk);
  std::vector<std::string> shown = Messages();
  // Guards the indexing below. More messages may lie in between, so the last one is read from the
  // back.
  ASSERT_GE(shown.size(), 3u);
  // Keys without a localized text show as <Key>.
  EXPECT_EQ(shown[0], "Waiting for the game's files to be closed...");
  EXPECT_EQ(shown[1], "");
  EXPECT_EQ(shown.back(), "Preparing to install...");
}

TEST_F(FileTargetTest, ACancelEndsTheWaitForARunningApplication) {
  const std::string bundle = dir / "Game.app";
  RunningApplication app(bundle);
  ASSERT_TRUE(app.Started());
  fs::create_directories(bundle + "/Contents/Resources");
  QuorvaneTest::WriteWholeFile(bundle + "/Contents/Resources/old.dat", "old");
  // Requested before the preflight, so the wait ends although the application goes on running.
  run.services.RequestCancel();
  ++GetInstallerState().PassWalk;
  InstallerStatus status = target->PreflightFile("Game.app/Contents/Resources/old.dat");
  EXPECT_EQ(status.level, InstallerStatus::kCancel);
  EXPECT_STREQ(status.text.c_str(), "The game's files must be closed before the installation can go on.");
  EXPECT_EQ(status.action.code, Action::kNone);
  EXPECT_TRUE(Quorvane::System::IsApplicationRunning(bundle.c_str()));
}

// However many files a pass replaces, the process list is walked once in it.
TEST_F(FileTargetTest, PreflightWalksTheProcessListOncePerPass) {
  // The files exist, so each preflight has to know which applications are running.
  for (int i = 0; i < 200; ++i) QuorvaneTest::WriteWholeFile(dir / ("f" + std::to_string(i) + ".dat"), "old");
  // The counter is static and carries scans from earlier tests, so only its growth is compared:
  // 400 preflights in two passes add 2.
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
