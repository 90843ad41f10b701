// Medium requests: volumes come from a table in place of the mounted ones, and the media dialog
// answers from the headless interface's script.
#include "Operations/RequestCD.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Application/InstallLog.h"
#include "HeadlessInstallerUI.h"
#include "Operations/CloseCD.h"
#include "Operations/MediaVolumes.h"
#include "Operations/OpenPass.h"
#include "ScriptModel/InstallerJobController.h"
#include "support/InstallerTestRun.h"
#include "support/MediaVolumeTable.h"
#include "support/ScriptRuns.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using QuorvaneTest::AppendOperation;
using QuorvaneTest::RunList;
using QuorvaneTest::RunScript;

// Tests of the disc block: a script's request for a medium is run through the installer passes and
// the resulting source folder is compared. The fixture fills a volume table and a temporary folder
// tree, and RunDisc builds a list of pass, request, probe and close, then runs it. The probe
// copies the source path and disc name out of the installer state while the block is open, because
// the path is empty again afterwards. The dialog's records tell whether the user was asked.
std::string S(const Quorvane::STL::String& text) { return std::string(text.c_str()); }
using QuorvaneTest::Backslashed;

// What the executing pass sees inside the block.
class SourceProbe : public FileOperation {
 public:
  InstallerStatus Validate() override { return InstallerStatus(); }
  // Copies both values during the executing pass, since RunDisc expects the source path to be
  // empty once the run is over. The flag stays false when the pass stops at the request before
  // reaching the probe.
  InstallerStatus Execute() override {
    executed = true;
    source = S(GetInstallerState().CurrentSourcePath);
    disc = S(GetInstallerState().CurrentDiscName);
    return InstallerStatus();
  }
  bool executed = false;
  std::string source, disc;
};

class MediaRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp / "disc1/Data");
    fs::create_directories(temp / "fixed/Data");
    fs::create_directories(temp / "installer");
    for (const char* file : {"disc1/Data/check.bin", "fixed/Data/check.bin"}) QuorvaneTest::WriteWholeFile(temp / file, "c");
    run.services.SetBasePath(Backslashed(temp / "installer") + "\\");
    // The order matters: the fixed volume comes first and holds the check file, so a search that
    // ignored the ejectable flag would return it. The second is ejectable but its folder does not
    // exist, so a match by check file has to go on to the third.
    volumes.Table() = {MediaVolume{"Fixed", ((temp / "fixed") + "/").c_str(), false}, MediaVolume{"Other", "/nonexistent/", true},
                MediaVolume{"KORRATH_1", ((temp / "disc1") + "/").c_str(), true}};
  }
  void TearDown() override {
    list.Clear();
  }

  // The cancel flag is lowered first because a cancelled request leaves it raised, and the next
  // run would start cancelled. The probe must sit between request and close to see the open block.
  // Read it before the next call, which clears the list and makes another.
  InstallRun RunDisc(std::vector<const char*> attributes) {
    run.services.cancel = false;
    list.Clear();
    AppendOperation<OpenPass>(list, {});
    AppendOperation<RequestCD>(list, attributes);
    probe = new SourceProbe();
    list.Append(probe);
    AppendOperation<CloseCD>(list, {});
    InstallRun result = RunList(list);
    // Holds for runs that are cancelled or refused too, so one request cannot pass its folder on
    // to the next.
    EXPECT_TRUE(GetInstallerState().CurrentSourcePath.empty());
    return result;
  }
  size_t MediaRequestsMade() const {
    size_t count = 0;
    for (const auto& record : GetHeadlessInstallerUI().Records()) count += record.kind == HeadlessInstallerUI::Kind::kMediaRequest;
    return count;
  }

  QuorvaneTest::MediaVolumeTable volumes;
  QuorvaneTest::InstallerTestRun run;
  QuorvaneTest::TempDir temp;
  FileOperationList list;
  SourceProbe* probe = nullptr;
};

TEST_F(MediaRequests, MountedMediaAreFoundWithoutAsking) {
  const std::string disc = Backslashed(temp / "disc1") + "\\";
  const struct {
    std::vector<const char*> attributes;
  } cases[] = {
      {{"name", "Disc 1", "with_title", "korrath_1", "with_file", "Data\\check.bin"}},
      {{"name", "Disc 1", "with_file", "Data\\check.bin"}},  // any title: the fixed volume does not count
      {{"name", "Disc 1", "with_title", "Korrath_1"}},       // no check file: the name is enough
  };
  // Title matching ignores letter case: korrath_1 finds KORRATH_1. Six passes done means that
  // nothing stopped the run.
  for (const auto& c : cases) {
    InstallRun result = RunDisc(c.attributes);
    EXPECT_EQ(result.passesDone, 6) << result.Texts();
    EXPECT_EQ(probe->source, disc);
    EXPECT_EQ(probe->disc, "Disc 1");
  }
  EXPECT_EQ(MediaRequestsMade(), 0u);
}

