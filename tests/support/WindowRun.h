// For tests that run a program in its windows on a display of their own (Xvfb), as a user would:
// the top-level windows on the screen as xdotool finds them, the screen's colour at a point of a
// window's content, a window's own content, screens kept among the build's artifacts, and the program started with its
// output in a file, waited for, and killed at the end if need be.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/UI/Color.h"
#include "Platform/UI/Image.h"
#include "support/InterfaceTesting.h"
#include "support/ProgramSpawn.h"
#include "support/TempDir.h"
#include "support/VirtualDisplay.h"

extern char** environ;

namespace QuorvaneTest {

// A top-level window on the screen: its content's place (upper-left origin) and its title.
struct ShownWindow {
  unsigned long id = 0;
  int left = 0, top = 0, width = 0, height = 0;
  std::string title;
};

// Its standard output; its standard error is dropped.
inline std::string Xdotool(const VirtualDisplay& display, const std::string& arguments, int* status = nullptr) {
  return RunCommand("DISPLAY=" + display.Name() + " xdotool " + arguments + " 2>/dev/null", status);
}

// The visible top-level windows larger than a point.
inline std::vector<ShownWindow> ShownWindows(const VirtualDisplay& display) {
  std::vector<ShownWindow> windows;
  std::istringstream ids(Xdotool(display, "search --onlyvisible --name ''"));
  for (unsigned long id = 0; ids >> id;) {
    ShownWindow window;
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
    if (window.width <= 1 || window.height <= 1) continue;
    window.title = Xdotool(display, "getwindowname " + std::to_string(id));
    while (!window.title.empty() && window.title.back() == '\n') window.title.pop_back();
    windows.push_back(window);
  }
  return windows;
}

// The window lies wholly on a screen of that size.
inline void ExpectWhollyOnScreen(const ShownWindow& w, int screenWidth, int screenHeight) {
  EXPECT_TRUE(w.left >= 0 && w.top >= 0 && w.left + w.width <= screenWidth && w.top + w.height <= screenHeight)
      << "\"" << w.title << "\" at " << w.left << "," << w.top << " " << w.width << "x" << w.height;
}

// The screen at a point of the window's content given with its origin at the lower-left corner.
inline Platform::UI::Color OnScreen(const ScreenPicture& screen, const ShownWindow& window, double x, double y) {
  double r, g, b;
  screen.At(window.left + static_cast<int>(x), window.top + window.height - 1 - static_cast<int>(y), &r, &g, &b);
  return Platform::UI::Color::RGB(r, g, b);
}

// The window's own content as the X server holds it. A window made with a visual other than the
// screen's (the toolkit changes its choice once the HTML engine has set up its drawing) shows black
// in a dump of the whole screen, though it is drawn; a dump of the window itself shows it.
inline bool WindowPicture(const VirtualDisplay& display, const ShownWindow& window, ScreenPicture* picture) {
  int status = -1;
  const std::string dump =
      RunCommand("xwd -silent -id " + std::to_string(window.id) + " -display " + display.Name() + " 2>/dev/null", &status);
  return status == 0 && ReadXwd(dump, picture);
}

// The screen kept as "<name>.png" in the build's artifacts folder.
inline void KeepScreen(const ScreenPicture& screen, const std::string& name) {
  const std::string folder = std::string(QV_TEST_HELPER_DIR) + "/../artifacts";
  mkdir(folder.c_str(), 0755);
  if (screen.width <= 0) return;
  std::vector<uint8_t> rgba;
  rgba.reserve(screen.pixels.size() * 4);
  for (uint32_t p : screen.pixels) rgba.insert(rgba.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), 255});
  Platform::UI::ImageRef picture =
      Platform::UI::Image::FromRGBA(screen.width, screen.height, rgba.data(), static_cast<size_t>(screen.width) * 4);
  if (picture) picture->WritePNG(folder + "/" + name + ".png");
}

// The program (argv[0] a path) with standard input from /dev/null and both outputs into the
// file. The environment given wins over the test's own for the same names; the test's own
// variables that begin with one of the prefixes dropped are not passed on. -1 when it could not
// start.
inline pid_t StartWindowProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                                const std::string& output, const std::vector<std::string>& dropped = {}) {
  std::vector<std::string> env = environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool skip = false;
    for (const std::string& mine : environment) skip = skip || text.substr(0, text.find('=') + 1) == mine.substr(0, mine.find('=') + 1);
    for (const std::string& prefix : dropped) skip = skip || text.rfind(prefix, 0) == 0;
    if (!skip) env.push_back(text);
  }
  return SpawnLogged(arguments, env, output);
}

// Its exit code, or -1 when it had to be killed after the deadline (or did not exit).
inline int WaitForExit(pid_t child, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) != child) {
    if (std::chrono::steady_clock::now() > until) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Kills the program (stopped or not) when the test ends before it has been waited for.
struct ProgramReaper {
  pid_t pid;
  ~ProgramReaper() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGCONT);
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace QuorvaneTest
