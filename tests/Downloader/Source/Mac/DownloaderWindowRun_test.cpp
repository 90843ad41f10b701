// The downloader program in its window on a display of the test's own (Xvfb), downloading from a
// loopback swarm: opentracker and a libtorrent seed held to 1 MiB/s, so that the run is seen on
// its way. The screen is taken while it downloads and at its end, kept in the build's "artifacts"
// folder and probed: the progress bar's fill grows from screen to screen and reaches the bar's
// end, the status light is green all along, and the exit button turns from Cancel into Done. The
// program is started without --window: a display is enough. Skipped, saying why, only when Xvfb
// or the swarm's programs are missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/UI/Image.h"
#include "Shared/SkinHandling/SkinResMng.h"
#include "Shared/SkinHandling/VKRAdditions.h"
#include "support/InterfaceTesting.h"
#include "support/SwarmRig.h"
#include "support/TempDir.h"
#include "support/VirtualDisplay.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Platform::UI::Color;
using Platform::UI::Image;
using Platform::UI::ImageRef;
using QuorvaneTest::ScreenPicture;
using QuorvaneTest::VirtualDisplay;

// The main window's widgets, in window coordinates (origin at the lower-left corner).
constexpr int kBarX = 22, kBarY = 54, kBarWidth = 300, kBarSpace = 13;
constexpr int kLightX = 330, kLightY = 58;
constexpr int kExitX = 600 - 130, kExitY = 40;

struct Shown {
  unsigned long id = 0;
  int left = 0, top = 0, width = 0, height = 0;
};

std::string Xdotool(const VirtualDisplay& display, const std::string& arguments) {
  return QuorvaneTest::RunCommand("DISPLAY=" + display.Name() + " xdotool " + arguments + " 2>/dev/null");
}

// The visible top-level window of that size, if any.
bool FindWindow(const VirtualDisplay& display, int width, int height, Shown* found) {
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
    if (window.width == width && window.height == height) {
      *found = window;
      return true;
    }
  }
  return false;
}

Color OnScreen(const ScreenPicture& screen, const Shown& window, int x, int y) {
  double r, g, b;
  screen.At(window.left + x, window.top + window.height - 1 - y, &r, &g, &b);
  return Color::RGB(r, g, b);
}

// The bar's full picture is green over red; the empty one a dull brown.
bool IsFull(const Color& c) { return c.green > c.red + 0.2; }

// How many of the bar's columns show the full picture, along its middle.
int FilledColumns(const ScreenPicture& screen, const Shown& window) {
  int filled = 0;
  for (int x = kBarX; x < kBarX + kBarWidth; ++x) filled += IsFull(OnScreen(screen, window, x, kBarY + 12));
  return filled;
}

void Keep(const ScreenPicture& screen, const std::string& name) {
  const std::string folder = std::string(QV_TEST_HELPER_DIR) + "/../artifacts";
  mkdir(folder.c_str(), 0755);
  std::vector<uint8_t> rgba;
  rgba.reserve(screen.pixels.size() * 4);
  for (uint32_t p : screen.pixels) rgba.insert(rgba.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), 255});
  if (screen.width <= 0) return;
  ImageRef picture = Image::FromRGBA(screen.width, screen.height, rgba.data(), static_cast<size_t>(screen.width) * 4);
  if (picture) picture->WritePNG(folder + "/downloader-run-" + name + ".png");
}

Color SkinPixel(const std::string& name, int x, int y) {
  ImageRef picture = VKRAdditions::imageNamed(name, true);
  EXPECT_TRUE(picture) << name;
  return picture ? QuorvaneTest::Probe(picture, x, y) : Color::Clear();
}

