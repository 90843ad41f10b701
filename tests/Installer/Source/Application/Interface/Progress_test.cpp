// The progress window: the variant chosen by the first showing, the bar that only moves forward
// with the percentage in the title (PNGs at 0, 50 and 100 % probed), Stop turned into OK, the
// hidden mode of the launcher, the release notes' page, and updates from another thread merged
// while the interface thread is busy.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "InstallerInterface/ProgressSheet.h"
#include "Sheets/WebViewPolicy.h"
#include "InterfaceFixture.h"
#include "Quorvane/Sys/Event.h"

using namespace Platform::UI;
using QuorvaneTest::Probe;
using QuorvaneTest::SkinPixel;

namespace {

// The plain variant's bar: 300 by 24 at (100, 70); its Stop button at (370, 16).
constexpr double kBarX = 100, kBarY = 70;
constexpr double kStopX = 370, kStopY = 16;

class ProgressWindow : public QuorvaneTest::InterfaceTest {
 protected:
  ProgressSheet& Sheet() { return ui->Progress(); }
  std::string Title() { return Sheet().Window()->Title(); }
  // The bar's pixel at a point of its picture, against the full and the empty picture.
  bool BarFullAt(const ImageRef& shot, double x) {
    const Color seen = Probe(shot, kBarX + x, kBarY + 6);
    const bool full = QuorvaneTest::Near(seen, SkinPixel("progressbar.png", x, 6));
    const bool empty = QuorvaneTest::Near(seen, SkinPixel("progressbar_empty.png", x, 6));
    EXPECT_NE(full, empty) << "at " << x << ": " << QuorvaneTest::Describe(seen);
    return full;
  }
  std::vector<int32_t> ProgressSent() {
    std::vector<int32_t> values;
    for (const auto& sent : host.Messages()) {
      if (sent.what == "progress") values.push_back(sent.a);
    }
    return values;
  }
};

TEST(ProgressPercentage, RoundsInSinglePrecision) {
  const struct {
    float fraction;
    int percent;
  } cases[] = {{0.5049f, 50}, {0.505f, 51}, {0.005f, 0}, {1.0f, 100}, {0.0f, 0}, {0.994f, 99}, {0.995f, 100}};
  for (const auto& c : cases) EXPECT_EQ(ProgressSheet::Percentage(c.fraction), c.percent) << c.fraction;
}

TEST_F(ProgressWindow, TheBarMovesOnlyForwardAndTheTitleShowsThePercentage) {
  EXPECT_EQ(Sheet().Window(), nullptr);
  Sheet().progressSheetUpdateBar(0.5f, "");  // before the first showing: nothing to move
  Sheet().progressSheetShow("");
  ASSERT_NE(Sheet().Window(), nullptr);
  EXPECT_FALSE(Sheet().IsNotesVariant());
  Window& window = *Sheet().Window();
  EXPECT_TRUE(window.IsVisible());
  EXPECT_EQ(Title(), "Korrath Realms");
  EXPECT_EQ(Sheet().Text()->StringValue(), "Preparing to install...");
  EXPECT_EQ(Sheet().StopButton()->Title(), "Cancel");
  EXPECT_TRUE(Sheet().StopButton()->IsEnabled());
  EXPECT_EQ(Sheet().StopButton()->KeyEquivalent(), "");

  ImageRef atZero = QuorvaneTest::Shot(window, "progress-0");
  ASSERT_TRUE(atZero);
  EXPECT_COLOR_NEAR(Probe(atZero, 5, 170), SkinPixel("main_backgnd.png", 5, 170));
  EXPECT_COLOR_NEAR(Probe(atZero, kStopX + 4, kStopY + 13), SkinPixel("btn_cancel_off.png", 4, 13));
  EXPECT_FALSE(BarFullAt(atZero, 60));
  EXPECT_FALSE(BarFullAt(atZero, 240));

  Sheet().progressSheetUpdateBar(0.0f, "ignored");  // not above 0: bar and title stay
  EXPECT_EQ(Title(), "Korrath Realms");
  Sheet().progressSheetUpdateBar(0.5f, "Patch 2.0.1");
  EXPECT_EQ(Title(), "50% - Korrath Realms - Patch 2.0.1");
  EXPECT_DOUBLE_EQ(Sheet().Bar()->doubleValue(), 0.5);
  Sheet().progressSheetUpdateBar(0.5f, "another");  // the same fraction changes nothing
  Sheet().progressSheetUpdateBar(0.25f, "late");    // nor a smaller one that came late
  EXPECT_EQ(Title(), "50% - Korrath Realms - Patch 2.0.1");
  EXPECT_DOUBLE_EQ(Sheet().Bar()->doubleValue(), 0.5);
  ImageRef atHalf = QuorvaneTest::Shot(window, "progress-50");
  ASSERT_TRUE(atHalf);
  EXPECT_TRUE(BarFullAt(atHalf, 60));
  EXPECT_TRUE(BarFullAt(atHalf, 140));
  EXPECT_FALSE(BarFullAt(atHalf, 160));
  EXPECT_FALSE(BarFullAt(atHalf, 240));

  Sheet().progressSheetUpdateBar(1.0f, "");
  EXPECT_EQ(Title(), "100% - Korrath Realms");
  ImageRef atEnd = QuorvaneTest::Shot(window, "progress-100");
  ASSERT_TRUE(atEnd);
  EXPECT_TRUE(BarFullAt(atEnd, 60));
  EXPECT_TRUE(BarFullAt(atEnd, 240));
  // Not connected: the launcher hears nothing.
  EXPECT_TRUE(host.Messages().empty());

  // A later run with release notes keeps the plain window; only bar and message start again.
  Sheet().progressSheetSetMessage("Copying files");
  Sheet().progressSheetShow("/tmp/notes.html");
  EXPECT_FALSE(Sheet().IsNotesVariant());
  EXPECT_EQ(Sheet().Window(), &window);
  EXPECT_DOUBLE_EQ(Sheet().Bar()->doubleValue(), 0.0);
  EXPECT_EQ(Sheet().Text()->StringValue(), "Preparing to install...");
  EXPECT_EQ(Title(), "100% - Korrath Realms");
  EXPECT_EQ(Sheet().NotesView(), nullptr);
  EXPECT_EQ(ui->OpenSheetCount(), 1);
  Sheet().progressSheetHide();
  EXPECT_FALSE(window.IsVisible());
  EXPECT_EQ(ui->OpenSheetCount(), 0);
}

TEST_F(ProgressWindow, StopAsksTheRunToStopAndOKLetsTheWaitingThreadGoOn) {
  Sheet().progressSheetShow("");
  Sheet().StopButton()->PerformClick();
  EXPECT_EQ(host.cancelRequests.load(), 1);
  Sheet().progressSheetDisableStop();
  EXPECT_FALSE(Sheet().StopButton()->IsEnabled());
  Sheet().progressSheetEnableStop();
  EXPECT_TRUE(Sheet().StopButton()->IsEnabled());
  Sheet().Window()->PerformClose();  // the close box asks too, and leaves the window up
  EXPECT_EQ(host.cancelRequests.load(), 2);
  EXPECT_TRUE(Sheet().Window()->IsVisible());

  // The install thread waits for OK; the user presses it.
  Sheet().progressSheetDisableStop();
  std::atomic<bool> waited{false};
  std::thread install([&] {
    Quorvane::Thread::Event clicked;
    Quorvane::Thread::EventCreate(&clicked);
    Platform::PerformOnMainThread([&] { Sheet().progressSheetWaitForOK(&clicked); }, true);
    Quorvane::Thread::EventWait(&clicked);
    Quorvane::Thread::EventClose(&clicked);
    waited = true;
    Platform::RunLoop::Main().Post([] {});
  });
  ASSERT_TRUE(Platform::RunLoop::Main().RunUntil([&] { return Sheet().IsWaitingForOK(); }, 20000));
  RolloverImageButton& ok = *Sheet().StopButton();
  EXPECT_TRUE(ok.IsEnabled());
  EXPECT_EQ(ok.Title(), "OK");
  EXPECT_EQ(ok.KeyEquivalent(), kKeyReturn);
  ImageRef shot = QuorvaneTest::Shot(*Sheet().Window(), "progress-ok");
  ASSERT_TRUE(shot);
  EXPECT_COLOR_NEAR(Probe(shot, kStopX + 4, kStopY + 13), SkinPixel("btn_ok_off.png", 4, 13));
  EXPECT_FALSE(waited.load());
  QuorvaneTest::Type(*Sheet().Window(), kKeyReturn);
  ASSERT_TRUE(Platform::RunLoop::Main().RunUntil([&] { return waited.load(); }, 20000));
  install.join();
  EXPECT_FALSE(Sheet().IsWaitingForOK());
  EXPECT_EQ(host.cancelRequests.load(), 2);  // OK is not Stop
}

TEST_F(ProgressWindow, ConnectedToTheLauncherTheWindowStaysHiddenAndNobodyPressesOK) {
  host.connected = true;
  Sheet().progressSheetShow("");
  EXPECT_FALSE(Sheet().Window()->IsVisible());
  Sheet().progressSheetUpdateBar(0.505f, "");
  Sheet().progressSheetSetMessage("Copying files");
  Quorvane::Thread::Event clicked;
  Quorvane::Thread::EventCreate(&clicked);
  Sheet().progressSheetWaitForOK(&clicked);
  EXPECT_EQ(Quorvane::Thread::EventWaitTimeout(0, &clicked), &clicked);  // signalled at once
  Quorvane::Thread::EventClose(&clicked);
  EXPECT_FALSE(Sheet().IsWaitingForOK());
  EXPECT_FALSE(Sheet().Window()->IsVisible());
  const auto sent = host.Messages();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].what, "status");
  EXPECT_EQ(sent[0].text, "Preparing to install...");
  EXPECT_EQ(sent[1].what, "progress");
  EXPECT_EQ(sent[1].a, 510000);
  EXPECT_EQ(sent[1].b, 1000000);
  EXPECT_EQ(sent[2].text, "Copying files");
  EXPECT_EQ(sent[3].what, "finished");
  // The close box hides the window in this mode; the run goes on.
  Sheet().Window()->PerformClose();
  EXPECT_EQ(host.cancelRequests.load(), 0);
}

