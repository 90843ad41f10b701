#include "Application/InstallerEngine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Application/ApplicationServices.h"
#include "Application/InstallerFolders.h"
#include "HeadlessInstallerUI.h"
#include "Operations/OperationPasses.h"
#include "ScriptModel/InstallerServices.h"

namespace {

class InstallerEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { GetHeadlessInstallerUI().Clear(); }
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
  rmdir(path.c_str());
}

TEST_F(InstallerEngineTest, BasePathFromTheTomesOption) {
  const char* arguments[] = {"installer", "--tomes", "/data/tomes", nullptr};
  InstallerOptions options;
  options.Parse(3, arguments);
  InstallerFolders::ComputeStartupFolders(options);
  EXPECT_EQ(InstallerFolders::BasePath(), "\\data\\tomes\\");

  InstallerOptions none;
  InstallerFolders::ComputeStartupFolders(none);
  Quorvane::STL::String base = InstallerFolders::BasePath();
  ASSERT_FALSE(base.empty());
  EXPECT_EQ(base.back(), '\\');
  EXPECT_EQ(base.find('/'), Quorvane::STL::String::npos);
}

}  // namespace
