// The installer's windows on a real display: an X server of the test's own (Xvfb) and the window
// helper, driven by xdotool as a user would: the install-path sheet answered with Install, the
// progress window past 0 % while its worker runs, and the OK button at the end that lets the
// worker finish. Each screen, read back with xwd, shows what the layer drew (its PNG) and the
// skin's pictures where they belong. The screens are kept in the build's "artifacts" folder.
// Skipped, saying why, only when Xvfb cannot start.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "InterfaceFixture.h"
#include "Platform/UI/Image.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/VirtualDisplay.h"

using Platform::UI::Color;
using Platform::UI::Image;
using Platform::UI::ImageRef;
using QuorvaneTest::ChildProcess;
using QuorvaneTest::ScreenPicture;
using QuorvaneTest::VirtualDisplay;

namespace {

// A window as the helper placed it: its content on the screen (upper-left origin) and the
// layer's own drawing of it.
struct Placed {
  std::string step;
  int left = 0, top = 0, width = 0, height = 0;
  ImageRef drawn;
  int pointX = 0, pointY = 0;  // the button the step is about, when it names one
};

bool ReadStep(ChildProcess& helper, const std::string& step, Placed* placed) {
  std::string line;
  if (!helper.ReadLine(&line, 30000)) {
    ADD_FAILURE() << "the helper said nothing for the " << step << " step";
    return false;
  }
  std::istringstream in(line);
  std::string png;
  in >> placed->step >> placed->left >> placed->top >> placed->width >> placed->height >> png >> placed->pointX >>
      placed->pointY;
  if (placed->step != step) {
    ADD_FAILURE() << "wanted the " << step << " step, got: " << line;
    return false;
  }
  placed->drawn = Image::FromFile(png);
  EXPECT_TRUE(placed->drawn) << png;
  return placed->drawn != nullptr;
}

Color ScreenColor(const ScreenPicture& screen, int x, int y) {
  double r, g, b;
  screen.At(x, y, &r, &g, &b);
  return Color::RGB(r, g, b);
}

// The screen at a point of the window's content given with its origin at the lower-left corner.
Color OnScreen(const ScreenPicture& screen, const Placed& window, double x, double y) {
  return ScreenColor(screen, window.left + static_cast<int>(x), window.top + window.height - 1 - static_cast<int>(y));
}

// The share of a grid of points of the window at which the screen shows what the layer drew.
double Agreement(const ScreenPicture& screen, const Placed& window) {
  int same = 0, all = 0;
  for (int y = 2; y < window.height - 2; y += 7) {
    for (int x = 2; x < window.width - 2; x += 7) {
      Color drawn = window.drawn->PixelAt(x, y);
      drawn.alpha = 1;
      ++all;
      if (QuorvaneTest::Near(ScreenColor(screen, window.left + x, window.top + y), drawn, 0.05)) ++same;
    }
  }
  return all == 0 ? 0 : static_cast<double>(same) / all;
}

// Waits until the screen shows the window as drawn; keeps the screen among the build's artifacts.
bool ScreenShows(const VirtualDisplay& display, const Placed& window, ScreenPicture* screen) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  double best = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (display.Screenshot(screen)) {
      best = std::max(best, Agreement(*screen, window));
      if (best >= 0.97) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string keep = QV_ARTIFACT_DIR;
  mkdir(keep.c_str(), 0755);
  if (screen->width > 0) {
    std::vector<uint8_t> rgba;
    rgba.reserve(screen->pixels.size() * 4);
    for (uint32_t p : screen->pixels) rgba.insert(rgba.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), 255});
    ImageRef picture = Image::FromRGBA(screen->width, screen->height, rgba.data(), static_cast<size_t>(screen->width) * 4);
    if (picture) picture->WritePNG(keep + "/installer-" + window.step + ".png");
  }
  EXPECT_GE(best, 0.97) << "the " << window.step << " window on the screen differs from its drawing";
  return best >= 0.97;
}