TEST_F(ProgressWindow, TheLoggingBitShowsTheWindowInHiddenModeToo) {
  host.connected = true;
  host.logging = 0x100 | 0x1;
  Sheet().progressSheetShow("");
  EXPECT_TRUE(Sheet().Window()->IsVisible());
}

TEST_F(ProgressWindow, WithReleaseNotesTheLargerWindowShowsTheirPageWithTheLocale) {
  Sheet().progressSheetShow("\\tmp\\Release Notes\\notes.html");
  ASSERT_TRUE(Sheet().IsNotesVariant());
  ASSERT_NE(Sheet().NotesView(), nullptr);
  EXPECT_EQ(Sheet().NotesView()->URL(), "file:///tmp/Release%20Notes/notes.html?enUS");
  EXPECT_EQ(Sheet().NotesView()->Delegate(), &ui->WebPolicy());
  Window& window = *Sheet().Window();
  EXPECT_EQ(window.ContentSize().width, 600);
  ImageRef shot = QuorvaneTest::Shot(window, "progress-notes");
  ASSERT_TRUE(shot);
  EXPECT_COLOR_NEAR(Probe(shot, 5, 410), SkinPixel("main_backgnd_patchnote.png", 5, 410));
  // The plain window is never used in this process now.
  Sheet().progressSheetShow("");
  EXPECT_TRUE(Sheet().IsNotesVariant());
}

