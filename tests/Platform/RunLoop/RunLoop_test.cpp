// The run loop on its own: posted tasks from other threads, perform with and without waiting,
// timers, the bounded run, ownership and Stop, modes and nested runs, outside sources and
// observers. Transfers are covered by the URL download tests.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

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

TEST(RunLoop, TimersFireOnlyInTheirModesWhileTasksRunInEveryMode) {
  RunLoop loop;
  int modal = 0, ordinary = 0, both = 0;
  loop.AddTimer(0, [&] { ++modal; }, 0, Platform::RunLoopMode::ModalPanel);
  loop.AddTimer(0, [&] { ++ordinary; });
  loop.AddTimer(0, [&] { ++both; }, 0, Platform::RunLoopModes::Common());
  // The default run: the modal-panel timer waits, and does not shorten the wait either.
  EXPECT_FALSE(loop.RunUntil([] { return false; }, 60));
  EXPECT_EQ(ordinary, 1);
  EXPECT_EQ(both, 1);
  EXPECT_EQ(modal, 0);
  bool task = false;
  loop.Post([&] { task = true; });
  EXPECT_TRUE(loop.RunUntil([&] { return modal == 1 && task; }, kLimitMs, Platform::RunLoopMode::ModalPanel));
  EXPECT_EQ(loop.RunDepth(), 0u);
}

TEST(RunLoop, RunsNestAndEachKnowsItsMode) {
  RunLoop loop;
  std::vector<Platform::RunLoopMode> seen;
  bool innerDone = false, outerDone = false;
  size_t depthInside = 0;
  loop.Post([&] {
    seen.push_back(loop.CurrentMode());
    // A dialog run from inside a task: a nested run in another mode, which a timer of its mode ends.
    loop.AddTimer(5, [&] { innerDone = true; }, 0, Platform::RunLoopMode::ModalPanel);
    loop.RunUntil([&] {
      depthInside = loop.RunDepth();
      seen.push_back(loop.CurrentMode());
      return innerDone;
    }, kLimitMs, Platform::RunLoopMode::ModalPanel);
    seen.push_back(loop.CurrentMode());
    outerDone = true;
  });
  EXPECT_TRUE(loop.RunUntil([&] { return outerDone; }, kLimitMs));
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), Platform::RunLoopMode::Default);
  EXPECT_EQ(seen[1], Platform::RunLoopMode::ModalPanel);
  EXPECT_EQ(seen.back(), Platform::RunLoopMode::Default);
  EXPECT_EQ(depthInside, 2u);
}

// A source over an eventfd: its descriptor wakes the loop, and it is served only in its modes.
class CountingSource : public Platform::RunLoopSource {
 public:
  CountingSource() : fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~CountingSource() override { close(fd); }
  void Prepare(std::vector<pollfd>& fds, int&) override { fds.push_back(pollfd{fd, POLLIN, 0}); }
  bool Dispatch(const pollfd* fds, size_t count) override {
    if (count != 1 || !(fds[0].revents & POLLIN)) return false;
    uint64_t value = 0;
    if (read(fd, &value, sizeof value) == sizeof value) served += static_cast<int>(value);
    return true;
  }
  void Signal(uint64_t n) { EXPECT_EQ(write(fd, &n, sizeof n), static_cast<ssize_t>(sizeof n)); }
  int fd;
  std::atomic<int> served{0};
};

TEST(RunLoop, SourcesWakeTheLoopInTheirModesAndObserversRunEachPass) {
  RunLoop loop;
  CountingSource source;
  ASSERT_GE(source.fd, 0);
  loop.AddSource(&source, Platform::RunLoopMode::Default);
  int passes = 0;
  const auto observer = loop.AddObserver([&] { ++passes; }, Platform::RunLoopMode::Default);
  std::thread signaller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    source.Signal(3);
  });
  EXPECT_TRUE(loop.RunUntil([&] { return source.served.load() == 3; }, kLimitMs));
  signaller.join();
  EXPECT_GT(passes, 0);
  // In another mode the source is not served.
  source.Signal(2);
  EXPECT_FALSE(loop.RunUntil([&] { return source.served.load() != 3; }, 50, Platform::RunLoopMode::EventTracking));
  EXPECT_TRUE(loop.RunUntil([&] { return source.served.load() == 5; }, kLimitMs));
  loop.RemoveSource(&source);
  loop.RemoveObserver(observer);
  const int before = passes;
  source.Signal(1);
  loop.RunUntil([] { return false; }, 30);
  EXPECT_EQ(source.served.load(), 5);
  EXPECT_EQ(passes, before);
}

TEST(RunLoop, PerformOnMainThreadRunsOnTheMainLoop) {
  std::atomic<bool> ran{false};
  std::thread caller([&] { Platform::PerformOnMainThread([&] { ran = true; }, false); });
  caller.join();
  EXPECT_TRUE(RunLoop::Main().RunUntil([&] { return ran.load(); }, kLimitMs));
}

}  // namespace
