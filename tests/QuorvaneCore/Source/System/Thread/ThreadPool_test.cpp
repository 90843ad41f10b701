#include "Quorvane/Sys/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "Quorvane/Sys/Event.h"
#include "Quorvane/Sys/Thread.h"

namespace Thread = Quorvane::Thread;

namespace {

// One function run on a pool: it reports that it started, then waits to be let go.
struct Task {
  Task() {
    Thread::EventCreate(&started);
    Thread::EventCreate(&go);
  }
  ~Task() {
    Thread::EventClose(&started);
    Thread::EventClose(&go);
  }
  Thread::Event started, go;
  Thread::ThreadRecord* record = nullptr;  // what RunOnThreadPool handed out
  Thread::ThreadRecord* seenCurrent = nullptr;
  std::string workerName;
  std::atomic<bool> done{false};
};

int32_t RunTask(void* argument) {
  auto* task = static_cast<Task*>(argument);
  task->seenCurrent = Thread::GetCurrentThread();
  task->workerName = Thread::GetThreadName(Thread::GetCurrentThreadRecord());
  Thread::EventSignal(&task->started);
  Thread::EventWait(&task->go);
  task->done = true;
  return 5;
}

}  // namespace

TEST(ThreadPool, HandsOutAtMostTheMaximumAndRunsLogicalThreads) {
  Thread::ThreadPool* pool = nullptr;
  ASSERT_TRUE(Thread::CreateThreadPool(&pool, 1, 2));  // the second worker starts on demand
  Task tasks[3];
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(Thread::RunOnThreadPool(pool, &RunTask, &tasks[i], &tasks[i].record, 0, 0));
    Thread::EventWait(&tasks[i].started);
  }
  EXPECT_FALSE(Thread::RunOnThreadPool(pool, &RunTask, &tasks[2], &tasks[2].record, 0, 0));
  EXPECT_EQ(tasks[2].record, nullptr);

  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(tasks[i].seenCurrent, tasks[i].record);
    EXPECT_EQ(tasks[i].workerName, "Quorvane Thread Pool Worker");
    EXPECT_EQ(Thread::GetThreadState(tasks[i].record), Thread::kThreadRunning);
    Thread::EventSignal(&tasks[i].go);
    // Joining the logical record waits for the function, not merely for a free worker.
    EXPECT_TRUE(Thread::JoinThread(tasks[i].record));
    EXPECT_TRUE(tasks[i].done);
    EXPECT_EQ(Thread::GetThreadResult(tasks[i].record), 5);
    Thread::ReleaseThread(tasks[i].record);
  }
  // A worker is free again: it goes back to the pool just after the join saw its function end.
  bool posted = false;
  for (int tries = 0; !posted && tries < 500; ++tries) {
    posted = Thread::PostToThreadPool(pool, &RunTask, &tasks[2], 0, 0);
    if (!posted) Thread::Sleep(10);
  }
  ASSERT_TRUE(posted);
  Thread::EventWait(&tasks[2].started);
  Thread::EventSignal(&tasks[2].go);
  Thread::DestroyThreadPool(pool);
  EXPECT_TRUE(tasks[2].done);
}

TEST(ThreadPool, DestroyWaitsForARunningFunction) {
  Thread::ThreadPool* pool = nullptr;
  ASSERT_TRUE(Thread::CreateThreadPool(&pool, 2, 0));
  struct Slow {
    Thread::Event started;
    std::atomic<bool> done{false};
  } slow;
  Thread::EventCreate(&slow.started);
  ASSERT_TRUE(Thread::PostToThreadPool(pool, [](void* argument) -> int32_t {
    auto* s = static_cast<Slow*>(argument);
    Thread::EventSignal(&s->started);
    Thread::Sleep(50);  // the work the pool must wait for
    s->done = true;
    return 0;
  }, &slow, 0, 0));
  Thread::EventWait(&slow.started);
  Thread::DestroyThreadPool(pool);
  EXPECT_TRUE(slow.done);
  Thread::EventClose(&slow.started);
}

TEST(ThreadPool, DefaultPoolGrowsOnDemand) {
  Task tasks[3];
  for (Task& task : tasks) {
    ASSERT_TRUE(Thread::RunOnThreadPool(nullptr, &RunTask, &task, &task.record, 0, 512 * 1024));
    Thread::EventWait(&task.started);
  }
  for (Task& task : tasks) {
    Thread::EventSignal(&task.go);
    Thread::JoinThread(task.record);
    Thread::ReleaseThread(task.record);
  }
}
