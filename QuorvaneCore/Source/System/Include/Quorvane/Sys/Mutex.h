// Recursive mutexes, scoped locks and call-once: the only locks of the core library.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace Quorvane::Thread {

// Always recursive: the owning thread may lock again and must unlock as often. Constant-initialised,
// so a global Mutex is usable during static initialisation in any order.
class Mutex {
 public:
  constexpr Mutex() noexcept : mutex_(PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP) {}
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

 private:
  friend int MutexInit(Mutex* mutex);
  friend int MutexLock(Mutex* mutex);
  friend int MutexUnlock(Mutex* mutex);
  friend int MutexDestroy(Mutex* mutex);

  pthread_mutex_t mutex_;
  bool live_ = true;  // false after MutexDestroy, so the destructor does not destroy twice
};

// Each returns the platform's result code (0 on success).
int MutexInit(Mutex* mutex);
int MutexLock(Mutex* mutex);
int MutexUnlock(Mutex* mutex);
int MutexDestroy(Mutex* mutex);

// Holds a mutex for the scope; unlocks on every way out.
class ScopedLock {
 public:
  explicit ScopedLock(Mutex& mutex) : mutex_(mutex) { MutexLock(&mutex_); }
  ~ScopedLock() { MutexUnlock(&mutex_); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  Mutex& mutex_;
};

struct OnceFlag {
  std::atomic<uint8_t> done{0};
  std::atomic<int32_t> claims{0};
};

// Runs function(argument) exactly once per flag; callers that lose the claim block until it has run.
void CallOnce(OnceFlag* flag, void (*function)(void*), void* argument);

}  // namespace Quorvane::Thread
