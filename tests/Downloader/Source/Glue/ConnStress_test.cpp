// The connection layer under load: thousands of connections opened and closed, ids of freed and
// reused slots finding nothing, and a flooding peer beside a silent one and a chatty one.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "ConnTestRig.h"

namespace {

using namespace ConnTest;

class ConnStress : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Conn::Startup()); }
  void TearDown() override { ASSERT_TRUE(Conn::Shutdown()); }
  Recorder& Make() { return owners_.emplace_back(); }

  // A wave of connections that each send 13 bytes and get them echoed. They connect a batch at a
  // time: the listener's queue holds 10, and a burst beyond it waits for the system's retries.
  std::vector<ConnId> Wave(uint16_t port, Recorder& client, int count) {
    constexpr int kBatch = 10;
    std::vector<ConnId> ids;
    for (int i = 0; i < count; ++i) {
      const std::string hello = "hello " + std::to_string(100000 + i) + "\n";
      Conn::AddConnectAllowance(1);
      const ConnId id = Conn::Connect(kLoopback, port, &Recorder::Callback, &client, hello.data(),
                                      static_cast<uint32_t>(hello.size()));
      Conn::AddConnectAllowance(-1);
      EXPECT_NE(id, 0u);
      ids.push_back(id);
      if ((i + 1) % kBatch == 0 || i + 1 == count) {
        EXPECT_TRUE(client.WaitUntil([&](const auto& records) {
          size_t echoed = 0;
          for (const auto& [key, record] : records) echoed += record.data.size() == hello.size();
          return echoed == ids.size();
        })) << i;
      }
    }
    return ids;
  }

  std::deque<Recorder> owners_;
};

