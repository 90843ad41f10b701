// The automatic throttle in a background run of the downloader program on an X server of our own
// (Xvfb) that nobody touches: once the user has been away for the idle time the run leaves the
// background speed for the fast one, and input from xdotool brings it back at once. The run's
// download has no peer, so it goes on until the test ends it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/DownloaderBundle.h"
#include "support/HttpTestServer.h"
#include "support/MetainfoWriter.h"
#include "support/ProgramSpawn.h"
#include "support/TempDir.h"
#include "support/VirtualDisplay.h"

namespace {

namespace fs = std::filesystem;
using QuorvaneTest::ReadWholeFile;

void Write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Waits until the log holds text after position from; its position, or npos after the time-out.
size_t WaitForText(const std::string& log, const std::string& text, size_t from, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    const size_t at = ReadWholeFile(log).find(text, from);
    if (at != std::string::npos) return at;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::string::npos;
}

// The socket inode of the program's connection to the X server of display (":N"), from the
// socket table; empty when it holds none right now.
std::string DisplayConnection(pid_t pid, const std::string& display) {
  const std::string path = "/tmp/.X11-unix/X" + display.substr(1);
  std::istringstream table(QuorvaneTest::RunCommand("ss -xpn 2>/dev/null"));
  std::set<std::string> serverPeers, ownInodes;
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.size() < 8) continue;
    const std::string& local = w[4];
    if (local.size() >= path.size() && local.compare(local.size() - path.size(), path.size(), path) == 0) {
      serverPeers.insert(w[7]);
    } else if (line.find("pid=" + std::to_string(pid) + ",") != std::string::npos) {
      ownInodes.insert(w[5]);
    }
  }
  for (const std::string& inode : ownInodes) {
    if (serverPeers.count(inode) != 0) return inode;
  }
  return "";
}

TEST(AutoThrottleRun, AnIdleUserGetsTheFastSpeedAndInputBringsTheBackgroundSpeedBack) {
  if (!QuorvaneTest::HaveTool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  QuorvaneTest::VirtualDisplay display(320, 240);
  std::string why;
  if (!display.Started(&why)) GTEST_SKIP() << why;

  QuorvaneTest::TempDir temp;
  const std::string app = temp / "Game";
  const std::string bundle = QuorvaneTest::MakeDownloaderBundle(app);
  // The installed game the background run asks the server about.
  Write(app + "/Korrath Realms.app/Contents/Info.plist",
        "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>QuorvaneFileVersion</key>"
        "<string>3.0.2.8000</string></dict></plist>\n");
  Write(app + "/Data/interface.VKR/kor.ini", "Language=en\nCountry=US\n");
  QuorvaneTest::MakerMetainfo meta;
  meta.announce = "http://127.0.0.1:9/announce";  // refused: the download never ends by itself
  meta.name = "Patch";
  meta.content = std::string(400000, 'p');
  QuorvaneTest::HttpTestServer server;
  QuorvaneTest::HttpTestServerRoute route;
  route.body = QuorvaneTest::WriteMakerMetainfo(meta);
  route.lastModified = "Tue, 01 Dec 2026 10:00:00 GMT";
  server.Serve("/background/Kor-3.0.2.8000-PPC-OSX-enUS-BKGND.torrent", route);

  // Away after 2 s without input; a processor threshold of 100 % keeps the machine's own load
  // (other tests) out of the decision.
  const std::string log = temp / "run.txt";
  std::vector<std::string> environment = QuorvaneTest::DownloaderUserEnvironment(temp.Path());
  environment.push_back("DISPLAY=" + display.Name());
  const pid_t pid = QuorvaneTest::SpawnLogged(
      {bundle + "/Contents/MacOS/downloader", "--headless", "--background=1", "--bgseed=" + server.Url(""),
       "--upnpby=0", "--dontusebonjour=1", "--autothrottle=1", "--idleopt=2:100"},
      QuorvaneTest::WithTestEnvironment(environment), log);
  ASSERT_GT(pid, 0);
  const auto end = [&] {
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 300 && waitpid(pid, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  };

  const size_t fast = WaitForText(log, "AutoThrottle: fast speed", 0, std::chrono::seconds(60));
  if (fast == std::string::npos) {
    end();
    FAIL() << ReadWholeFile(log);
  }
  // One connection for every idle query: a connection per query counts as input on some servers.
  const std::string connection = DisplayConnection(pid, display.Name());
  EXPECT_FALSE(connection.empty());
  int status = -1;
  QuorvaneTest::RunCommand("DISPLAY=" + display.Name() + " xdotool mousemove 100 100 2>&1", &status);
  EXPECT_EQ(status, 0);
  const size_t back = WaitForText(log, "AutoThrottle: background speed", fast, std::chrono::seconds(10));
  // Away again: fast once more (the idle queries themselves must not count as input).
  const size_t again = back == std::string::npos
                           ? back
                           : WaitForText(log, "AutoThrottle: fast speed", back, std::chrono::seconds(30));
  EXPECT_EQ(DisplayConnection(pid, display.Name()), connection);
  end();
  EXPECT_NE(back, std::string::npos) << ReadWholeFile(log);
  EXPECT_NE(again, std::string::npos) << ReadWholeFile(log);
}

}  // namespace
