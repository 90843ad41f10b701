// The installer's launcher link against the stand-in launcher, a real process on a loopback port:
// every message as the launcher sees it on the wire, the launcher's own requests, and a launcher
// that refuses, stays silent, sends garbage or vanishes.
#include "Application/LauncherLink.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <zlib.h>

#include "support/LauncherStandIn.h"

namespace {

using QuorvaneTest::LauncherStandIn;
using QuorvaneTest::StandInEvent;

class RecordingTarget final : public LauncherLinkTarget {
 public:
  void CancelFromLauncher() override { ++cancels; }
  void ToggleWindow() override { ++toggles; }
  std::atomic<int> cancels{0};
  std::atomic<int> toggles{0};
};

// Short waits, so the silent launcher costs a second, not ten.
CommChannel::ChannelSettings QuickSettings() {
  CommChannel::ChannelSettings settings;
  settings.connectTimeoutMicroseconds = 2000000;
  settings.replyTimeoutMilliseconds = 1000;
  return settings;
}

bool WaitFor(const std::atomic<int>& value, int wanted) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (value.load() < wanted && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return value.load() >= wanted;
}

std::string Values(std::initializer_list<long> values) {
  std::string text;
  for (long v : values) text += (text.empty() ? "" : ",") + std::to_string(v);
  return text;
}

class LauncherLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(launcher.Port(), 0) << "the stand-in launcher did not start"; }

  // Connects a link and checks the hello as the launcher got it.
  void ConnectAndCheckHello(LauncherLink& link) {
    ASSERT_TRUE(link.Connect(LauncherLink::kInstallerIdentifier, &target));
    EXPECT_TRUE(link.IsConnected());
    const StandInEvent hello = launcher.Next("message", 10000);
    EXPECT_EQ(hello.Number("type"), 0x8001);
    EXPECT_EQ(hello["values"], Values({1001, getpid(), 0, 0, 0, 0, 0}));
    EXPECT_EQ(hello.Number("flags"), 1);  // waits for the acknowledgement
    EXPECT_EQ(hello.Number("size"), 0);
  }

  LauncherStandIn launcher;
  RecordingTarget target;
};

