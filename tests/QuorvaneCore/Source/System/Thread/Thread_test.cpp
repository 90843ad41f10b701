/*
 * Tests threads made by CreateThread through their ThreadRecord: name, stack size, state, result
 * and lifetime. A thread function writes into a struct owned by the test, which reads it after
 * JoinThread, while events fix the order where creator and thread could race. The creator gives up
 * its hold on a record with ReleaseThread, after its last read of it.
 */
#include "Quorvane/Sys/Thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <string>
#include <thread>

#include "Quorvane/Sys/Event.h"

namespace Thread = Quorvane::Thread;

namespace {

// Filled in by the probed thread and read by the creator after the join, so it needs no lock.
struct NameProbe {
  std::string registryName;
  char platformName[32] = {};
  size_t stackBytes = 0;
};

int32_t ProbeThread(void* argument) {
  auto* probe = static_cast<NameProbe*>(argument);
  probe->registryName = Thread::GetThreadName(Thread::GetCurrentThreadRecord());
  pthread_getname_np(pthread_self(), probe->platformName, sizeof probe->platformName);
  pthread_attr_t attributes;
  // Asks for the attributes of the running thread, so the size is the one really in use and not
  // the one requested. The call may allocate, hence the destroy below.
  pthread_getattr_np(pthread_self(), &attributes);
  pthread_attr_getstacksize(&attributes, &probe->stackBytes);
  pthread_attr_destroy(&attributes);
  return 42;
}

// The thread writes into this function's local, so the join must come before the return. State and
// result are read before the release, since the record may be gone after it.
NameProbe RunProbe(const char* name, int64_t stackSize) {
  NameProbe probe;
  Thread::ThreadRecord* record = nullptr;
  EXPECT_TRUE(Thread::CreateThread(&ProbeThread, &probe, &record, name, 0, stackSize));
  EXPECT_NE(record, nullptr);
  EXPECT_TRUE(Thread::JoinThread(record));
  EXPECT_EQ(Thread::GetThreadState(record), Thread::kThreadFinished);
  EXPECT_EQ(Thread::GetThreadResult(record), 42);
  Thread::ReleaseThread(record);
  return probe;
}

}  // namespace

