/*
 * Starts copies of a real helper program, in a bundle or on its own, and checks what they receive
 * and how their end is noticed. A probe reports its process id and arguments on one FIFO and waits
 * on another, so a test can examine a live process before letting it go. The order is to open the
 * channel, launch, read the report, check the running state and release, then wait for the quit
 * callback or for the process to vanish. Waits end after 30 seconds, so a failed launch cannot
 * hang the run.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Quorvane/Sys/System.h"
#include "support/TempDir.h"

namespace System = Quorvane::System;
namespace fs = std::filesystem;

namespace {

const std::string kProbe = std::string(QV_TEST_HELPER_DIR) + "/qv_launch_probe";

// Counts quit callbacks and lets the test wait for them.
struct QuitCounter {
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;

  static void OnQuit(void* argument) {
    auto* self = static_cast<QuitCounter*>(argument);
    std::lock_guard<std::mutex> lock(self->mutex);
    ++self->calls;
    // Notifying under the lock keeps the waiter from returning, and the test from destroying the
    // counter, while the condition variable is still in use here.
    self->changed.notify_all();
  }
  // Succeeds once the count reaches the wanted number or passes it, so a surplus call goes
  // unnoticed here; Calls() is there to check the exact count.
  bool WaitFor(int wanted) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return calls >= wanted; });
  }
  int Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
};

// The probe reports on one FIFO and stays until a byte arrives on the other. Both are held open
// for reading and writing here, so neither side ever blocks in open().
class ProbeChannel {
 public:
  explicit ProbeChannel(const QuorvaneTest::TempDir& dir) : report_(dir / "report"), hold_(dir / "hold") {
    mkfifo(report_.c_str(), 0600);
    mkfifo(hold_.c_str(), 0600);
    // Because this side also holds a write end, reading gives no end of file when a probe exits.
    // O_NONBLOCK makes an empty FIFO return at once, leaving the waiting to poll.
    reportFd_ = open(report_.c_str(), O_RDWR | O_NONBLOCK);
    holdFd_ = open(hold_.c_str(), O_RDWR | O_NONBLOCK);
  }
  ~ProbeChannel() {
    // Releasing here too lets a probe quit when a failed ASSERT leaves the test early.
    Release();
    close(reportFd_);
    close(holdFd_);
  }

  std::string Arguments() const { return "--report=" + report_ + "\n--hold=" + hold_ + "\n"; }

  // The next report, up to its END line; empty after 30 s without one.
  std::string NextReport() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      // One read may bring part of a report or more than one. Whatever follows the four characters
      // of "END\n" stays in buffered_ for the next call.
      size_t end = buffered_.find("END\n");
      if (end != std::string::npos) {
        std::string report = buffered_.substr(0, end);
        buffered_.erase(0, end + 4);
        return report;
      }
      // The time left is worked out again from the fixed deadline, so a report arriving in pieces
      // cannot stretch the wait.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd entry{reportFd_, POLLIN, 0};
      if (poll(&entry, 1, static_cast<int>(left.count())) == 1) {
        char chunk[4096];
        ssize_t got = read(reportFd_, chunk, sizeof chunk);
        if (got > 0) buffered_.append(chunk, static_cast<size_t>(got));
      }
    }
  }
  // Looks at text already read and at the FIFO, without waiting. It can miss a report still on its
  // way, so ask only after the processes concerned have quit.
  bool HasPendingReport() {
    pollfd entry{reportFd_, POLLIN, 0};
    return !buffered_.empty() || poll(&entry, 1, 0) == 1;
  }

  // Lets every waiting probe quit.
  void Release() {
    if (!released_) released_ = write(holdFd_, "q", 1) == 1;
  }

 private:
  std::string report_, hold_, buffered_;
  int reportFd_ = -1;
  int holdFd_ = -1;
  bool released_ = false;
};

std::vector<std::string> ReportedArguments(const std::string& report) {
  std::vector<std::string> arguments;
  size_t at = 0;
  while (at < report.size()) {
    size_t end = report.find('\n', at);
    std::string line = report.substr(at, end - at);
    if (line.rfind("arg=", 0) == 0) arguments.push_back(line.substr(4));
    // A last line without a newline must end the loop here: adding 1 to npos would wrap to 0 and
    // start over from the beginning.
    at = end == std::string::npos ? report.size() : end + 1;
  }
  return arguments;
}

pid_t ReportedPid(const std::string& report) {
  // A report that does not begin with "pid=" gives 0. std::stol stops at the first character that
  // is not a digit, so the following lines do no harm.
  return report.rfind("pid=", 0) == 0 ? static_cast<pid_t>(std::stol(report.substr(4))) : 0;
}

// A bundle folder around a copy of the probe: <dir>/Game.app/Contents/MacOS/Game.
std::string MakeBundle(const QuorvaneTest::TempDir& dir, const std::string& plistExecutable) {
  std::string bundle = dir / "Game.app";
  fs::create_directories(bundle + "/Contents/MacOS");
  // An empty argument means no Info.plist, and the program is named Game like its bundle.
  // Otherwise the plist is what connects the bundle to a program of another name.
  std::string name = plistExecutable.empty() ? "Game" : plistExecutable;
  fs::copy_file(kProbe, bundle + "/Contents/MacOS/" + name);
  if (!plistExecutable.empty()) {
    QuorvaneTest::WriteWholeFile(bundle + "/Contents/Info.plist",
                                 "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n"
                                 "  <key>CFBundleName</key><string>Game</string>\n"
                                 "  <key>CFBundleExecutable</key>\n  <string>" +
                                     plistExecutable + "</string>\n</dict></plist>\n");
  }
  return bundle;
}

bool ProcessGone(pid_t pid) {
  // A zombie would keep its /proc entry: gone means reaped.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (fs::exists("/proc/" + std::to_string(pid))) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

TEST(Launch, BundleRunsWithItsArgumentsAndReportsItsQuitOnce) {
  QuorvaneTest::TempDir dir;
  ProbeChannel channel(dir);
  const std::string bundle = MakeBundle(dir, "game-bin");
  QuitCounter quits;

  ASSERT_FALSE(System::IsApplicationRunning(bundle.c_str()));
  // Empty lines are skipped and the Finder's serial-number argument never reaches the program.
  std::string args = channel.Arguments() + "--x\n\n\n-psn_0_12345\nlast word";
  ASSERT_TRUE(System::LaunchApplicationWithArguments(bundle.c_str(), args.c_str(), &QuitCounter::OnQuit, &quits,
                                                     false));
  std::string report = channel.NextReport();
  ASSERT_FALSE(report.empty()) << "the probe did not report";
  std::vector<std::string> arguments = ReportedArguments(report);
  // The five are the program path, the two channel arguments, "--x" and "last word". Arguments are
  // split at newlines only, so the space stays inside the last one.
  ASSERT_EQ(arguments.size(), 5u) << report;
  EXPECT_EQ(fs::path(arguments[0]).filename(), "game-bin");
  EXPECT_EQ(arguments[3], "--x");
  EXPECT_EQ(arguments[4], "last word");

  // Paths inside the bundle count as the running application, and letter case is ignored.
  // "Game.appx" and "Game.ap" must fail, so comparing a mere prefix is not enough: a match has to
  // end at a whole path component.
  struct Case {
    std::string path;
    bool running;
  } cases[] = {
      {bundle, true},
      {bundle + "/Contents/MacOS/game-bin", true},
      {bundle + "/Contents/Resources/whatever", true},
      {dir / "game.APP", true},
      {dir / "Game.appx", false},
      {dir / "Game.ap", false},
      {dir.Path(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(System::IsApplicationRunning(c.path.c_str()), c.running) << c.path;
  std::string backslashed = bundle;
  for (char& ch : backslashed) {
    if (ch == '/') ch = '\\';
  }
  EXPECT_TRUE(System::IsApplicationRunning(backslashed.c_str()));

  EXPECT_EQ(quits.Calls(), 0);
  channel.Release();
  ASSERT_TRUE(quits.WaitFor(1));
  // Asked right after the callback: by the time a quit is reported, the application must no longer
  // count as running.
  EXPECT_FALSE(System::IsApplicationRunning(bundle.c_str()));
  EXPECT_TRUE(ProcessGone(ReportedPid(report)));
  // Counted last, so that a second callback has had time to show up.
  EXPECT_EQ(quits.Calls(), 1);
}

TEST(Launch, ReuseKeepsTheRunningInstance) {
  QuorvaneTest::TempDir dir;
  ProbeChannel channel(dir);
  const std::string bundle = MakeBundle(dir, "");  // no Info.plist: named like the bundle
  QuitCounter first, second;

  ASSERT_TRUE(System::LaunchApplicationWithArguments(bundle.c_str(), channel.Arguments().c_str(), &QuitCounter::OnQuit,
                                                     &first, true));
  std::string report = channel.NextReport();
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(fs::path(ReportedArguments(report).at(0)).filename(), "Game");

  // With reuse on, the running instance is kept and no process starts, yet this second callback
  // must also hear of its quit.
  ASSERT_TRUE(System::LaunchApplication(bundle.c_str(), &QuitCounter::OnQuit, &second, true));
  channel.Release();
  ASSERT_TRUE(first.WaitFor(1));
  ASSERT_TRUE(second.WaitFor(1));
  EXPECT_FALSE(channel.HasPendingReport()) << "a second instance was started";
  EXPECT_FALSE(System::IsApplicationRunning(bundle.c_str()));
}

TEST(Launch, PlainExecutableWithoutCallbackIsReaped) {
  QuorvaneTest::TempDir dir;
  ProbeChannel channel(dir);
  ASSERT_TRUE(System::LaunchApplicationWithArguments(kProbe.c_str(), channel.Arguments().c_str(), nullptr, nullptr,
                                                     false));
  std::string report = channel.NextReport();
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(ReportedArguments(report).at(0), kProbe);
  EXPECT_TRUE(System::IsApplicationRunning(kProbe.c_str()));
  channel.Release();
  // Even without a callback the launcher has to collect the finished child, or its zombie entry
  // would make this wait time out.
  EXPECT_TRUE(ProcessGone(ReportedPid(report)));
}

TEST(Launch, RefusesWhatCannotBeStarted) {
  QuorvaneTest::TempDir dir;
  fs::create_directories(dir / "Empty.app/Contents/MacOS");
  QuorvaneTest::WriteWholeFile(dir / "notes.txt", "not a program");
  fs::create_directories(dir / "Bad.app/Contents/MacOS");
  QuorvaneTest::WriteWholeFile(dir / "Bad.app/Contents/Info.plist",
                               "<key>CFBundleExecutable</key><string>../../../notes.txt</string>");
  // Made executable for the loop, so that Bad.app is not refused merely for a missing permission;
  // the bit is taken away again before notes.txt is tried directly.
  chmod((dir / "notes.txt").c_str(), 0755);
  const std::string paths[] = {dir / "missing", dir / "Empty.app", dir / "notes.txt.none", dir / "Bad.app"};
  for (const std::string& path : paths) {
    EXPECT_FALSE(System::LaunchApplication(path.c_str(), nullptr, nullptr, false)) << path;
  }
  chmod((dir / "notes.txt").c_str(), 0644);
  EXPECT_FALSE(System::LaunchApplication((dir / "notes.txt").c_str(), nullptr, nullptr, false));
  EXPECT_FALSE(System::LaunchApplication(nullptr, nullptr, nullptr, false));
  EXPECT_FALSE(System::IsApplicationRunning(nullptr));
}
