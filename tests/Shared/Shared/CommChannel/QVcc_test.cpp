// The channel against the stand-in launcher (tests/support/launcher_standin.py), a separate
// program with its own framing code, on loopback.
#include "Shared/CommChannel/QVcc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Shared/CommChannel/CommBuf.h"
#include "Quorvane/Sys/Net.h"
#include "Quorvane/Sys/Thread.h"
#include "support/LauncherStandIn.h"

namespace {

using namespace CommChannel;
using QuorvaneTest::LauncherStandIn;
using QuorvaneTest::StandInEvent;

constexpr uint16_t kCommand = 0x8FF0;  // the stand-in's command message
constexpr uint16_t kPlain = 0x8100;
constexpr int kEventWaitMs = 15000;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Received {
  CommBuf header;  // pData cleared: the payload is copied
  std::string payload;
  bool onReadThread;
  bool viaConnectionHandler;
};

// Collects what the read thread hands over; the test thread waits for it.
class Inbox {
 public:
  // Makes the first message install the connection handler (handler result 2).
  bool takeConnection = false;

  static int32_t Handler(void* userData, CommBuf* message) {
    auto* inbox = static_cast<Inbox*>(userData);
    inbox->Add(*message, false);
    if (!inbox->takeConnection) return 0;
    message->connectionHandler = &Inbox::ConnectionHandler;
    return kHandlerTakesConnection;
  }
  static int32_t ConnectionHandler(void* userData, CommBuf* message) {
    static_cast<Inbox*>(userData)->Add(*message, true);
    return 0;
  }
  static int32_t ReplyFunction(CommBuf* reply, void* userData) {
    auto* inbox = static_cast<Inbox*>(userData);
    std::lock_guard<std::mutex> lock(inbox->mutex_);
    inbox->replies_.push_back(Copy(*reply, false));
    inbox->changed_.notify_all();
    return 0;
  }

  // Waits until count messages (or replies) arrived; false after timeoutMs.
  bool WaitMessages(size_t count, int timeoutMs) { return Wait(messages_, count, timeoutMs); }
  bool WaitReplies(size_t count, int timeoutMs) { return Wait(replies_, count, timeoutMs); }
  std::vector<Received> Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  std::vector<Received> Replies() {
    std::lock_guard<std::mutex> lock(mutex_);
    return replies_;
  }

 private:
  static Received Copy(const CommBuf& message, bool viaConnection) {
    Received copy{message, {}, false, viaConnection};
    if (message.pData != nullptr) copy.payload.assign(static_cast<const char*>(message.pData), message.nDataSize);
    copy.header.pData = nullptr;
    copy.onReadThread =
        std::strcmp(Quorvane::Thread::GetThreadName(Quorvane::Thread::GetCurrentThreadRecord()), "QVcc Read Thread") == 0;
    return copy;
  }
  void Add(const CommBuf& message, bool viaConnection) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(Copy(message, viaConnection));
    changed_.notify_all();
  }
  bool Wait(const std::vector<Received>& list, size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return list.size() >= count; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Received> messages_;
  std::vector<Received> replies_;
};

struct HookCount {
  std::atomic<int> calls{0};
  static bool Count(void* userData, int32_t) {
    ++static_cast<HookCount*>(userData)->calls;
    return true;
  }
};

// Short time-outs, so that the failures below come quickly.
ChannelSettings QuickSettings(uint32_t replyTimeoutMs = 4000) {
  ChannelSettings settings;
  settings.connectTimeoutMicroseconds = 1500000;
  settings.socketTimeoutMicroseconds = 1000000;
  settings.replyTimeoutMilliseconds = replyTimeoutMs;
  return settings;
}

CommBuf Message(uint16_t type, const std::string* payload = nullptr) {
  CommBuf header{};
  header.type = type;
  if (payload != nullptr) {
    header.pData = const_cast<char*>(payload->data());
    header.nDataSize = static_cast<uint32_t>(payload->size());
  }
  return header;
}

class LauncherChannel : public ::testing::Test {
 protected:
  // A stand-in launcher started with these options, and the channel connected to it.
  void Start(const std::vector<std::string>& options = {}, const ChannelSettings& settings = QuickSettings()) {
    launcher_ = std::make_unique<LauncherStandIn>(options);
    ASSERT_NE(launcher_->Port(), 0) << "the stand-in launcher did not start";
    channel_ = std::make_unique<CCommChannel>(kModeClient, settings);
    channel_->SetMessageHandler(&Inbox::Handler, &inbox_);
    channel_->SetSendFailureHook(&HookCount::Count, &sendFailures_);
    channel_->SetReceiveFailureHook(&HookCount::Count, &receiveFailures_);
  }
  void StartConnected(const std::vector<std::string>& options = {}, const ChannelSettings& settings = QuickSettings()) {
    Start(options, settings);
    ASSERT_EQ(channel_->Connect(launcher_->Port(), "127.0.0.1", &readThread_), 0) << channel_->GetLastError();
    hello_ = launcher_->Next("hello", kEventWaitMs);
    ASSERT_EQ(hello_.word, "hello");
  }

