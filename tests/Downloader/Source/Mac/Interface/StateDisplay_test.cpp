// The main window and the connection information drawn from session records, headless, checked
// on pictures of the windows with the sample skin "SkinDownloader.vkr" the build draws.
#include "DownloaderInterface/StateDisplay.h"

#include <gtest/gtest.h>

#include <variant>

#include "Downloader/DownloadState.h"
#include "Downloader/NetworkConfig.h"
#include "Downloader/StringTable.h"
#include "Platform/UI/Application.h"
#include "Shared/SkinHandling/SkinResMng.h"
#include "Shared/SkinHandling/VKRAdditions.h"
#include "support/InterfaceTesting.h"

namespace {

using DownloaderInterface::DisplayRecord;
using DownloaderInterface::StateDisplay;
using Platform::UI::Color;
using QuorvaneTest::Probe;
using QuorvaneTest::Shot;

// The static runs its initializer once per process, so the archive is opened for the first test
// that asks and later calls return the stored result. A failure is remembered too, and each test
// that asserts on it then stops.
bool OpenSkin() {
  static const bool opened = [] {
    QuorvaneTest::HeadlessApp();
    SkinResMng::Instance()->SetArchiveName("SkinDownloader.vkr");
    return SkinResMng::Instance()->Open(QV_SKIN_DIR);
  }();
  return opened;
}

// A host whose answers the tests set through its fields and whose notifications they count or
// record. A test changes current, count, multi, cancelling or linked before the call that should
// see it.
struct Host : DownloaderInterface::DisplayHost {
  int current = 0;
  int count = 1;
  bool multi = false;
  bool cancelling = false;
  bool linked = false;
  // Text and value of each status, in the order sent, so tests can check both the content and how
  // many were sent.
  std::vector<std::pair<std::string, int>> statuses;
  // Counts records sent as progress. The similar name below, progressed, counts application icons
  // set instead.
  int progressSent = 0;
  int progressed = 0;
  int CurrentSessionIndex() override { return current; }
  int SessionCount() override { return count; }
  bool MultiSessionInterface() override { return multi; }
  bool Cancelling() override { return cancelling; }
  bool LauncherLinked() override { return linked; }
  void SendStatusToLauncher(const std::string& text, int value) override { statuses.emplace_back(text, value); }
  void SendProgressToLauncher(const DisplayRecord&) override { ++progressSent; }
  void SetApplicationIcon(const Platform::UI::ImageRef&) override { ++progressed; }
  void SelectNextSession() override { current = (current + 1) % count; }
  // Adding count before the remainder keeps the index from going negative: from 0 with two
  // sessions, (0 + 2 - 1) % 2 gives 1. Both selections need count to be at least 1.
  void SelectPreviousSession() override { current = (current + count - 1) % count; }
};

// Gives each test a new host and a new display with the skin loaded. Tests push a record for a
// slot and then call Refresh; the push alone is not expected to change the window.
class StateDisplayTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OpenSkin());
    // Several tests compare with English texts, so the language is fixed before the display is
    // built.
    Downloader::SetUiLanguage("English");
    display = std::make_unique<StateDisplay>(host);
    display->LoadSkin();
  }
  void Push(const Downloader::DownloadState& state, int slot = 0) {
    // The number is passed by reference and kept per slot, so successive pushes to one slot carry
    // on from the same value while other slots keep their own.
    uint32_t& handed = handedOver[slot];
    ASSERT_TRUE(display->PushSessionState(state, slot, handed));
  }
  // Takes the bytes left, not the bytes done: Running(1000, 900) is a download with 100 bytes
  // done.
  static Downloader::DownloadState Running(uint64_t total, uint64_t left) {
    Downloader::DownloadState state;
    state.activity = Downloader::kActivityRunning;
    state.totalSize = total;
    state.bytesLeft = left;
    state.activityLabel = "Sample Patch";
    state.folderText = "/tmp/sample";
    return state;
  }
  // Green over red means the bar's full picture; the empty one is a dull brown.
  static bool IsFull(const Color& c) { return c.green > c.red + 0.2; }

  // Declared before the display, which is built on a reference to it, so the host is destroyed
  // after the display.
  Host host;
  std::unique_ptr<StateDisplay> display;
  uint32_t handedOver[32] = {};
};