TEST_F(MediaRequests, TheMountedVolumesAreTheDefaultSource) {
  // Drops the fixture's table. What is mounted depends on the machine, so the loop checks a
  // property of whatever is listed and also passes on an empty list.
  SetMediaVolumeSource(nullptr);
  for (const MediaVolume& volume : GetMediaVolumes()) EXPECT_TRUE(volume.ejectable) << volume.mountFolder.c_str();
  EXPECT_TRUE(FindMediaVolume("no volume has this name", "").empty());
}

TEST_F(MediaRequests, ACopyNextToTheInstallerServesWithoutADisc) {
  fs::create_directories(temp / "installer/Data");
  QuorvaneTest::WriteWholeFile(temp / "installer/Data/copy.bin", "c");
  // No volume in the table is titled KORRATH_2, but the check file exists under the base path.
  // That folder becomes the source and the disc name stays empty.
  InstallRun result = RunDisc({"name", "Disc 2", "with_title", "KORRATH_2", "with_file", "Data\\copy.bin"});
  EXPECT_EQ(result.passesDone, 6) << result.Texts();
  EXPECT_EQ(probe->source, Backslashed(temp / "installer") + "\\");
  EXPECT_EQ(probe->disc, "");
  EXPECT_EQ(MediaRequestsMade(), 0u);
}

TEST_F(MediaRequests, TheUserIsAskedAndMayCancel) {
  const std::string inserted = Backslashed(temp / "disc1") + "\\";
  // Data\two.bin is not on disc1, so the source can come from nowhere but this answer.
  GetHeadlessInstallerUI().ScriptMediaAnswer(inserted.c_str());
  InstallRun answered = RunDisc({"name", "Disc 2", "with_title", "KORRATH_2", "with_file", "Data\\two.bin"});
  EXPECT_EQ(answered.passesDone, 6) << answered.Texts();
  EXPECT_EQ(probe->source, inserted);
  const auto records = GetHeadlessInstallerUI().Records();
  ASSERT_EQ(MediaRequestsMade(), 1u);
  for (const auto& record : records) {
    if (record.kind != HeadlessInstallerUI::Kind::kMediaRequest) continue;
    EXPECT_EQ(S(record.volumeName), "KORRATH_2");
    EXPECT_EQ(S(record.checkFile), "Data\\two.bin");
    EXPECT_EQ(S(record.mediumName), "Disc 2");
  }

  // No answer is scripted for this second request, which counts as a cancel. Validate, calculate,
  // conflict check and preflight are done, hence 4, and the executing pass stops before the probe.
  InstallRun cancelled = RunDisc({"name", "Disc 2", "with_title", "KORRATH_2"});
  EXPECT_EQ(cancelled.passesDone, 4);
  EXPECT_GE(run.services.cancelRequests.load(), 1);
  EXPECT_TRUE(run.services.cancel.load());
  EXPECT_NE(S(GetInstallLog().Entries()).find("The disc &quot;Disc 2&quot; was not found. The installation was cancelled."), std::string::npos);
  EXPECT_FALSE(probe->executed);
}

TEST_F(MediaRequests, BadAttributes) {
  const struct {
    std::vector<const char*> attributes;
    const char* text;
  } cases[] = {
      {{"with_title", "KORRATH_1"}, "CD name left unspecified. Contact technical support. (RequestCD::Validate)"},
      {{"name", "Disc 1", "with_title", ""}, "CD title and check file left unspecified. Contact technical support. (RequestCD::Validate)"},
      {{"name", "Disc 1", "with_file", "..\\..\\etc\\passwd"}, "must stay inside its folder. Contact technical support. (RequestCD::Validate)"},
  };
  // An empty title counts as no title. All three rows are refused by Validate, so no pass
  // completes and no dialog opens.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    InstallRun result = RunDisc(c.attributes);
    EXPECT_EQ(result.passesDone, 0);
    EXPECT_NE(S(result.First(3).text).find(c.text), std::string::npos) << result.Texts();
  }
  // An unknown attribute is caught earlier, while the script loads, so its message is in the load
  // status and not among the issues.
  InstallRun unknown = RunScript(list, "<disc name=\"a\" label=\"b\"></disc>");
  EXPECT_NE(S(unknown.load.text).find("Unrecognized attribute \"label\". (AttributeParser::Parse)"), std::string::npos);
  EXPECT_EQ(MediaRequestsMade(), 0u);
}

}  // namespace
