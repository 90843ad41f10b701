// The downloader program's menus as a user reaches them: in its window on a display of the test's
// own (Xvfb), keys typed with xdotool. The main window shows the release notes its bundle's pane
// file names. Control-comma opens the preferences window; the main
// window's menu bar, opened with F10 and walked with the arrow keys, opens the connection
// information, the log and the about panel, each wholly on the screen, and the connection
// information shows its peer table's columns inside the table with a scroller to reach the last
// of them; control-Q quits: the sessions stop and the program ends by itself with the stopped
// status, its metainfo file untouched. Skipped, saying why, only when Xvfb or xdotool is missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/DownloaderBundle.h"
#include "support/InterfaceTesting.h"
#include "support/MetainfoWriter.h"
#include "support/TempDir.h"
#include "support/VirtualDisplay.h"
#include "support/WindowRun.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using QuorvaneTest::VirtualDisplay;
using Shown = QuorvaneTest::ShownWindow;

constexpr int kScreenWidth = 1024, kScreenHeight = 768;

// The shown window of that content width that was not shown before, waited for.
bool WaitForNewWindow(const VirtualDisplay& display, const std::vector<unsigned long>& before, int width, Shown* found) {
  for (const auto until = Clock::now() + std::chrono::seconds(30); Clock::now() < until;) {
    for (const Shown& w : QuorvaneTest::ShownWindows(display)) {
      if (w.width == width && std::find(before.begin(), before.end(), w.id) == before.end()) {
        *found = w;
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::vector<unsigned long> Ids(const VirtualDisplay& display) {
  std::vector<unsigned long> ids;
  for (const Shown& w : QuorvaneTest::ShownWindows(display)) ids.push_back(w.id);
  return ids;
}

TEST(DownloaderMenus, ControlCommaOpensThePreferencesAndControlQQuitsCleanly) {
  if (!QuorvaneTest::HaveTool("xdotool")) GTEST_SKIP() << "xdotool is missing";
  VirtualDisplay display(1024, 768);
  std::string why;
  if (!display.Started(&why)) GTEST_SKIP() << "no X server for the window test: " << why;

  QuorvaneTest::TempDir dir;
  const std::string root = fs::canonical(dir.Path()).string();
  for (const char* folder : {"/data", "/cache", "/config", "/run", "/tmp"}) fs::create_directories(root + folder);
  const std::string bundle = QuorvaneTest::MakeDownloaderBundle(root + "/Game");
  QuorvaneTest::WriteWholeFile(root + "/notes.html", "<h1>Patch notes</h1><p>What changed in this patch, and why.</p>");
  QuorvaneTest::WriteWholeFile(bundle + "/Contents/Resources/downloader.pane", "file://" + root + "/notes.html\n");
  // A download nobody serves: the run waits for peers until it is told to stop.
  QuorvaneTest::MakerMetainfo meta;
  meta.announce = "http://127.0.0.1:1/announce";  // nobody listens there
  meta.name = "Patch";
  meta.content = std::string(40000, 'p');
  const std::string metainfo = QuorvaneTest::WriteMakerMetainfo(meta);
  QuorvaneTest::WriteWholeFile(root + "/patch.torrent", metainfo);

  const std::string output = root + "/downloader.out";
  const pid_t downloader = QuorvaneTest::StartWindowProgram(
      {bundle + "/Contents/MacOS/downloader", "--responsefile=" + root + "/patch.torrent", "--saveas=" + root + "/into",
       "--upnpby=0", "--dontusebonjour=1"},
      {"DISPLAY=" + display.Name(), "HOME=" + root, "TMPDIR=" + root + "/tmp", "XDG_DATA_HOME=" + root + "/data",
       "XDG_CACHE_HOME=" + root + "/cache", "XDG_CONFIG_HOME=" + root + "/config", "XDG_RUNTIME_DIR=" + root + "/run",
       "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1",
       // The HTML engine's threads stop LeakSanitizer's tracer at the end of a run that showed a page.
       "LSAN_OPTIONS=detect_leaks=0"},
      output, {"XDG_", "LSAN_OPTIONS=", "DBUS_SESSION_BUS_ADDRESS="});
  ASSERT_GT(downloader, 0);
  QuorvaneTest::ProgramReaper reaper{downloader};

  // The main window (600 wide), and the session waiting for peers behind it.
  const auto mainShown = [&] {
    std::vector<Shown> found;
    for (const Shown& w : QuorvaneTest::ShownWindows(display)) {
      if (w.width == 600) found.push_back(w);
    }
    return found;
  };
  std::vector<QuorvaneTest::ShownWindow> shown;
  for (const auto until = Clock::now() + std::chrono::seconds(60); (shown = mainShown()).empty();) {
    ASSERT_LT(Clock::now(), until) << "no main window\n" << QuorvaneTest::ReadWholeFile(output);
    ASSERT_EQ(waitpid(downloader, nullptr, WNOHANG), 0) << QuorvaneTest::ReadWholeFile(output);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const unsigned long main = shown.front().id;
  // The release-notes pane (22, 96, 550 by 300): white paper with dark text on it.
  {
    int paper = 0, ink = 0;
    for (const auto until = Clock::now() + std::chrono::seconds(30); (paper < 20000 || ink < 50) && Clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      QuorvaneTest::ScreenPicture screen;
      ASSERT_TRUE(display.Screenshot(&screen));
      paper = ink = 0;
      Shown now;  // where it is now, once placed
      for (const Shown& w : QuorvaneTest::ShownWindows(display)) {
        if (w.id == main) now = w;
      }
      for (int x = 22; x < 572; x += 2) {
        for (int y = 96; y < 396; y += 2) {
          const Platform::UI::Color c = QuorvaneTest::OnScreen(screen, now, x, y);
          paper += c.red > 0.95 && c.green > 0.95 && c.blue > 0.95;
          ink += c.red < 0.35 && c.green < 0.35 && c.blue < 0.35;
        }
      }
      if (paper >= 20000 && ink >= 50) QuorvaneTest::KeepScreen(screen, "downloader-release-notes");
    }
    EXPECT_GE(paper, 20000) << "no release notes in the main window";
    EXPECT_GE(ink, 50) << "no text in the release notes";
  }
  const std::string focus = "windowfocus --sync " + std::to_string(main) + " ";

  {
    const std::vector<unsigned long> before = Ids(display);
    QuorvaneTest::Xdotool(display, focus + "key ctrl+comma");
    Shown preferences;
    ASSERT_TRUE(WaitForNewWindow(display, before, 420, &preferences)) << "control-comma opened no window\n"
                                                                      << QuorvaneTest::ReadWholeFile(output);
    QuorvaneTest::ExpectWhollyOnScreen(preferences, kScreenWidth, kScreenHeight);
  }

  // The menus: "Downloader" first, "View" the fourth; F10 opens the first with no item chosen yet.
  const auto choose = [&](const std::string& keys, int width, const char* what) {
    const std::vector<unsigned long> before = Ids(display);
    QuorvaneTest::Xdotool(display, focus + "key F10");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    QuorvaneTest::Xdotool(display, "key --delay 150 " + keys);
    Shown shownWindow;
    EXPECT_TRUE(WaitForNewWindow(display, before, width, &shownWindow)) << what << " did not open\n"
                                                                       << QuorvaneTest::ReadWholeFile(output);
    QuorvaneTest::ExpectWhollyOnScreen(shownWindow, kScreenWidth, kScreenHeight);
    return shownWindow;
  };
  const Shown info = choose("Right Right Right Down Return", 640, "View > Connection Info");
  QuorvaneTest::ScreenPicture screen;
  ASSERT_TRUE(display.Screenshot(&screen));
  QuorvaneTest::KeepScreen(screen, "downloader-connection-info");
  // The peer table (20, 20, 600 by 298): its header band in the header's colour across the
  // columns, and the last of them reached by the scroller along its bottom edge.
  const Platform::UI::Color header = Platform::UI::Color::RGB(0.8118, 0.7137, 0.4863);
  EXPECT_COLOR_NEAR(QuorvaneTest::OnScreen(screen, info, 20 + 40, 20 + 298 - 8), header);
  EXPECT_COLOR_NEAR(QuorvaneTest::OnScreen(screen, info, 20 + 570, 20 + 298 - 8), header);
  EXPECT_COLOR_NEAR(QuorvaneTest::OnScreen(screen, info, 20 + 10, 20 + 7), Platform::UI::Color::Gray(0.62));
  choose("Right Right Right Down Down Return", 560, "View > Log");
  choose("Down Return", 300, "Downloader > About");

  QuorvaneTest::Xdotool(display, focus + "key ctrl+q");
  int status = 0;
  pid_t ended = 0;
  for (const auto until = Clock::now() + std::chrono::seconds(60); (ended = waitpid(downloader, &status, WNOHANG)) == 0;) {
    ASSERT_LT(Clock::now(), until) << "control-Q did not end the run\n" << QuorvaneTest::ReadWholeFile(output);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(ended, downloader);
  reaper.pid = -1;
  ASSERT_TRUE(WIFEXITED(status)) << QuorvaneTest::ReadWholeFile(output);
  EXPECT_EQ(WEXITSTATUS(status), 1) << "a stopped download ends with status 1\n" << QuorvaneTest::ReadWholeFile(output);
  EXPECT_EQ(QuorvaneTest::ReadWholeFile(root + "/patch.torrent"), metainfo);
}

}  // namespace
