// What the thread module's files share: the thread record itself, pool workers, and the start-up
// of the module.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

#include "Quorvane/Sys/Event.h"
#include "Quorvane/Sys/Thread.h"

namespace Quorvane::Thread {

struct PoolWorker;

struct ThreadRecord {
  pthread_t handle{};
  bool hasHandle = false;   // false for the main thread's record and for logical (pool) records
  bool logical = false;     // a function run on a pool worker
  bool registered = false;  // in the thread registry
  void* argument = nullptr;
  ThreadFunction entry = nullptr;
  // Waiters block on it (atomic wait) until it leaves the state they saw.
  std::atomic<int32_t> state{kThreadNotStarted};
  std::atomic<int32_t> references{0};
  int32_t result = 0;  // written before the state becomes finished
  // For a logical record: the worker that runs it. For a worker's own record: that worker.
  PoolWorker* poolWorker = nullptr;
  std::atomic<bool> platformReleased{false};  // joined or detached: exactly one of the two happens

  // The name is stored inline behind the record.
  char* Name() { return reinterpret_cast<char*>(this + 1); }
  const char* Name() const { return reinterpret_cast<const char*>(this + 1); }
};

struct PoolWorker {
  ThreadRecord* thread = nullptr;  // the worker's own thread (creator's reference)
  struct ThreadPool* pool = nullptr;
  Event go;     // the caller has set a function (or none: stop)
  Event ready;  // the worker is about to wait for go
  ThreadRecord* current = nullptr;  // logical record of the function being run
  ThreadFunction function = nullptr;
  void* argument = nullptr;
};

namespace Internal {

// Runs the module's start-up once: the main thread's record and the current-thread value.
void EnsureThreadModule();

// A record with the given name (null: empty), zero state, no references.
ThreadRecord* AllocateRecord(const char* name);
void FreeRecord(ThreadRecord* record);

// Blocks until the record's state is finished.
void WaitUntilFinished(ThreadRecord* record);
// Sets the state to finished with the result and wakes every waiter.
void MarkFinished(ThreadRecord* record, int32_t result);

// The default pool, destroyed by the module's shutdown.
void DestroyDefaultThreadPool();

// An object built on first use and never destroyed, so it outlives every exit-time user.
template <typename T>
class NeverDestroyed {
 public:
  template <typename... Arguments>
  explicit NeverDestroyed(Arguments&&... arguments) {
    new (storage_) T(std::forward<Arguments>(arguments)...);
  }
  T& Get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace Internal
}  // namespace Quorvane::Thread
