// The graphics-runtime element read from scripts and run through every pass: installation files
// next to the installer or on a medium from a volume table, and the question the headless
// interface answers when neither is there.
#include "Operations/InstallDirectX.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Application/InstallLog.h"
#include "HeadlessInstallerUI.h"
#include "Operations/MediaVolumes.h"
#include "ScriptModel/SymbolTables.h"
#include "support/InstallerTestRun.h"
#include "support/MediaVolumeTable.h"
#include "support/ScriptRuns.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Kind = HeadlessInstallerUI::Kind;
using QuorvaneTest::RunScript;

// Reads install_directx elements and runs them through every pass against a headless interface
// that records each question and plays back scripted answers. The folder named in cd_file is
// looked for next to the installer, then on a volume with the given title. If neither has it, the
// medium is requested when cd_name is given, and after that the user chooses between going on and
// cancelling. The fixture controls each source through the base path, the volume table and the
// streaming flag. The interface, the localization and the log are global, so records have to be
// cleared before a run whose questions are counted.
std::string S(const Quorvane::STL::String& text) { return std::string(text.c_str()); }
using QuorvaneTest::Backslashed;

class InstallDirectXTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp / "installer");
    fs::create_directories(temp / "disc/DirectX");
    QuorvaneTest::WriteWholeFile(temp / "disc/DirectX/setup.bin", "s");
    // The volume table stands in for mounted media: one volume titled KORRATH_1 whose root is the
    // disc folder.
    volumes.Table() = {MediaVolume{"KORRATH_1", (temp / "disc/").c_str(), true}};
    run.services.SetBasePath(Backslashed(temp / "installer") + "\\");
    // Each text is defined as its own key, so the tests can compare questions and buttons with the
    // key names.
    for (const char* key : {"ConflictWarning", "Install", "Cancel"}) GetInstallerLocalization().Define(key, key);
  }
  void TearDown() override {
    list.Clear();
    GetInstallerLocalization().Clear();
  }

  // Clears earlier records so that the counts afterwards belong to this run alone. The version is
  // fixed at 9,0 so that validation passes and only the given attributes vary.
  InstallRun Run(const std::string& attributes) {
    GetHeadlessInstallerUI().Clear();
    return RunScript(list, "<multipass_install><pass/><install_directx minimum_version=\"9,0\" " + attributes +
                               "/></multipass_install>");
  }
  size_t Count(Kind kind) const {
    size_t count = 0;
    for (const auto& record : GetHeadlessInstallerUI().Records()) count += record.kind == kind;
    return count;
  }
  // What the user was asked; the progress and the Stop button of the run are not questions.
  static std::vector<HeadlessInstallerUI::Record> Questions() {
    std::vector<HeadlessInstallerUI::Record> asked;
    for (const auto& record : GetHeadlessInstallerUI().Records()) {
      if (record.kind == Kind::kMediaRequest || record.kind == Kind::kStatusList) asked.push_back(record);
    }
    return asked;
  }

  QuorvaneTest::MediaVolumeTable volumes;
  QuorvaneTest::InstallerTestRun run;
  QuorvaneTest::TempDir temp;
  FileOperationList list;
};

TEST_F(InstallDirectXTest, MinimumVersionIsTwoHexadecimalNumbers) {
  // Both numbers are read as hexadecimal: 1c is 28, and a missing minor is 0. Reading stops at the
  // first character that does not fit, so x,3 gives 0 for both and the 3 is not reached.
  const struct {
    const char* value;
    uint32_t major, minor;
  } cases[] = {{"9,0", 9, 0}, {"1c", 0x1c, 0}, {"0,5", 0, 5}, {"x,3", 0, 0}};
  for (const auto& c : cases) {
    InstallDirectX* op = nullptr;
    // Attributes are name and value pairs ended by a null pointer.
    const char* attributes[] = {"minimum_version", c.value, nullptr};
    ASSERT_EQ(InstallDirectX::Create(&op, attributes).level, 0);
    EXPECT_EQ(op->MinimumMajor(), c.major) << c.value;
    EXPECT_EQ(op->MinimumMinor(), c.minor) << c.value;
    const InstallerStatus valid = op->Validate();
    // Only the major number decides: 0,5 is refused although its minor is set.
    if (c.major == 0) {
      EXPECT_EQ(valid.level, 3);
      EXPECT_EQ(S(valid.text), "No minimum version specified. Contact technical support. (InstallDirectX::Validate)");
    }
    // Create hands the operation to the caller, and here no list takes it over.
    delete op;
  }
  InstallRun unknown = RunScript(list, "<install_directx minimum_version=\"9\" cd=\"x\"/>");
  EXPECT_NE(S(unknown.load.text).find("Unrecognized attribute \"cd\""), std::string::npos) << unknown.Texts();
}

