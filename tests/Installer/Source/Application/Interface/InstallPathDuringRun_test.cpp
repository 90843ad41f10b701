// The install folder asked for in the install-path sheet when the installer program runs with its
// windows and no folder is given: Install takes the suggested folder (the game goes below it, into
// a folder named after it, made where missing); Cancel ends the program as stopped with nothing
// made. The sheet is answered by the scripted responder.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "Quorvane/Sys/Using.h"
#include "Sample/SampleMedia.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

class InstallPathDuringRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"oggenc", "oggdec", "bsdiff", "bspatch", "objcopy"}) {
      if (!QuorvaneTest::HaveTool(tool)) return;
    }
    Quorvane::Using::GlobalUse use;
    dir = new QuorvaneTest::TempDir;
    fs::create_directories(dir->Path() + "/Media");
    sample = new QuorvaneSample::SampleMedia;
    if (!QuorvaneSample::BuildSampleMedia(dir->Path() + "/Media", sample)) {
      delete sample;
      sample = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete sample;
    sample = nullptr;
    delete dir;
    dir = nullptr;
  }
  void SetUp() override {
    if (sample == nullptr) GTEST_SKIP() << "the sample media could not be made (a tool missing?)";
    root = fs::canonical(temp.Path()).string();
    for (const char* folder : {"/tmp", "/data", "/run", "/home"}) fs::create_directories(root + folder);
  }

  // The program's exit status and the panels it showed ("<kind>|<title>|<texts>|<answer>").
  int Install(const std::string& script, std::vector<std::string>* shown) {
    const std::string file = root + "/answers.txt";
    QuorvaneTest::WriteWholeFile(file, script);
    QuorvaneTest::ChildProcess installer(
        {std::string(QV_TEST_HELPER_DIR) + "/installer_scripted", file, "--tomes=" + dir->Path() + "/Media",
         "--errors=" + root + "/messages.log"},
        {"HOME=" + root + "/home", "TMPDIR=" + root + "/tmp", "XDG_DATA_HOME=" + root + "/data",
         "XDG_RUNTIME_DIR=" + root + "/run", "DISPLAY="});
    for (std::string line; installer.ReadLine(&line, 120000);) {
      if (line.rfind("shown ", 0) == 0) shown->push_back(line.substr(6));
    }
    return installer.Wait(120000);
  }

  static QuorvaneTest::TempDir* dir;
  static QuorvaneSample::SampleMedia* sample;
  QuorvaneTest::TempDir temp;
  std::string root;
};

QuorvaneTest::TempDir* InstallPathDuringRun::dir = nullptr;
QuorvaneSample::SampleMedia* InstallPathDuringRun::sample = nullptr;

TEST_F(InstallPathDuringRun, InstallTakesTheSuggestedFolderAndCancelMakesNothing) {
  std::vector<std::string> shown;
  ASSERT_EQ(Install("button=Cancel\n", &shown), 1);
  ASSERT_EQ(shown.size(), 1u);
  // The sheet, titled with the product, and its texts from the disc's localization table: the
  // folder passes the check, and the size is the script's, read before the folder is chosen.
  const std::string head = "panel|Korrath Realms|Choose the folder for the game and click Install./Installation size:/";
  ASSERT_EQ(shown[0].rfind(head, 0), 0u) << shown[0];
  const std::string size = shown[0].substr(head.size(), shown[0].find('/', head.size()) - head.size());
  // A figure and its unit, as "0.4 MB"; "--" stood for a size not known.
  EXPECT_TRUE(size.size() > 3 && std::isdigit(static_cast<unsigned char>(size[0])) &&
              (size.ends_with(" KB") || size.ends_with(" MB")))
      << shown[0];
  EXPECT_NE(shown[0].find("/Available disk space:/", head.size()), std::string::npos) << shown[0];
  EXPECT_EQ(shown[0].substr(shown[0].rfind('|')), "|Cancel");
  EXPECT_FALSE(fs::exists(root + "/home/Games"));

  shown.clear();
  ASSERT_EQ(Install("button=Install\n", &shown), 0);
  ASSERT_EQ(shown.size(), 1u);
  const std::string game = root + "/home/Games/Korrath Realms";
  for (const auto& [name, bytes] : sample->looseFiles) EXPECT_EQ(QuorvaneTest::ReadWholeFile(game + "/" + name), bytes) << name;
}

}  // namespace