TEST_F(StateDisplayTest, TheProgressBarFillsToTheShareDoneAndTheTextsFollow) {
  Push(Running(1000, 500));
  display->Refresh(false);
  auto& main = display->Main();
  // The bar counts in thousandths of the total: 500 of 1000 bytes done gives 500, and 300 of 400
  // would give 750.
  EXPECT_DOUBLE_EQ(main.progress->doubleValue(), 500);
  const auto shot = Shot(main.GetWindow(), "downloader-half");
  // The two probes lie 60 and 250 pixels along from x 22. At half done the first must be in the
  // filled part and the second beyond it; at full the second is filled as well.
  EXPECT_TRUE(IsFull(Probe(shot, 22 + 60, 54 + 12))) << QuorvaneTest::Describe(Probe(shot, 82, 66));
  EXPECT_FALSE(IsFull(Probe(shot, 22 + 250, 54 + 12)));
  EXPECT_EQ(main.activity->StringValue().find("Sample Patch") != std::string::npos, true) << main.activity->StringValue();
  EXPECT_FALSE(main.detailedStatus->StringValue().empty());
  // The host receives the record even though linked is false here.
  EXPECT_EQ(host.progressSent, 1);
  EXPECT_TRUE(display->IconTimerRunning());
  // The whole download: the bar is full.
  Push(Running(1000, 0));
  display->Refresh(false);
  EXPECT_TRUE(IsFull(Probe(Shot(main.GetWindow(), "downloader-done"), 22 + 250, 54 + 12)));
}

TEST_F(StateDisplayTest, ATotalOfZeroKeepsTheBarEmpty) {
  // Nothing is left, yet nothing is done either, and the share would be 0 / 0. The expected value
  // is an empty bar, not a full one.
  Push(Running(0, 0));
  display->Refresh(false);
  EXPECT_DOUBLE_EQ(display->Main().progress->doubleValue(), 0);
  EXPECT_FALSE(IsFull(Probe(Shot(display->Main().GetWindow(), "downloader-zero"), 22 + 60, 54 + 12)));
}

TEST_F(StateDisplayTest, NothingIsRedrawnUntilTheSessionPublishesAgain) {
  Push(Running(1000, 900));
  display->Refresh(false);
  auto& main = display->Main();
  // Written straight into the field as a marker: any redraw of the activity would replace it, so
  // finding it again proves the field was not touched.
  main.activity->SetStringValue("untouched");
  display->Refresh(false);  // no new record
  EXPECT_EQ(main.activity->StringValue(), "untouched");
  // A new record with the same activity leaves the activity alone but moves the bar.
  Push(Running(1000, 100));
  display->Refresh(false);
  EXPECT_EQ(main.activity->StringValue(), "untouched");
  // The bar follows the new record: 1000 - 100 = 900 bytes done, which is 900 thousandths.
  EXPECT_DOUBLE_EQ(main.progress->doubleValue(), 900);
  // Three redraws but two records: the one without a new record sent nothing.
  EXPECT_EQ(host.progressSent, 2);
}

// A severity with the picture name and the colour expected for it.
struct LightCase {
  int32_t severity;
  const char* name;
  Color color;
};

TEST_F(StateDisplayTest, TheStatusLightShowsTheAlertsSeverity) {
  // The first three cases each change the light on the same display, so a picture left over from
  // the previous case would fail. Severities 1 and 0 share green.
  const LightCase cases[] = {{2, "yellow", Color::RGB(0.95, 0.8, 0.1)},
                             {3, "red", Color::RGB(0.9, 0.12, 0.1)},
                             {1, "green", Color::RGB(0.15, 0.75, 0.2)},
                             {0, "green", Color::RGB(0.15, 0.75, 0.2)}};
  for (const LightCase& c : cases) {
    Downloader::DownloadState state = Running(100, 50);
    // The same alert is set in every case, so only the severity can account for the colour.
    state.alert1 = 2;
    state.alertSeverity = c.severity;
    Push(state);
    display->Refresh(false);
    EXPECT_EQ(display->Main().statusLightName, c.name) << c.severity;
    // Checking the name alone would pass even if the picture were never drawn, so a pixel inside
    // the light is compared as well.
    const auto light = Probe(Shot(display->Main().GetWindow(), std::string("downloader-light-") + c.name), 330 + 8, 58 + 8);
    EXPECT_TRUE(QuorvaneTest::Near(light, c.color, 0.1)) << c.name << " " << QuorvaneTest::Describe(light);
  }
}

