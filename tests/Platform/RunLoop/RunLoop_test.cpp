// The run loop on its own: posted tasks from other threads, perform with and without waiting,
// timers, the bounded run, ownership and Stop. Transfers are covered by the URL download tests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Platform/RunLoop/RunLoop.h"

using Platform::RunLoop;

namespace {

constexpr uint32_t kLimitMs = 20000;  // generous: only a hang should hit it

TEST(RunLoop, PostedTasksRunInOrderOnTheLoopThreadAndWakeIt) {
  RunLoop loop;
  std::vector<int> order;
  std::atomic<bool> done{false};
  const auto loopThread = std::this_thread::get_id();
  std::thread poster([&] {
    // The loop is already waiting (a long wait) when these arrive: a post must wake it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < 100; ++i)
      loop.Post([&, i] {
        EXPECT_EQ(std::this_thread::get_id(), loopThread);
        order.push_back(i);
      });
    loop.Post([&] { done = true; });
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(loop.RunUntil([&] { return done.load(); }, kLimitMs));
  poster.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(RunLoop, PerformWaitsOnlyWhenAsked) {
  RunLoop loop;
  std::atomic<bool> stop{false};
  // On the loop's own thread: waiting runs at once, not waiting always posts.
  int ranInline = 0, posted = 0;
  loop.Post([&] {
    loop.Perform([&] { ++ranInline; }, true);
    EXPECT_EQ(ranInline, 1);
    loop.Perform([&] { ++posted; }, false);
    EXPECT_EQ(posted, 0);
  });
  EXPECT_TRUE(loop.RunUntil([&] { return posted == 1; }, kLimitMs));

  // From another thread a waiting Perform returns only after the task ran on the loop.
  std::atomic<int> value{0};
  std::thread caller([&] {
    loop.Perform([&] { value = 42; }, true);
    EXPECT_EQ(value.load(), 42);
    loop.Post([&] { stop = true; });
  });
  EXPECT_TRUE(loop.RunUntil([&] { return stop.load(); }, kLimitMs));
  caller.join();
}

TEST(RunLoop, TimersFireOnceOrRepeatAndStaySilentAfterCancel) {
  RunLoop loop;
  int oneShot = 0, repeating = 0, cancelled = 0;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration firedAfter{};
  loop.AddTimer(30, [&] {
    ++oneShot;
    firedAfter = std::chrono::steady_clock::now() - start;
  });
  RunLoop::TimerId repeat = 0;
  repeat = loop.AddTimer(
      1,
      [&] {
        // Cancelled from inside its own task after the third run.
        if (++repeating == 3) {
          EXPECT_TRUE(loop.CancelTimer(repeat));
        }
      },
      5);
  RunLoop::TimerId never = loop.AddTimer(10, [&] { ++cancelled; });
  EXPECT_TRUE(loop.CancelTimer(never));
  EXPECT_FALSE(loop.CancelTimer(never));
  EXPECT_TRUE(loop.RunUntil([&] { return oneShot == 1 && repeating == 3; }, kLimitMs));
  EXPECT_GE(firedAfter, std::chrono::milliseconds(30));
  // Give a wrongly surviving timer time to show itself.
  loop.RunUntil([] { return false; }, 100);
  EXPECT_EQ(oneShot, 1);
  EXPECT_EQ(repeating, 3);
  EXPECT_EQ(cancelled, 0);
}

TEST(RunLoop, TimerAddedFromAnotherThreadWakesALongWait) {
  RunLoop loop;
  std::atomic<bool> fired{false};
  std::thread adder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    loop.AddTimer(0, [&] { fired = true; });
  });
  EXPECT_TRUE(loop.RunUntil([&] { return fired.load(); }, kLimitMs));
  adder.join();
}

TEST(RunLoop, RunUntilIsBoundedAndTheLoopBelongsToOneThread) {
  RunLoop loop;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(loop.RunUntil([] { return false; }, 50));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_TRUE(loop.IsLoopThread());

  bool otherRan = true, otherIsLoop = true;
  std::thread other([&] {
    otherRan = loop.RunUntil([] { return true; }, 10);
    otherIsLoop = loop.IsLoopThread();
  });
  other.join();
  EXPECT_FALSE(otherRan);
  EXPECT_FALSE(otherIsLoop);
}

TEST(RunLoop, StopEndsRunFromAnotherThread) {
  RunLoop loop;
  std::atomic<int> ticks{0};
  loop.AddTimer(1, [&] { ++ticks; }, 2);
  std::thread stopper([&] {
    while (ticks.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    loop.Stop();
  });
  EXPECT_TRUE(loop.Run());
  stopper.join();
  EXPECT_GE(ticks.load(), 3);
}

TEST(RunLoop, PerformOnMainThreadRunsOnTheMainLoop) {
  std::atomic<bool> ran{false};
  std::thread caller([&] { Platform::PerformOnMainThread([&] { ran = true; }, false); });
  caller.join();
  EXPECT_TRUE(RunLoop::Main().RunUntil([&] { return ran.load(); }, kLimitMs));
}

}  // namespace
