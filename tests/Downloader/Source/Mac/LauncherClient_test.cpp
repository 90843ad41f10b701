// The downloader's launcher client against the stand-in launcher, a real process on a loopback
// port: every message of the conversation as the launcher sees it on the wire, the launcher's
// own messages, and a launcher that refuses, never answers, closes, sends garbage or vanishes.
#include "DownloaderApp/LauncherClient.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/RunLoop/RunLoop.h"
#include "support/LauncherStandIn.h"

namespace {

using QuorvaneTest::LauncherStandIn;
using QuorvaneTest::StandInEvent;

// Both limits stay well below the 8 seconds that the refusal test allows for a failed Connect.
// Mind the units: 2000000 microseconds is 2 seconds for connecting, 1000 milliseconds is 1 second
// for a reply.
CommChannel::ChannelSettings QuickSettings() {
  CommChannel::ChannelSettings settings;
  settings.connectTimeoutMicroseconds = 2000000;
  settings.replyTimeoutMilliseconds = 1000;
  return settings;
}

std::string Values(std::initializer_list<long> values) {
  std::string text;
  for (long v : values) text += (text.empty() ? "" : ",") + std::to_string(v);
  return text;
}

std::string Hex(const void* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 15]);
  }
  return text;
}

// What the application's handler was given, on the channel's read thread.
struct Received {
  uint16_t type;
  // Copies of the values and payload, so that a record does not depend on how long the message
  // itself lives.
  std::vector<int32_t> values;
  std::string payload;
  int32_t userValue;
};
// Guards gReceived, which grows on the channel's read thread while the test's thread looks at it.
std::mutex gReceivedMutex;
std::vector<Received> gReceived;
// The answer RecordingHandler gives, set by a test to play a handler that takes or declines
// messages.
std::atomic<bool> gHandlerTakes{true};

bool RecordingHandler(CommChannel::CommBuf* message, int32_t userValue) {
  std::lock_guard<std::mutex> lock(gReceivedMutex);
  // The half-open range copies the seven values. A message without data is recorded with an empty
  // payload, whatever its nDataSize says.
  Received r{message->type, std::vector<int32_t>(message->values, message->values + 7),
             std::string(static_cast<const char*>(message->pData), message->pData ? message->nDataSize : 0), userValue};
  gReceived.push_back(r);
  return gHandlerTakes.load();
}

// Takes the mutex itself, so it must not be called while the caller holds it: std::mutex cannot be
// locked twice by one thread.
size_t ReceivedCount() {
  std::lock_guard<std::mutex> lock(gReceivedMutex);
  return gReceived.size();
}

// The controller's reactions, counted on the main run loop.
std::atomic<int> gCloses{0};
std::atomic<int> gToggles{0};
// The hooks only ever clear this, so a single reaction on the wrong thread stays visible until the
// next SetUp.
std::atomic<bool> gOnLoopThread{true};
void CountClose(void*) {
  gCloses++;
  if (!Platform::RunLoop::Main().IsLoopThread()) gOnLoopThread = false;
}
void CountToggle(void*) {
  gToggles++;
  if (!Platform::RunLoop::Main().IsLoopThread()) gOnLoopThread = false;
}

std::atomic<int> gLost{0};
bool CountLost(void*, int32_t) {
  gLost++;
  return true;
}

// Runs the main loop until the condition holds (generous: the machine may be loaded). A ticking
// timer wakes the loop for conditions that other threads change.
bool RunMainUntil(const std::function<bool()>& done) {
  Platform::RunLoop& loop = Platform::RunLoop::Main();
  const Platform::RunLoop::TimerId tick = loop.AddTimer(5, [] {}, 5);
  const bool met = loop.RunUntil(done, 20000);
  // The loop is shared by the whole process, so the repeating timer has to go before the result is
  // returned, whether the condition was met or the 20 seconds ran out.
  loop.CancelTimer(tick);
  return met;
}

