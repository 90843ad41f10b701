// The installer program in its windows on a display of the test's own (Xvfb), driven with xdotool
// as a user would: the install folder chosen through Select Folder in the window system's folder
// chooser, Install pressed, the progress window watched past 0 %, and OK pressed at the end. The
// screens of the path sheet, the progress window during the run and at its end are kept in the
// build's "artifacts" folder and probed for the skin's pictures where they belong, for the disc's
// release notes drawn in the progress window, and for every window wholly on the screen. The program is
// started without --window: a display and no message log are enough. Skipped, saying why, only
// when Xvfb cannot start.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "InterfaceFixture.h"
#include "Platform/UI/Image.h"
#include "Quorvane/Sys/Using.h"
#include "Sample/SampleMedia.h"
#include "support/TempDir.h"
#include "support/VirtualDisplay.h"
#include "support/WindowRun.h"

using Platform::UI::Color;
using Platform::UI::Image;
using Platform::UI::ImageRef;
using QuorvaneTest::ScreenPicture;
using QuorvaneTest::VirtualDisplay;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using Shown = QuorvaneTest::ShownWindow;
using QuorvaneTest::OnScreen;
using QuorvaneTest::Xdotool;

std::vector<Shown> Windows(const VirtualDisplay& display) { return QuorvaneTest::ShownWindows(display); }

constexpr int kScreenWidth = 1024, kScreenHeight = 768;

void ExpectOnScreen(const Shown& w) { QuorvaneTest::ExpectWhollyOnScreen(w, kScreenWidth, kScreenHeight); }

// Pixels of dark text in a part of a window's content (lower-left origin).
int InkIn(const ScreenPicture& screen, const Shown& window, double x0, double y0, double x1, double y1) {
  int inked = 0;
  for (double x = x0; x < x1; ++x) {
    for (double y = y0; y < y1; ++y) inked += OnScreen(screen, window, x, y).red < 0.35 ? 1 : 0;
  }
  return inked;
}

std::string Describe(const VirtualDisplay& display) {
  std::string text = "windows:";
  for (const Shown& w : Windows(display)) {
    text += " [" + w.title + " " + std::to_string(w.left) + "," + std::to_string(w.top) + " " + std::to_string(w.width) + "x" +
            std::to_string(w.height) + "]";
  }
  return text;
}

