// The connection layer on real loopback sockets: connects and listeners, data in order, the
// closing states and their one event each, stale ids, waiting connects and their time-outs,
// statistics, and a stop with connections open.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ConnTestRig.h"

namespace {

using namespace ConnTest;

class ConnLayer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Conn::Startup()); }
  void TearDown() override {
    ASSERT_TRUE(Conn::Shutdown());
    Conn::SetConnectTimeout(0);
  }

  // Owners outlive the layer's last events: they go after TearDown's stop.
  Recorder& Make() { return owners_.emplace_back(); }
  std::deque<Recorder> owners_;

  // A connect that starts at once.
  ConnId ConnectNow(uint16_t port, Recorder* owner, const std::string& data = "") {
    Conn::AddConnectAllowance(1);
    const ConnId id = Conn::Connect(kLoopback, port, &Recorder::Callback, owner, data.empty() ? nullptr : data.data(),
                                    static_cast<uint32_t>(data.size()));
    Conn::AddConnectAllowance(-1);
    return id;
  }
};

TEST_F(ConnLayer, ConnectSendReceiveAndCloseOnce) {
  Recorder& server = Make();
  Recorder& client = Make();
  // The accepting side echoes what it gets.
  server.SetDataHook([](ConnId id, const uint8_t* data, uint32_t length) {
    Conn::Send(id, data, length);
    return length;
  });
  const uint16_t port = LayerListener(&server);
  ASSERT_NE(port, 0);
  const ConnId id = ConnectNow(port, &client, "hello ");  // data given with the connect goes first
  ASSERT_NE(id, 0u);
  Conn::Send(id, "world", 5);
  ASSERT_TRUE(client.WaitForData(id, 11));
  EXPECT_EQ(client.Get(id).data, "hello world");
  EXPECT_EQ(client.Get(id).events.front(), Conn::kEventConnected);
  EXPECT_FALSE(Conn::IsClosed(id));
  EXPECT_EQ(Conn::GetQueuedBytes(id), 0u);

  Quorvane::Net::Address addresses[2] = {};
  Conn::GetAddresses(id, addresses);
  uint16_t remotePort = 0;
  EXPECT_EQ(Conn::AddressToIp(&addresses[0], &remotePort), kLoopback);
  EXPECT_EQ(remotePort, port);
  char text[32];
  EXPECT_STREQ(Conn::AddressToText(&addresses[0], text, sizeof text), ("127.0.0.1:" + std::to_string(port)).c_str());
  int status = 0;
  EXPECT_TRUE(Conn::LookupAddressStatus(kLoopback, port, &status, nullptr));
  EXPECT_EQ(status, Conn::kAddressConnected);
  uint16_t localPort = 0;
  Conn::AddressToIp(&addresses[1], &localPort);
  EXPECT_TRUE(Conn::LookupAddressStatus(kLoopback, localPort, &status, nullptr));
  EXPECT_EQ(status, Conn::kAddressAccepted);

  const std::vector<ConnId> accepted = server.IdsWith(Conn::kEventConnected);
  ASSERT_EQ(accepted.size(), 1u);
  Conn::Close(id);
  ASSERT_TRUE(client.WaitForEvent(id, Conn::kEventClosed));
  ASSERT_TRUE(server.WaitForEvent(accepted[0], Conn::kEventClosed));
  EXPECT_EQ(client.Get(id).closeReason, 0u);
  EXPECT_TRUE(Conn::IsClosed(id));
  // One event 2 each, and nothing after it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(client.Get(id).Count(Conn::kEventClosed), 1);
  EXPECT_EQ(client.Get(id).events.back(), Conn::kEventClosed);
  EXPECT_EQ(server.Get(accepted[0]).Count(Conn::kEventClosed), 1);
}

// What the socket does not take waits in the send queue, goes out in order as the peer reads,
// and counts in the queued bytes meanwhile; a peer that resets with bytes still queued ends the
// connection with its reason.
TEST_F(ConnLayer, QueuedSendsDrainInOrder) {
  Recorder& client = Make();
  uint16_t port = 0;
  const int listener = PlainListener(&port);
  const ConnId id = ConnectNow(port, &client);
  ASSERT_TRUE(client.WaitForEvent(id, Conn::kEventConnected));
  const int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  std::string sent;
  for (int i = 0; i < 512; ++i) {
    std::string block(65536, static_cast<char>('a' + i % 26));
    block[0] = static_cast<char>(i);
    Conn::Send(id, block.data(), static_cast<uint32_t>(block.size()));
    sent += block;
  }
  EXPECT_GT(Conn::GetQueuedBytes(id), 0u);  // 32 MiB do not fit the socket's buffers
  EXPECT_GE(Conn::GetQueuedBytes(0), Conn::GetQueuedBytes(id));
  EXPECT_TRUE(ReadCount(peer, sent.size()) == sent);
  EXPECT_TRUE(Eventually([&] { return Conn::GetQueuedBytes(id) == 0 && Conn::GetQueuedBytes(0) == 0; }));

  for (int i = 0; i < 256; ++i) Conn::Send(id, sent.data(), 65536);
  ASSERT_GT(Conn::GetQueuedBytes(id), 0u);
  linger hard{1, 0};
  setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(peer);
  ASSERT_TRUE(client.WaitForEvent(id, Conn::kEventClosed));
  const uint32_t reason = client.Get(id).closeReason;
  EXPECT_TRUE(reason == static_cast<uint32_t>(ECONNRESET) || reason == static_cast<uint32_t>(EPIPE)) << reason;
  EXPECT_TRUE(Conn::IsClosed(id));
  close(listener);
}