// The hooks and the handler are plain functions and record into globals, so each test starts by
// resetting those globals and installing the counting hooks.
class LauncherClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gReceived.clear();
    gHandlerTakes = true;
    gCloses = 0;
    gToggles = 0;
    gLost = 0;
    gOnLoopThread = true;
    LauncherControllerHooks hooks;
    hooks.closeByLauncher = &CountClose;
    hooks.toggleWindow = &CountToggle;
    SetLauncherControllerHooks(&hooks);
  }
  void TearDown() override { SetLauncherControllerHooks(nullptr); }

  // Connects and consumes the hello, so the next "message" event a test reads is the first one it
  // caused itself. A failed ASSERT here only leaves this helper; the calling test carries on.
  void Connect(LauncherStandIn& launcher, LauncherClient& client) {
    ASSERT_GT(launcher.Port(), 0) << "the stand-in launcher did not start";
    ASSERT_TRUE(client.Connect(LauncherClient::kDownloaderIdentifier, 42, &RecordingHandler));
    const StandInEvent hello = launcher.Next("message", 10000);
    EXPECT_EQ(hello.Number("type"), 0x8001);
    // The identifier travels as 1000, followed by this process's id. The user value 42 is not
    // among the values sent; it comes back only through the handler.
    EXPECT_EQ(hello["values"], Values({1000, getpid(), 0, 0, 0, 0, 0}));
    EXPECT_EQ(hello.Number("flags"), 1);
    EXPECT_EQ(hello.Number("size"), 0);
  }
};

TEST_F(LauncherClientTest, EveryMessageToTheLauncherAsItArrives) {
  LauncherStandIn launcher;
  LauncherClient client(static_cast<uint16_t>(launcher.Port()), QuickSettings());
  Connect(launcher, client);

  ThresholdInfo info;
  // Eight different bytes would show a wrong byte order, and the all-ones figure below would show
  // a lost upper half.
  info.size[0] = 0x0102030405060708ull;
  info.size[1] = 2;
  info.size[2] = 3;
  info.done[0] = 4;
  info.done[1] = 5;
  info.done[2] = 0xffffffffffffffffull;
  uint8_t wire[ThresholdInfo::kWireSize] = {};
  info.Encode(wire);
  // Arrays rather than pointers, so that sizeof counts the closing zero byte that goes over the
  // wire: 12 bytes for this text, 17 for the error.
  const char status[] = "Downloading";
  const char error[] = "no response file";

  struct Case {
    const char* what;
    // The senders capture the client and the data by reference, which lets the same list be run
    // again after Disconnect.
    std::function<bool()> send;
    long type;
    std::string values;
    long flags;
    std::string payload;  // hex of the whole payload; "-" for none
  };
  // Progress sends the low halves first and the high halves after the rate: 0x100000005 is 5 and
  // 1, 0x200000010 is 16 and 2, giving 5,16,777,1,2. The rate figure goes the other way round, 3
  // then 100. The threshold case compares only the first 64 bytes; size and checksum cover the
  // rest below.
  const std::vector<Case> cases = {
      {"progress with both 64-bit halves", [&] { return client.SendProgress(0x100000005ull, 0x200000010ull, 777); },
       0x8003, Values({5, 16, 777, 1, 2, 0, 0}), 0, "-"},
      {"status line", [&] { return client.SendStatus(status, LauncherClient::kStatusLine); }, 0x8004,
       Values({0, 0, 0, 0, 0, 0, 0}), 0, Hex(status, sizeof status)},
      {"empty closing status: one zero byte", [&] { return client.SendStatus("", LauncherClient::kClosing); }, 0x8004,
       Values({3, 0, 0, 0, 0, 0, 0}), 0, "00"},
      {"threshold report", [&] { return client.SendThresholdInfo(&info); }, 0x8006, Values({0, 0, 0, 0, 0, 0, 0}), 0,
       Hex(wire, 64)},
      {"request for a response file", [&] { return client.RequestTorrentPath(); }, 0x8007,
       Values({0, 0, 0, 0, 0, 0, 0}), 0, "-"},
      {"error without a text", [&] { return client.SendError(7, nullptr); }, 0x8008, Values({7, 0, 0, 0, 0, 0, 0}), 0,
       "-"},
      {"error with a text", [&] { return client.SendError(5, error); }, 0x8008, Values({5, 0, 0, 0, 0, 0, 0}), 0,
       Hex(error, sizeof error)},
      {"rate figure, high half first", [&] { return client.SendRateFigure(0x0000000300000064ull); }, 0x800b,
       Values({3, 100, 0, 0, 0, 0, 0}), 0, "-"},
      {"finished, acknowledged", [&] { return client.SendFinished(); }, 0x8002, Values({1, 0, 0, 0, 0, 0, 0}), 1, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.send());
    const StandInEvent message = launcher.Next("message", 10000);
    EXPECT_EQ(message.Number("type"), c.type);
    EXPECT_EQ(message["values"], c.values);
    EXPECT_EQ(message.Number("flags"), c.flags);
    EXPECT_EQ(message["payload"], c.payload);
  }
  // The threshold report is 120 bytes: sizes, 16 reserved, held bytes, 56 reserved.
  const StandInEvent* report = nullptr;
  for (const StandInEvent& e : launcher.Seen()) {
    if (e.word == "message" && e.Number("type") == 0x8006) report = &e;
  }
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->Number("size"), 120);
  // The checksum runs over all 120 bytes, so it also vouches for those beyond the 64 compared
  // above.
  EXPECT_EQ(static_cast<unsigned long>(std::stoul((*report)["crc"])), crc32(0, wire, sizeof wire));
  // The held bytes start at 24 + 16 = 40 and are little-endian, so 4 is written as 04 followed by
  // seven zero bytes. They end at 64, where the last 56 reserved bytes begin.
  EXPECT_EQ(Hex(wire + 40, 24), "0400000000000000" "0500000000000000" "ffffffffffffffff");
  EXPECT_EQ(Hex(wire + 64, 56), std::string(112, '0'));

  // Nothing goes out once the client let go of its channel.
  client.Disconnect();
  EXPECT_FALSE(client.HasChannel());
  for (const Case& c : cases) EXPECT_FALSE(c.send()) << c.what;
  EXPECT_FALSE(client.SendThresholdInfo(nullptr));
}