// Waits for a window the test recognises; false after the deadline.
bool WaitForWindow(const VirtualDisplay& display, const std::function<bool(const Shown&)>& wanted, Shown* found,
                   int seconds = 30) {
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < until) {
    for (const Shown& window : Windows(display)) {
      if (wanted(window)) {
        *found = window;
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The screen now, kept among the build's artifacts under the name.
ScreenPicture Keep(const VirtualDisplay& display, const std::string& name) {
  ScreenPicture screen;
  EXPECT_TRUE(display.Screenshot(&screen)) << name;
  QuorvaneTest::KeepScreen(screen, "installer-run-" + name);
  return screen;
}

void ClickAt(const VirtualDisplay& display, const Shown& window, double x, double y) {
  int status = -1;
  Xdotool(display,
          "mousemove --sync " + std::to_string(window.left + static_cast<int>(x)) + " " +
              std::to_string(window.top + window.height - 1 - static_cast<int>(y)) + " click 1",
          &status);
  ASSERT_EQ(status, 0);
}

// The window system's folder chooser, answered by typing the folder into its location field, as
// often as it takes until the answer is seen (keys that come before the chooser is ready are lost).
void ChooseFolder(const VirtualDisplay& display, const std::string& folder, const std::function<bool()>& answered) {
  Shown chooser;
  ASSERT_TRUE(WaitForWindow(display, [](const Shown& w) { return w.width > 700; }, &chooser)) << "no folder chooser";
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300 * (attempt + 1)));
    int status = -1;
    Xdotool(display, "windowfocus --sync " + std::to_string(chooser.id), &status);
    ASSERT_EQ(status, 0);
    Xdotool(display, "key --clearmodifiers ctrl+l ctrl+a", &status);
    ASSERT_EQ(status, 0);
    Xdotool(display, "type --delay 5 '" + folder + "/'", &status);
    ASSERT_EQ(status, 0);
    Xdotool(display, "key Return", &status);
    ASSERT_EQ(status, 0);
    for (const auto until = Clock::now() + std::chrono::seconds(5); Clock::now() < until;) {
      if (answered()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ADD_FAILURE() << "the folder chooser did not take " << folder;
}

// The percentage in a progress window's title ("37% - Korrath Realms"), or -1.
int TitlePercent(const Shown& window) {
  const size_t percent = window.title.find("% - ");
  return percent == std::string::npos ? -1 : std::atoi(window.title.c_str());
}

TEST(InstallerWindowRun, TheSampleIsInstalledThroughItsWindows) {
  for (const char* tool : {"xdotool", "xwd", "oggenc", "oggdec", "bsdiff", "bspatch", "objcopy"}) {
    if (!QuorvaneTest::HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
  }
  VirtualDisplay display(kScreenWidth, kScreenHeight);
  std::string why;
  if (!display.Started(&why)) GTEST_SKIP() << "no X server for the window test: " << why;
  QuorvaneTest::OpenSampleSkin();

  QuorvaneTest::TempDir dir;
  const std::string root = fs::canonical(dir.Path()).string();
  for (const char* folder : {"/Media", "/tmp", "/data", "/run", "/home", "/Chosen"}) fs::create_directories(root + folder);
  QuorvaneSample::SampleMedia sample;
  {
    Quorvane::Using::GlobalUse use;
    ASSERT_TRUE(QuorvaneSample::BuildSampleMedia(root + "/Media", &sample));
  }
  const std::string output = root + "/installer.out";
  const pid_t installer = QuorvaneTest::StartWindowProgram(
      {QV_INSTALLER_PROGRAM, "--tomes=" + root + "/Media"},
      {"DISPLAY=" + display.Name(), "HOME=" + root + "/home", "TMPDIR=" + root + "/tmp", "XDG_DATA_HOME=" + root + "/data",
       "XDG_RUNTIME_DIR=" + root + "/run",
       // The test's display has no session bus: the folder chooser keeps its settings in memory.
       "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1",
       // The HTML engine's threads stop LeakSanitizer's tracer at the end of a run that showed a page.
       "LSAN_OPTIONS=detect_leaks=0"},
      output);
  ASSERT_GT(installer, 0);
  QuorvaneTest::ProgramReaper reaper{installer};

  // The path sheet (480 points wide), its folder chosen through Select Folder.
  Shown path;
  ASSERT_TRUE(WaitForWindow(display, [](const Shown& w) { return w.width == 480; }, &path))
      << "no install-path sheet\n" << QuorvaneTest::ReadWholeFile(output) << Describe(display);
  ExpectOnScreen(path);
  ClickAt(display, path, 20 + 65, 10 + 13);
  // The sheet takes a row per level of the folder, fewer than below "home/Games".
  const int before = path.height;
  ChooseFolder(display, root + "/Chosen", [&] {
    for (const Shown& w : Windows(display)) {
      if (w.id == path.id && w.height != before) return true;
    }
    return false;
  });
  ASSERT_TRUE(WaitForWindow(display, [&](const Shown& w) { return w.id == path.id && w.height != before; }, &path))
      << Describe(display);
  ScreenPicture screen = Keep(display, "path");
  EXPECT_COLOR_NEAR(OnScreen(screen, path, 12 + 6, path.height - 28 + 9), Color::Gray(0.75));  // the volume's icon
  ClickAt(display, path, 360 + 50, 10 + 13);  // Install

  // The progress window (the release-notes variant, 600 by 420 under its menu bar). The run is slowed by stopping the
  // program between short slices, so that it is seen on its way, and the screen is taken while the
  // program stands still.
  Shown progress;
  constexpr double kBarX = 150, kBarY = 60;
  bool caught = false;
  // The disc's release notes in the web view (20, 120, 558 by 258): dark text on white paper. Its
  // page comes from the engine's own process and, on a loaded machine, is drawn after the bar has
  // passed a fifth: the screens are taken until both are seen.
  bool notes = false;
  int seen = -1;
  std::string trail;
  for (const auto until = Clock::now() + std::chrono::seconds(60); !(caught && notes) && seen < 100 && Clock::now() < until;) {
    kill(installer, SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    kill(installer, SIGSTOP);
    for (const Shown& window : Windows(display)) {
      if (window.width == 600 && window.height >= 420) {
        progress = window;
        seen = TitlePercent(window);
      }
    }
    trail += " " + std::to_string(seen);
    if (seen < 18 || seen > 95) continue;
    // The bar full at a fifth and empty near its end, the Stop button in its place.
    screen = Keep(display, "progress");
    caught = QuorvaneTest::Near(OnScreen(screen, progress, kBarX + 60, kBarY + 12),
                                QuorvaneTest::SkinPixel("progressbar.png", 60, 12)) &&
             QuorvaneTest::Near(OnScreen(screen, progress, kBarX + 286, kBarY + 12),
                                QuorvaneTest::SkinPixel("progressbar_empty.png", 286, 12));
    notes = InkIn(screen, progress, 20, 120, 578, 378) > 60;
  }
  kill(installer, SIGCONT);
  ASSERT_TRUE(caught) << "the progress window was never seen between 18 and 95 % (seen:" << trail << ")";
  EXPECT_COLOR_NEAR(OnScreen(screen, progress, 470 + 4, 16 + 13), QuorvaneTest::SkinPixel("btn_cancel_off.png", 4, 13));
  ExpectOnScreen(progress);
  EXPECT_TRUE(notes) << "no release notes drawn while the bar was between 18 and 95 %";
  EXPECT_COLOR_NEAR(OnScreen(screen, progress, 300, 140), Color::White());

  // The end: the bar full and Stop turned into OK, which ends the program.
  Shown end;
  ASSERT_TRUE(WaitForWindow(display, [&](const Shown& w) { return w.id == progress.id && TitlePercent(w) == 100; }, &end))
      << QuorvaneTest::ReadWholeFile(output);
  bool ok = false;
  for (const auto until = Clock::now() + std::chrono::seconds(30); !ok && Clock::now() < until;) {
    screen = Keep(display, "end");
    ok = QuorvaneTest::Near(OnScreen(screen, end, 470 + 4, 16 + 13), QuorvaneTest::SkinPixel("btn_ok_off.png", 4, 13));
    if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(ok) << "the Stop button never became OK";
  EXPECT_COLOR_NEAR(OnScreen(screen, end, kBarX + 286, kBarY + 12), QuorvaneTest::SkinPixel("progressbar.png", 286, 12));
  EXPECT_GT(InkIn(screen, end, 20, 120, 578, 378), 60) << "the release notes went";
  ClickAt(display, end, 470 + 55, 16 + 13);
  ASSERT_EQ(QuorvaneTest::WaitForExit(installer, 60), 0) << QuorvaneTest::ReadWholeFile(output);

  // The game went below the chosen folder, as the sheet said.
  const std::string game = root + "/Chosen/Korrath Realms";
  for (const auto& [name, bytes] : sample.looseFiles) {
    EXPECT_EQ(QuorvaneTest::ReadWholeFile(game + "/" + name), bytes) << name;
  }
  EXPECT_FALSE(fs::exists(root + "/home/Games/Korrath Realms"));
}

}  // namespace
