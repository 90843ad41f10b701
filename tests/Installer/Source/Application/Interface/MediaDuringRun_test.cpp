// A media request during a whole run of the installer program with its windows: the sample disc
// split in two, its second half (the language archives' source) on a "Disc 2" that the script asks
// for after the first half is done. Answered in the request's own dialog through Select Folder: a
// folder without the disc's check file leaves the request up, the disc's folder lets the run go on
// and install everything; Cancel stops the run, and the game folder is as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Quorvane/Sys/Using.h"
#include "Quorvane/Vakra/EntryFlags.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Sample/SampleMedia.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
namespace V = Quorvane::Vakra;

constexpr char kUserFile[] = "My Notes.txt";
constexpr char kUserText[] = "the player's own file\n";

bool WriteInternalArchive(const std::string& path, const std::map<std::string, std::string>& files) {
  V::Archive* archive = nullptr;
  if (!ZFileCreateArchive(path.c_str(), 0, 0, &archive, nullptr)) return false;
  bool ok = true;
  for (const auto& [name, bytes] : files) {
    ZFileHandle* file = nullptr;
    ok = ok && ZFileCreateFile(archive, name.c_str(), static_cast<uint32_t>(bytes.size()), 0, &file) &&
         ZFileWriteFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (file != nullptr) ZFileCloseFile(file);
  }
  return ZFileCloseArchive(archive) && ok;
}

class MediaDuringRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"oggenc", "oggdec", "bsdiff", "bspatch", "objcopy"}) {
      if (!QuorvaneTest::HaveTool(tool)) return;
    }
    Quorvane::Using::GlobalUse use;
    dir = new QuorvaneTest::TempDir;
    media = dir->Path() + "/Disc1";
    disc2 = dir->Path() + "/Disc2";
    fs::create_directories(media);
    fs::create_directories(disc2);
    sample = new QuorvaneSample::SampleMedia;
    if (!QuorvaneSample::BuildSampleMedia(media, sample) || !SplitDisc()) {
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

  // The language archives' source moves to the second disc, which the script asks for by its
  // check file once the first disc's work is done.
  static bool SplitDisc() {
    std::string script = sample->script;
    const std::string opening = "<archive origin=\"installer\" path=\"Data2.vkr\">";
    const size_t begin = script.find(opening);
    const size_t end = script.find("</archive>", begin);
    const size_t target = script.find("</target>\n</disc>\n", end);
    if (begin == std::string::npos || end == std::string::npos || target == std::string::npos) return false;
    std::string second = script.substr(begin, end + 11 - begin);
    script.erase(begin, second.size());
    // Read from the disc the request found, not from the folder the installer started from.
    second.replace(0, opening.size(), "<archive origin=\"disc\" path=\"Data2.vkr\">");
    script.insert(script.find("</target>\n</disc>\n", begin) + 18,
                  "<disc name=\"Disc 2\" with_file=\"Disc2.chk\">\n<target location=\"user\">\n" + second +
                      "</target>\n</disc>\n");
    std::map<std::string, std::string> files = sample->dataFiles;
    files[sample->scriptPath] = script;
    std::error_code error;
    fs::rename(media + "/Data2.vkr", disc2 + "/Data2.vkr", error);
    if (error) return false;
    QuorvaneTest::WriteWholeFile(disc2 + "/Disc2.chk", "Disc 2\n");
    return WriteInternalArchive(media + "/kor-final.VKR", files);
  }

  void SetUp() override {
    if (sample == nullptr) GTEST_SKIP() << "the sample media could not be made (a tool missing?)";
    root = fs::canonical(temp.Path()).string();
    for (const char* folder : {"/tmp", "/data", "/run", "/Game", "/Wrong"}) fs::create_directories(root + folder);
    QuorvaneTest::WriteWholeFile(root + "/Game/" + kUserFile, kUserText);
    QuorvaneTest::WriteWholeFile(root + "/Wrong/Disc 2.chk", "not it\n");
  }

  struct Run {
    int status = -1;
    std::vector<std::string> shown;  // "<kind>|<title>|<texts>|<answer>"
    std::string all;
  };
  Run Install(const std::string& script) {
    const std::string file = root + "/answers.txt";
    QuorvaneTest::WriteWholeFile(file, script);
    QuorvaneTest::ChildProcess installer(
        {std::string(QV_TEST_HELPER_DIR) + "/installer_scripted", file, "--tomes=" + media, "--destination=" + root + "/Game",
         "--errors=" + root + "/messages.log"},
        {"TMPDIR=" + root + "/tmp", "XDG_DATA_HOME=" + root + "/data", "XDG_RUNTIME_DIR=" + root + "/run", "DISPLAY="});
    Run run;
    for (std::string line; installer.ReadLine(&line, 120000);) {
      run.all += line + "\n";
      if (line.rfind("shown ", 0) == 0) run.shown.push_back(line.substr(6));
    }
    run.status = installer.Wait(120000);
    run.all += QuorvaneTest::ReadWholeFile(root + "/messages.log");
    return run;
  }

  static QuorvaneTest::TempDir* dir;
  static QuorvaneSample::SampleMedia* sample;
  static std::string media, disc2;
  QuorvaneTest::TempDir temp;
  std::string root;
};

