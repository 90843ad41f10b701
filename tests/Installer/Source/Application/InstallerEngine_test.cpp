/*
 * Tests the engine that holds a run's state and links it to the UI, the launcher, the operation
 * services and the main thread. Cancels are the main thread of control: they may come from the
 * engine itself, the services or the launcher, and they take effect only while Committing is
 * false. Some tests use the process-wide engine, because the services and the window toggle go
 * through it; others make a local one to start from fresh flags. Conditions, log, product data and
 * registry are shared by all engines, so tests that change them also clear them.
 */
#include "Application/InstallerEngine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "Application/ApplicationServices.h"
#include "Application/InstallLog.h"
#include "Application/InstallerFolders.h"
#include "Application/InstallerSound.h"
#include "ConflictManager/ConflictManager.h"
#include "HeadlessInstallerUI.h"
#include "Operations/OperationPasses.h"
#include "Platform/RunLoop/RunLoop.h"
#include "ScriptModel/Conditions.h"
#include "ScriptModel/InstallerServices.h"
#include "ScriptModel/SymbolTables.h"
#include "Shared/ZRegCompat/ZRegCompat.h"
#include "support/LauncherStandIn.h"
#include "support/RegistryRoot.h"

namespace {

class InstallerEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { GetHeadlessInstallerUI().Clear(); }
  // The engine here is the process-wide one, so a cancel or commit flag left set would reach the
  // next test. Taking the services out keeps operations from asking the engine afterwards.
  void TearDown() override {
    engine.CancelRequested = false;
    engine.Committing = false;
    RegisterInstallerServices(nullptr);
    GetHeadlessInstallerUI().Clear();
  }
  InstallerEngine& engine = GetInstallerEngine();
};

TEST_F(InstallerEngineTest, StopRequestsAreIgnoredWhileCommitting) {
  engine.Committing = true;
  engine.RequestCancel();
  EXPECT_FALSE(engine.IsCancelRequested());
  EXPECT_TRUE(GetHeadlessInstallerUI().StopEnabled());
  engine.Committing = false;
  engine.RequestCancel();
  EXPECT_TRUE(engine.IsCancelRequested());
  EXPECT_FALSE(GetHeadlessInstallerUI().StopEnabled());
}

TEST_F(InstallerEngineTest, ServicesAnswerFromTheEngine) {
  RegisterApplicationServices();
  InstallerStatusList issues;
  bool cancelSeen = false;
  InstallerStatus status;
  // True means the run may go on. After the cancel, the same call returns false, turns the good
  // status into kCancel and sets cancelSeen.
  EXPECT_TRUE(HandleOperationStatus(status, issues, cancelSeen));
  GetInstallerServices().RequestCancel();
  EXPECT_TRUE(engine.IsCancelRequested());
  EXPECT_FALSE(HandleOperationStatus(status, issues, cancelSeen));
  EXPECT_EQ(status.level, InstallerStatus::kCancel);
  EXPECT_TRUE(cancelSeen);
}

TEST_F(InstallerEngineTest, TemporaryDataFolderIsPrivateAndStable) {
  Quorvane::STL::String folder = InstallerFolders::TemporaryDataFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '\\');
  EXPECT_EQ(InstallerFolders::TemporaryDataFolder(), folder);  // once per process
  std::string path(folder.c_str());
  for (char& c : path)
    if (c == '\\') c = '/';
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  // It holds its owner record, so that a later run can tell it from a live run's.
  EXPECT_TRUE(std::filesystem::exists(path + "Owner")) << path;
  std::filesystem::remove_all(path);
}

TEST_F(InstallerEngineTest, BasePathFromTheTomesOption) {
  const char* arguments[] = {"installer", "--tomes", "/data/tomes", nullptr};
  InstallerOptions options;
  options.Parse(3, arguments);
  InstallerFolders::ComputeStartupFolders(options);
  // The option's path gets backslashes and a closing one: "/data/tomes" becomes "\data\tomes\".
  // Callers can append a relative name directly, and the default base below keeps the same form.
  EXPECT_EQ(InstallerFolders::BasePath(), "\\data\\tomes\\");

  InstallerOptions none;
  InstallerFolders::ComputeStartupFolders(none);
  Quorvane::STL::String base = InstallerFolders::BasePath();
  ASSERT_FALSE(base.empty());
  EXPECT_EQ(base.back(), '\\');
  EXPECT_EQ(base.find('/'), Quorvane::STL::String::npos);
}