TEST_F(InstallDirectXTest, FilesFoundOrStreamingMeanNoQuestion) {
  // Streaming: nothing is looked for, even without medium attributes.
  run.services.streaming = true;
  InstallRun streamed = Run("");
  EXPECT_EQ(streamed.passesDone, 6) << streamed.Texts();
  EXPECT_TRUE(Questions().empty());
  run.services.streaming = false;

  // The folder is empty and the volume title NOPE matches nothing, so finding the DirectX folder
  // beside the installer is enough; the setup file itself is not required.
  fs::create_directories(temp / "installer/DirectX");
  InstallRun beside = Run("cd_file=\"DirectX\\setup.bin\" cd_name=\"Disc 1\" using_cd_title=\"NOPE\"");
  EXPECT_EQ(beside.passesDone, 6) << beside.Texts();
  EXPECT_TRUE(Questions().empty());
  // Has to go before the next run, which would otherwise find it again and never try the volume. A
  // plain remove works because the folder is empty.
  fs::remove(temp / "installer/DirectX");

  // The title is written in lower case and still matches KORRATH_1.
  InstallRun mounted = Run("cd_file=\"DirectX\\setup.bin\" cd_name=\"Disc 1\" using_cd_title=\"korrath_1\"");
  EXPECT_EQ(mounted.passesDone, 6) << mounted.Texts();
  EXPECT_TRUE(Questions().empty());

  // The medium is asked for and inserted.
  volumes.Table().clear();
  // Run would clear the interface after the answer was scripted, so the clearing is done first and
  // the script is run directly.
  GetHeadlessInstallerUI().Clear();
  // The answer is the root of the inserted medium, and DirectX is then found below it.
  GetHeadlessInstallerUI().ScriptMediaAnswer((Backslashed(temp / "disc") + "\\").c_str());
  InstallRun inserted = RunScript(list, "<multipass_install><pass/><install_directx minimum_version=\"9\" "
                                       "cd_file=\"DirectX\\setup.bin\" cd_name=\"Disc 1\"/></multipass_install>");
  EXPECT_EQ(inserted.passesDone, 6) << inserted.Texts();
  EXPECT_EQ(Count(Kind::kMediaRequest), 1u);
  EXPECT_EQ(Count(Kind::kStatusList), 0u);
  for (const InstallRun* r : {&streamed, &beside, &mounted, &inserted}) EXPECT_LT(r->First(1).level, 1) << r->Texts();
}

TEST_F(InstallDirectXTest, WithoutTheFilesTheUserDecides) {
  // No medium name: asked at once, without a medium search.
  GetHeadlessInstallerUI().ScriptListAnswer(1);
  InstallRun without = Run("cd_file=\"DirectX\\setup.bin\"");
  EXPECT_EQ(without.passesDone, 6) << without.Texts();
  EXPECT_EQ(Count(Kind::kMediaRequest), 0u);
  const auto records = Questions();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(S(records[0].text), "ConflictWarning");
  EXPECT_EQ(S(records[0].firstButton), "Install");
  EXPECT_EQ(S(records[0].secondButton), "Cancel");
  // Answer 1 is the first button, Install.
  EXPECT_EQ(records[0].defaultAnswer, 1);
  ASSERT_EQ(records[0].statuses.size(), 1u);
  EXPECT_EQ(records[0].statuses[0].level, 2);
  // The folder in the message is the directory part of cd_file.
  EXPECT_EQ(S(records[0].statuses[0].text), "The folder \"DirectX\" was not found.");
  // Going on without them is reported once, as a message of the executing pass.
  EXPECT_TRUE(without.issues.empty()) << without.Texts();
  const std::string log = S(GetInstallLog().Entries());
  // The log escapes quotation marks, so the text is searched for in its escaped form.
  const std::string message = "The system components could not be installed. The folder &quot;DirectX&quot; was not found.";
  ASSERT_NE(log.find(message), std::string::npos) << log;
  // Searching again from one character past the first hit finds nothing, so the message was logged
  // once.
  EXPECT_EQ(log.find(message, log.find(message) + 1), std::string::npos) << log;

  // A medium that is not inserted: asked for it, then asked whether to go on; Cancel cancels.
  volumes.Table().clear();
  GetHeadlessInstallerUI().Clear();
  // Answer 2 is the second button, Cancel.
  GetHeadlessInstallerUI().ScriptListAnswer(2);
  InstallRun cancelled = RunScript(list, "<multipass_install><pass/><install_directx minimum_version=\"9\" "
                                        "cd_file=\"DirectX\\setup.bin\" cd_name=\"Disc 1\"/></multipass_install>");
  // The question comes up before the first pass is finished, so a cancel leaves none done.
  EXPECT_EQ(cancelled.passesDone, 0) << cancelled.Texts();
  EXPECT_TRUE(cancelled.issues.empty()) << cancelled.Texts();  // a cancel, not an error
  EXPECT_EQ(Count(Kind::kMediaRequest), 1u);
  EXPECT_EQ(Count(Kind::kStatusList), 1u);
}

}  // namespace