// The owner takes 10 of 100 bytes: the next delivery starts with the other 90.
TEST_F(ConnLayer, UnconsumedBytesComeAgainFirst) {
  Recorder& server = Make();
  std::mutex mutex;
  std::vector<std::string> deliveries;
  server.SetDataHook([&](ConnId, const uint8_t* data, uint32_t length) -> uint32_t {
    std::lock_guard<std::mutex> lock(mutex);
    deliveries.emplace_back(reinterpret_cast<const char*>(data), length);
    return deliveries.size() == 1 ? 10 : length;
  });
  const uint16_t port = LayerListener(&server);
  const int fd = PlainConnect(port);
  ASSERT_GE(fd, 0);
  std::string first(100, '\0');
  for (int i = 0; i < 100; ++i) first[static_cast<size_t>(i)] = static_cast<char>('A' + i % 26);
  ASSERT_TRUE(WriteAll(fd, first));
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return deliveries.size() == 1;
  }));
  ASSERT_TRUE(WriteAll(fd, "NEW"));
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return deliveries.size() == 2;
  }));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(deliveries[0], first);
  EXPECT_EQ(deliveries[1], first.substr(10) + "NEW");
  close(fd);
}

// A peer's close and a peer's reset each end in one event 2, delivered after the receive that
// saw them, with why in its length.
TEST_F(ConnLayer, PeerCloseAndResetReachTheOwner) {
  Recorder& server = Make();
  const uint16_t port = LayerListener(&server);
  const int orderly = PlainConnect(port);
  const int reset = PlainConnect(port);
  ASSERT_TRUE(server.WaitUntil([](const auto& r) { return r.size() == 2; }));
  close(orderly);
  linger hard{1, 0};
  setsockopt(reset, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(reset);
  ASSERT_TRUE(server.WaitUntil([](const auto& r) {
    int closed = 0;
    for (const auto& [id, record] : r) closed += record.Count(Conn::kEventClosed);
    return closed == 2;
  }));
  std::vector<uint32_t> reasons;
  for (ConnId id : server.IdsWith(Conn::kEventClosed)) reasons.push_back(server.Get(id).closeReason);
  std::sort(reasons.begin(), reasons.end());
  EXPECT_EQ(reasons[0], 0u);
  EXPECT_EQ(reasons[1], static_cast<uint32_t>(ECONNRESET));
}

TEST_F(ConnLayer, FailedConnectGivesEventThreeOnly) {
  Recorder& owner = Make();
  const uint16_t port = FreePort();
  const ConnId id = ConnectNow(port, &owner);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(owner.WaitForEvent(id, Conn::kEventConnectFailed));
  EXPECT_TRUE(Conn::IsClosed(id));
  int status = 0;
  EXPECT_TRUE(Conn::LookupAddressStatus(kLoopback, port, &status, nullptr));
  EXPECT_EQ(status, Conn::kAddressConnectFailed);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(owner.Get(id).events, std::vector<int>{Conn::kEventConnectFailed});
}

// A host that never answers the connect: the time-out ends it with event 3.
TEST_F(ConnLayer, ConnectTimeOut) {
  uint16_t port = 0;
  const std::vector<int> silent = SilentPort(&port);
  Recorder& owner = Make();
  Quorvane::Net::Address remote;
  Conn::MakeAddress(kLoopback, port, &remote);
  const auto start = std::chrono::steady_clock::now();
  const ConnId id = Conn::ConnectAddressNow(&remote, &Recorder::Callback, &owner, nullptr, 0, 300);
  ASSERT_TRUE(owner.WaitForEvent(id, Conn::kEventConnectFailed));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(290));
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(owner.Get(id).Count(Conn::kEventConnected), 0);
  for (int fd : silent) close(fd);
}

