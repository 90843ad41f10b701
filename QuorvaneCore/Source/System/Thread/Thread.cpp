/*
 * Creates, joins and releases threads through reference-counted records. CreateThread registers a
 * record, starts the platform thread in Trampoline and holds it there until the handle and the
 * caller's pointer are written; the thread then runs its entry, publishes the result and drops its
 * own reference. The creator holds the other reference and must give it back with ReleaseThread,
 * also after JoinThread, which leaves the count alone. The last release frees the record, and
 * platformReleased makes sure that the pthread is either joined or detached, not both.
 */
#include "Quorvane/Sys/Thread.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Sys/Using.h"
#include "Thread/ThreadInternal.h"

namespace Quorvane::Thread {

namespace {

// The platform shows at most 15 bytes of a thread's name; the registry keeps it whole.
constexpr size_t kPlatformNameBytes = 15;
#if defined(QV_SANITIZER_BUILD)
constexpr size_t kMinimumStackBytes = 256 * 1024;
#else
constexpr size_t kMinimumStackBytes = 0;
#endif

// Null on threads that CreateThread did not make, other than the one that started the module.
thread_local ThreadRecord* tCurrentRecord = nullptr;

std::once_flag gModuleOnce;
ThreadRecord* gMainRecord = nullptr;

// Guards gRegistry. A leaf: taken last (also under a thread pool's mutex when a worker starts).
Mutex& RegistryMutex() {
  static Internal::NeverDestroyed<Mutex> mutex;
  return mutex.Get();
}
// Every live record made by CreateThread; made at the first registration, freed with the last.
using RegistrySet = STL::Set<ThreadRecord*>;
RegistrySet* gRegistry = nullptr;

void Register(ThreadRecord* record) {
  ScopedLock lock(RegistryMutex());
  if (gRegistry == nullptr) gRegistry = new (QV_ALLOC(sizeof(RegistrySet))) RegistrySet;
  gRegistry->insert(record);
  record->registered = true;
}

void Unregister(ThreadRecord* record) {
  ScopedLock lock(RegistryMutex());
  if (gRegistry == nullptr) return;
  gRegistry->erase(record);
  record->registered = false;
  if (gRegistry->empty()) {
    gRegistry->~RegistrySet();
    QV_FREE(gRegistry);
    gRegistry = nullptr;
  }
}

// Raises the request to the larger minimum, then rounds up to whole pages, as
// pthread_attr_setstacksize may refuse other sizes. With 4096-byte pages and lower minimums,
// 100000 leaves a remainder of 1696, so 2400 is added to give 102400.
size_t EffectiveStackSize(int64_t requested) {
  size_t size = static_cast<size_t>(requested);
  size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
  if (size < minimum) size = minimum;
  if (size < kMinimumStackBytes) size = kMinimumStackBytes;
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (page > 0 && size % page != 0) size += page - size % page;
  return size;
}

void SetPlatformName(const char* name) {
  if (name[0] == '\0') return;
  char shortName[kPlatformNameBytes + 1];
  // Cut to fit first, because pthread_setname_np rejects a longer name instead of shortening it.
  String::Copy(shortName, name, sizeof shortName);
  pthread_setname_np(pthread_self(), shortName);
}

void* Trampoline(void* argument) {
  auto* record = static_cast<ThreadRecord*>(argument);
  tCurrentRecord = record;
  SetPlatformName(record->Name());
  // The creator lets the thread run only after it holds the record.
  int32_t state;
  while ((state = record->state.load(std::memory_order_acquire)) == kThreadNotStarted) {
    record->state.wait(state, std::memory_order_acquire);
  }
  int32_t result = record->entry(record->argument);
  // The result is published while this thread still holds its reference: the release below may
  // free the record, and waiters are woken through it.
  Internal::MarkFinished(record, result);
  ReleaseThread(record);
  tCurrentRecord = nullptr;
  return reinterpret_cast<void*>(static_cast<intptr_t>(result));
}

// The calling thread becomes the main one. Its record bypasses Trampoline and the registry, so the
// state and the module's single reference are set by hand.
void StartModule() {
  gMainRecord = Internal::AllocateRecord(nullptr);
  gMainRecord->state.store(kThreadRunning, std::memory_order_relaxed);
  gMainRecord->references.store(1, std::memory_order_relaxed);
  tCurrentRecord = gMainRecord;
}

void ShutdownThreadModule() {
  Internal::DestroyDefaultThreadPool();
  if (gMainRecord != nullptr) {
    if (tCurrentRecord == gMainRecord) tCurrentRecord = nullptr;
    Internal::FreeRecord(gMainRecord);
    gMainRecord = nullptr;
  }
}

// Step 8 of the core's static registrations: "Quorvane::Thread" needs "Quorvane::Memory", and
// "Quorvane::ThreadLocalStorage" (registered next) needs "Quorvane::Thread", so the main thread's
// thread-local values are destroyed before the module shuts down. Starts the module on the main
// thread, before any other thread exists.
class ThreadModuleRegistration : public Using::ModuleRegistration {
 public:
  ThreadModuleRegistration() : ModuleRegistration("Quorvane::Thread", &ShutdownThreadModule) {
    Using::AddDependency("Quorvane::Thread", "Quorvane::Memory");
    Using::AddDependency("Quorvane::ThreadLocalStorage", "Quorvane::Thread");
    Internal::EnsureThreadModule();
  }
};
ThreadModuleRegistration RegisterThreadModule QV_CORE_REGISTRATION(QV_REGISTRATION_STEP_THREAD);

}  // namespace

namespace Internal {

void EnsureThreadModule() { std::call_once(gModuleOnce, &StartModule); }

ThreadRecord* AllocateRecord(const char* name) {
  size_t length = name ? std::strlen(name) : 0;
  // One block holds the record, the name and its terminator: a name of 2 bytes adds 3 to the
  // record's size.
  void* block = QV_ALLOC(sizeof(ThreadRecord) + length + 1);
  auto* record = new (block) ThreadRecord;
  if (length != 0) std::memcpy(record->Name(), name, length);
  record->Name()[length] = '\0';
  return record;
}

void FreeRecord(ThreadRecord* record) {
  record->~ThreadRecord();
  QV_FREE(record);
}

void WaitUntilFinished(ThreadRecord* record) {
  int32_t state;
  while ((state = record->state.load(std::memory_order_acquire)) != kThreadFinished) {
    record->state.wait(state, std::memory_order_acquire);
  }
}

void MarkFinished(ThreadRecord* record, int32_t result) {
  record->result = result;
  record->state.store(kThreadFinished, std::memory_order_release);
  record->state.notify_all();
}

}  // namespace Internal

bool CreateThread(ThreadFunction entry, void* argument, ThreadRecord** out, const char* name, uint32_t flags,
                  int64_t stackSize) {
  *out = nullptr;
  if (flags & kCreateSuspended) {
    Debug::ReportError(EINVAL, 0, "CreateThread(%s): a suspended start cannot be resumed", name ? name : "");
    return false;
  }
  Internal::EnsureThreadModule();

  ThreadRecord* record = Internal::AllocateRecord(name);
  record->entry = entry;
  record->argument = argument;
  // One reference is the creator's and one the new thread's, both counted before the thread exists
  // so that either side may finish first.
  record->references.store(2, std::memory_order_relaxed);
  Register(record);

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int result = 0;
  if (stackSize > 0) result = pthread_attr_setstacksize(&attributes, EffectiveStackSize(stackSize));
  if (result == 0) result = pthread_create(&record->handle, &attributes, &Trampoline, record);
  pthread_attr_destroy(&attributes);
  if (result != 0) {
    // No thread was started, so nobody else holds the record and it is freed directly, whatever
    // its count.
    Unregister(record);
    Internal::FreeRecord(record);
    Debug::ReportError(result, 0, "CreateThread(%s): %s", name ? name : "", std::strerror(result));
    return false;
  }
  record->hasHandle = true;
  *out = record;
  // This release store pairs with the acquire load in Trampoline: the new thread sees handle and
  // hasHandle complete before it can release the record.
  record->state.store(kThreadRunning, std::memory_order_release);
  record->state.notify_all();
  return true;
}

bool ReleaseThread(ThreadRecord* record) {
  if (record == nullptr) return true;
  // fetch_sub returns the count before the subtraction: at 2 the record stays, at 1 this caller
  // held the last reference and cleans up.
  if (record->references.fetch_sub(1, std::memory_order_acq_rel) > 1) return true;
  if (record->hasHandle && !record->platformReleased.exchange(true)) pthread_detach(record->handle);
  if (record->registered) Unregister(record);
  Internal::FreeRecord(record);
  return true;
}

bool JoinThread(ThreadRecord* record) {
  if (record == nullptr) return false;
  if (record->hasHandle) {
    if (record == tCurrentRecord) return false;  // a thread cannot wait for itself
    // exchange returns the earlier value, so only the first caller joins; a second pthread_join on
    // the same thread would be undefined.
    if (!record->platformReleased.exchange(true)) return pthread_join(record->handle, nullptr) == 0;
    // Another caller joins the platform thread; this one waits for the same end.
    Internal::WaitUntilFinished(record);
    return true;
  }
  // A function on a pool worker: its own completion, not the worker's availability.
  if (record->logical) Internal::WaitUntilFinished(record);
  return true;
}

ThreadRecord* GetCurrentThreadRecord() {
  Internal::EnsureThreadModule();
  return tCurrentRecord;
}

ThreadRecord* GetCurrentThread() {
  ThreadRecord* record = GetCurrentThreadRecord();
  // On a pool worker that is running a function, the caller gets that function's logical record,
  // not the worker's own.
  if (record != nullptr && !record->logical && record->poolWorker != nullptr && record->poolWorker->current != nullptr) {
    return record->poolWorker->current;
  }
  return record;
}

const char* GetThreadName(const ThreadRecord* record) { return record ? record->Name() : ""; }

int32_t GetThreadState(const ThreadRecord* record) { return record->state.load(std::memory_order_acquire); }

// Meaningful only once the caller has seen kThreadFinished or joined the thread, since the field
// is not atomic.
int32_t GetThreadResult(const ThreadRecord* record) { return record->result; }

bool Sleep(uint32_t milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return true;
  }
  // One absolute deadline, so interruptions neither shorten nor lengthen the sleep.
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  // Carries into the seconds, as tv_nsec must stay below 1000000000: from 700000000, a sleep of
  // 1500 ms adds 1 second and reaches 1200000000, which becomes one more second and 200000000.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
  return true;
}

}  // namespace Quorvane::Thread
