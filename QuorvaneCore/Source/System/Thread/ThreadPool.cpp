#include "Quorvane/Sys/ThreadPool.h"

#include <new>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/Mutex.h"
#include "Thread/ThreadInternal.h"
#include "Thread/ThreadPoolInternal.h"

namespace Quorvane::Thread {

inline constexpr const char* kPoolWorkerName = "Quorvane Thread Pool Worker";

struct ThreadPool {
  // Guards every field below. Lock order: taken after a job controller's mutex; while it is held a
  // worker may be started (the thread registry's mutex) and events signalled (their leaf locks).
  Mutex mutex;
  int32_t initialWorkers = 0;  // 0 once the pool is shutting down: it hands out nothing then
  int32_t maximumWorkers = 0;  // 0: no maximum
  STL::Vector<PoolWorker*> idle;  // a stack: the worker idle last is handed out first
  STL::Vector<PoolWorker*> all;   // every worker started, in start order
  Event* idleSignal = nullptr;
};

namespace {

int32_t WorkerLoop(void* argument) {
  auto* worker = static_cast<PoolWorker*>(argument);
  GetCurrentThreadRecord()->poolWorker = worker;
  ThreadPool* pool = worker->pool;
  EventSignal(&worker->ready);
  for (;;) {
    EventWait(&worker->go);
    if (worker->function == nullptr) break;
    ThreadRecord* logical = worker->current;
    logical->state.store(kThreadRunning, std::memory_order_release);
    int32_t result = worker->function(worker->argument);
    Internal::MarkFinished(logical, result);
    ReleaseThread(logical);
    worker->current = nullptr;
    worker->function = nullptr;
    worker->argument = nullptr;
    // Ready before idle: whoever takes the worker off the idle list finds it ready at once.
    EventSignal(&worker->ready);
    Event* signal = nullptr;
    {
      ScopedLock lock(pool->mutex);
      if (pool->initialWorkers != 0) pool->idle.push_back(worker);
      signal = pool->idleSignal;
    }
    if (signal != nullptr) EventSignal(signal);
  }
  EventSignal(&worker->ready);
  return 0;
}

void FreeWorker(PoolWorker* worker) {
  EventClose(&worker->go);
  EventClose(&worker->ready);
  worker->~PoolWorker();
  QV_FREE(worker);
}

PoolWorker* StartWorker(ThreadPool* pool, int64_t stackSize) {
  auto* worker = new (QV_ALLOC(sizeof(PoolWorker))) PoolWorker;
  EventCreate(&worker->go);
  EventCreate(&worker->ready);
  worker->pool = pool;
  if (!CreateThread(&WorkerLoop, worker, &worker->thread, kPoolWorkerName, 0, stackSize)) {
    FreeWorker(worker);
    return nullptr;
  }
  return worker;
}

// Waits for a function still running on the worker, then for its thread to end.
void StopWorker(PoolWorker* worker) {
  EventSignal(&worker->go);  // no function set: the loop ends
  EventWait(&worker->ready);
  if (worker->thread != nullptr) {
    // A hand-out that raced the shutdown may have consumed the first go; this one ends the loop.
    EventSignal(&worker->go);
    JoinThread(worker->thread);
    ReleaseThread(worker->thread);
  }
  FreeWorker(worker);
}

PoolWorker* HandOutWorker(ThreadPool* pool, int64_t stackSize) {
  ScopedLock lock(pool->mutex);
  if (pool->initialWorkers == 0) return nullptr;
  if (!pool->idle.empty()) {
    PoolWorker* worker = pool->idle.back();
    pool->idle.pop_back();
    return worker;
  }
  if (pool->maximumWorkers > 0 && pool->all.size() >= static_cast<size_t>(pool->maximumWorkers)) return nullptr;
  PoolWorker* worker = StartWorker(pool, stackSize);
  if (worker != nullptr) pool->all.push_back(worker);
  return worker;
}

// Guards gDefaultPool; taken before a pool's own mutex.
Mutex& DefaultPoolMutex() {
  static Internal::NeverDestroyed<Mutex> mutex;
  return mutex.Get();
}
ThreadPool* gDefaultPool = nullptr;

ThreadPool* DefaultPool() {
  ScopedLock lock(DefaultPoolMutex());
  if (gDefaultPool == nullptr && !CreateThreadPool(&gDefaultPool, 1, 0)) gDefaultPool = nullptr;
  return gDefaultPool;
}

}  // namespace

bool CreateThreadPool(ThreadPool** out, int32_t initialWorkers, int32_t maximumWorkers) {
  auto* pool = new (QV_ALLOC(sizeof(ThreadPool))) ThreadPool;
  pool->initialWorkers = initialWorkers;
  pool->maximumWorkers = maximumWorkers;
  {
    ScopedLock lock(pool->mutex);
    for (int32_t i = 0; i < initialWorkers; ++i) {
      PoolWorker* worker = StartWorker(pool, 0);
      if (worker == nullptr) continue;  // a later hand-out starts it again, up to the maximum
      pool->idle.push_back(worker);
      pool->all.push_back(worker);
    }
  }
  *out = pool;
  return true;
}

void DestroyThreadPool(ThreadPool* pool) {
  if (pool == nullptr) return;
  STL::Vector<PoolWorker*> workers;
  {
    ScopedLock lock(pool->mutex);
    pool->idle.clear();
    pool->initialWorkers = 0;
    workers = pool->all;
  }
  ThreadRecord* self = GetCurrentThreadRecord();
  for (PoolWorker* worker : workers) {
    // A worker that destroys its own pool (an exit from a pool function) cannot wait for itself.
    if (worker->thread != self) StopWorker(worker);
  }
  {
    ScopedLock lock(pool->mutex);
    pool->all.clear();
    pool->idle.clear();
  }
  pool->~ThreadPool();
  QV_FREE(pool);
}

bool RunOnThreadPool(ThreadPool* pool, ThreadFunction function, void* argument, ThreadRecord** out, uint32_t,
                     int64_t stackSize) {
  if (out != nullptr) *out = nullptr;
  if (pool == nullptr) pool = DefaultPool();
  if (pool == nullptr) return false;
  PoolWorker* worker = HandOutWorker(pool, stackSize);
  if (worker == nullptr) return false;
  EventWait(&worker->ready);

  ThreadRecord* logical = Internal::AllocateRecord(nullptr);
  logical->logical = true;
  logical->entry = function;
  logical->argument = argument;
  logical->poolWorker = worker;
  logical->state.store(kThreadRunning, std::memory_order_relaxed);
  logical->references.store(2, std::memory_order_relaxed);

  worker->current = logical;
  worker->function = function;
  worker->argument = argument;
  if (out != nullptr) {
    *out = logical;
  } else {
    ReleaseThread(logical);  // the worker's reference keeps it until the function has run
  }
  EventSignal(&worker->go);
  return true;
}

bool PostToThreadPool(ThreadPool* pool, ThreadFunction function, void* argument, uint32_t flags, int64_t stackSize) {
  return RunOnThreadPool(pool, function, argument, nullptr, flags, stackSize);
}

namespace Internal {

void DestroyDefaultThreadPool() {
  ThreadPool* pool = nullptr;
  {
    ScopedLock lock(DefaultPoolMutex());
    pool = gDefaultPool;
    gDefaultPool = nullptr;
  }
  DestroyThreadPool(pool);
}

void SetThreadPoolIdleSignal(ThreadPool* pool, Event* signal) {
  ScopedLock lock(pool->mutex);
  pool->idleSignal = signal;
}

int32_t GetBusyWorkerCount(ThreadPool* pool) {
  ScopedLock lock(pool->mutex);
  return static_cast<int32_t>(pool->all.size() - pool->idle.size());
}

bool HasIdleWorker(ThreadPool* pool) {
  ScopedLock lock(pool->mutex);
  return !pool->idle.empty();
}

}  // namespace Internal
}  // namespace Quorvane::Thread
