#include "Quorvane/Sys/Event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace Thread = Quorvane::Thread;
using Clock = std::chrono::steady_clock;

class EventTest : public ::testing::Test {
 protected:
  void SetUp() override { Thread::EventCreate(&event_); }
  void TearDown() override { Thread::EventClose(&event_); }
  Thread::Event event_;
};

TEST_F(EventTest, AtMostOneSignalIsPending) {
  Thread::EventSignal(&event_);
  Thread::EventSignal(&event_);
  EXPECT_EQ(Thread::EventWaitTimeout(0, &event_), &event_);
  // The second signal was merged into the first: this wait runs into its time-out, whole.
  auto start = Clock::now();
  EXPECT_EQ(Thread::EventWaitTimeout(40, &event_), nullptr);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(40));
}

TEST_F(EventTest, ZeroTimeoutOnlyTests) {
  EXPECT_EQ(Thread::EventWaitTimeout(0, &event_), nullptr);
  Thread::EventSignal(&event_);
  EXPECT_EQ(Thread::EventWaitTimeout(0, &event_), &event_);
  EXPECT_EQ(Thread::EventWaitTimeout(0, &event_), nullptr);
}

TEST_F(EventTest, BlockedWaitersWakeOnSignal) {
  std::thread timed([this] {
    // A long time-out that the signal cuts short.
    auto start = Clock::now();
    EXPECT_EQ(Thread::EventWaitTimeout(60000, &event_), &event_);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  });
  Thread::EventSignal(&event_);
  timed.join();

  std::thread plain([this] { Thread::EventWait(&event_); });
  Thread::EventSignal(&event_);
  plain.join();
  EXPECT_EQ(Thread::EventWaitTimeout(0, &event_), nullptr);
}

// Two threads hand a token back and forth: a lost wake-up would hang, a spurious one would race ahead.
TEST_F(EventTest, PingPongLosesNoSignal) {
  Thread::Event back;
  Thread::EventCreate(&back);
  constexpr int kRounds = 5000;
  int token = 0;
  std::thread partner([&] {
    for (int i = 0; i < kRounds; ++i) {
      Thread::EventWait(&event_);
      ++token;
      Thread::EventSignal(&back);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    Thread::EventSignal(&event_);
    Thread::EventWait(&back);
    ASSERT_EQ(token, i + 1);
  }
  partner.join();
  Thread::EventClose(&back);
}

TEST_F(EventTest, CloseForgetsTheEvent) {
  Thread::Event other;
  EXPECT_TRUE(Thread::EventCreateNamed(&other, Thread::kEventNameFormat));
  EXPECT_NE(other.state, nullptr);
  EXPECT_NE(other.state, event_.state);
  Thread::EventClose(&other);
  EXPECT_EQ(other.state, nullptr);
  Thread::EventClose(&other);  // a second close does nothing
}