// The same display goes from one alert to two, so the second half also proves that the third line
// and its link are hidden again once the first two are in use.
TEST_F(StateDisplayTest, OneAlertGoesToTheThirdLineTwoFillTheFirstTwo) {
  auto& main = display->Main();
  Downloader::DownloadState state = Running(100, 50);
  state.alert1 = 2;  // the tracker does not answer
  state.alertSeverity = 2;
  host.linked = true;
  Push(state);
  display->Refresh(false);
  EXPECT_TRUE(main.alerts[0]->IsHidden());
  EXPECT_TRUE(main.alerts[1]->IsHidden());
  ASSERT_FALSE(main.alerts[2]->IsHidden());
  EXPECT_FALSE(main.alerts[2]->StringValue().empty());
  // Its help link sits at the line's right edge.
  ASSERT_FALSE(main.moreInfo[2]->IsHidden());
  // The link starts exactly where the alert's frame ends, so it follows the frame's width rather
  // than a fixed position.
  EXPECT_DOUBLE_EQ(main.moreInfo[2]->Frame().MinX(), main.alerts[2]->Frame().MaxX());
  EXPECT_FALSE(main.moreInfo[2]->url().empty());
  ASSERT_EQ(host.statuses.size(), 1u);
  // The launcher gets the very text the window shows, with the value 0.
  EXPECT_EQ(host.statuses[0], std::make_pair(main.alerts[2]->StringValue(), 0));

  state.alert2 = 1;  // and the firewall
  Push(state);
  display->Refresh(false);
  EXPECT_FALSE(main.alerts[0]->IsHidden());
  EXPECT_FALSE(main.alerts[1]->IsHidden());
  EXPECT_TRUE(main.alerts[2]->IsHidden());
  EXPECT_TRUE(main.moreInfo[2]->IsHidden());
  ASSERT_EQ(host.statuses.size(), 2u);
  // Two alerts go out as a single status, joined by a line feed in the order of the lines. The
  // count of two covers both redraws, one status each.
  EXPECT_EQ(host.statuses[1].first, main.alerts[0]->StringValue() + "\n" + main.alerts[1]->StringValue());
}

TEST_F(StateDisplayTest, WhileClosingTheActivityReadsClosingAndTheLauncherIsTold) {
  host.cancelling = true;
  host.linked = true;
  // Called directly, with no record pushed. The label "Sample" gives way to "Closing...", and the
  // launcher gets an empty text with the activity number 3 unchanged.
  display->UpdateActivity(3, "Sample");
  EXPECT_EQ(display->Main().activity->StringValue(), "Closing...");
  ASSERT_EQ(host.statuses.size(), 1u);
  EXPECT_EQ(host.statuses[0], std::make_pair(std::string(), 3));
}

TEST_F(StateDisplayTest, NextOnTheLastSessionWrapsToTheFirstAndRedrawsEverything) {
  host.multi = true;
  host.count = 2;
  Push(Running(100, 80), 0);
  // Figures that differ between the sessions, so the bar tells which is drawn: 20 of 100 gives 200
  // for the first, 300 of 400 gives 750 for this one.
  Downloader::DownloadState second = Running(400, 100);
  second.activityLabel = "Second";
  Push(second, 1);
  display->Refresh(false);  // session 0
  auto& main = display->Main();
  EXPECT_EQ(main.sessionText->StringValue(), "1/2");
  // Changes the session through the host; the fields are checked only after the Refresh that
  // follows.
  display->NextSession();
  display->Refresh(false);
  EXPECT_EQ(main.sessionText->StringValue(), "2/2");
  EXPECT_DOUBLE_EQ(main.progress->doubleValue(), 750);
  // Marks the field so that the return to session 0 must rewrite the activity. Fields skipped as
  // unchanged would leave the marker standing.
  main.activity->SetStringValue("stale");
  display->NextSession();  // wraps
  EXPECT_EQ(host.current, 0);
  display->Refresh(false);  // redrawn whole though session 0 published nothing new
  EXPECT_EQ(main.sessionText->StringValue(), "1/2");
  EXPECT_NE(main.activity->StringValue(), "stale");
  EXPECT_DOUBLE_EQ(main.progress->doubleValue(), 200);
}

