// The downloader program's menus as a user reaches them: in its window on a display of the test's
// own (Xvfb), keys typed with xdotool. Control-comma opens the preferences window, control-Q
// quits: the sessions stop and the program ends by itself with the stopped status, its metainfo
// file untouched. Skipped, saying why, only when Xvfb or xdotool is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/MetainfoWriter.h"
#include "support/TempDir.h"
#include "support/VirtualDisplay.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using QuorvaneTest::VirtualDisplay;

std::string Xdotool(const VirtualDisplay& display, const std::string& arguments) {
  return QuorvaneTest::RunCommand("DISPLAY=" + display.Name() + " xdotool " + arguments + " 2>/dev/null");
}

// The visible top-level windows, by id.
std::vector<unsigned long> VisibleWindows(const VirtualDisplay& display) {
  std::istringstream ids(Xdotool(display, "search --onlyvisible --name ''"));
  std::vector<unsigned long> found;
  for (unsigned long id = 0; ids >> id;) found.push_back(id);
  return found;
}

pid_t Start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment, const std::string& output) {
  std::vector<std::string> env = environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.rfind("XDG_", 0) == 0 || text.rfind("HOME=", 0) == 0 || text.rfind("DISPLAY=", 0) == 0 ||
        text.rfind("LSAN_OPTIONS=", 0) == 0 || text.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0) {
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

TEST(DownloaderMenus, ControlCommaOpensThePreferencesAndControlQQuitsCleanly) {
  if (!QuorvaneTest::HaveTool("xdotool")) GTEST_SKIP() << "xdotool is missing";
  VirtualDisplay display(1024, 768);
  std::string why;
  if (!display.Started(&why)) GTEST_SKIP() << "no X server for the window test: " << why;

  QuorvaneTest::TempDir dir;
  const std::string root = fs::canonical(dir.Path()).string();
  for (const char* folder : {"/data", "/cache", "/config", "/run", "/tmp"}) fs::create_directories(root + folder);
  const std::string bundle = root + "/Game/Downloader.app";
  const fs::path built = fs::path(QV_DOWNLOADER_PROGRAM).parent_path().parent_path();
  fs::create_directories(bundle + "/Contents/MacOS");
  fs::copy_file(QV_DOWNLOADER_PROGRAM, bundle + "/Contents/MacOS/downloader");
  fs::copy_file(built / "Info.plist", bundle + "/Contents/Info.plist");
  fs::copy(built / "Resources", bundle + "/Contents/Resources", fs::copy_options::recursive);
  // A download nobody serves: the run waits for peers until it is told to stop.
  QuorvaneTest::MakerMetainfo meta;
  meta.announce = "http://127.0.0.1:1/announce";  // nobody listens there
  meta.name = "Patch";
  meta.content = std::string(40000, 'p');
  const std::string metainfo = QuorvaneTest::WriteMakerMetainfo(meta);
  QuorvaneTest::WriteWholeFile(root + "/patch.torrent", metainfo);

  const std::string output = root + "/downloader.out";
  const pid_t downloader = Start(
      {bundle + "/Contents/MacOS/downloader", "--responsefile=" + root + "/patch.torrent", "--saveas=" + root + "/into",
       "--upnpby=0", "--dontusebonjour=1"},
      {"DISPLAY=" + display.Name(), "HOME=" + root, "TMPDIR=" + root + "/tmp", "XDG_DATA_HOME=" + root + "/data",
       "XDG_CACHE_HOME=" + root + "/cache", "XDG_CONFIG_HOME=" + root + "/config", "XDG_RUNTIME_DIR=" + root + "/run",
       "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1",
       std::string("LSAN_OPTIONS=suppressions=") + QV_TEST_SOURCE_DIR + "/../Platform/UI/lsan.supp:print_suppressions=0"},
      output);
  ASSERT_GT(downloader, 0);
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } reaper{downloader};

  // The main window, and the session waiting for peers behind it.
  std::vector<unsigned long> shown;
  for (const auto until = Clock::now() + std::chrono::seconds(60); (shown = VisibleWindows(display)).empty();) {
    ASSERT_LT(Clock::now(), until) << "no main window\n" << QuorvaneTest::ReadWholeFile(output);
    ASSERT_EQ(waitpid(downloader, nullptr, WNOHANG), 0) << QuorvaneTest::ReadWholeFile(output);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const unsigned long main = shown.front();
  const std::string focus = "windowfocus --sync " + std::to_string(main) + " ";

  Xdotool(display, focus + "key ctrl+comma");
  for (const auto until = Clock::now() + std::chrono::seconds(30); VisibleWindows(display).size() < 2;) {
    ASSERT_LT(Clock::now(), until) << "control-comma opened no window\n" << QuorvaneTest::ReadWholeFile(output);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  Xdotool(display, focus + "key ctrl+q");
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