  // A command to the stand-in; with a reply buffer the call waits for the answer.
  int32_t Command(const std::string& text, CommBuf* reply = nullptr, ReplyFunction function = nullptr) {
    CommBuf header = Message(kCommand, &text);
    return channel_->Send(&header, function, reply, -1);
  }
  // The stand-in's report of the next message it read.
  StandInEvent Reported() { return launcher_->Next("message", kEventWaitMs); }

  bool WaitDisconnected(int timeoutMs) {
    const int64_t until = NowMs() + timeoutMs;
    while (channel_->IsConnected(-1)) {
      if (NowMs() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  Inbox inbox_;
  HookCount sendFailures_;
  HookCount receiveFailures_;
  std::unique_ptr<LauncherStandIn> launcher_;
  std::unique_ptr<CCommChannel> channel_;  // destroyed first: its read thread uses the inbox
  Quorvane::Thread::ThreadRecord* readThread_ = nullptr;
  StandInEvent hello_;

  void TearDown() override { channel_.reset(); }
};

TEST_F(LauncherChannel, ConnectSendsTheHelloAndStartsTheReadThread) {
  StartConnected();
  EXPECT_TRUE(channel_->IsConnected(-1));
  ASSERT_NE(readThread_, nullptr);
  EXPECT_STREQ(Quorvane::Thread::GetThreadName(readThread_), "QVcc Read Thread");
  // The stand-in checked the hello itself: type 0x7000, every other byte 0.
  EXPECT_EQ(hello_.Number("type"), kMessageConnect);
  EXPECT_EQ(hello_["all_zero"], "1");
  EXPECT_EQ(receiveFailures_.calls, 0);
}

TEST_F(LauncherChannel, ConnectFailsWithItsCode) {
  // How the stand-in answers the connect message: refused, a header block shorter or longer
  // than 52 bytes, noise, a closed connection and silence all count as no acceptance.
  for (const char* hello : {"reject", "short", "long", "garbage", "close", "silent"}) {
    SCOPED_TRACE(hello);
    Start({"--hello", hello});
    const int64_t start = NowMs();
    EXPECT_EQ(channel_->Connect(launcher_->Port(), "127.0.0.1", &readThread_), -1);
    EXPECT_LT(NowMs() - start, 6000);
    EXPECT_EQ(channel_->GetLastError(), kErrorReceive);
    EXPECT_EQ(receiveFailures_.calls, 1);
    EXPECT_FALSE(channel_->IsConnected(-1));
    EXPECT_EQ(readThread_, nullptr);
    receiveFailures_.calls = 0;
  }

  // No listener: the connect time-out bounds the attempts.
  int port = 0;
  {
    LauncherStandIn gone;
    port = gone.Port();
  }
  ASSERT_NE(port, 0);
  CCommChannel channel(kModeClient, QuickSettings());
  channel.SetMessageHandler(&Inbox::Handler, &inbox_);
  const int64_t start = NowMs();
  EXPECT_EQ(channel.Connect(port, "127.0.0.1", nullptr), -1);
  EXPECT_EQ(channel.GetLastError(), kErrorNoConnection);
  EXPECT_LT(NowMs() - start, 6000);

  EXPECT_EQ(channel.Connect(port, "", nullptr), -1);
  EXPECT_EQ(channel.GetLastError(), kErrorNoHost);
  CCommChannel noHandler(kModeClient, QuickSettings());
  EXPECT_EQ(noHandler.Connect(port, "127.0.0.1", nullptr), -1);
  EXPECT_EQ(noHandler.GetLastError(), kErrorNoHandler);

  // Sending without a connection is a send failure, not a missing destination.
  CommBuf header = Message(kPlain);
  EXPECT_EQ(channel.Send(&header, nullptr, nullptr, -1), -1);
  EXPECT_EQ(channel.GetLastError(), kErrorSend);
}

TEST_F(LauncherChannel, MessagesCarryTheirIdsAndFields) {
  StartConnected();
  CommBuf first = Message(kPlain);
  const int32_t values[kValueCount] = {3, -4, 0x7FFFFFFF, INT32_MIN, 0, 1, -1};
  std::memcpy(first.values, values, sizeof values);
  ASSERT_EQ(channel_->Send(&first, nullptr, nullptr, -1), 0);
  const std::string text = "payload";
  CommBuf second = Message(kPlain + 1, &text);
  ASSERT_EQ(channel_->Send(&second, nullptr, nullptr, -1), 0);
  CommBuf reply{};
  ASSERT_EQ(Command("ack", &reply), 0);
  ASSERT_EQ(Command("ack", &reply), 0);

  // Plain messages count up from 50002, those that want a reply take slots 1, 2, ...
  StandInEvent seen = Reported();
  EXPECT_EQ(seen.Number("id"), 50002);
  EXPECT_EQ(seen.Number("type"), kPlain);
  EXPECT_EQ(seen["values"], "3,-4,2147483647,-2147483648,0,1,-1");
  EXPECT_EQ(seen.Number("flags"), 0);
  EXPECT_EQ(seen.Number("order"), 0);
  EXPECT_EQ(seen.Number("size"), 0);
  seen = Reported();
  EXPECT_EQ(seen.Number("id"), 50003);
  EXPECT_EQ(seen["payload"], "7061796c6f6164");  // "payload"
  EXPECT_EQ(seen.Number("pointer"), 0);          // nothing of our memory goes out
  seen = Reported();
  EXPECT_EQ(seen.Number("id"), 1);
  EXPECT_EQ(seen.Number("flags"), kFlagWantsReply);
  EXPECT_EQ(Reported().Number("id"), 2);

  // The largest payload allowed goes out; one of 10 MB is refused before anything is sent.
  std::string big(kMaxPayloadSize - 1, 'b');
  CommBuf large = Message(kPlain, &big);
  ASSERT_EQ(channel_->Send(&large, nullptr, nullptr, -1), 0);
  EXPECT_EQ(Reported().Number("length"), static_cast<long>(big.size()));
  big.push_back('b');
  large = Message(kPlain, &big);
  EXPECT_EQ(channel_->Send(&large, nullptr, nullptr, -1), -1);
  EXPECT_EQ(channel_->GetLastError(), kErrorSend);
  EXPECT_EQ(sendFailures_.calls, 1);
  EXPECT_TRUE(channel_->IsConnected(-1));
  EXPECT_EQ(Command("ack", &reply), 0);
}

TEST_F(LauncherChannel, RepliesReachTheBufferOrTheReplyFunction) {
  StartConnected();
  CommBuf reply{};
  ASSERT_EQ(Command("echo", &reply), 0);
  EXPECT_EQ(reply.type, kMessageAcknowledgement);
  EXPECT_EQ(reply.values[0], 0);
  EXPECT_EQ(reply.requestId, 1u);
  EXPECT_NE(reply.flags & kFlagIsReply, 0);
  // The buffer owns the reply's payload.
  ASSERT_NE(reply.pData, nullptr);
  EXPECT_EQ(std::string(static_cast<char*>(reply.pData), reply.nDataSize), "echo");
  FreePayload(&reply);

  // With a reply function Send returns at once; the read thread calls it.
  ASSERT_EQ(Command("echo", nullptr, &Inbox::ReplyFunction), 0);
  ASSERT_TRUE(inbox_.WaitReplies(1, kEventWaitMs));
  const Received got = inbox_.Replies()[0];
  EXPECT_EQ(got.header.type, kMessageAcknowledgement);
  EXPECT_EQ(got.header.requestId, 2u);
  EXPECT_EQ(got.payload, "echo");
  EXPECT_TRUE(got.onReadThread);
  EXPECT_TRUE(inbox_.Messages().empty());

  // A reply nobody waits for is an ordinary message.
  ASSERT_EQ(Command("push-reply 77"), 0);
  ASSERT_TRUE(inbox_.WaitMessages(1, kEventWaitMs));
  EXPECT_EQ(inbox_.Messages()[0].header.requestId, 77u);
  EXPECT_EQ(inbox_.Messages()[0].payload, "stray");
}

TEST_F(LauncherChannel, AWaitEndsAtTheReplyTimeOut) {
  const uint32_t timeoutMs = 700;
  StartConnected({}, QuickSettings(timeoutMs));
  CommBuf reply{};
  int64_t start = NowMs();
  EXPECT_EQ(Command("silence", &reply), -1);
  int64_t elapsed = NowMs() - start;
  EXPECT_EQ(channel_->GetLastError(), kErrorNoReply);
  EXPECT_GE(elapsed, timeoutMs - 5);
  EXPECT_LT(elapsed, timeoutMs + 3000);
  EXPECT_TRUE(channel_->IsConnected(-1));

  // A reply that comes after its time-out goes to the message handler, for a waiting sender
  // and for one with a reply function alike.
  start = NowMs();
  EXPECT_EQ(Command("late 1500", &reply), -1);
  EXPECT_LT(NowMs() - start, 1500);
  ASSERT_EQ(Command("late 1500", nullptr, &Inbox::ReplyFunction), 0);
  ASSERT_TRUE(inbox_.WaitMessages(2, kEventWaitMs));
  const std::vector<Received> late = inbox_.Messages();
  EXPECT_EQ(late[0].header.type, kMessageAcknowledgement);
  EXPECT_EQ(late[0].header.requestId, 2u);
  EXPECT_EQ(late[1].header.requestId, 3u);
  EXPECT_TRUE(inbox_.Replies().empty());

  // The channel goes on.
  ASSERT_EQ(Command("ack", &reply), 0);
  EXPECT_EQ(reply.requestId, 4u);
}

TEST_F(LauncherChannel, APendingTableFullOfWaitingRepliesRefusesMore) {
  StartConnected({}, QuickSettings(600000));
  ASSERT_EQ(Command("mute"), 0);
  ASSERT_EQ(Reported()["payload"], "6d757465");  // "mute": from here on it answers nothing
  CommBuf header{};
  for (uint32_t i = 1; i <= kMaxReplyId; ++i) {
    header = Message(kPlain);
    ASSERT_EQ(channel_->Send(&header, &Inbox::ReplyFunction, nullptr, -1), 0) << i;
    ASSERT_EQ(header.requestId, i);
  }
  header = Message(kPlain);
  EXPECT_EQ(channel_->Send(&header, &Inbox::ReplyFunction, nullptr, -1), -1);
  EXPECT_EQ(channel_->GetLastError(), kErrorPendingFull);
  // Plain messages still go.
  header = Message(kPlain);
  EXPECT_EQ(channel_->Send(&header, nullptr, nullptr, -1), 0);
}

TEST_F(LauncherChannel, TheReadThreadHandsMessagesToTheHandler) {
  StartConnected();
  ASSERT_EQ(Command("push 0x8123 3"), 0);
  ASSERT_TRUE(inbox_.WaitMessages(3, kEventWaitMs));
  std::vector<Received> got = inbox_.Messages();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].header.type, 0x8123);
    EXPECT_EQ(got[i].header.values[0], i);
    EXPECT_EQ(got[i].header.values[1], -i);
    EXPECT_EQ(got[i].header.values[6], 0x7FFFFFFF);
    EXPECT_EQ(got[i].payload, "push " + std::to_string(i));
    EXPECT_GE(got[i].header.socket, 0);
    EXPECT_EQ(got[i].header.socket, got[0].header.socket);
    EXPECT_TRUE(got[i].onReadThread);
  }

