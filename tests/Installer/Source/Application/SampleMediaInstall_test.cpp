// A whole install from the sample media: the media's script read as the application reads it,
// run through every pass into a temporary game folder, the result checked byte by byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Application/ApplicationServices.h"
#include "ConflictManager/ConflictManager.h"
#include "Operations/FileOperationList.h"
#include "Quorvane/Sys/Using.h"
#include "Repack/ConverterTypes.h"
#include "Repack/TargetConflicts.h"
#include "support/InstallerTestRun.h"
#include "support/SampleMedia.h"
#include "support/ScriptPasses.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace {

namespace fs = std::filesystem;

std::string Backslashed(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

class SampleInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QuorvaneTest::HaveTool("oggenc") || !QuorvaneTest::HaveTool("oggdec")) GTEST_SKIP() << "vorbis-tools missing";
    media = dir / "Media";
    game = dir / "Game";
    fs::create_directories(media);
    fs::create_directories(game);
    ASSERT_TRUE(QuorvaneTest::BuildSampleMedia(media, &sample));
    RegisterApplicationServices();
    RegisterInstallerServices(&run.services);
    run.services.SetBasePath(Backslashed(media) + "\\");
    GetInstallerState().InstallPath = (Backslashed(game) + "\\").c_str();
    GetConflictManager().Clear();
  }
  void TearDown() override {
    list.Clear();
    GetConflictManager().Clear();
    RegisterTargetConflicts(nullptr);
  }

  Quorvane::Using::GlobalUse use;
  QuorvaneTest::InstallerTestRun run;
  QuorvaneTest::TempDir dir;
  std::string media;
  std::string game;
  QuorvaneTest::SampleMedia sample;
  FileOperationList list;
};

TEST_F(SampleInstall, EveryPassInstallsTheMediaByteForByte) {
  const std::string script = QuorvaneTest::ReadWholeFile(media + "/InstallerFileList.xml");
  ASSERT_EQ(script, sample.script);
  QuorvaneTest::ScriptRun result = QuorvaneTest::RunScript(list, script);
  ASSERT_LT(result.load.level, InstallerStatus::kError) << result.Texts();
  EXPECT_EQ(result.passesDone, 6) << result.Texts();
  EXPECT_TRUE(result.committed) << result.Texts();
  ASSERT_TRUE(QuorvaneTest::WithArchive(game + "/Data/base.vkr", 0, [&](Quorvane::Vakra::Archive* archive) {
    for (const auto& [name, bytes] : sample.archiveFiles) {
      EXPECT_TRUE(QuorvaneTest::ReadOrMissing(archive, name) == bytes) << name;
    }
  }));
  for (const auto& [name, bytes] : sample.looseFiles) {
    EXPECT_TRUE(fs::exists(game + "/" + name)) << name;
    EXPECT_TRUE(QuorvaneTest::ReadWholeFile(game + "/" + name) == bytes) << name;
  }
  // The then branch and the dataset left nothing.
  EXPECT_FALSE(fs::exists(game + "/Wrong.txt"));
  EXPECT_FALSE(fs::exists(game + "/Extra.txt"));
}

}  // namespace
