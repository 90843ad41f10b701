/*
 * Exercises values kept per thread under a TlsKey: made on first use, reused by the same thread,
 * and destroyed when the thread ends or TlsRunDestructors is called. The factory and destructor
 * count their calls in shared atomics, which the tests using them reset first. The order at
 * process exit is checked through a separate helper program.
 */
#include "Thread/ThreadLocal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "Quorvane/Sys/Thread.h"
#include "support/TempDir.h"

namespace Thread = Quorvane::Thread;

namespace {

std::atomic<int> gMade{0};
std::atomic<int> gDestroyed{0};

void* MakeValue(void* argument) {
  gMade.fetch_add(1);
  return new int(*static_cast<int*>(argument));
}

void DestroyValue(void* value) {
  gDestroyed.fetch_add(1);
  delete static_cast<int*>(value);
}

Thread::TlsKey gKey;

int32_t UseKeyTwice(void* argument) {
  int* first = static_cast<int*>(Thread::TlsGetOrCreate(&gKey, &MakeValue, argument, &DestroyValue));
  // The null argument would crash MakeValue, so this call also relies on the factory not running
  // again.
  int* second = static_cast<int*>(Thread::TlsGetOrCreate(&gKey, &MakeValue, nullptr, &DestroyValue));
  return (first == second && *first == *static_cast<int*>(argument)) ? 1 : 0;
}

}  // namespace

TEST(ThreadLocal, EachThreadHasItsValueDestroyedWhenItEnds) {
  gMade = 0;
  gDestroyed = 0;
  int seeds[3] = {10, 20, 30};
  Thread::ThreadRecord* records[3];
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Thread::CreateThread(&UseKeyTwice, &seeds[i], &records[i], "tls", 0, 0));
  for (Thread::ThreadRecord* record : records) {
    Thread::JoinThread(record);
    EXPECT_EQ(Thread::GetThreadResult(record), 1);
    Thread::ReleaseThread(record);
  }
  EXPECT_EQ(gMade.load(), 3);
  // Read right after the joins, so each value must be gone by the time JoinThread returns.
  EXPECT_EQ(gDestroyed.load(), 3);
}

// The main thread's values are destroyed by the module's shutdown, and cleared, so a later use makes
// a new value and nothing is destroyed twice.
TEST(ThreadLocal, RunDestructorsDestroysAndClearsTheCallersValue) {
  gMade = 0;
  gDestroyed = 0;
  int seed = 5;
  EXPECT_EQ(UseKeyTwice(&seed), 1);
  Thread::TlsRunDestructors();
  EXPECT_EQ(gDestroyed.load(), 1);
  Thread::TlsRunDestructors();
  EXPECT_EQ(gDestroyed.load(), 1);
  // A new seed exposes a stale value: a leftover 5 would not equal 6 and UseKeyTwice would return
  // 0.
  seed = 6;
  EXPECT_EQ(UseKeyTwice(&seed), 1);
  EXPECT_EQ(gMade.load(), 2);
  Thread::TlsRunDestructors();
  EXPECT_EQ(gDestroyed.load(), 2);
}

TEST(ThreadLocal, NullFromCreateIsNotStored) {
  static Thread::TlsKey key;
  // Static because a lambda passed as a plain function pointer cannot capture a local.
  static int calls;
  calls = 0;
  auto makeNothing = [](void*) -> void* {
    ++calls;
    return nullptr;
  };
  EXPECT_EQ(Thread::TlsGetOrCreate(&key, makeNothing, nullptr, nullptr), nullptr);
  EXPECT_EQ(Thread::TlsGetOrCreate(&key, makeNothing, nullptr, nullptr), nullptr);
  // Null counts as no value yet, so the second request runs the factory again.
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(Thread::TlsEnsureKey(&key, nullptr));
}

TEST(ThreadLocal, MainThreadValuesGoAtExitBeforeTheThreadModule) {
  int status = -1;
  const std::string output = QuorvaneTest::RunCommand(QV_TEST_HELPER_DIR "/thread_exit", &status);
  EXPECT_EQ(status, 0);
  // The helper's main prints the first word last thing; the rest comes from shutdown, so the exact
  // text fixes the order.
  EXPECT_EQ(output, "exit: user value(thread module up) ");
}
