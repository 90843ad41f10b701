// The log's entry points, its start and shutdown, and the writer thread.
#include "Quorvane/Sys/Log.h"

#include <cstdio>
#include <new>

#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/Time.h"
#include "Quorvane/Sys/Using.h"
#include "Log/LogState.h"

namespace Quorvane::Log {

namespace Detail {

LogState& State() {
  // Never destroyed: the module's shutdown runs at exit, after function-local statics are gone.
  alignas(LogState) static unsigned char storage[sizeof(LogState)];
  static LogState* log = new (storage) LogState;
  return *log;
}

}  // namespace Detail

namespace {

using Detail::State;

constexpr int64_t kWriterStackSize = 64 * 1024;

// Wakes every wake period; closes expired files once a sweep period has passed.
int32_t WriterThreadMain(void*) {
  LogState& log = State();
  uint32_t last = Time::GetMonotonicMilliseconds();
  while (log.state.load() > 0) {
    // A signal means shutdown: the loop test ends it.
    if (Thread::EventWaitTimeout(log.wakePeriod.load(), &log.wake) != nullptr) continue;
    const uint32_t now = Time::GetMonotonicMilliseconds();
    if (now - last <= log.sweepPeriod.load()) continue;
    if (Lock(0)) {
      Detail::CloseExpired(log, false);
      Unlock();
    }
    last = now;
  }
  log.writerEnded.store(true);
  return 0;
}

// The first use: start time, running state, writer thread. Runs under the lock.
void Start(LogState& log) {
  log.startTime = Time::Now();
  log.state.store(kRunning);
  Thread::EventCreate(&log.wake);
  log.writerStarted = Thread::CreateThread(&WriterThreadMain, nullptr, &log.writer, "", 0, kWriterStackSize);
}

// Writes one line; the lock is held and the slot exists.
void WriteLine(LogState& log, int slot, const char* fileName, const char* format, va_list arguments) {
  if (fileName == nullptr || format == nullptr) return;
  if (log.slots[slot].disabled || log.slots[0].disabled) return;
  int index = 0;
  FILE* file = Detail::OpenLogFile(log, slot, fileName, &index);
  if (file == nullptr) return;
  if (!log.slots[slot].noTimestamps && !log.slots[0].noTimestamps) Time::PrintTimestamp(file, Time::Now());
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::vfprintf(file, format, arguments);
#pragma GCC diagnostic pop
  log.files[index].lastWrite = Time::GetMonotonicMilliseconds();
}

}  // namespace

bool Lock(int slot) {
  if (slot < 0) return false;
  LogState& log = State();
  if (log.state.load() < 0) return false;
  Thread::MutexLock(&log.lock);
  // Checked again under the lock: a shutdown may have finished while this thread waited.
  if (log.state.load() == kNotStarted) Start(log);
  if (log.state.load() < 0 || !Detail::EnsureSlots(log, slot)) {
    Thread::MutexUnlock(&log.lock);
    return false;
  }
  return true;
}

void Unlock() { Thread::MutexUnlock(&State().lock); }

void Printf(int slot, const char* fileName, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  VPrintf(slot, fileName, format, arguments);
  va_end(arguments);
}

void VPrintf(int slot, const char* fileName, const char* format, va_list arguments) {
  if (!Lock(slot)) return;
  WriteLine(State(), slot, fileName, format, arguments);
  Unlock();
}

void CloseExpiredFiles(bool force) {
  if (!Lock(0)) return;
  Detail::CloseExpired(State(), force);
  Unlock();
}

void CloseAllFiles(int slot) {
  if (!Lock(slot)) return;
  Detail::CloseExpired(State(), true);
  Unlock();
}

void CloseFiles(int slot) { CloseAllFiles(slot); }

void SetWriterPeriods(uint32_t wakeMilliseconds, uint32_t sweepMilliseconds) {
  LogState& log = State();
  log.wakePeriod.store(wakeMilliseconds);
  log.sweepPeriod.store(sweepMilliseconds);
}

void Shutdown() {
  LogState& log = State();
  if (log.state.load() != kRunning) return;
  log.state.store(kShutDown);
  Thread::EventSignal(&log.wake);
  if (log.writerStarted) {
    Thread::JoinThread(log.writer);
    Thread::ReleaseThread(log.writer);
    log.writer = nullptr;
    log.writerStarted = false;
  }
  Thread::EventClose(&log.wake);
  // The lock stays usable: a thread that got past the state test before the store above finds
  // the shutdown under the lock and leaves.
  Thread::MutexLock(&log.lock);
  Detail::CloseExpired(log, true);
  for (int i = 0; i < log.slotCount; ++i) Memory::Free(log.slots[i].directory);
  Memory::Free(log.slots);
  log.slots = nullptr;
  log.slotCount = 0;
  QV_FREE(log.pool);
  log.pool = nullptr;
  log.poolUsed = log.poolCapacity = 0;
  for (FileEntry& entry : log.files) entry = FileEntry{};
  Thread::MutexUnlock(&log.lock);
}

namespace Detail {

void ResetForTesting() {
  Shutdown();
  LogState& log = State();
  log.writerEnded.store(false);
  log.state.store(kNotStarted);
}

}  // namespace Detail

namespace {

// Registered with the core's static registrations; it needs the clocks, the threads and the
// file API, which therefore stay up until the log has closed its files.
struct LogModuleRegistration : Using::ModuleRegistration {
  LogModuleRegistration() : Using::ModuleRegistration("Quorvane::Log", &Shutdown) {
    Using::AddDependency("Quorvane::Log", "Quorvane::Time");
    Using::AddDependency("Quorvane::Log", "Quorvane::Thread");
    Using::AddDependency("Quorvane::Log", "Quorvane::File");
  }
};
LogModuleRegistration RegisterLogModule QV_CORE_REGISTRATION(QV_REGISTRATION_STEP_LOG);

}  // namespace

}  // namespace Quorvane::Log
