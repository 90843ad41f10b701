// Mutexes, call-once and atomics.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Quorvane/Sys/Atomic.h"
#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/Thread.h"

namespace Thread = Quorvane::Thread;

namespace {

// Each thread gets its own copy of body, but a lambda capturing by reference still shares the
// caller's locals. Joining all threads before returning keeps those locals alive and lets the
// caller read the results without a lock.
template <typename Body>
void RunOnThreads(int count, Body body) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) threads.emplace_back(body);
  for (std::thread& thread : threads) thread.join();
}

}  // namespace

TEST(Mutex, IsRecursiveAndExcludesOtherThreads) {
  Thread::Mutex mutex;
  int counter = 0;
  constexpr int kThreads = 4, kRounds = 5000;
  RunOnThreads(kThreads, [&] {
    for (int i = 0; i < kRounds; ++i) {
      Thread::ScopedLock outer(mutex);
      // A mutex that is not recursive would hang here. The counter is a plain int, so reaching 4 *
      // 5000 = 20000 depends on the lock.
      Thread::ScopedLock inner(mutex);  // the same thread again
      ++counter;
    }
  });
  EXPECT_EQ(counter, kThreads * kRounds);
}

TEST(Mutex, InitAndDestroyReturnPlatformCodes) {
  auto* mutex = new Thread::Mutex;
  EXPECT_EQ(Thread::MutexInit(mutex), 0);
  EXPECT_EQ(Thread::MutexLock(mutex), 0);
  EXPECT_EQ(Thread::MutexLock(mutex), 0);
  EXPECT_EQ(Thread::MutexUnlock(mutex), 0);
  // Two locks by one thread need two unlocks before the mutex is free to be destroyed.
  EXPECT_EQ(Thread::MutexUnlock(mutex), 0);
  EXPECT_EQ(Thread::MutexDestroy(mutex), 0);
  delete mutex;  // the destructor does not destroy it twice
}

TEST(CallOnce, RunsOnceAndLosersSeeItsEffect) {
  static Thread::OnceFlag flag;
  static std::atomic<int> runs{0};
  static int value = 0;  // written by the winner only, read by all after CallOnce
  std::atomic<int> wrong{0};
  RunOnThreads(8, [&] {
    Thread::CallOnce(&flag, [](void*) {
      runs.fetch_add(1);
      Thread::Sleep(20);  // losers must wait, not return early
      value = 99;
    }, nullptr);
    // The plain read relies on CallOnce returning only after the winner's write is visible.
    if (value != 99) wrong.fetch_add(1);
  });
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Atomic, AddAndCompareAndSwap) {
  int32_t word = 0;
  constexpr int kThreads = 4, kRounds = 10000;
  RunOnThreads(kThreads, [&] {
    for (int i = 0; i < kRounds; ++i) Thread::AtomicAdd(1, &word);
  });
  EXPECT_EQ(word, kThreads * kRounds);
  // The result is the value before the addition: 40000 comes back while word becomes 39995.
  EXPECT_EQ(Thread::AtomicAdd(-5, &word), kThreads * kRounds);

  word = 3;
  // The arguments are expected value, new value, address; 4 does not match 3, so word stays.
  EXPECT_FALSE(Thread::CompareAndSwap(4, 9, &word));
  EXPECT_EQ(word, 3);
  EXPECT_TRUE(Thread::CompareAndSwap(3, 9, &word));
  EXPECT_EQ(word, 9);
}