TEST_F(LauncherClientTest, TheLaunchersMessagesReachTheHandlerOrTheController) {
  LauncherStandIn launcher;
  LauncherClient client(static_cast<uint16_t>(launcher.Port()), QuickSettings());
  Connect(launcher, client);

  // Response-file path, piece thresholds and tags go to the application's handler as they came.
  ASSERT_TRUE(launcher.Input("send 0x8007 - " + Hex("/tmp/x.torrent", 15)));
  // Only four values are given; the handler is expected to see the other three as zero.
  ASSERT_TRUE(launcher.Input("send 0x8009 0,40,0,90 -"));
  ASSERT_TRUE(launcher.Input("send 0x800a - " + Hex("a;b;c", 5)));
  ASSERT_TRUE(RunMainUntil([] { return ReceivedCount() >= 3; }));
  {
    // The lock lives in its own block because the waits further down call ReceivedCount, which
    // takes the same mutex.
    std::lock_guard<std::mutex> lock(gReceivedMutex);
    EXPECT_EQ(gReceived[0].type, 0x8007);
    EXPECT_EQ(gReceived[0].payload, std::string("/tmp/x.torrent", 15));
    EXPECT_EQ(gReceived[1].type, 0x8009);
    EXPECT_EQ(gReceived[1].values, (std::vector<int32_t>{0, 40, 0, 90, 0, 0, 0}));
    EXPECT_EQ(gReceived[2].type, 0x800a);
    EXPECT_EQ(gReceived[2].payload, "a;b;c");
    for (const Received& r : gReceived) EXPECT_EQ(r.userValue, 42);
  }

  // Close and show-or-hide go to the controller, on the main run loop.
  ASSERT_TRUE(launcher.Input("push 0x8005"));
  // The number means different things by direction: 0x8002 is the finished message when the client
  // sends it and the close request when the launcher does.
  ASSERT_TRUE(launcher.Input("push 0x8002"));
  EXPECT_TRUE(RunMainUntil([] { return gToggles.load() == 1 && gCloses.load() == 1; }));
  EXPECT_TRUE(gOnLoopThread.load());

  // Without a controller they go to the handler like any other message.
  SetLauncherControllerHooks(nullptr);
  ASSERT_TRUE(launcher.Input("push 0x8005"));
  // Three messages were recorded before, so the fourth is this toggle. The toggle count staying at
  // 1 shows that the removed hook was not called again.
  EXPECT_TRUE(RunMainUntil([] { return ReceivedCount() >= 4; }));
  EXPECT_EQ(gToggles.load(), 1);
  std::lock_guard<std::mutex> lock(gReceivedMutex);
  EXPECT_EQ(gReceived.back().type, 0x8005);
}