QuorvaneTest::TempDir* MediaDuringRun::dir = nullptr;
QuorvaneSample::SampleMedia* MediaDuringRun::sample = nullptr;
std::string MediaDuringRun::media;
std::string MediaDuringRun::disc2;

const char kRequest[] = "modal|Installer|Please insert the disc \"Disc 2\".|";

TEST_F(MediaDuringRun, AWrongFolderAsksAgainAndTheDiscsFolderLetsTheRunGoOn) {
  const Run run = Install("button=\"Select Folder...\"\nbutton=ok text=\"" + root + "/Wrong\"\n" +
                          "button=\"Select Folder...\"\nbutton=ok text=\"" + disc2 + "\"\n");
  ASSERT_EQ(run.status, 0) << run.all;
  // The request, its folder chooser, the request again after the wrong folder, the chooser again.
  ASSERT_EQ(run.shown.size(), 4u) << run.all;
  EXPECT_EQ(run.shown[0], std::string(kRequest) + "Select Folder...") << run.all;
  EXPECT_EQ(run.shown[1].substr(0, 11), "open-panel|") << run.all;
  // The request again, saying why the folder was not taken.
  EXPECT_EQ(run.shown[2], "again|Installer|\"" + root + "/Wrong\" does not hold this disc. " +
                              std::string(kRequest).substr(16) + "Select Folder...")
      << run.all;
  EXPECT_EQ(run.shown[3].substr(0, 11), "open-panel|") << run.all;
  // Everything of both discs is in the game folder, the player's file beside it.
  const std::string game = root + "/Game";
  for (const auto& [path, entries] : sample->archives) {
    std::string name = path;
    for (char& c : name) c = c == '\\' ? '/' : c;
    EXPECT_TRUE(fs::is_regular_file(game + "/" + name)) << name;
  }
  for (const auto& [name, bytes] : sample->looseFiles) EXPECT_EQ(QuorvaneTest::ReadWholeFile(game + "/" + name), bytes) << name;
  EXPECT_EQ(QuorvaneTest::ReadWholeFile(game + "/" + kUserFile), kUserText);
}

TEST_F(MediaDuringRun, CancelStopsTheRunAndLeavesTheGameFolderAsItWas) {
  const Run run = Install("button=Cancel\n");
  EXPECT_EQ(run.status, 1) << run.all;
  ASSERT_EQ(run.shown.size(), 1u) << run.all;
  EXPECT_EQ(run.shown[0], std::string(kRequest) + "Cancel");
  std::vector<std::string> left;
  // The install log records the run; nothing else is left.
  for (const auto& entry : fs::recursive_directory_iterator(root + "/Game")) {
    if (entry.path().filename().string().find("Install Log") == std::string::npos) left.push_back(entry.path().filename());
  }
  EXPECT_EQ(left, std::vector<std::string>{kUserFile});
  EXPECT_EQ(QuorvaneTest::ReadWholeFile(root + "/Game/" + kUserFile), kUserText);
  EXPECT_TRUE(fs::is_empty(root + "/tmp"));
}

}  // namespace