// The program copied into a bundle of the test's own, with the bundle's resources.
std::string MakeBundle(const std::string& root) {
  const std::string bundle = root + "/Game/Downloader.app";
  const fs::path built = fs::path(QV_DOWNLOADER_PROGRAM).parent_path().parent_path();
  fs::create_directories(bundle + "/Contents/MacOS");
  fs::copy_file(QV_DOWNLOADER_PROGRAM, bundle + "/Contents/MacOS/downloader");
  fs::copy_file(built / "Info.plist", bundle + "/Contents/Info.plist");
  fs::create_directories(bundle + "/Contents/Resources");
  fs::copy(built / "Resources", bundle + "/Contents/Resources", fs::copy_options::recursive);
  return bundle + "/Contents/MacOS/downloader";
}

pid_t Start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment, const std::string& output) {
  std::vector<std::string> env = environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.rfind("XDG_", 0) == 0 || text.rfind("HOME=", 0) == 0 || text.rfind("DISPLAY=", 0) == 0 ||
        text.rfind("LSAN_OPTIONS=", 0) == 0) {
      continue;
    }
    env.push_back(text);
  }
  std::vector<std::string> copies = arguments;
  std::vector<char*> argv, envp;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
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

TEST(DownloaderWindowRun, ASwarmDownloadIsSeenInTheMainWindow) {
  for (const char* tool : {"xdotool", "xwd"}) {
    if (!QuorvaneTest::HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
  }
  if (std::system((std::string(QuorvaneTest::SystemPython()) + " -c 'import libtorrent' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "python3-libtorrent is not installed";
  }
  QuorvaneTest::Opentracker tracker;
  if (!tracker.Available()) GTEST_SKIP() << "opentracker is not available";
  VirtualDisplay display(1024, 768);
  std::string why;
  if (!display.Started(&why)) GTEST_SKIP() << "no X server for the window test: " << why;
  QuorvaneTest::HeadlessApp();
  SkinResMng::Instance()->SetArchiveName("SkinDownloader.vkr");
  ASSERT_TRUE(SkinResMng::Instance()->Open(QV_SKIN_DIR));
  const ImageRef background = VKRAdditions::imageNamed("main_backgnd.png", true);
  ASSERT_TRUE(background);
  const int width = static_cast<int>(background->GetSize().width), height = static_cast<int>(background->GetSize().height);

  QuorvaneTest::TempDir dir;
  const std::string root = fs::canonical(dir.Path()).string();
  for (const char* folder : {"/data", "/cache", "/config", "/run", "/tmp"}) fs::create_directories(root + folder);
  // Six seconds at the seed's pace: several of the window's once-a-second redraws on the way.
  const QuorvaneTest::SwarmFiles files = QuorvaneTest::MakeSwarmFiles(dir, "game.bin", 96 * 65536 + 321, 65536, tracker.AnnounceUrl());
  ASSERT_FALSE(files.torrent.empty());
  tracker.Allow(QuorvaneTest::InfoHashHex(files.torrent));
  ASSERT_TRUE(tracker.Restart());
  QuorvaneTest::LibtorrentPeer seed(true, files.torrent, files.seedFolder, {}, 1 << 20);
  ASSERT_NE(seed.Port(), 0) << seed.Program().Transcript();

  const std::string output = root + "/downloader.out";
  const pid_t downloader = Start(
      {MakeBundle(root), "--responsefile=" + files.torrent, "--saveas=" + root + "/into", "--upnpby=0", "--dontusebonjour=1"},
      {"DISPLAY=" + display.Name(), "HOME=" + root, "TMPDIR=" + root + "/tmp", "XDG_DATA_HOME=" + root + "/data",
       "XDG_CACHE_HOME=" + root + "/cache", "XDG_CONFIG_HOME=" + root + "/config", "XDG_RUNTIME_DIR=" + root + "/run",
       // The test's display has no session bus.
       "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1",
       std::string("LSAN_OPTIONS=suppressions=") + QV_TEST_SOURCE_DIR + "/../Platform/UI/lsan.supp:print_suppressions=0"},
      output);
  ASSERT_GT(downloader, 0);
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } reaper{downloader};

  Shown main;
  for (const auto until = Clock::now() + std::chrono::seconds(60); !FindWindow(display, width, height, &main);) {
    ASSERT_LT(Clock::now(), until) << "no main window\n" << QuorvaneTest::ReadWholeFile(output);
    ASSERT_EQ(waitpid(downloader, nullptr, WNOHANG), 0) << QuorvaneTest::ReadWholeFile(output);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // On its way: every new fill seen is kept; the fill only grows, and at least two screens come
  // between an empty bar and a full one.
  // The bar's scale leaves out 13 points at either end: an empty bar shows the full picture's
  // left end, a full one all of it but the right end.
  int empty = 0, full = 0;
  for (int x = 0; x < kBarWidth - kBarSpace; ++x) {
    const bool green = IsFull(SkinPixel("progressbar.png", x, 12));
    empty += green && x < kBarSpace;
    full += green;
  }
  std::vector<int> fills;
  ScreenPicture screen;
  bool complete = false;
  for (const auto until = Clock::now() + std::chrono::seconds(90); !complete && Clock::now() < until;) {
    ASSERT_TRUE(display.Screenshot(&screen));
    const int filled = FilledColumns(screen, main);
    if (filled > 0 && (fills.empty() || filled != fills.back())) {
      fills.push_back(filled);
      if (filled < full) {
        Keep(screen, "during-" + std::to_string(fills.size()));
        EXPECT_COLOR_NEAR(OnScreen(screen, main, kExitX + 4, kExitY + 13), SkinPixel("btn_cancel_off.png", 4, 13));
      }
      EXPECT_COLOR_NEAR(OnScreen(screen, main, kLightX + 8, kLightY + 8), SkinPixel("green.png", 8, 8));
    }
    complete = QuorvaneTest::ReadWholeFile(output).find("download complete") != std::string::npos && filled == full &&
               QuorvaneTest::Near(OnScreen(screen, main, kExitX + 4, kExitY + 13), SkinPixel("btn_finished_off.png", 4, 13));
    if (!complete) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::string trail;
  for (int filled : fills) trail += " " + std::to_string(filled);
  ASSERT_TRUE(complete) << "the end was never shown (fills:" << trail << " from " << empty << " to " << full << ")\n"
                        << QuorvaneTest::ReadWholeFile(output);
  Keep(screen, "end");
  for (size_t i = 1; i < fills.size(); ++i) EXPECT_GT(fills[i], fills[i - 1]) << "fills:" << trail;
  int partial = 0;
  for (int filled : fills) partial += filled > empty && filled < full;
  EXPECT_GE(partial, 2) << "fills:" << trail << " from " << empty << " to " << full;
  // At the end the light is still green, the bar full to its last column, the exit button "Done".
  EXPECT_COLOR_NEAR(OnScreen(screen, main, kLightX + 8, kLightY + 8), SkinPixel("green.png", 8, 8));
  EXPECT_FALSE(QuorvaneTest::Near(SkinPixel("green.png", 8, 8), SkinPixel("yellow.png", 8, 8)));
  EXPECT_TRUE(IsFull(OnScreen(screen, main, kBarX + kBarWidth - kBarSpace - 1, kBarY + 12)));

  // The exit button (here its stand-in, a termination request) ends the program; the file is whole.
  kill(downloader, SIGTERM);
  EXPECT_EQ(WaitFor(downloader, 60), 0) << QuorvaneTest::ReadWholeFile(output);
  std::string found;
  for (const auto& entry : fs::recursive_directory_iterator(root + "/into")) {
    if (entry.path().filename() == "game.bin") found = entry.path().string();
  }
  ASSERT_FALSE(found.empty()) << QuorvaneTest::ReadWholeFile(output);
  EXPECT_EQ(QuorvaneTest::Sha1OfFile(found), QuorvaneTest::Sha1OfFile(files.dataPath));
}

}  // namespace