// Linux thread names hold 15 bytes and a terminator. The long name is therefore cut right after
// the space following the 0, which is why its expected platform name ends in a space.
TEST(Thread, NamesAreKeptWholeAndCutTo15BytesForThePlatform) {
  struct Case {
    const char* name;
    const char* registry;
    const char* platform;  // null: the platform keeps the process's name
  } cases[] = {
      {nullptr, "", nullptr},
      {"Short", "Short", "Short"},
      {"Exactly15_Bytes", "Exactly15_Bytes", "Exactly15_Bytes"},
      {"Stream BG DL 0 with a much longer tail", "Stream BG DL 0 with a much longer tail", "Stream BG DL 0 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.registry);
    NameProbe probe = RunProbe(c.name, 0);
    EXPECT_EQ(probe.registryName, c.registry);
    if (c.platform != nullptr) {
      EXPECT_STREQ(probe.platformName, c.platform);
    }
  }
}

TEST(Thread, StacksAreNeverBelowTheFloor) {
  size_t floor = PTHREAD_STACK_MIN;
#if defined(QV_SANITIZER_BUILD)
  floor = 256 * 1024;
#endif
  // A request for 1 byte must be raised to the floor, while 3 MiB must be met in full.
  EXPECT_GE(RunProbe("tiny stack", 1).stackBytes, floor);
  EXPECT_GE(RunProbe("big stack", 3 * 1024 * 1024).stackBytes, size_t{3 * 1024 * 1024});
}

TEST(Thread, SuspendedStartIsRefused) {
  // Starts as a non-null dummy, so the null check below proves that the refused call cleared it.
  Thread::ThreadRecord* record = reinterpret_cast<Thread::ThreadRecord*>(1);
  NameProbe probe;
  EXPECT_FALSE(Thread::CreateThread(&ProbeThread, &probe, &record, "never", Thread::kCreateSuspended, 0));
  EXPECT_EQ(record, nullptr);
}

// The record lives until both the thread and its creator released it, in either order.
TEST(Thread, RecordOutlivesWhicheverReleasesFirst) {
  // A wait uses up the signal it receives, so both events are unsignalled again after the first
  // thread and can serve the second.
  struct Gate {
    Thread::Event go, done;
  } gate;
  Thread::EventCreate(&gate.go);
  Thread::EventCreate(&gate.done);
  auto waitThenFinish = [](void* argument) -> int32_t {
    auto* g = static_cast<Gate*>(argument);
    Thread::EventWait(&g->go);
    // The creator already dropped its reference; the record must still be ours.
    int32_t length = static_cast<int32_t>(std::string(Thread::GetThreadName(Thread::GetCurrentThreadRecord())).size());
    Thread::EventSignal(&g->done);
    return length;
  };

  Thread::ThreadRecord* record = nullptr;
  ASSERT_TRUE(Thread::CreateThread(waitThenFinish, &gate, &record, "creator releases first", 0, 0));
  // The thread is still blocked on go, so from here its own reference alone keeps the record
  // alive.
  Thread::ReleaseThread(record);
  Thread::EventSignal(&gate.go);
  Thread::EventWait(&gate.done);

  ASSERT_TRUE(Thread::CreateThread(waitThenFinish, &gate, &record, "thread ends first", 0, 0));
  Thread::EventSignal(&gate.go);
  Thread::EventWait(&gate.done);
  // The done signal comes before the function returns, so only the join makes the result ready to
  // read.
  ASSERT_TRUE(Thread::JoinThread(record));
  EXPECT_STREQ(Thread::GetThreadName(record), "thread ends first");
  // The function returns the length of its thread's name, and "thread ends first" has 17
  // characters.
  EXPECT_EQ(Thread::GetThreadResult(record), 17);
  Thread::ReleaseThread(record);

  Thread::EventClose(&gate.go);
  Thread::EventClose(&gate.done);
}

TEST(Thread, SeveralJoinersAllWaitForTheEnd) {
  Thread::Event go;
  Thread::EventCreate(&go);
  Thread::ThreadRecord* record = nullptr;
  ASSERT_TRUE(Thread::CreateThread([](void* event) -> int32_t {
    Thread::EventWait(static_cast<Thread::Event*>(event));
    return 7;
  }, &go, &record, "joined twice", 0, 0));
  int32_t seen[2] = {0, 0};
  std::thread joiners[2];
  for (int i = 0; i < 2; ++i) {
    // The index is captured by value because the loop goes on changing it; each joiner writes only
    // its own element.
    joiners[i] = std::thread([&, i] {
      Thread::JoinThread(record);
      seen[i] = Thread::GetThreadResult(record);
    });
  }
  Thread::EventSignal(&go);
  for (std::thread& joiner : joiners) joiner.join();
  EXPECT_EQ(seen[0], 7);
  EXPECT_EQ(seen[1], 7);
  // Both joiners read the record, so it is released only once they have ended.
  Thread::ReleaseThread(record);
  Thread::EventClose(&go);
}

TEST(Thread, MainThreadHasARecordForeignThreadsDoNot) {
  Thread::ThreadRecord* main = Thread::GetCurrentThreadRecord();
  ASSERT_NE(main, nullptr);
  EXPECT_STREQ(Thread::GetThreadName(main), "");
  EXPECT_EQ(Thread::GetCurrentThread(), main);
  EXPECT_TRUE(Thread::JoinThread(main));  // nothing to wait for

  // Preset to a real record, so null afterwards shows that the lookup ran and found nothing for a
  // thread started by std::thread.
  Thread::ThreadRecord* foreign = main;
  std::thread([&] { foreign = Thread::GetCurrentThreadRecord(); }).join();
  EXPECT_EQ(foreign, nullptr);
}

TEST(Thread, SleepKeepsItsLength) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Thread::Sleep(0));
  EXPECT_TRUE(Thread::Sleep(30));
  // Only the lower bound is checked, since the scheduler may wake a sleeper late.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}