  // The largest payload the launcher may send arrives whole.
  const uint32_t size = kMaxPayloadSize - 1;
  ASSERT_EQ(Command("push-size " + std::to_string(size)), 0);
  ASSERT_TRUE(inbox_.WaitMessages(4, kEventWaitMs));
  got = inbox_.Messages();
  ASSERT_EQ(got[3].payload.size(), size);
  bool pattern = true;
  for (uint32_t i = 0; i < size && pattern; ++i) pattern = static_cast<uint8_t>(got[3].payload[i]) == i % 251;
  EXPECT_TRUE(pattern);
  EXPECT_TRUE(channel_->IsConnected(-1));
}

TEST_F(LauncherChannel, AConnectionHandlerTakesOverAndHearsTheDisconnect) {
  inbox_.takeConnection = true;
  StartConnected();
  ASSERT_EQ(Command("push 0x8200 2"), 0);
  ASSERT_TRUE(inbox_.WaitMessages(2, kEventWaitMs));
  ASSERT_EQ(Command("close"), 0);
  ASSERT_TRUE(inbox_.WaitMessages(3, kEventWaitMs));
  ASSERT_TRUE(WaitDisconnected(kEventWaitMs));
  const std::vector<Received> got = inbox_.Messages();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_FALSE(got[0].viaConnectionHandler);
  EXPECT_TRUE(got[1].viaConnectionHandler);
  EXPECT_EQ(got[1].header.type, 0x8200);
  EXPECT_TRUE(got[2].viaConnectionHandler);
  EXPECT_EQ(got[2].header.type, kMessageDisconnected);
  EXPECT_EQ(got[2].header.socket, got[0].header.socket);

  // Once the peer is gone, sends fail.
  CommBuf header = Message(kPlain);
  EXPECT_EQ(channel_->Send(&header, nullptr, nullptr, -1), -1);
  EXPECT_EQ(channel_->GetLastError(), kErrorSend);
}

TEST_F(LauncherChannel, BadInputDropsTheConnectionAndFreesTheWaiter) {
  // Each is sent in place of the acknowledgement the sender waits for. The reply time-out is
  // long: the sender must learn of the drop, not wait it out.
  const char* faults[] = {"short-header", "long-header", "big-payload", "payload-block-too-long",
                          "byte-order",   "garbage",     "close-mid-message", "stall-mid-message"};
  for (const char* fault : faults) {
    SCOPED_TRACE(fault);
    StartConnected({}, QuickSettings(60000));
    CommBuf reply{};
    const int64_t start = NowMs();
    EXPECT_EQ(Command(fault, &reply), -1);
    EXPECT_LT(NowMs() - start, 10000);
    EXPECT_EQ(channel_->GetLastError(), kErrorNoReply);
    EXPECT_TRUE(WaitDisconnected(kEventWaitMs));
    // The read thread tells the owner before the connection counts as gone.
    EXPECT_EQ(receiveFailures_.calls, 1);
    receiveFailures_.calls = 0;
    EXPECT_EQ(launcher_->Next("closed", kEventWaitMs).word, "closed");
    EXPECT_TRUE(inbox_.Messages().empty());
    channel_.reset();
  }
}

TEST_F(LauncherChannel, ASendToALauncherThatStopsReadingGivesUp) {
  StartConnected();
  // The stand-in sleeps before its answer and reads nothing meanwhile.
  ASSERT_EQ(Command("late 8000", nullptr, &Inbox::ReplyFunction), 0);
  ASSERT_EQ(launcher_->Next("command", kEventWaitMs)["what"], "late");
  std::string big(kMaxPayloadSize - 1, 'q');
  int32_t result = 0;
  for (int i = 0; i < 8 && result == 0; ++i) {
    CommBuf header = Message(kPlain, &big);
    const int64_t start = NowMs();
    result = channel_->Send(&header, nullptr, nullptr, -1);
    // Once the socket stops taking bytes, the socket time-out (1 s) ends the send.
    EXPECT_LT(NowMs() - start, 5000) << i;
  }
  EXPECT_EQ(result, -1);
  EXPECT_EQ(channel_->GetLastError(), kErrorSend);
  EXPECT_EQ(sendFailures_.calls, 1);
  // Part of a message may have gone out: the connection ends, and counts as gone at once, before
  // the read thread has closed it.
  EXPECT_FALSE(channel_->IsConnected(-1));
  EXPECT_TRUE(WaitDisconnected(kEventWaitMs));
}

TEST_F(LauncherChannel, DestructionEndsTheReadThreadAndAWaitingSender) {
  StartConnected({}, QuickSettings(60000));
  CCommChannel* channel = channel_.get();
  std::atomic<int32_t> result{1};
  std::thread sender([channel, &result] {
    const std::string text = "silence";
    CommBuf header = Message(kCommand, &text);
    CommBuf reply{};
    result = channel->Send(&header, nullptr, &reply, -1);
  });
  ASSERT_EQ(launcher_->Next("command", kEventWaitMs)["what"], "silence");
  const int64_t start = NowMs();
  channel_.reset();
  sender.join();
  EXPECT_LT(NowMs() - start, 5000);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(launcher_->Next("closed", kEventWaitMs).word, "closed");
}

TEST(LauncherChannelSameUser, ALauncherOfAnotherUserCountsAsNone) {
  std::string why;
  if (!LauncherStandIn::CanRunAsOtherUser(&why)) GTEST_SKIP() << why;
  LauncherStandIn launcher({}, "nobody");
  if (launcher.Port() == 0) GTEST_SKIP() << "the stand-in launcher did not start as user nobody";
  ASSERT_NE(launcher.Uid(), static_cast<long>(geteuid()));
  Inbox inbox;
  CCommChannel channel(kModeClient, QuickSettings());
  channel.SetMessageHandler(&Inbox::Handler, &inbox);
  EXPECT_EQ(channel.Connect(launcher.Port(), "127.0.0.1", nullptr), -1);
  EXPECT_EQ(channel.GetLastError(), kErrorNoConnection);
  EXPECT_FALSE(channel.IsConnected(-1));
  // Refused before a connection was made: nothing reached the other user's program.
  launcher.Drain(500);
  EXPECT_EQ(launcher.Count("accepted"), 0u);

  // The same program run by this user is taken.
  LauncherStandIn own;
  ASSERT_NE(own.Port(), 0);
  EXPECT_EQ(channel.Connect(own.Port(), "localhost", nullptr), 0);
}

}  // namespace
