// The finished-install notice: a private session bus (dbus-daemon) with and without a stand-in
// notification service, a process without any bus, and the interface's part of it: nothing while
// the installer is in front, the attention request on the interface's thread otherwise.
#include "Application/UserNotification.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "Platform/Notification/DesktopNotification.h"
#include "Platform/RunLoop/RunLoop.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace {

using QuorvaneTest::ChildProcess;
using QuorvaneTest::ScopedEnvironment;

class RecordingAttention final : public UserAttention {
 public:
  bool IsFrontProcess() override {
    thread = std::this_thread::get_id();
    return front;
  }
  void RequestAttention() override { ++requests; }
  bool front = false;
  std::atomic<int> requests{0};
  std::thread::id thread;
};

std::string Hex(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out.empty() ? "-" : out;
}

// A line's "key=value" field.
std::string Field(const std::string& line, const std::string& key) {
  const size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  const size_t start = at + key.size() + 2;
  return line.substr(start, line.find(' ', start) - start);
}

class UserNotificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's thread is the interface's thread.
    ASSERT_TRUE(Platform::RunLoop::Main().BindToCurrentThread());
    if (!QuorvaneTest::HaveTool("dbus-daemon")) GTEST_SKIP() << "dbus-daemon missing";
    const std::string socket = temp / "bus";
    daemon = std::make_unique<ChildProcess>(std::vector<std::string>{
        "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1", "--address=unix:path=" + socket});
    ASSERT_TRUE(daemon->ReadLine(&address, 10000)) << "dbus-daemon did not start";
    bus = std::make_unique<ScopedEnvironment>("DBUS_SESSION_BUS_ADDRESS", address.c_str());
  }
  void TearDown() override { SetUserAttention(nullptr); }

  // The stand-in service on the bus; false when it did not come up.
  bool StartService() {
    service = std::make_unique<ChildProcess>(std::vector<std::string>{QV_TEST_HELPER_DIR "/notification_service"},
                                             std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + address});
    std::string line;
    return service->ReadLine(&line, 10000) && line == "ready";
  }

  QuorvaneTest::TempDir temp;
  std::unique_ptr<ChildProcess> daemon;
  std::unique_ptr<ChildProcess> service;
  std::unique_ptr<ScopedEnvironment> bus;
  std::string address;
};

TEST_F(UserNotificationTest, TheServiceGetsTheTextsIntact) {
  ASSERT_TRUE(StartService());
  EXPECT_TRUE(Platform::Notification::IsServiceRunning());
  // Quotes, a backslash and letters outside ASCII reach the service byte for byte.
  const std::string title = "Korrath \"Realms\" \\ Edition \xC3\x84\xC3\x96";
  const std::string message = "The installation succeeded. \xE2\x9C\x93";
  RecordingAttention attention;
  SetUserAttention(&attention);
  NotifyUser(title.c_str(), message.c_str());  // on the interface's own thread: at once
  std::string line;
  ASSERT_TRUE(service->ReadLine(&line, 10000));
  EXPECT_EQ(line.rfind("notify ", 0), 0u) << line;
  EXPECT_EQ(Field(line, "app"), Hex(title));
  EXPECT_EQ(Field(line, "summary"), Hex(title));
  EXPECT_EQ(Field(line, "body"), Hex(message));
  EXPECT_EQ(attention.requests.load(), 1);

  // In front, nothing at all: no attention request, no notification.
  attention.front = true;
  NotifyUser(title.c_str(), "not shown");
  EXPECT_EQ(attention.requests.load(), 1);
  attention.front = false;
  NotifyUser(title.c_str(), "shown");
  ASSERT_TRUE(service->ReadLine(&line, 10000));
  EXPECT_EQ(Field(line, "body"), Hex("shown")) << "the notice while in front was posted";
}

// From another thread the notice goes to the interface's thread, which runs it while the caller
// waits.
TEST_F(UserNotificationTest, AnotherThreadHandsItToTheInterface) {
  ASSERT_TRUE(StartService());
  RecordingAttention attention;
  SetUserAttention(&attention);
  std::atomic<bool> returned{false};
  std::thread install([&] {
    NotifyUser("Korrath Realms", "done");
    returned = true;
    Platform::PerformOnMainThread([] {}, false);  // wakes the loop to see it
  });
  Platform::RunLoop::Main().RunUntil([&] { return returned.load(); }, 20000);
  install.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(attention.thread, std::this_thread::get_id());
  EXPECT_EQ(attention.requests.load(), 1);
  std::string line;
  ASSERT_TRUE(service->ReadLine(&line, 10000));
  EXPECT_EQ(Field(line, "body"), Hex("done"));
}

// A bus without the service, or no bus at all: the attention request only.
TEST_F(UserNotificationTest, WithoutTheServiceOnlyTheAttentionRequest) {
  EXPECT_FALSE(Platform::Notification::IsServiceRunning());
  EXPECT_FALSE(Platform::Notification::Post("Korrath Realms", "Korrath Realms", "done", ""));
  RecordingAttention attention;
  SetUserAttention(&attention);
  NotifyUser("Korrath Realms", "done");
  EXPECT_EQ(attention.requests.load(), 1);

  // No bus: neither the address variable nor a bus socket in the runtime folder.
  ScopedEnvironment noAddress("DBUS_SESSION_BUS_ADDRESS", nullptr);
  ScopedEnvironment runtime("XDG_RUNTIME_DIR", temp.Path().c_str());
  QuorvaneTest::WriteWholeFile(temp / "bus-not-a-socket", "");
  EXPECT_EQ(Platform::Notification::SessionBusAddress(), "unix:path=" + temp / "bus");  // the daemon's socket
  ScopedEnvironment elsewhere("XDG_RUNTIME_DIR", (temp / "none").c_str());
  EXPECT_EQ(Platform::Notification::SessionBusAddress(), "");
  {
    // An address that would launch a bus counts as none; the other entries stay.
    ScopedEnvironment launching("DBUS_SESSION_BUS_ADDRESS", "autolaunch:");
    EXPECT_EQ(Platform::Notification::SessionBusAddress(), "");
    EXPECT_FALSE(Platform::Notification::IsServiceRunning());
    ScopedEnvironment mixed("DBUS_SESSION_BUS_ADDRESS", ("autolaunch:;" + address).c_str());
    EXPECT_EQ(Platform::Notification::SessionBusAddress(), address);
  }
  EXPECT_FALSE(Platform::Notification::IsServiceRunning());
  NotifyUser("Korrath Realms", "done");
  EXPECT_EQ(attention.requests.load(), 2);
}

}  // namespace
