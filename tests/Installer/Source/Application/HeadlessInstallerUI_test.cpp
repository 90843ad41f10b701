/*
 * Tests the UI that answers InstallerUI calls while no handler is registered. Calls end up as
 * records and as current state (message, fraction, Stop button), which the tests read back through
 * the fixture's reference. Media requests take their answers from a scripted queue instead of a
 * user. The UI, the localization table and the registered handler outlive a test, so the fixture
 * resets them afterwards.
 */
#include "HeadlessInstallerUI.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "ScriptModel/SymbolTables.h"

namespace {

class HeadlessInstallerUITest : public ::testing::Test {
 protected:
  void SetUp() override {
    GetHeadlessInstallerUI().Clear();
    GetInstallerLocalization().Clear();
  }
  void TearDown() override {
    GetHeadlessInstallerUI().Clear();
    GetInstallerLocalization().Clear();
    InstallerUI::SetHandler(nullptr);
  }
  HeadlessInstallerUI& ui = GetHeadlessInstallerUI();
};

TEST_F(HeadlessInstallerUITest, RecordsWhatTheSheetWouldShow) {
  GetInstallerLocalization().Define("Copying%s", "Copying %s...");
  // The format is looked up by the name in braces and takes the first argument for %s, so "a.txt"
  // gives "Copying a.txt...". With the empty format below, the first argument is itself the
  // message.
  InstallerUI::SetProgressMessage("a.txt", "{Copying%s}", 7);
  EXPECT_EQ(ui.Message(), "Copying a.txt...");
  InstallerUI::SetProgressMessage("plain text", "", 0);
  EXPECT_EQ(ui.Message(), "plain text");

  InstallerUI::UpdateProgress(0.25f, 0, "");
  InstallerUI::UpdateProgress(0, 0, "");  // only a fraction above 0 moves the bar
  EXPECT_EQ(ui.Fraction(), 0.25f);

  EXPECT_TRUE(ui.StopEnabled());
  InstallerUI::DisableStop();
  EXPECT_FALSE(ui.StopEnabled());

  // Two messages, two progress updates and one DisableStop make five records. The update with
  // fraction 0 is recorded at index 3 although it left the bar at 0.25.
  auto records = ui.Records();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0].kind, HeadlessInstallerUI::Kind::kProgressMessage);
  EXPECT_EQ(records[0].text, "Copying a.txt...");
  EXPECT_EQ(records[3].kind, HeadlessInstallerUI::Kind::kProgress);
  EXPECT_EQ(records[3].fraction, 0.0f);
  EXPECT_EQ(records[4].kind, HeadlessInstallerUI::Kind::kDisableStop);
}

TEST_F(HeadlessInstallerUITest, MediaRequestsAreAnsweredFromTheScript) {
  ui.ScriptMediaAnswer("\\Volumes\\Disc 2\\");
  ui.ScriptMediaAnswer("");
  // Asked from another thread, as the install thread asks.
  std::string first, second, third;
  // The lambda fills the three strings by reference, so they may be read only after the join.
  // Scripted answers are used up in the order they were added.
  std::thread asker([&] {
    first = RequestMediaFromUser("Disc 2", "Data\\disc2.dat", "Installation Disc 2").c_str();
    second = RequestMediaFromUser("Disc 3", "x", "Disc 3").c_str();
    third = RequestMediaFromUser("Disc 4", "y", "Disc 4").c_str();
  });
  asker.join();
  EXPECT_EQ(first, "\\Volumes\\Disc 2\\");
  EXPECT_EQ(second, "");  // the user cancelled
  EXPECT_EQ(third, "");   // nothing scripted: cancelled too
  auto records = ui.Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].kind, HeadlessInstallerUI::Kind::kMediaRequest);
  EXPECT_EQ(records[0].volumeName, "Disc 2");
  EXPECT_EQ(records[0].checkFile, "Data\\disc2.dat");
  EXPECT_EQ(records[0].mediumName, "Installation Disc 2");
  EXPECT_EQ(records[0].text, "\\Volumes\\Disc 2\\");
}

TEST_F(HeadlessInstallerUITest, ARegisteredHandlerTakesOver) {
  class Counting final : public InstallerUIHandler {
   public:
    void SetProgressMessage(const char*, const char*, int32_t) override { ++calls; }
    void UpdateProgress(float, int32_t, const char*) override { ++calls; }
    void DisableStop() override { ++calls; }
    Quorvane::STL::String RequestMedia(const char*, const char*, const char*) override {
      ++calls;
      return "/media/";
    }
    int32_t ShowErrorList(const InstallerStatusList&, const char*, const char*, const char*, int32_t) override {
      return 2;
    }
    void CancelErrorSheet() override {}
    int calls = 0;
  } counting;
  // The handler is a local object registered by pointer, so it must be taken out before the test
  // body ends; TearDown runs only after its destruction.
  InstallerUI::SetHandler(&counting);
  InstallerUI::UpdateProgress(0.5f, 0, "");
  EXPECT_EQ(RequestMediaFromUser("a", "b", "c"), "/media/");
  EXPECT_EQ(counting.calls, 2);
  EXPECT_TRUE(ui.Records().empty());
  InstallerUI::SetHandler(nullptr);
  InstallerUI::DisableStop();
  EXPECT_EQ(ui.Records().size(), 1u);
}

TEST_F(HeadlessInstallerUITest, RecordsStayBounded) {
  for (size_t i = 0; i < HeadlessInstallerUI::kMostRecords + 10; ++i) InstallerUI::UpdateProgress(0.5f, 0, "");
  EXPECT_LE(ui.Records().size(), HeadlessInstallerUI::kMostRecords);
  // How many records a trim drops is left open, but more than half of the limit must remain.
  EXPECT_GT(ui.Records().size(), HeadlessInstallerUI::kMostRecords / 2);
}

}  // namespace
