// The interface layer on a real display: an X server of the test's own (Xvfb), a window of the
// layer with a picture button of the installer's skin, clicked by xdotool as a user would. The
// screen, read back with xwd, shows the button's pressed picture while the mouse button is down,
// and the action runs on release. A window that asks for the user's attention carries the window
// system's urgency mark until it is focused. Skipped, saying why, only when Xvfb cannot start.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "Platform/UI/Image.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Vakra/ZFile.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/VirtualDisplay.h"

using QuorvaneTest::ChildProcess;
using QuorvaneTest::ScreenPicture;
using QuorvaneTest::VirtualDisplay;

namespace {

// The colour of the skin's picture at a point (origin at its upper-left corner).
bool PictureColor(const std::string& name, int x, int y, double rgb[3]) {
  Quorvane::Vakra::Archive* archive = nullptr;
  const std::string path = std::string(QV_SKIN_DIR) + "/SkinUpdater.vkr";
  if (!ZFileOpenArchive(path.c_str(), 0, 0, &archive)) return false;
  uint8_t* data = nullptr;
  uint32_t size = 0;
  const bool loaded = ZFileLoadFile(archive, name.c_str(), &data, &size, 0, 0);
  ZFileCloseArchive(archive);
  if (!loaded) return false;
  Platform::UI::ImageRef image = Platform::UI::Image::FromData(data, size);
  Quorvane::Memory::FreeBool(data);
  if (!image) return false;
  const Platform::UI::Color c = image->PixelAt(x, y);
  rgb[0] = c.red;
  rgb[1] = c.green;
  rgb[2] = c.blue;
  return true;
}

bool ScreenShows(const VirtualDisplay& display, int x, int y, const double rgb[3]) {
  ScreenPicture screen;
  if (!display.Screenshot(&screen)) return false;
  double r, g, b;
  screen.At(x, y, &r, &g, &b);
  return std::fabs(r - rgb[0]) < 0.04 && std::fabs(g - rgb[1]) < 0.04 && std::fabs(b - rgb[2]) < 0.04;
}

bool WaitUntilScreenShows(const VirtualDisplay& display, int x, int y, const double rgb[3]) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < until) {
    if (ScreenShows(display, x, y, rgb)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

int Xdotool(const VirtualDisplay& display, const std::string& arguments) {
  int status = -1;
  QuorvaneTest::RunCommand("DISPLAY=" + display.Name() + " xdotool " + arguments + " 2>&1", &status);
  return status;
}

// The click window's "ready <x> <y>": where its button is on the screen.
bool ReadReady(ChildProcess& window, int* x, int* y) {
  std::string line;
  if (!window.Started() || !window.ReadLine(&line, 20000)) return false;
  std::istringstream ready(line);
  std::string word;
  ready >> word >> *x >> *y;
  return word == "ready";
}

TEST(DisplayWindow, AClickFromTheWindowSystemShowsThePressedPictureAndRunsTheAction) {
  for (const char* tool : {"xdotool", "xwd"}) ASSERT_TRUE(QuorvaneTest::HaveTool(tool)) << tool << " is missing";
  VirtualDisplay display(640, 480);
  std::string why;
  if (!display.Started(&why)) GTEST_SKIP() << "no X server for the window test: " << why;

  double idle[3], pressed[3];
  ASSERT_TRUE(PictureColor("btn_ok_off.png", 8, 13, idle));
  ASSERT_TRUE(PictureColor("btn_ok_down.png", 8, 13, pressed));
  ASSERT_GT(std::fabs(idle[0] - pressed[0]) + std::fabs(idle[1] - pressed[1]) + std::fabs(idle[2] - pressed[2]), 0.2);

  ChildProcess window({std::string(QV_TEST_HELPER_DIR) + "/ui_click_window", "--window"},
                      {"DISPLAY=" + display.Name()});
  int x = 0, y = 0;
  ASSERT_TRUE(ReadReady(window, &x, &y));
  std::string line;
  ASSERT_TRUE(WaitUntilScreenShows(display, x, y, idle)) << "the idle picture never reached the screen";

  ASSERT_EQ(Xdotool(display, "mousemove --sync " + std::to_string(x) + " " + std::to_string(y)), 0);
  ASSERT_EQ(Xdotool(display, "mousedown 1"), 0);
  EXPECT_TRUE(WaitUntilScreenShows(display, x, y, pressed)) << "the pressed picture never showed";
  ASSERT_EQ(Xdotool(display, "mouseup 1"), 0);
  ASSERT_TRUE(window.ReadLine(&line, 15000));
  EXPECT_EQ(line, "action");
  EXPECT_EQ(window.Wait(15000), 0);
}

std::string FirstWindowNamed(const VirtualDisplay& display, const std::string& name) {
  std::string id = QuorvaneTest::RunCommand(
      "DISPLAY=" + display.Name() + " xdotool search --onlyvisible --name '^" + name + "$' 2>/dev/null | head -n 1");
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  return id;
}

std::string WaitForWindowNamed(const VirtualDisplay& display, const std::string& name) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string id;
  while ((id = FirstWindowNamed(display, name)).empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return id;
}

std::string Property(const VirtualDisplay& display, const std::string& window, const std::string& name) {
  return QuorvaneTest::RunCommand("DISPLAY=" + display.Name() + " xprop -id " + window + " " + name + " 2>&1");
}

// While the folder chooser is open, the window it belongs to takes no input: the chooser stands
// above it (transient for it), is marked modal, and a click on the window's button is lost; once
// the chooser is cancelled (with no complaint of the toolkit's, which would end the program), the
// button works again.
TEST(DisplayWindow, TheFolderChooserIsModalToItsWindow) {
  for (const char* tool : {"xdotool", "xprop"}) ASSERT_TRUE(QuorvaneTest::HaveTool(tool)) << tool << " is missing";
  VirtualDisplay display(1280, 1024);
  std::string why;
  if (!display.Started(&why)) GTEST_SKIP() << "no X server for the window test: " << why;
  QuorvaneTest::TempDir home;
  ChildProcess window({std::string(QV_TEST_HELPER_DIR) + "/ui_click_window", "--window", "--chooser"},
                      {"DISPLAY=" + display.Name(), "HOME=" + home.Path(), "XDG_DATA_HOME=" + home.Path(),
                       "GSETTINGS_BACKEND=memory", "G_DEBUG=fatal-criticals"});
  int x = 0, y = 0;
  ASSERT_TRUE(ReadReady(window, &x, &y));
  std::string line;
  ASSERT_TRUE(window.ReadLine(&line, 20000));
  ASSERT_EQ(line, "chooser");
  const std::string owner = WaitForWindowNamed(display, "Click");
  const std::string chooser = WaitForWindowNamed(display, "Pick");
  ASSERT_FALSE(owner.empty() || chooser.empty()) << "owner " << owner << ", chooser " << chooser;
  const std::string transient = Property(display, chooser, "WM_TRANSIENT_FOR");
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%lx", std::stoul(owner));
  EXPECT_NE(transient.find(hex), std::string::npos) << transient << " (owner " << hex << ")";
  EXPECT_NE(Property(display, chooser, "_NET_WM_STATE").find("_NET_WM_STATE_MODAL"), std::string::npos);

  // The chooser moved off the button (there is no window manager to place it), the button clicked.
  ASSERT_EQ(Xdotool(display, "windowmove --sync " + chooser + " 500 400"), 0);
  ASSERT_EQ(Xdotool(display, "mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1"), 0);
  // Cancelled, as often as it takes (keys that come before the chooser is ready are lost).
  bool answered = false;
  for (int attempt = 0; attempt < 4 && !answered; ++attempt) {
    ASSERT_EQ(Xdotool(display, "windowfocus --sync " + chooser), 0);
    ASSERT_EQ(Xdotool(display, "key Escape"), 0);
    answered = window.ReadLine(&line, 2000 * (attempt + 1));
  }
  ASSERT_TRUE(answered) << "the chooser was never answered";
  EXPECT_EQ(line, "chosen 0");
  ASSERT_TRUE(window.ReadLine(&line, 20000));
  EXPECT_EQ(line, "idle") << "the click reached the window behind the chooser";
  ASSERT_EQ(Xdotool(display, "mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1"), 0);
  ASSERT_TRUE(window.ReadLine(&line, 20000));
  EXPECT_EQ(line, "action");
  EXPECT_EQ(window.Wait(15000), 0);
}

bool MapsWindowToolkit(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find("libgtk-3.so") != std::string::npos) return true;
  }
  return false;
}

