// The installer program in its windows on a display of the test's own (Xvfb), driven with xdotool
// as a user would: the install folder chosen through Select Folder in the window system's folder
// chooser, Install pressed, the progress window watched past 0 %, and OK pressed at the end. The
// screens of the path sheet, the progress window during the run and at its end are kept in the
// build's "artifacts" folder and probed for the skin's pictures where they belong. The program is
// started without --window: a display and no message log are enough. Skipped, saying why, only
// when Xvfb cannot start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "InterfaceFixture.h"
#include "Platform/UI/Image.h"
#include "Quorvane/Sys/Using.h"
#include "Sample/SampleMedia.h"
#include "support/TempDir.h"
#include "support/VirtualDisplay.h"

extern char** environ;

using Platform::UI::Color;
using Platform::UI::Image;
using Platform::UI::ImageRef;
using QuorvaneTest::ScreenPicture;
using QuorvaneTest::VirtualDisplay;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A top-level window on the screen: its content's place (upper-left origin) and its title.
struct Shown {
  unsigned long id = 0;
  int left = 0, top = 0, width = 0, height = 0;
  std::string title;
};

std::string Xdotool(const VirtualDisplay& display, const std::string& arguments, int* status = nullptr) {
  return QuorvaneTest::RunCommand("DISPLAY=" + display.Name() + " xdotool " + arguments + " 2>/dev/null", status);
}

std::vector<Shown> Windows(const VirtualDisplay& display) {
  std::vector<Shown> windows;
  std::istringstream ids(Xdotool(display, "search --onlyvisible --name ''"));
  for (unsigned long id = 0; ids >> id;) {
    Shown window;
    window.id = id;
    std::istringstream geometry(Xdotool(display, "getwindowgeometry --shell " + std::to_string(id)));
    for (std::string line; std::getline(geometry, line);) {
      const size_t equals = line.find('=');
      if (equals == std::string::npos) continue;
      const std::string name = line.substr(0, equals);
      const int value = std::atoi(line.c_str() + equals + 1);
      if (name == "X") window.left = value;
      if (name == "Y") window.top = value;
      if (name == "WIDTH") window.width = value;
      if (name == "HEIGHT") window.height = value;
    }
    window.title = Xdotool(display, "getwindowname " + std::to_string(id));
    while (!window.title.empty() && window.title.back() == '\n') window.title.pop_back();
    if (window.width > 1 && window.height > 1) windows.push_back(window);
  }
  return windows;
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

// The screen at a point of the window's content given with its origin at the lower-left corner.
Color OnScreen(const ScreenPicture& screen, const Shown& window, double x, double y) {
  double r, g, b;
  screen.At(window.left + static_cast<int>(x), window.top + window.height - 1 - static_cast<int>(y), &r, &g, &b);
  return Color::RGB(r, g, b);
}

// The screen now, kept among the build's artifacts under the name.
ScreenPicture Keep(const VirtualDisplay& display, const std::string& name) {
  ScreenPicture screen;
  EXPECT_TRUE(display.Screenshot(&screen)) << name;
  const std::string folder = std::string(QV_TEST_HELPER_DIR) + "/../artifacts";
  mkdir(folder.c_str(), 0755);
  std::vector<uint8_t> rgba;
  rgba.reserve(screen.pixels.size() * 4);
  for (uint32_t p : screen.pixels) rgba.insert(rgba.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), 255});
  if (screen.width > 0) {
    ImageRef picture = Image::FromRGBA(screen.width, screen.height, rgba.data(), static_cast<size_t>(screen.width) * 4);
    if (picture) picture->WritePNG(folder + "/installer-run-" + name + ".png");
  }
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

pid_t StartInstaller(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                     const std::string& output) {
  std::vector<std::string> env = environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool given = false;
    for (const std::string& mine : environment) given = given || text.substr(0, text.find('=') + 1) == mine.substr(0, mine.find('=') + 1);
    if (!given) env.push_back(text);
  }
  std::vector<std::string> copies = {QV_INSTALLER_PROGRAM};
  copies.insert(copies.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv, envp;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return child;
}

// Its exit code, or -1 when it had to be killed after the deadline.
int WaitFor(pid_t child, int seconds) {
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) != child) {
    if (Clock::now() > until) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(InstallerWindowRun, TheSampleIsInstalledThroughItsWindows) {
  for (const char* tool : {"xdotool", "xwd", "oggenc", "oggdec", "bsdiff", "bspatch", "objcopy"}) {
    if (!QuorvaneTest::HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
  }
  VirtualDisplay display(1024, 768);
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
  const pid_t installer = StartInstaller(
      {"--tomes=" + root + "/Media"},
      {"DISPLAY=" + display.Name(), "HOME=" + root + "/home", "TMPDIR=" + root + "/tmp", "XDG_DATA_HOME=" + root + "/data",
       "XDG_RUNTIME_DIR=" + root + "/run",
       // The test's display has no session bus: the folder chooser keeps its settings in memory.
       "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1",
       std::string("LSAN_OPTIONS=suppressions=") + QV_TEST_SOURCE_DIR + "/../Platform/UI/lsan.supp:print_suppressions=0"},
      output);
  ASSERT_GT(installer, 0);
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (kill(pid, 0) == 0) {
        kill(pid, SIGCONT);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } reaper{installer};

  // The path sheet (480 points wide), its folder chosen through Select Folder.
  Shown path;
  ASSERT_TRUE(WaitForWindow(display, [](const Shown& w) { return w.width == 480; }, &path))
      << "no install-path sheet\n" << QuorvaneTest::ReadWholeFile(output) << Describe(display);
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

  // The progress window (the release-notes variant, 600 by 420). The run is slowed by stopping the
  // program between short slices, so that it is seen on its way, and the screen is taken while the
  // program stands still.
  Shown progress;
  constexpr double kBarX = 150, kBarY = 60;
  bool caught = false;
  int seen = -1;
  std::string trail;
  for (const auto until = Clock::now() + std::chrono::seconds(60); !caught && seen < 100 && Clock::now() < until;) {
    kill(installer, SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    kill(installer, SIGSTOP);
    for (const Shown& window : Windows(display)) {
      if (window.width == 600 && window.height == 420) {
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
  }
  kill(installer, SIGCONT);
  ASSERT_TRUE(caught) << "the progress window was never seen between 18 and 95 % (seen:" << trail << ")";
  EXPECT_COLOR_NEAR(OnScreen(screen, progress, 470 + 4, 16 + 13), QuorvaneTest::SkinPixel("btn_cancel_off.png", 4, 13));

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
  ClickAt(display, end, 470 + 55, 16 + 13);
  ASSERT_EQ(WaitFor(installer, 60), 0) << QuorvaneTest::ReadWholeFile(output);

  // The game went below the chosen folder, as the sheet said.
  const std::string game = root + "/Chosen/Korrath Realms";
  for (const auto& [name, bytes] : sample.looseFiles) {
    EXPECT_EQ(QuorvaneTest::ReadWholeFile(game + "/" + name), bytes) << name;
  }
  EXPECT_FALSE(fs::exists(root + "/home/Games/Korrath Realms"));
}

}  // namespace