int Xdotool(const VirtualDisplay& display, const std::string& arguments) {
  int status = -1;
  QuorvaneTest::RunCommand("DISPLAY=" + display.Name() + " xdotool " + arguments + " 2>&1", &status);
  return status;
}

void ClickAt(const VirtualDisplay& display, int x, int y) {
  ASSERT_EQ(Xdotool(display, "mousemove --sync " + std::to_string(x) + " " + std::to_string(y)), 0);
  ASSERT_EQ(Xdotool(display, "click 1"), 0);
}

TEST(InstallerWindows, PathSheetProgressAndOKDrivenOnARealDisplay) {
  for (const char* tool : {"xdotool", "xwd"}) ASSERT_TRUE(QuorvaneTest::HaveTool(tool)) << tool << " is missing";
  VirtualDisplay display(1024, 768);
  std::string why;
  if (!display.Started(&why)) GTEST_SKIP() << "no X server for the window test: " << why;
  QuorvaneTest::OpenSampleSkin();

  QuorvaneTest::TempDir dir;
  char resolved[PATH_MAX];
  ASSERT_NE(realpath(dir.Path().c_str(), resolved), nullptr);
  const std::string root = resolved;
  const std::string folder = root + "/Applications";
  const std::string pictures = root + "/pictures";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(pictures.c_str(), 0755), 0);

  ChildProcess helper({std::string(QV_TEST_HELPER_DIR) + "/installer_windows", "--window", folder, pictures},
                      {"DISPLAY=" + display.Name()});
  ASSERT_TRUE(helper.Started());

  // The path sheet: its folder rows over the texts; Install pressed.
  Placed path;
  ASSERT_TRUE(ReadStep(helper, "path", &path));
  ScreenPicture screen;
  ASSERT_TRUE(ScreenShows(display, path, &screen));
  // The first row's icon: the volume, drawn grey.
  EXPECT_COLOR_NEAR(OnScreen(screen, path, 12 + 6, path.height - 28 + 9), Color::Gray(0.75));
  ClickAt(display, path.pointX, path.pointY);

  // The progress window at 50 %: the full picture left of the middle, the empty one right of it.
  Placed progress;
  ASSERT_TRUE(ReadStep(helper, "progress", &progress));
  ASSERT_TRUE(ScreenShows(display, progress, &screen));
  constexpr double kBarX = 100, kBarY = 70;
  EXPECT_COLOR_NEAR(OnScreen(screen, progress, kBarX + 60, kBarY + 6), QuorvaneTest::SkinPixel("progressbar.png", 60, 6));
  EXPECT_COLOR_NEAR(OnScreen(screen, progress, kBarX + 240, kBarY + 6),
                    QuorvaneTest::SkinPixel("progressbar_empty.png", 240, 6));
  EXPECT_COLOR_NEAR(OnScreen(screen, progress, 370 + 4, 16 + 13), QuorvaneTest::SkinPixel("btn_cancel_off.png", 4, 13));
  FILE* go = std::fopen((pictures + "/go").c_str(), "w");
  ASSERT_NE(go, nullptr);
  std::fclose(go);

  // The end: the bar full, Stop turned into OK; the worker waits until OK is clicked.
  Placed end;
  ASSERT_TRUE(ReadStep(helper, "ok", &end));
  ASSERT_TRUE(ScreenShows(display, end, &screen));
  EXPECT_COLOR_NEAR(OnScreen(screen, end, kBarX + 240, kBarY + 6), QuorvaneTest::SkinPixel("progressbar.png", 240, 6));
  EXPECT_COLOR_NEAR(OnScreen(screen, end, 370 + 4, 16 + 13), QuorvaneTest::SkinPixel("btn_ok_off.png", 4, 13));
  ClickAt(display, end.pointX, end.pointY);
  std::string line;
  ASSERT_TRUE(helper.ReadLine(&line, 30000)) << "the worker never went on";
  std::string chosen = folder + "/";
  for (char& c : chosen) c = c == '/' ? '\\' : c;
  EXPECT_EQ(line, "finished " + chosen);
  EXPECT_EQ(helper.Wait(30000), 0);
}

}  // namespace