TEST_F(LauncherLinkTest, FromHelloToTheFinishedMessage) {
  LauncherLink link(static_cast<uint16_t>(launcher.Port()), QuickSettings());
  ConnectAndCheckHello(link);

  EXPECT_TRUE(link.SendProgress(123 * 10000, 1000000));
  StandInEvent progress = launcher.Next("message", 10000);
  EXPECT_EQ(progress.Number("type"), 0x8003);
  EXPECT_EQ(progress["values"], Values({1230000, 1000000, 0, 0, 0, 0, 0}));
  EXPECT_EQ(progress.Number("flags"), 0);

  // A status line with the default Action: code 100, two empty texts.
  EXPECT_TRUE(link.SendStatus("", LauncherLink::kStatusLine, false, Action()));
  StandInEvent line = launcher.Next("message", 10000);
  EXPECT_EQ(line.Number("type"), 0x8004);
  EXPECT_EQ(line["values"], Values({0, 0, 0, 100, 0, 0, 0}));
  EXPECT_EQ(line.Number("size"), 2);
  EXPECT_EQ(line["payload"], "0000");

  // An error list longer than the stack buffer: the Action text, a zero byte, the text, a zero.
  const std::string detail = "/Games/Korrath Realms/Data/common.VKR";
  const std::string text(3000, 'e');
  EXPECT_TRUE(link.SendStatus(text.c_str(), LauncherLink::kErrorList, true, Action(Action::kWriteError, detail.c_str())));
  StandInEvent list = launcher.Next("message", 10000);
  EXPECT_EQ(list["values"], Values({1, 1, 0, 104, static_cast<long>(detail.size()), 3000, 0}));
  const std::string payload = detail + '\0' + text + '\0';
  EXPECT_EQ(list.Number("size"), static_cast<long>(payload.size()));
  EXPECT_EQ(list.Number("length"), static_cast<long>(payload.size()));
  EXPECT_EQ(static_cast<unsigned long>(list.Number("crc")),
            crc32(0, reinterpret_cast<const Bytef*>(payload.data()), static_cast<uInt>(payload.size())));

  EXPECT_TRUE(link.SendFinished(true));
  StandInEvent finished = launcher.Next("message", 10000);
  EXPECT_EQ(finished.Number("type"), 0x8002);
  EXPECT_EQ(finished["values"], Values({1, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(finished.Number("flags"), 1);
  EXPECT_EQ(target.cancels.load(), 0);
}

TEST_F(LauncherLinkTest, TheLaunchersRequestsReachTheTarget) {
  LauncherLink link(static_cast<uint16_t>(launcher.Port()), QuickSettings());
  ConnectAndCheckHello(link);
  ASSERT_TRUE(launcher.Input("push 0x8005 2"));
  EXPECT_TRUE(WaitFor(target.toggles, 2));
  // A message the installer takes no request from changes nothing; a later cancel still arrives.
  ASSERT_TRUE(launcher.Input("push 0x8003"));
  ASSERT_TRUE(launcher.Input("push 0x8002"));
  EXPECT_TRUE(WaitFor(target.cancels, 1));
  EXPECT_EQ(target.toggles.load(), 2);
  EXPECT_EQ(target.cancels.load(), 1);
}

TEST(LauncherLinkMessages, HandleMessageAnswersByType) {
  RecordingTarget target;
  const struct {
    uint16_t type;
    int32_t answer;
    int cancels, toggles;
  } kCases[] = {{0x8002, 0, 1, 0}, {0x8005, 0, 1, 1}, {0x8003, -1, 1, 1}, {0x8004, -1, 1, 1}, {0x7001, -1, 1, 1}};
  for (const auto& c : kCases) {
    CommChannel::CommBuf message{};
    message.type = c.type;
    EXPECT_EQ(LauncherLink::HandleMessage(&target, &message), c.answer) << c.type;
    EXPECT_EQ(target.cancels.load(), c.cancels) << c.type;
    EXPECT_EQ(target.toggles.load(), c.toggles) << c.type;
  }
  CommChannel::CommBuf cancel{};
  cancel.type = 0x8002;
  EXPECT_EQ(LauncherLink::HandleMessage(nullptr, &cancel), -1);
}

TEST(LauncherLinkMessages, NothingGoesOutBeforeTheLinkConnects) {
  RecordingTarget target;
  LauncherLink link(9112);
  EXPECT_FALSE(link.IsConnected());
  EXPECT_FALSE(link.SendProgress(1, 2));
  EXPECT_FALSE(link.SendStatus("text", 0, false, Action()));
  EXPECT_FALSE(link.SendFinished(false));
  EXPECT_EQ(target.cancels.load(), 0);
}

// A launcher that goes away mid-run: the next progress message fails and counts as its cancel;
// nothing more goes out, and the finished message says it was not delivered.
TEST_F(LauncherLinkTest, ALauncherThatVanishesCancelsTheRun) {
  LauncherLink link(static_cast<uint16_t>(launcher.Port()), QuickSettings());
  ConnectAndCheckHello(link);
  ASSERT_TRUE(link.SendProgress(10, 100));
  launcher.Kill();
  // The read thread sees the end of the connection; a send then finds no connection.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (link.SendProgress(20, 100) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(link.SendProgress(30, 100));
  EXPECT_GE(target.cancels.load(), 1);
  EXPECT_FALSE(link.SendFinished(false));
}

// Bytes that are no message: the channel drops the connection, and the run is cancelled at the
// next progress message.
TEST_F(LauncherLinkTest, GarbageFromTheLauncherEndsTheLink) {
  LauncherLink link(static_cast<uint16_t>(launcher.Port()), QuickSettings());
  ConnectAndCheckHello(link);
  ASSERT_TRUE(launcher.Input("garbage"));
  ASSERT_EQ(launcher.Next("closed", 10000).word, "closed");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (link.SendProgress(1, 2) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(target.cancels.load(), 1);
  EXPECT_EQ(target.toggles.load(), 0);
}

TEST(LauncherLinkConnect, FailsWithoutAWillingLauncher) {
  int closedPort = 0;
  {
    LauncherStandIn gone;
    closedPort = gone.Port();
  }
  ASSERT_GT(closedPort, 0);
  const struct {
    const char* what;
    std::vector<std::string> arguments;  // empty: nobody listens
    bool markedConnected;
  } kCases[] = {
      {"nobody listening", {}, false},
      {"connect refused", {"--hello", "reject"}, false},
      {"garbage for a reply", {"--hello", "garbage"}, false},
      // The channel connects, but the hello is never acknowledged in time.
      {"hello unanswered", {"--reply-delay-ms", "3000"}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    RecordingTarget target;
    std::unique_ptr<LauncherStandIn> launcher;
    int port = closedPort;
    if (!c.arguments.empty()) {
      launcher = std::make_unique<LauncherStandIn>(c.arguments);
      ASSERT_GT(launcher->Port(), 0);
      port = launcher->Port();
    }
    LauncherLink link(static_cast<uint16_t>(port), QuickSettings());
    EXPECT_FALSE(link.Connect(LauncherLink::kInstallerIdentifier, &target));
    EXPECT_EQ(link.IsConnected(), c.markedConnected);
    EXPECT_EQ(target.cancels.load(), 0);
  }
}

}  // namespace