// The window toolkit and the libraries behind it are loaded by a program that uses the display,
// never by one that draws its windows only in memory.
TEST(DisplayWindow, TheWindowToolkitIsLoadedOnlyWhenTheDisplayIsUsed) {
  VirtualDisplay display(640, 480);
  std::string why;
  if (!display.Started(&why)) GTEST_SKIP() << "no X server for the window test: " << why;
  for (const auto& [option, loaded] : {std::pair{"--headless", false}, std::pair{"--window", true}}) {
    SCOPED_TRACE(option);
    ChildProcess window({std::string(QV_TEST_HELPER_DIR) + "/ui_click_window", option}, {"DISPLAY=" + display.Name()});
    ASSERT_TRUE(window.Started());
    std::string line;
    ASSERT_TRUE(window.ReadLine(&line, 20000)) << "the window program said nothing";
    ASSERT_EQ(line.rfind("ready ", 0), 0u) << line;
    EXPECT_EQ(MapsWindowToolkit(window.Pid()), loaded);
  }
}

// The window's WM_HINTS flags as xprop reads them; -1 when it could not.
long HintFlags(const VirtualDisplay& display, const std::string& window) {
  int status = -1;
  const std::string out = QuorvaneTest::RunCommand(
      "DISPLAY=" + display.Name() + " xprop -id " + window + " -notype -f WM_HINTS 32x ' $0\\n' WM_HINTS 2>&1", &status);
  const size_t at = out.find("WM_HINTS 0x");
  if (status != 0 || at == std::string::npos) return -1;
  return std::stol(out.substr(at + 9), nullptr, 16);
}