// With two sessions and multi left false, slot 0 shows the sum: 1000 + 3000 bytes in total, 1000
// left, so 3000 of 4000 done and a bar at 750.
TEST_F(StateDisplayTest, SeveralSessionsWithoutTheMultiSessionButtonsAreShownAsOne) {
  host.count = 2;
  Downloader::DownloadState first = Running(1000, 1000), second = Running(3000, 0);
  first.activity = Downloader::kActivityChecking;
  first.pieceCount = 10;
  second.pieceCount = 10;
  // Piece 9 of the second session comes after the first session's ten, so it is piece 19 of the
  // aggregate, the last one. That is why the last pixel is checked.
  second.newPieces = {0, 9};
  first.folderText = "/one";
  second.folderText = "/two";
  Push(first, 0);
  Push(second, 1);
  display->Refresh(false);
  const DisplayRecord& shown = display->LastDrawn(0);
  EXPECT_EQ(shown.totalSize, 4000u);
  EXPECT_DOUBLE_EQ(display->Main().progress->doubleValue(), 750);
  // The folders are joined by a carriage return and line feed, in slot order; the tooltip in the
  // connection window uses the same text.
  EXPECT_EQ(display->Tooltips().savePaths, "/one\r\n/two");
  EXPECT_EQ(display->ConnectionInfo().absolutePath->ToolTip(), "/one\r\n/two");
  // The aggregate map covers both sessions' 20 pieces: the second's lie in its right half.
  auto& map = display->SlotPieceMap(0);
  ASSERT_TRUE(map.IsCreated());
  EXPECT_EQ(map.PieceCount(), 20);
  // Index 0 is the first byte of the pixel. The right edge, where the second session has new
  // pieces, must differ from the left edge, where the first session was given none.
  EXPECT_EQ(map.PixelAt(map.Width() - 1)[0], 0x91);
  EXPECT_EQ(map.PixelAt(0)[0], 0x40);
  // Before a session is chosen the index is -1: no slot is read out of range.
  for (const int slot : {-1, DownloaderInterface::DisplaySlots::kSlotCount}) EXPECT_TRUE(display->LastDrawn(slot).folderText.empty());
}

TEST_F(StateDisplayTest, TheForcedRedrawDrawsTheResponseFilesSizeBeforeAnySessionRuns) {
  // Total and bytes left are equal, so nothing is done and the bar stays at 0 while the size is
  // already known.
  display->SetSingleTotals(5000, 5000);
  display->Refresh(true);
  EXPECT_DOUBLE_EQ(display->Main().progress->doubleValue(), 0);
  EXPECT_EQ(display->SingleLastDrawn().totalSize, 5000u);
  // Connection fields are drawn even with that window hidden.
  EXPECT_FALSE(display->ConnectionInfo().downloaded->StringValue().empty());
  // No session has published a record, so even a forced redraw sends no progress to the host.
  EXPECT_EQ(host.progressSent, 0);
}

TEST_F(StateDisplayTest, ThePublicAddressShowsThePortMappingAndFollowsIt) {
  // One session through the states of its port mapping; each redraw reads the pane as the user would.
  struct Step {
    const char* what;
    bool mapped;
    const char* manufacturer;
    const char* model;
    const char* text;
  };
  // The order matters because every step reuses one display and must replace the previous text.
  // The last step keeps the names filled in but drops the mapping, proving that portMapped decides
  // whether they appear.
  const Step steps[] = {
      {"not mapped yet", false, "", "", "Public Address: 203.0.113.7"},
      {"mapped on a gateway that names itself", true, "Acme Works", "RT-100", "Public Address: 203.0.113.7 (Acme Works RT-100)"},
      {"only the model is known", true, "", "RT-100", "Public Address: 203.0.113.7 (RT-100)"},
      {"a gateway that names nothing", true, "", "", "Public Address: 203.0.113.7 (UPnP Enabled)"},
      {"the names of a mapping not in place are not shown", false, "Acme Works", "RT-100", "Public Address: 203.0.113.7"},
  };
  // The redraws below are not forced, so the connection window is put on screen first.
  display->ConnectionInfo().GetWindow().MakeKeyAndOrderFront();
  Downloader::DownloadState state = Running(1000, 500);
  state.publicAddress = "203.0.113.7";
  Downloader::UPnPDeviceState device;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // The device is reused, so an empty name must clear the one before it: snprintf then writes
    // just the terminator. The size argument keeps longer names within the array.
    std::snprintf(device.manufacturer, sizeof device.manufacturer, "%s", step.manufacturer);
    std::snprintf(device.modelName, sizeof device.modelName, "%s", step.model);
    device.portMapped = step.mapped;
    // The state is the same in each step; only the device changes, and the new text must come from
    // it.
    ASSERT_TRUE(display->PushSessionState(state, 0, handedOver[0], &device));
    display->Refresh(false);
    EXPECT_EQ(display->ConnectionInfo().publicAddress->StringValue(), step.text);
  }
  // Without a mapping given (as before a session has one), the address alone.
  ASSERT_TRUE(display->PushSessionState(state, 0, handedOver[0]));
  display->Refresh(false);
  EXPECT_EQ(display->ConnectionInfo().publicAddress->StringValue(), "Public Address: 203.0.113.7");
}

