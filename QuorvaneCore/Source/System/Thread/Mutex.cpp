/*
 * Wraps pthread mutexes so that each one MutexInit makes is recursive, using a shared attribute
 * object that CallOnce sets up before its first use. The live_ flag records whether there is a
 * pthread mutex to destroy, so the destructor leaves alone one that MutexDestroy has already
 * ended.
 */
#include "Quorvane/Sys/Mutex.h"

namespace Quorvane::Thread {

namespace {

OnceFlag gAttributeOnce;
pthread_mutexattr_t gRecursiveAttribute;

void MakeRecursiveAttribute(void*) {
  pthread_mutexattr_init(&gRecursiveAttribute);
  pthread_mutexattr_settype(&gRecursiveAttribute, PTHREAD_MUTEX_RECURSIVE);
}

}  // namespace

Mutex::~Mutex() {
  if (live_) pthread_mutex_destroy(&mutex_);
}

int MutexInit(Mutex* mutex) {
  CallOnce(&gAttributeOnce, &MakeRecursiveAttribute, nullptr);
  int result = pthread_mutex_init(&mutex->mutex_, &gRecursiveAttribute);
  mutex->live_ = (result == 0);
  return result;
}

int MutexLock(Mutex* mutex) { return pthread_mutex_lock(&mutex->mutex_); }

int MutexUnlock(Mutex* mutex) { return pthread_mutex_unlock(&mutex->mutex_); }

int MutexDestroy(Mutex* mutex) {
  if (!mutex->live_) return 0;
  mutex->live_ = false;
  return pthread_mutex_destroy(&mutex->mutex_);
}

void CallOnce(OnceFlag* flag, void (*function)(void*), void* argument) {
  if (flag->done.load(std::memory_order_acquire) != 0) return;
  // Only the caller that sees 0 runs the function: three callers see 0, 1 and 2, and the last two
  // wait below.
  if (flag->claims.fetch_add(1, std::memory_order_acq_rel) == 0) {
    function(argument);
    // Stored after the function returns, so whoever loads 1 also sees what it wrote.
    flag->done.store(1, std::memory_order_release);
    flag->done.notify_all();
    return;
  }
  // Losers block until the winner has finished, instead of polling.
  while (flag->done.load(std::memory_order_acquire) == 0) flag->done.wait(0, std::memory_order_acquire);
}

}  // namespace Quorvane::Thread