// Calls HandleIncoming directly with messages built here, so the return value can be checked
// without the wire in between.
TEST_F(LauncherClientTest, TheCallbacksAnswer) {
  LauncherStandIn launcher;
  LauncherClient client(static_cast<uint16_t>(launcher.Port()), QuickSettings());
  Connect(launcher, client);
  struct Case {
    const char* what;
    uint16_t type;
    bool controller;
    bool handlerTakes;
    int32_t expected;
  };
  // With a controller, close and toggle answer 0 even though the handler would decline. In the
  // other cases the handler decides: taken gives 0, declined gives -1.
  const Case cases[] = {
      {"close with a controller", 0x8002, true, false, 0},
      {"toggle with a controller", 0x8005, true, false, 0},
      {"toggle before the controller exists, handler declines", 0x8005, false, false, -1},
      {"toggle before the controller exists, handler takes it", 0x8005, false, true, 0},
      {"tags, handler takes them", 0x800a, true, true, 0},
      {"unknown type, handler declines", 0x8100, true, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LauncherControllerHooks hooks;
    hooks.closeByLauncher = &CountClose;
    hooks.toggleWindow = &CountToggle;
    SetLauncherControllerHooks(c.controller ? &hooks : nullptr);
    gHandlerTakes = c.handlerTakes;
    CommChannel::CommBuf message{};
    message.type = c.type;
    EXPECT_EQ(LauncherClient::HandleIncoming(&client, &message), c.expected);
  }
  CommChannel::CommBuf message{};
  message.type = 0x8002;
  EXPECT_EQ(LauncherClient::HandleIncoming(nullptr, &message), -1);
  // The queued reactions run and nothing else is left.
  EXPECT_TRUE(RunMainUntil([] { return gCloses.load() == 1 && gToggles.load() == 1; }));
}

TEST_F(LauncherClientTest, ALauncherThatRefusesOrNeverAnswersTheHello) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
  };
  // The first two launchers fail at the hello, after the channel is up; the last two already fail
  // at the channel's own connect. All four must look the same to the caller.
  const Case cases[] = {
      {"refused hello", {"--answer", "0x8001=1"}},
      {"no answer to the hello", {"--ignore", "0x8001"}},
      {"no answer to the channel's connect", {"--hello", "silent", "--lifetime", "5"}},
      {"garbage for the channel's connect", {"--hello", "garbage"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LauncherStandIn launcher(c.arguments);
    ASSERT_GT(launcher.Port(), 0);
    LauncherClient client(static_cast<uint16_t>(launcher.Port()), QuickSettings());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.Connect(LauncherClient::kDownloaderIdentifier, 0, &RecordingHandler));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_TRUE(client.HasChannel());  // kept until Disconnect
    client.Disconnect();
    EXPECT_FALSE(client.HasChannel());
  }
  // Nobody listening.
  LauncherClient nobody(1, QuickSettings());
  EXPECT_FALSE(nobody.Connect(LauncherClient::kDownloaderIdentifier, 0, &RecordingHandler));
}

TEST_F(LauncherClientTest, ALauncherThatClosesSendsGarbageOrVanishes) {
  struct Case {
    const char* what;
    std::function<void(LauncherStandIn&)> breakIt;
  };
  const Case cases[] = {
      {"closes the connection", [](LauncherStandIn& l) { l.Input("close"); }},
      {"sends garbage", [](LauncherStandIn& l) { l.Input("garbage"); }},
      {"is killed", [](LauncherStandIn& l) { l.Kill(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp runs once per test, not once per case, so the counts have to be reset here.
    gLost = 0;
    gCloses = 0;
    LauncherStandIn launcher;
    LauncherClient client(static_cast<uint16_t>(launcher.Port()), QuickSettings());
    // Installed before connecting, so it is in place whenever the link breaks.
    client.SetConnectionLostHook(&CountLost, nullptr);
    Connect(launcher, client);
    c.breakIt(launcher);
    // The channel's read thread reports the broken link.
    EXPECT_TRUE(RunMainUntil([] { return gLost.load() >= 1; }));
    // A progress report on the dead link closes the downloader as the launcher's close would.
    EXPECT_TRUE(RunMainUntil([&] {
      // Sent again on each pass because a write to a connection the peer has closed can still
      // succeed at first. Several failed sends may each ask for a close, hence "at least one".
      client.SendProgress(1, 2, 3);
      return gCloses.load() >= 1;
    }));
    EXPECT_FALSE(client.SendFinished());
  }
}

TEST_F(LauncherClientTest, AFinishedMessageTheLauncherIgnoresIsNotAccepted) {
  LauncherStandIn launcher({"--ignore", "0x8002"});
  LauncherClient client(static_cast<uint16_t>(launcher.Port()), QuickSettings());
  Connect(launcher, client);
  // The message does go out, but without the acknowledgement the call gives up after the reply
  // timeout of 1 second and reports failure.
  EXPECT_FALSE(client.SendFinished());
  // Connecting again drops the old channel and says hello anew.
  ASSERT_TRUE(client.Connect(LauncherClient::kDownloaderIdentifier, 1, &RecordingHandler));
  EXPECT_EQ(launcher.Next("closed", 10000).word, "closed");
  EXPECT_EQ(launcher.Next("message", 10000).Number("type"), 0x8001);
}

}  // namespace
