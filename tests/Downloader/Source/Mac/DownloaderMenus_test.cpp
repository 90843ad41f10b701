// The downloader program's menus as a user reaches them: in its window on a display of the test's
// own (Xvfb), keys typed with xdotool. Control-comma opens the preferences window, control-Q
// quits: the sessions stop and the program ends by itself with the stopped status, its metainfo
// file untouched. Skipped, saying why, only when Xvfb or xdotool is missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/DownloaderBundle.h"
#include "support/MetainfoWriter.h"
#include "support/TempDir.h"
#include "support/VirtualDisplay.h"
#include "support/WindowRun.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using QuorvaneTest::VirtualDisplay;

TEST(DownloaderMenus, ControlCommaOpensThePreferencesAndControlQQuitsCleanly) {
  if (!QuorvaneTest::HaveTool("xdotool")) GTEST_SKIP() << "xdotool is missing";
  VirtualDisplay display(1024, 768);
  std::string why;
  if (!display.Started(&why)) GTEST_SKIP() << "no X server for the window test: " << why;

  QuorvaneTest::TempDir dir;
  const std::string root = fs::canonical(dir.Path()).string();
  for (const char* folder : {"/data", "/cache", "/config", "/run", "/tmp"}) fs::create_directories(root + folder);
  const std::string bundle = QuorvaneTest::MakeDownloaderBundle(root + "/Game");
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
       std::string("LSAN_OPTIONS=suppressions=") + QV_TEST_SOURCE_DIR + "/../Platform/UI/lsan.supp:print_suppressions=0"},
      output, {"XDG_", "LSAN_OPTIONS=", "DBUS_SESSION_BUS_ADDRESS="});
  ASSERT_GT(downloader, 0);
  QuorvaneTest::ProgramReaper reaper{downloader};

  // The main window, and the session waiting for peers behind it.
  std::vector<QuorvaneTest::ShownWindow> shown;
  for (const auto until = Clock::now() + std::chrono::seconds(60); (shown = QuorvaneTest::ShownWindows(display)).empty();) {
    ASSERT_LT(Clock::now(), until) << "no main window\n" << QuorvaneTest::ReadWholeFile(output);
    ASSERT_EQ(waitpid(downloader, nullptr, WNOHANG), 0) << QuorvaneTest::ReadWholeFile(output);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const unsigned long main = shown.front().id;
  const std::string focus = "windowfocus --sync " + std::to_string(main) + " ";

  QuorvaneTest::Xdotool(display, focus + "key ctrl+comma");
  for (const auto until = Clock::now() + std::chrono::seconds(30); QuorvaneTest::ShownWindows(display).size() < 2;) {
    ASSERT_LT(Clock::now(), until) << "control-comma opened no window\n" << QuorvaneTest::ReadWholeFile(output);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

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