TEST_F(StateDisplayTest, LoggedLinesReachTheLogWindowWithTheNextRedraw) {
  display->QueueLogLine("tracker answered");
  Push(Running(10, 5));
  display->Refresh(false);
  // The leading space means something must stand before the message on its line; what that is
  // stays unchecked.
  EXPECT_NE(display->Log().view->String().find(" tracker answered\n"), std::string::npos);
}

TEST_F(StateDisplayTest, TheTimerRedrawsOnceASecond) {
  display->StartTimer();
  EXPECT_TRUE(display->TimerRunning());
  Push(Running(1000, 250));
  auto& app = Platform::UI::Application::Shared();
  // No Refresh is called here, so only the timer can move the bar. The loop ends as soon as it
  // reads 750 and gives up after 60 waits of at most 0.1 seconds, about six seconds.
  for (int i = 0; i < 60 && display->Main().progress->doubleValue() != 750; ++i) {
    app.NextEvent(0, 0.1, Platform::RunLoopMode::Default);
  }
  EXPECT_DOUBLE_EQ(display->Main().progress->doubleValue(), 750);
  display->StopTimer();
  EXPECT_FALSE(display->TimerRunning());
}

TEST_F(StateDisplayTest, TheIconAnimationRunsOnceFromTheFirstProgress) {
  Push(Running(1000, 1000));
  display->Refresh(false);
  EXPECT_FALSE(display->IconTimerRunning());  // nothing done yet
  Downloader::DownloadState done = Running(1000, 0);
  done.percentDone = 100;
  Push(done);
  display->Refresh(false);
  ASSERT_TRUE(display->IconTimerRunning());
  // A few steps from the timer, then the rest at once: 1.125 at 0.005 a step.
  auto& app = Platform::UI::Application::Shared();
  // Events are handled until three icons have been set, which proves the timer itself drives the
  // animation. The limit of 100 waits keeps a dead timer from hanging the test.
  for (int i = 0; i < 100 && host.progressed < 3; ++i) app.NextEvent(0, 0.05, Platform::RunLoopMode::Default);
  EXPECT_GE(host.progressed, 3);
  // Calls the step directly instead of waiting for the timer. The bound of 300 lies above the 225
  // steps of the whole run.
  for (int i = 0; i < 300 && display->IconTimerRunning(); ++i) display->UpdateIcon();
  EXPECT_FALSE(display->IconTimerRunning());
  EXPECT_TRUE(display->Icon().Finished());
  // Each step sets one icon: 1.125 / 0.005 = 225, whether it came from the timer or from a direct
  // call.
  EXPECT_EQ(host.progressed, 225);
  display->StartAppIconTimer();  // never again
  EXPECT_FALSE(display->IconTimerRunning());
}

TEST(IconAnimation, ReachesHalfwayInAHundredStepsNeverRunsBackAndEndsWithTheStar) {
  ASSERT_TRUE(OpenSkin());
  DownloaderInterface::IconAnimator icon;
  int steps = 0;
  // The target stays at 0.5 and each tick moves 0.005 towards it, so 100 ticks are expected. The
  // limit of 1000 ends the loop if the value stops moving.
  while (icon.Shown() < 0.5 && steps < 1000) {
    icon.Tick(0.5);
    ++steps;
  }
  EXPECT_EQ(steps, 100);
  EXPECT_FALSE(icon.Tick(0.5));  // at the target: nothing to draw
  EXPECT_FALSE(icon.Tick(0.2));  // never backwards
  EXPECT_DOUBLE_EQ(icon.Shown(), 0.5);
  // Half the pie: the right half shows the coloured icon, the left the grey one.
  const auto full = VKRAdditions::imageNamed("downloader.png"), grey = VKRAdditions::imageNamed("downloader-grey.png");
  const auto star = VKRAdditions::imageNamed("star4.png");
  auto drawn = icon.Draw(full, grey, star);
  ASSERT_TRUE(drawn);
  // The probes lie 36 pixels either side of x 64, and each is compared with the same pixel of the
  // picture that should show there.
  EXPECT_TRUE(QuorvaneTest::Near(Probe(drawn, 100, 64), Probe(full, 100, 64), 0.02));
  EXPECT_TRUE(QuorvaneTest::Near(Probe(drawn, 28, 64), Probe(grey, 28, 64), 0.02));
  while (icon.Shown() < 1.0) icon.Tick(1.0);
  // Reaching 1.0 is not the end: with the target still 1.0 the animation goes on to 1.125, which
  // takes 0.125 / 0.005 = 25 more steps before Tick returns false.
  int more = 0;
  while (icon.Tick(1.0)) ++more;
  EXPECT_EQ(more, 25);
  EXPECT_TRUE(icon.Finished());
  EXPECT_FALSE(icon.Draw(nullptr, grey, star));
}