TEST_F(ConnStress, ThousandsOpenedAndClosedAndTheirIdsGoStale) {
  constexpr int kCount = 1500;
  Recorder& server = Make();
  server.SetDataHook([](ConnId id, const uint8_t* data, uint32_t length) {
    Conn::Send(id, data, length);
    return length;
  });
  const uint16_t port = LayerListener(&server);
  ASSERT_NE(port, 0);

  Recorder& first = Make();
  const std::vector<ConnId> old = Wave(port, first, kCount);
  ASSERT_TRUE(first.WaitUntil([&](const auto& records) {
    size_t echoed = 0;
    for (const auto& [id, record] : records) echoed += record.data.size() == 13;
    return echoed == kCount;
  })) << first.CountWith(Conn::kEventConnected) << " connected";
  for (size_t i = 0; i < old.size(); ++i) {
    EXPECT_EQ(first.Get(old[i]).data, "hello " + std::to_string(100000 + i) + "\n");
  }
  Conn::ConnStats stats{};
  ASSERT_TRUE(Conn::GetConnectionStats(&stats));
  EXPECT_EQ(stats.connected, 2u * kCount);

  for (ConnId id : old) Conn::Close(id);
  ASSERT_TRUE(first.WaitUntil([&](const auto& records) {
    size_t closed = 0;
    for (const auto& [id, record] : records) closed += record.Count(Conn::kEventClosed);
    return closed == kCount;
  }));
  ASSERT_TRUE(server.WaitUntil([&](const auto& records) {
    size_t closed = 0;
    for (const auto& [id, record] : records) closed += record.Count(Conn::kEventClosed);
    return closed == kCount;
  }));
  // Every slot lingers and then is free again.
  ASSERT_TRUE(Eventually([] {
    Conn::ConnStats s{};
    return Conn::GetConnectionStats(&s) && s.closing == 0 && s.connected == 0;
  }));
  for (ConnId id : old) {
    ASSERT_TRUE(Conn::IsClosed(id));
    ASSERT_EQ(Conn::GetQueuedBytes(id), ~uint64_t{0});
  }

  // The slots are used again, under new generations: the old ids find nothing.
  Recorder& second = Make();
  const std::vector<ConnId> fresh = Wave(port, second, kCount);
  ASSERT_TRUE(second.WaitUntil([&](const auto& records) {
    size_t echoed = 0;
    for (const auto& [id, record] : records) echoed += record.data.size() == 13;
    return echoed == kCount;
  }));
  size_t reused = 0;
  for (ConnId id : fresh) {
    for (ConnId previous : old) {
      if ((previous & 0xFFFF) == (id & 0xFFFF)) {
        EXPECT_NE(previous, id);
        ++reused;
      }
    }
  }
  EXPECT_GT(reused, 0u);
  for (ConnId id : old) {
    Conn::Send(id, "stale", 5);
    Conn::Close(id);
    EXPECT_TRUE(Conn::IsClosed(id));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (ConnId id : fresh) {
    const Record record = second.Get(id);
    EXPECT_EQ(record.data.size(), 13u);
    EXPECT_EQ(record.Count(Conn::kEventClosed), 0);
    EXPECT_FALSE(Conn::IsClosed(id));
  }
}

// A peer that floods, one that says nothing and one that talks: the talker is served all along,
// the flood arrives whole and in order, the silent one stays connected.
TEST_F(ConnStress, FloodingSilentAndChattyPeers) {
  constexpr size_t kFlood = 64u << 20;
  constexpr int kRoundTrips = 200;
  std::atomic<size_t> flooded{0};
  std::atomic<bool> inOrder{true};
  std::atomic<int> floodConnection{0};
  Recorder& server = Make();
  // Connection by first byte: 'F' floods, 'P' pings, anything else stays silent.
  server.SetDataHook([&](ConnId id, const uint8_t* data, uint32_t length) {
    if (floodConnection.load() == 0 && data[0] == 'F') floodConnection.store(static_cast<int>(id));
    if (static_cast<int>(id) == floodConnection.load()) {
      const size_t at = flooded.load();
      for (uint32_t i = 0; i < length; ++i) {
        const uint8_t expected = (at + i) == 0 ? 'F' : static_cast<uint8_t>((at + i) * 7 % 251);
        if (data[i] != expected) inOrder.store(false);
      }
      flooded.fetch_add(length);
      return length;
    }
    Conn::Send(id, data, length);  // the chatty one gets its bytes back
    return length;
  });
  const uint16_t port = LayerListener(&server);
  ASSERT_NE(port, 0);

  const int silent = PlainConnect(port);
  ASSERT_GE(silent, 0);
  std::thread flood([&] {
    const int fd = PlainConnect(port);
    std::string block(1 << 20, '\0');
    for (size_t sent = 0; sent < kFlood; sent += block.size()) {
      for (size_t i = 0; i < block.size(); ++i) {
        const size_t at = sent + i;
        block[i] = at == 0 ? 'F' : static_cast<char>(at * 7 % 251);
      }
      if (!WriteAll(fd, block)) break;
    }
    shutdown(fd, SHUT_WR);
    char byte;
    (void)!recv(fd, &byte, 1, 0);
    close(fd);
  });
  const int chatty = PlainConnect(port);
  ASSERT_GE(chatty, 0);
  for (int i = 0; i < kRoundTrips; ++i) {
    const std::string ping = "P" + std::to_string(i);
    ASSERT_TRUE(WriteAll(chatty, ping));
    ASSERT_EQ(ReadCount(chatty, ping.size()), ping) << i;
  }
  const size_t floodedWhileChatting = flooded.load();
  flood.join();
  ASSERT_TRUE(Eventually([&] { return flooded.load() == kFlood; })) << flooded.load();
  EXPECT_TRUE(inOrder.load());
  EXPECT_LT(floodedWhileChatting, kFlood);  // the round trips did not wait for the flood to end

  // The silent peer is still connected: nothing closed it.
  Conn::ConnStats stats{};
  ASSERT_TRUE(Conn::GetConnectionStats(&stats));
  EXPECT_GE(stats.connected, 2u);
  EXPECT_EQ(send(silent, "S", 1, MSG_NOSIGNAL), 1);
  close(chatty);
  close(silent);
}

}  // namespace