TEST_F(ProgressWindow, UpdatesPostedWhileTheInterfaceThreadIsBusyReachTheBarAsOne) {
  host.connected = true;
  host.logging = 0x100;
  Sheet().progressSheetShow("");
  // The interface thread does not run its loop while the worker posts: everything posted waits.
  std::thread worker([&] {
    for (int i = 1; i <= 10000; ++i) {
      Sheet().PostUpdate(static_cast<float>(i % 100 == 0 ? i / 2 : i) / 10000.0f, "Patch " + std::to_string(i));
    }
    Sheet().PostUpdate(0.0f, "not above 0");
  });
  worker.join();
  EXPECT_DOUBLE_EQ(Sheet().Bar()->doubleValue(), 0.0);
  QuorvaneTest::Settle();
  // The greatest was the 9999th (every hundredth went back to half its value).
  EXPECT_FLOAT_EQ(static_cast<float>(Sheet().Bar()->doubleValue()), 0.9999f);
  EXPECT_EQ(Title(), "100% - Korrath Realms - Patch 9999");
  EXPECT_EQ(ProgressSent(), std::vector<int32_t>{1000000});

  // Posted while the loop runs, from two threads at once: the bar and what the launcher hears
  // only go forward, and the last value is the greatest.
  std::atomic<int> running{2};
  const auto post = [&](int offset) {
    for (int i = 0; i < 5000; ++i) Sheet().PostUpdate(0.0001f * static_cast<float>(i * 2 + offset), "");
    if (--running == 0) Platform::RunLoop::Main().Post([] {});
  };
  Sheet().progressSheetShow("");
  std::thread a(post, 1), b(post, 2);
  ASSERT_TRUE(Platform::RunLoop::Main().RunUntil([&] { return running.load() == 0; }, 20000));
  a.join();
  b.join();
  // The bar is drawn at most 50 times a second: the last update comes within a moment.
  Platform::RunLoop::Main().RunUntil([&] { return Sheet().Bar()->doubleValue() >= 0.0001f * 10000; }, 10000);
  QuorvaneTest::Settle();
  EXPECT_FLOAT_EQ(static_cast<float>(Sheet().Bar()->doubleValue()), 0.0001f * 10000);
  const std::vector<int32_t> values = ProgressSent();
  ASSERT_GE(values.size(), 2u);
  for (size_t i = 2; i < values.size(); ++i) EXPECT_LE(values[i - 1], values[i]) << i;
  EXPECT_EQ(values.back(), 1000000);
}

}  // namespace