bool WaitForUrgency(const VirtualDisplay& display, const std::string& window, bool urgent) {
  constexpr long kUrgencyHint = 1L << 8;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < until) {
    const long flags = HintFlags(display, window);
    if (flags >= 0 && ((flags & kUrgencyHint) != 0) == urgent) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(DisplayWindow, AnAttentionRequestMarksTheWindowUntilItIsFocused) {
  for (const char* tool : {"xdotool", "xprop"}) ASSERT_TRUE(QuorvaneTest::HaveTool(tool)) << tool << " is missing";
  VirtualDisplay display(640, 480);
  std::string why;
  if (!display.Started(&why)) GTEST_SKIP() << "no X server for the window test: " << why;

  ChildProcess window({std::string(QV_TEST_HELPER_DIR) + "/ui_attention_window", "--window"},
                      {"DISPLAY=" + display.Name()});
  ASSERT_TRUE(window.Started());
  std::string line;
  ASSERT_TRUE(window.ReadLine(&line, 20000)) << "the window program said nothing";
  ASSERT_EQ(line, "asked 1");
  int status = -1;
  std::string id = QuorvaneTest::RunCommand(
      "DISPLAY=" + display.Name() + " xdotool search --name '^Attention$' 2>/dev/null | head -n 1", &status);
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  ASSERT_FALSE(id.empty()) << "the window is not on the screen";
  EXPECT_TRUE(WaitForUrgency(display, id, true)) << "the window never carried the urgency mark";
  ASSERT_EQ(Xdotool(display, "windowfocus --sync " + id), 0);
  EXPECT_TRUE(WaitForUrgency(display, id, false)) << "focusing the window left the mark";
}

}  // namespace