TEST(ConnectionTable, CellsOfThePeerTable) {
  ASSERT_TRUE(OpenSkin());
  Downloader::SetUiLanguage("English");
  DownloaderInterface::ConnectionInfoDataSource source;
  DisplayRecord record;
  Downloader::ConnectionInfo peer;
  peer.address = "10.0.0.2:6881";
  // The explicit length covers all seven bytes, including the control byte. The hex escape ends
  // before "p", which is not a hex digit.
  peer.peerId = std::string("QV\x01peer", 7).c_str();
  // Values at the edges: a negative rate is shown as "--", and 5e9 exceeds the largest 32-bit
  // unsigned number, so it is clamped to 4294967295.
  peer.uploadRate = -5.0;
  peer.downloadRate = 5e9;
  // Tells cutting from rounding: 25.6 percent is expected as "25%", where rounding would give 26.
  peer.peerCompletion = 0.256;
  // One hour, two minutes and five seconds: 3600 + 120 + 5.
  peer.connectedSeconds = 3725;
  peer.localPeer = 1;
  record.connections.push_back(peer);
  // The first row already holds its own copy, so changing the peer here affects just the second
  // row, which is closed and not local.
  peer.closed = 1;
  peer.localPeer = 0;
  record.connections.push_back(peer);
  source.SetRecord(&record);
  Platform::UI::TableView table;
  Platform::UI::TableColumn column("connection");
  EXPECT_EQ(source.NumberOfRows(table), 2);
  // The rows are 0 and 1, so row 2 is one past the end and must give an empty value.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(source.ObjectValue(table, column, 2)));
  const auto text = [&](const char* id, int row = 0) {
    Platform::UI::TableColumn c(id);
    const auto value = source.ObjectValue(table, c, row);
    const auto* styled = std::get_if<Platform::UI::AttributedString>(&value);
    return styled != nullptr ? styled->Text() : std::string("<none>");
  };
  EXPECT_EQ(text("connection"), "10.0.0.2:6881");
  EXPECT_EQ(text("uprate"), "--");
  EXPECT_EQ(DownloaderInterface::ClampRate(5e9), 4294967295u);
  // Compared with the formatter's own output for the clamped rate, so this checks the clamping and
  // not the wording of the cell.
  EXPECT_EQ(text("downrate"), DownloaderInterface::FormatRateCell(4294967295u, true));
  EXPECT_EQ(text("done"), "25%");
  EXPECT_EQ(text("time"), "01:02:05");
  EXPECT_EQ(text("queueddata"), "<none>");
  EXPECT_EQ(text("nosuchcolumn"), "<none>");
  // Row colours: a local peer yellow, a closed connection grey.
  Platform::UI::TableColumn c("connection");
  // std::get throws if the cell holds another kind of value, which fails the test.
  const auto local = std::get<Platform::UI::AttributedString>(source.ObjectValue(table, c, 0));
  const auto closed = std::get<Platform::UI::AttributedString>(source.ObjectValue(table, c, 1));
  // Stops the test before the first run is read from an empty list.
  ASSERT_FALSE(local.Runs().empty());
  EXPECT_TRUE(QuorvaneTest::Near(*local.Runs()[0].attributes.color, Color::RGB(1.0, 0.8941, 0.0), 0.01));
  EXPECT_TRUE(QuorvaneTest::Near(*closed.Runs()[0].attributes.color, Color::Gray(0.3765), 0.01));
  Platform::UI::TableColumn done("done");
  EXPECT_EQ(std::get<Platform::UI::AttributedString>(source.ObjectValue(table, done, 0)).Alignment(),
            Platform::UI::TextAlignment::Right);
}

}  // namespace