// A connect that completed while the network thread was held up in another connection's callback
// past the connect's deadline is made, not timed out.
TEST_F(ConnLayer, AConnectMadeWhileTheThreadWasHeldUpPastItsDeadlineStands) {
  Recorder& server = Make();
  Recorder& client = Make();
  Recorder& late = Make();
  auto holding = std::make_shared<std::atomic<bool>>(false);
  server.SetDataHook([holding](ConnId, const uint8_t*, uint32_t length) {
    *holding = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    return length;
  });
  const uint16_t port = LayerListener(&server);
  ASSERT_NE(port, 0);
  ASSERT_NE(ConnectNow(port, &client, "x"), 0u);
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (!*holding && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(*holding);
  Quorvane::Net::Address remote;
  Conn::MakeAddress(kLoopback, port, &remote);
  const ConnId id = Conn::ConnectAddressNow(&remote, &Recorder::Callback, &late, nullptr, 0, 100);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(late.WaitUntil([&](const auto& r) {
    auto found = r.find(id);
    return found != r.end() && !found->second.events.empty();
  }));
  EXPECT_EQ(late.Get(id).events, std::vector<int>{Conn::kEventConnected});
  int status = 0;
  EXPECT_TRUE(Conn::LookupAddressStatus(kLoopback, port, &status, nullptr));
  EXPECT_EQ(status, Conn::kAddressConnected);
}

// Waiting connects start one per 250 ms, and not while 40 attempts are in progress.
TEST_F(ConnLayer, WaitingConnectsAreSpreadOut) {
  Recorder& server = Make();
  Recorder& client = Make();
  const uint16_t port = LayerListener(&server);
  std::vector<ConnId> ids;
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> connectedAt;
  client.SetConnectedHook([&](ConnId) {
    std::lock_guard<std::mutex> lock(mutex);
    connectedAt.push_back(std::chrono::steady_clock::now());
  });
  for (int i = 0; i < 4; ++i) ids.push_back(Conn::Connect(kLoopback, port, &Recorder::Callback, &client, nullptr, 0));
  ASSERT_TRUE(client.WaitUntil([](const auto& r) { return r.size() == 4; }));
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(connectedAt.size(), 4u);
  for (size_t i = 1; i < connectedAt.size(); ++i) {
    EXPECT_GE(connectedAt[i] - connectedAt[i - 1], std::chrono::milliseconds(200)) << i;
  }
}

TEST_F(ConnLayer, AttemptsInProgressHoldBackWaitingConnects) {
  uint16_t silentPort = 0;
  const std::vector<int> silent = SilentPort(&silentPort);
  Recorder& stuck = Make();
  Recorder& server = Make();
  Recorder& client = Make();
  Quorvane::Net::Address remote;
  Conn::MakeAddress(kLoopback, silentPort, &remote);
  // 40 attempts that hang for a second and a half.
  for (int i = 0; i < 40; ++i) Conn::ConnectAddressNow(&remote, &Recorder::Callback, &stuck, nullptr, 0, 1500);
  const uint16_t port = LayerListener(&server);
  const auto start = std::chrono::steady_clock::now();
  const ConnId waiting = Conn::Connect(kLoopback, port, &Recorder::Callback, &client, nullptr, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(client.Get(waiting).events.size(), 0u);  // still waiting its turn
  ASSERT_TRUE(client.WaitForEvent(waiting, Conn::kEventConnected));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
  EXPECT_TRUE(stuck.WaitUntil([](const auto& r) { return r.size() == 40; }));
  for (int fd : silent) close(fd);
}

// Closing a connect that still waits its turn: no socket, one event 2.
TEST_F(ConnLayer, CloseOfAWaitingConnect) {
  Recorder& server = Make();
  Recorder& client = Make();
  const uint16_t port = LayerListener(&server);
  const ConnId first = Conn::Connect(kLoopback, port, &Recorder::Callback, &client, nullptr, 0);
  const ConnId second = Conn::Connect(kLoopback, port, &Recorder::Callback, &client, nullptr, 0);
  Conn::Close(second);
  ASSERT_TRUE(client.WaitForEvent(second, Conn::kEventClosed));
  ASSERT_TRUE(client.WaitForEvent(first, Conn::kEventConnected));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(client.Get(second).events, std::vector<int>{Conn::kEventClosed});
  EXPECT_EQ(server.CountWith(Conn::kEventConnected), 1u);
}

TEST_F(ConnLayer, ListenerSwitchedOffAndOnKeepsItsCallback) {
  Recorder& server = Make();
  Recorder& other = Make();
  const uint16_t port = LayerListener(&server);
  ASSERT_NE(port, 0);
  EXPECT_FALSE(Conn::Listen(port, &Recorder::Callback, &other, false));  // taken: left as it was
  EXPECT_TRUE(Conn::SetListening(port, true, false));                     // already on
  ASSERT_TRUE(Conn::SetListening(port, false, false));
  // Nothing of ours listens. The connect may still succeed when another program took the freed
  // port, or when the kernel joins the socket to itself; our callback hears of neither.
  const int refused = PlainConnect(port);
  if (refused >= 0) close(refused);
  ASSERT_TRUE(Conn::SetListening(port, true, true));
  const int fd = PlainConnect(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(server.WaitUntil([](const auto& r) { return r.size() == 1; }));
  EXPECT_EQ(server.CountWith(Conn::kEventConnected), 1u);  // only the connect made while on
  EXPECT_EQ(other.CountWith(Conn::kEventConnected), 0u);
  close(fd);
  // A port that is taken by another socket cannot be listened on.
  uint16_t busyPort = 0;
  const int busy = PlainListener(&busyPort);
  EXPECT_FALSE(Conn::Listen(busyPort, &Recorder::Callback, &other, false));
  close(busy);
}

TEST_F(ConnLayer, DetachedContextsGetNoMoreCallbacks) {
  Recorder& server = Make();
  Recorder& detached = Make();
  const uint16_t port = LayerListener(&server);
  const ConnId id = ConnectNow(port, &detached);
  ASSERT_TRUE(detached.WaitForEvent(id, Conn::kEventConnected));
  ASSERT_TRUE(server.WaitUntil([](const auto& r) { return r.size() == 1; }));
  const ConnId accepted = server.IdsWith(Conn::kEventConnected)[0];
  Conn::DetachContext(&detached);
  Conn::Send(accepted, "ignored", 7);
  Conn::Close(accepted);
  ASSERT_TRUE(server.WaitForEvent(accepted, Conn::kEventClosed));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(detached.Get(id).events, std::vector<int>{Conn::kEventConnected});
  // A new connection with the same context is not detached.
  const ConnId later = ConnectNow(port, &detached);
  EXPECT_TRUE(detached.WaitForEvent(later, Conn::kEventConnected));
}

TEST_F(ConnLayer, StatisticsList) {
  Recorder& server = Make();
  Recorder& client = Make();
  const uint16_t port = LayerListener(&server);
  const ConnId id = ConnectNow(port, &client);
  ASSERT_TRUE(client.WaitForEvent(id, Conn::kEventConnected));
  ASSERT_TRUE(server.WaitUntil([](const auto& r) { return r.size() == 1; }));
  // The accepted end counts as connected once the network thread has taken it in, which may
  // come a moment after its record appears.
  Conn::ConnStats stats{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    ASSERT_TRUE(Conn::GetConnectionStats(&stats));
    if (stats.connected == 2u) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(stats.listening, 1u);
  EXPECT_EQ(stats.connected, 2u);
  EXPECT_EQ(stats.outgoingConnected, 1u);
  EXPECT_EQ(stats.incomingConnected, 1u);
  EXPECT_GE(stats.connectsStarted, 1u);
  EXPECT_GE(stats.accepted, 1u);
  ASSERT_NE(stats.text, nullptr);
  const std::string text = stats.text;
  EXPECT_EQ(text.find("[L:6] 0.0.0.0:" + std::to_string(port) + "\n"), 0u);  // listeners first
  EXPECT_NE(text.find("[c:5] "), std::string::npos);
  EXPECT_NE(text.find("-> 127.0.0.1:" + std::to_string(port) + "\n"), std::string::npos);
  const int32_t sequence = stats.sequence;
  ASSERT_TRUE(Conn::GetConnectionStats(&stats));
  EXPECT_EQ(stats.sequence, sequence + 1);
}

TEST_F(ConnLayer, ShutdownClosesEverythingWithoutEvents) {
  Recorder& server = Make();
  Recorder& client = Make();
  const uint16_t port = LayerListener(&server);
  const int plain = PlainConnect(port);
  const ConnId id = ConnectNow(port, &client);
  ASSERT_TRUE(client.WaitForEvent(id, Conn::kEventConnected));
  ASSERT_TRUE(server.WaitUntil([](const auto& r) { return r.size() == 2; }));
  ASSERT_TRUE(Conn::Shutdown());
  // The plain peer sees its connection end.
  char byte;
  EXPECT_EQ(recv(plain, &byte, 1, 0), 0);
  close(plain);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(client.Get(id).events, std::vector<int>{Conn::kEventConnected});
  EXPECT_TRUE(Conn::IsClosed(id));  // the id names nothing any more
  EXPECT_EQ(Conn::Connect(kLoopback, port, &Recorder::Callback, &client, nullptr, 0), 0u);  // not running
  EXPECT_FALSE(Conn::GetConnectionStats(nullptr));
  ASSERT_TRUE(Conn::Startup());
  EXPECT_TRUE(Conn::Startup());  // a second start leaves it running
  // Started again, the layer has tried no address: what failed before holds nothing back.
  EXPECT_FALSE(Conn::LookupAddressStatus(kLoopback, port, nullptr, nullptr));
}

}  // namespace