TEST_F(InstallerEngineTest, StopRequestsWhileCommittingAreIgnoredFromEverySource) {
  // A launcher whose cancel arrives during the commit is ignored, and the link stays usable.
  QuorvaneTest::LauncherStandIn launcher;
  ASSERT_GT(launcher.Port(), 0);
  InstallerEngine local;
  ASSERT_TRUE(local.ConnectLauncher(true, static_cast<uint16_t>(launcher.Port()), false));
  // The engine sends this message on connecting. Taking it here also makes it the single message
  // counted at the end of the test.
  ASSERT_EQ(launcher.Next("message", 10000).Number("type"), 0x8001);
  local.Committing = true;
  local.CancelFromLauncher();
  local.RequestCancel();
  EXPECT_FALSE(local.IsCancelRequested());
  EXPECT_TRUE(GetHeadlessInstallerUI().StopEnabled());
  ASSERT_NE(local.ConnectedLauncherLink(), nullptr);
  EXPECT_TRUE(local.ConnectedLauncherLink()->IsConnected());
  // After the commit the launcher's cancel is honoured: the Stop button goes, the flag is set
  // and nothing more is sent on the link.
  local.Committing = false;
  ASSERT_TRUE(launcher.Input("push 0x8002"));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The pushed cancel arrives asynchronously, so the flag is polled, with a deadline that turns a
  // lost message into a failed check instead of a hang.
  while (!local.IsCancelRequested() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(local.IsCancelRequested());
  EXPECT_FALSE(GetHeadlessInstallerUI().StopEnabled());
  EXPECT_FALSE(local.ConnectedLauncherLink()->IsConnected());
  local.SendProgress(1, 2);
  local.SendStatusText("not sent");
  launcher.Drain(200);
  EXPECT_EQ(launcher.Count("message"), 1u);
}

TEST_F(InstallerEngineTest, ProgressAndStatusTextsGoToAConnectedLauncherOnly) {
  InstallerEngine alone;
  EXPECT_TRUE(alone.ConnectLauncher(false, 1, true));  // not hidden mode: only the tools flag
  EXPECT_TRUE(alone.ToolsPatch);
  EXPECT_EQ(alone.ConnectedLauncherLink(), nullptr);
  alone.SendProgress(1, 2);  // nowhere to go

  QuorvaneTest::LauncherStandIn launcher;
  ASSERT_GT(launcher.Port(), 0);
  InstallerEngine hidden;
  ASSERT_TRUE(hidden.ConnectLauncher(true, static_cast<uint16_t>(launcher.Port()), false));
  EXPECT_TRUE(hidden.LauncherLinkConnected);
  EXPECT_FALSE(hidden.ToolsPatch);
  hidden.SendProgress(500000, 1000000);
  hidden.SendStatusText("Copying files");
  ASSERT_EQ(launcher.Next("message", 10000).Number("type"), 0x8001);
  EXPECT_EQ(launcher.Next("message", 10000)["values"], "500000,1000000,0,0,0,0,0");
  const QuorvaneTest::StandInEvent line = launcher.Next("message", 10000);
  // "Copying files" has 13 characters, which is the 13 among the values; the message size is two
  // more, 15.
  EXPECT_EQ(line["values"], "0,0,0,100,0,13,0");
  EXPECT_EQ(line.Number("size"), 15);

  // No launcher: the connect fails and the engine keeps its flag clear.
  InstallerEngine refused;
  QuorvaneTest::LauncherStandIn rejecting({"--hello", "reject"});
  EXPECT_FALSE(refused.ConnectLauncher(true, static_cast<uint16_t>(rejecting.Port()), false));
  EXPECT_FALSE(refused.LauncherLinkConnected);
  EXPECT_EQ(refused.ConnectedLauncherLink(), nullptr);
}

TEST_F(InstallerEngineTest, ResetClearsTheRunButKeepsTheProcessValues) {
  InstallerEngine local;
  // Conditions are set in the process-wide table, not in this engine, which is why Reset has to
  // take them out again.
  local.AddRunConditions("Alpha,Beta,,Gamma");
  EXPECT_TRUE(GetConditions().IsSet("Alpha"));
  EXPECT_TRUE(GetConditions().IsSet("Beta"));
  EXPECT_FALSE(GetConditions().IsSet("Gamma"));  // the empty field ends the list
  GetInstallLog().Append("a line of this run");
  local.CancelRequested = true;
  local.ErrorSheetShown = true;
  local.Succeeded = true;
  local.InstallThreadStarted = true;
  local.FlowRunning = true;
  local.SetReleaseNotesPath("/tmp/notes.html");
  local.Reset();
  EXPECT_FALSE(GetConditions().IsSet("Alpha"));
  EXPECT_TRUE(GetInstallLog().IsEmpty());
  EXPECT_FALSE(local.CancelRequested);
  EXPECT_FALSE(local.ErrorSheetShown);
  EXPECT_FALSE(local.Succeeded);
  EXPECT_FALSE(local.InstallThreadStarted);
  // FlowRunning and the release notes path survive Reset, while the flags that describe the run's
  // outcome are cleared.
  EXPECT_TRUE(local.FlowRunning);
  EXPECT_EQ(local.GetReleaseNotesPath(), "/tmp/notes.html");
}

TEST_F(InstallerEngineTest, RequiredSpaceTakesTheDigitsAsTheyAre) {
  InstallerEngine local;
  InstallerProductData& data = GetInstallerProductData();
  const struct {
    const char* value;
    // Each character counts as its code minus that of '0', without a digit check. For "1e9" the
    // 'e' is 101 - 48 = 53, so the sum goes 1, then 10 + 53 = 63, then 630 + 9 = 639. The last
    // case is the largest value 64 bits can hold.
    uint64_t bytes;
  } kCases[] = {{"", 0}, {"4096", 4096}, {"1e9", 639}, {"18446744073709551615", 18446744073709551615ull}};
  for (const auto& c : kCases) {
    data.Define("RequiredSpace", c.value);
    EXPECT_EQ(GetRequiredSpace(local), c.bytes) << c.value;
  }
  data.Clear();
  EXPECT_EQ(GetRequiredSpace(local), 0u);  // without the symbol, the calculating pass's total
}

TEST_F(InstallerEngineTest, TheLoggingPreferenceIsReadOncePerEngine) {
  QuorvaneTest::RegistryDataRoot();
  QuorvaneTest::ClearRegistry();
  InstallerEngine missing;
  EXPECT_EQ(missing.GetLoggingPreference(), 0);
  ASSERT_TRUE(ZRegSaveNumber("Quorvane Downloader", "Logging", 1, 3));
  // The first call fixed the answer at 0 for this engine, so the 3 saved since then is seen only
  // by an engine that has not asked yet.
  EXPECT_EQ(missing.GetLoggingPreference(), 0);  // kept, even when it was missing
  InstallerEngine present;
  EXPECT_EQ(present.GetLoggingPreference(), 3);
  QuorvaneTest::ClearRegistry();
}

void CountToggle();
int gToggles = 0;
void CountToggle() { ++gToggles; }

// The window toggle and the sounds run on the main thread, queued without waiting.
TEST_F(InstallerEngineTest, ToggleAndSoundsRunOnTheMainThread) {
  InstallerSound::Forget();
  InstallerEngine::SetWindowToggle(&CountToggle);
  std::thread other([] {
    GetInstallerEngine().ToggleWindow();
    PlayFailureSound();
  });
  other.join();
  // The other thread has finished, yet nothing has happened: both calls only queued their work,
  // and the main run loop has not run since.
  EXPECT_EQ(gToggles, 0);
  EXPECT_TRUE(InstallerSound::Requests().empty());
  // The toggle and the sound are separate pieces of work, so the loop runs until both have been
  // seen or the limit is reached.
  Platform::RunLoop::Main().RunUntil([] { return gToggles == 1 && !InstallerSound::Requests().empty(); }, 10000);
  EXPECT_EQ(gToggles, 1);
  ASSERT_EQ(InstallerSound::Requests().size(), 1u);
  EXPECT_EQ(InstallerSound::Requests()[0].path, "Audio\\InstallFailed.wav");
  EXPECT_EQ(InstallerSound::Requests()[0].flag, 1);
  EXPECT_EQ(InstallerSound::Requests()[0].volume, 40);
  InstallerEngine::SetWindowToggle(nullptr);
  InstallerSound::Forget();
}

TEST(AnyError, OnlyErrorsAndCancelsCount) {
  EXPECT_FALSE(AnyError({}));
  EXPECT_FALSE(AnyError({InstallerStatus(InstallerStatus::kWarning), InstallerStatus(InstallerStatus::kMessage)}));
  // The good status in front must not hide the error behind it: one error or cancel anywhere in
  // the list is enough.
  EXPECT_TRUE(AnyError({InstallerStatus(), InstallerStatus(InstallerStatus::kError)}));
  EXPECT_TRUE(AnyError({InstallerStatus(InstallerStatus::kCancel)}));
}

}  // namespace
