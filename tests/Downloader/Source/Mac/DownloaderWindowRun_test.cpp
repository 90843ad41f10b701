// The downloader program in its window on a display of the test's own (Xvfb), downloading from a
// loopback swarm: opentracker and a libtorrent seed held to 1 MiB/s, so that the run is seen on
// its way. The screen is taken while it downloads and at its end, kept in the build's "artifacts"
// folder and probed: the progress bar's fill grows from screen to screen and reaches the bar's
// end, the status light is green all along, and the exit button turns from Cancel into Done. The
// program is started without --window: a display is enough. Skipped, saying why, only when Xvfb
// or the swarm's programs are missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Platform/UI/Image.h"
#include "Shared/SkinHandling/SkinResMng.h"
#include "Shared/SkinHandling/VKRAdditions.h"
#include "support/DownloaderBundle.h"
#include "support/InterfaceTesting.h"
#include "support/SwarmRig.h"
#include "support/TempDir.h"
#include "support/VirtualDisplay.h"
#include "support/WindowRun.h"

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

using Shown = QuorvaneTest::ShownWindow;
using QuorvaneTest::OnScreen;
using QuorvaneTest::SkinPixel;

// The visible top-level window of that content size, if any.
bool FindWindow(const VirtualDisplay& display, int width, int height, Shown* found) {
  for (const Shown& window : QuorvaneTest::ShownWindows(display)) {
    if (window.width == width && window.height >= height) {  // a menu bar above the content
      *found = window;
      return true;
    }
  }
  return false;
}

// The bar's full picture is green over red; the empty one a dull brown.
bool IsFull(const Color& c) { return c.green > c.red + 0.2; }

// How many of the bar's columns show the full picture, along its middle.
int FilledColumns(const ScreenPicture& screen, const Shown& window) {
  int filled = 0;
  for (int x = kBarX; x < kBarX + kBarWidth; ++x) filled += IsFull(OnScreen(screen, window, x, kBarY + 12));
  return filled;
}

void Keep(const ScreenPicture& screen, const std::string& name) { QuorvaneTest::KeepScreen(screen, "downloader-run-" + name); }

TEST(DownloaderWindowRun, ASwarmDownloadIsSeenInTheMainWindow) {
  for (const char* tool : {"xdotool", "xwd"}) {
    if (!QuorvaneTest::HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
  }
  if (!QuorvaneTest::HaveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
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
  const pid_t downloader = QuorvaneTest::StartWindowProgram(
      {QuorvaneTest::MakeDownloaderBundle(root + "/Game") + "/Contents/MacOS/downloader", "--responsefile=" + files.torrent, "--saveas=" + root + "/into", "--upnpby=0", "--dontusebonjour=1"},
      {"DISPLAY=" + display.Name(), "HOME=" + root, "TMPDIR=" + root + "/tmp", "XDG_DATA_HOME=" + root + "/data",
       "XDG_CACHE_HOME=" + root + "/cache", "XDG_CONFIG_HOME=" + root + "/config", "XDG_RUNTIME_DIR=" + root + "/run",
       // The test's display has no session bus.
       "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1",
       std::string("LSAN_OPTIONS=suppressions=") + QV_TEST_SOURCE_DIR + "/../Platform/UI/lsan.supp:print_suppressions=0"},
      output, {"XDG_", "LSAN_OPTIONS="});
  ASSERT_GT(downloader, 0);
  QuorvaneTest::ProgramReaper reaper{downloader};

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
  EXPECT_EQ(QuorvaneTest::WaitForExit(downloader, 60), 0) << QuorvaneTest::ReadWholeFile(output);
  std::string found;
  for (const auto& entry : fs::recursive_directory_iterator(root + "/into")) {
    if (entry.path().filename() == "game.bin") found = entry.path().string();
  }
  ASSERT_FALSE(found.empty()) << QuorvaneTest::ReadWholeFile(output);
  EXPECT_EQ(QuorvaneTest::Sha1OfFile(found), QuorvaneTest::Sha1OfFile(files.dataPath));
}

}  // namespace
