// Showing a file in the user's file manager from a program with a real window (Xvfb): on a private
// session bus the file manager's ShowItems call gets the file's URI, its bytes escaped; with no
// file manager on the bus the file's folder is opened instead (a stand-in xdg-open first in PATH
// records what it is given); without a display nothing is handed on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/VirtualDisplay.h"

namespace {

using QuorvaneTest::ChildProcess;
using QuorvaneTest::VirtualDisplay;

class FileManagerHandOff : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"dbus-daemon", "Xvfb"}) {
      if (!QuorvaneTest::HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
    }
    display = std::make_unique<VirtualDisplay>(320, 240);
    std::string why;
    if (!display->Started(&why)) GTEST_SKIP() << "no X server: " << why;
    daemon = std::make_unique<ChildProcess>(std::vector<std::string>{
        "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1", "--address=unix:path=" + temp / "bus"});
    ASSERT_TRUE(daemon->ReadLine(&address, 10000)) << "dbus-daemon did not start";
    // The stand-in opener writes its arguments where the test reads them.
    mkdir((temp / "bin").c_str(), 0755);
    QuorvaneTest::WriteWholeFile(temp / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + temp / "opened" + "\"\n");
    chmod((temp / "bin/xdg-open").c_str(), 0755);
  }

  // Runs the helper on the path; its answer line.
  std::string Reveal(const std::string& path, const std::string& backend) {
    const char* pathVariable = std::getenv("PATH");
    ChildProcess helper({std::string(QV_TEST_HELPER_DIR) + "/ui_reveal_file", path, backend},
                        {"DISPLAY=" + display->Name(), "DBUS_SESSION_BUS_ADDRESS=" + address, "NO_AT_BRIDGE=1",
                         "GSETTINGS_BACKEND=memory",
                         "PATH=" + temp / "bin" + ":" + (pathVariable != nullptr ? pathVariable : "/usr/bin:/bin")});
    std::string line;
    helper.ReadLine(&line, 20000);
    EXPECT_EQ(helper.Wait(20000), 0) << line;
    return line;
  }

  // What the stand-in opener was given, once it wrote it (or after the deadline).
  std::string Opened(bool expectSomething) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(expectSomething ? 20 : 1);
    while (std::chrono::steady_clock::now() < until) {
      std::string text = QuorvaneTest::ReadWholeFile(temp / "opened");
      if (!text.empty()) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return QuorvaneTest::ReadWholeFile(temp / "opened");
  }

  QuorvaneTest::TempDir temp;
  std::unique_ptr<VirtualDisplay> display;
  std::unique_ptr<ChildProcess> daemon;
  std::string address;
};

TEST_F(FileManagerHandOff, TheFileManagerGetsTheFilesUriElseItsFolderOpens) {
  auto manager = std::make_unique<ChildProcess>(std::vector<std::string>{std::string(QV_TEST_HELPER_DIR) + "/file_manager"},
                                                std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + address});
  std::string line;
  ASSERT_TRUE(manager->ReadLine(&line, 10000));
  ASSERT_EQ(line, "ready");
  EXPECT_EQ(Reveal("/downloads/Korrath Realms/data 100%.bin.part", "--window"), "selected 1");
  ASSERT_TRUE(manager->ReadLine(&line, 10000));
  EXPECT_EQ(line, "show file:///downloads/Korrath%20Realms/data%20100%25.bin.part");
  EXPECT_EQ(Opened(false), "");  // the file manager took it

  // Without a display nothing reaches the desktop.
  EXPECT_EQ(Reveal("/downloads/headless.bin", "--headless"), "selected 1");
  EXPECT_FALSE(manager->ReadLine(&line, 500)) << line;

  // No file manager on the bus: the folder opens.
  manager.reset();
  EXPECT_EQ(Reveal("/downloads/Korrath Realms/game.bin", "--window"), "selected 1");
  EXPECT_EQ(Opened(true), "file:///downloads/Korrath%20Realms\n");
}

}  // namespace
